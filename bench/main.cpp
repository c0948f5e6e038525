// Runs every registered benchmark, then writes the summary figures as JSON to the path given by
// --summary_out (default build/bench-summary.json).
//
// Every figure must be measured: one that is not (its benchmarks did not run, or its measurement says
// why it failed) is printed with the reason and the program exits 1, naming it. With
// --benchmark_filter, figures whose benchmarks were filtered out are left out quietly. With
// --targets=FILE (docs/performance.md), each figure is compared with the target its table gives; the
// ones missed are printed and listed under "missed" in the summary, which alone does not fail the run.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/process.h"
#include "bench/summary.h"

namespace kv::bench {
namespace {

std::vector<Figure>& figures() {
  static std::vector<Figure> list;
  return list;
}

struct IsolatedGroup {
  std::string name;
  std::vector<std::string> keys;
  std::function<std::map<std::string, double>()> measure;
};
std::vector<IsolatedGroup>& groups() {
  static std::vector<IsolatedGroup> list;
  return list;
}

// The reason the figure being computed gave for having no value.
std::string& current_reason() {
  static std::string reason;
  return reason;
}

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        errors[run.run_name.str()] = run.error_message;
        continue;
      }
      if (run.run_type != Run::RT_Iteration) continue;
      // Over repetitions the fastest run counts: the one least disturbed by the rest of the machine.
      // Its counters count with it, so that a figure read from them comes from the same run.
      const double ns = run.GetAdjustedRealTime() * Multiplier(run.time_unit);
      benchmark::BenchmarkName name = run.run_name;
      name.repetitions.clear();  // one key for all repetitions of a benchmark
      auto [it, fresh] = results.emplace(name.str(), ns);
      if (!fresh && ns >= it->second) continue;
      it->second = ns;
      // Counters a benchmark reports are kept as "name#counter".
      for (const auto& [counter, value] : run.counters) results[name.str() + "#" + counter] = value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  static double Multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kSecond:
        return 1e9;
    }
    return 1;
  }
  Results results;
  std::map<std::string, std::string> errors;  // benchmarks that skipped with an error, and why
};

std::string SelfExe() {
  char exe[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return length > 0 ? std::string(exe, static_cast<size_t>(length)) : std::string("/proc/self/exe");
}

// The child's side: measures one group and writes "key value" or "key !reason" lines.
int RunGroupChild(const std::string& name, const std::string& out_path) {
  for (const IsolatedGroup& group : groups()) {
    if (group.name != name) continue;
    current_reason().clear();
    const std::map<std::string, double> values = group.measure();
    std::ofstream out(out_path);
    for (const std::string& key : group.keys) {
      auto it = values.find(key);
      if (it != values.end() && !std::isnan(it->second)) {
        out << key << " " << std::setprecision(17) << it->second << "\n";
      } else {
        out << key << " !" << (current_reason().empty() ? "not measured" : current_reason()) << "\n";
      }
    }
    return out ? 0 : 1;
  }
  std::cerr << "no figure group " << name << "\n";
  return 2;
}

struct Outcome {
  double value = std::nan("");
  std::string reason;  // empty when measured, or when its benchmarks were filtered out
};

// The parent's side: runs the group in a fresh copy of this program.
std::map<std::string, Outcome> RunGroupInChild(const IsolatedGroup& group) {
  std::map<std::string, Outcome> out;
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("kavori-bench-" + group.name + "-" + std::to_string(getpid()) + ".txt");
  int status = -1;
  {
    Process child({SelfExe(), "--figure_group=" + group.name, "--figure_group_out=" + file.string()},
                  /*read_stdout=*/false);
    status = child.started() ? child.Wait() : -1;
  }
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    Outcome o;
    const std::string rest = line.substr(space + 1);
    if (!rest.empty() && rest[0] == '!') {
      o.reason = rest.substr(1);
    } else {
      o.value = std::strtod(rest.c_str(), nullptr);
    }
    out[line.substr(0, space)] = o;
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
  for (const std::string& key : group.keys) {
    if (!out.contains(key)) {
      out[key].reason = "its process (group " + group.name + ") ended with status " + std::to_string(status) +
                        " before reporting it";
    }
  }
  return out;
}

// A target as the performance table writes it: "≤ 2 ms", "≥ 0.95", "0". Nothing for texts.
struct Target {
  enum class Kind { AtMost, AtLeast, Exactly } kind;
  double value;
  std::string text;
};

std::optional<Target> ParseTarget(const std::string& cell) {
  static const std::regex bound(R"(^\s*(≤|<=|≥|>=)\s*([0-9]+(?:\.[0-9]+)?)\s*(?:[A-Za-zµ%]+)?\s*$)");
  static const std::regex exact(R"(^\s*([0-9]+(?:\.[0-9]+)?)\s*$)");
  std::smatch m;
  if (std::regex_match(cell, m, bound)) {
    const bool at_most = m[1] == "≤" || m[1] == "<=";
    return Target{at_most ? Target::Kind::AtMost : Target::Kind::AtLeast, std::stod(m[2]), cell};
  }
  if (std::regex_match(cell, m, exact)) return Target{Target::Kind::Exactly, std::stod(m[1]), cell};
  return std::nullopt;
}

// key → target, from the rows of the table(s) in the file whose first cell names figures in backticks.
std::map<std::string, std::optional<Target>> ReadTargets(const std::string& path) {
  std::map<std::string, std::optional<Target>> out;
  std::ifstream in(path);
  std::string line;
  static const std::regex key(R"(`([a-z0-9_]+)`)");
  while (std::getline(in, line)) {
    if (!line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    std::string cell;
    while (std::getline(row, cell, '|')) cells.push_back(cell);
    if (cells.size() < 2) continue;
    const std::optional<Target> target = ParseTarget(cells[1]);
    for (std::sregex_iterator it(cells[0].begin(), cells[0].end(), key), end; it != end; ++it) {
      out[(*it)[1]] = target;
    }
  }
  return out;
}

bool Meets(const Target& t, double v) {
  // Figures are written to three decimals; compare what is written.
  const double shown = std::round(v * 1000) / 1000;
  switch (t.kind) {
    case Target::Kind::AtMost:
      return shown <= t.value;
    case Target::Kind::AtLeast:
      return shown >= t.value;
    case Target::Kind::Exactly:
      return shown == t.value;
  }
  return false;
}

}  // namespace

bool AddFigure(std::string key, std::function<double(const Results&)> compute) {
  figures().push_back({std::move(key), std::move(compute)});
  return true;
}

bool AddIsolatedFigures(std::string group, std::vector<std::string> keys,
                        std::function<std::map<std::string, double>()> measure) {
  groups().push_back({std::move(group), std::move(keys), std::move(measure)});
  return true;
}

double Unmeasured(const std::string& why) {
  current_reason() = why;
  return std::nan("");
}

double TimeNs(const Results& results, const std::string& name) {
  auto it = results.find(name);
  return it == results.end() ? std::nan("") : it->second;
}

}  // namespace kv::bench

int main(int argc, char** argv) {
  using namespace kv::bench;  // NOLINT(google-build-using-namespace): the program's own namespace
  std::string out_path = "build/bench-summary.json";
  std::string targets_path;
  std::string group_child, group_out;
  bool filtered = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--summary_out=", 14) == 0) {
      out_path = argv[i] + 14;
    } else if (std::strncmp(argv[i], "--targets=", 10) == 0) {
      targets_path = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--figure_group=", 15) == 0) {
      group_child = argv[i] + 15;
    } else if (std::strncmp(argv[i], "--figure_group_out=", 19) == 0) {
      group_out = argv[i] + 19;
    } else {
      // A filter or a listing runs only some benchmarks, or none: figures left without theirs are not faults.
      if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0 ||
          std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0) {
        filtered = true;
      }
      args.push_back(argv[i]);
    }
  }
  if (!group_child.empty()) return RunGroupChild(group_child, group_out);

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Every figure in registration order, the isolated groups each in a process of its own.
  std::vector<std::pair<std::string, Outcome>> outcomes;
  for (const Figure& f : figures()) {
    current_reason().clear();
    Outcome o;
    o.value = f.compute(reporter.results);
    if (std::isnan(o.value)) {
      o.reason = current_reason();
      if (o.reason.empty() && !filtered) o.reason = "its benchmarks did not run or did not report it";
    }
    outcomes.emplace_back(f.key, o);
  }
  for (const IsolatedGroup& group : groups()) {
    std::map<std::string, Outcome> measured = RunGroupInChild(group);
    for (const std::string& key : group.keys) outcomes.emplace_back(key, measured[key]);
  }
  for (const auto& [name, error] : reporter.errors) {
    std::cout << "benchmark " << name << " skipped: " << error << "\n";
  }

  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  std::vector<std::string> unmeasured;
  for (const auto& [key, o] : outcomes) {
    if (!std::isnan(o.value)) {
      summary[key] = std::round(o.value * 1000) / 1000;
    } else if (!o.reason.empty()) {
      unmeasured.push_back(key);
      std::cout << "figure " << key << " not measured: " << o.reason << "\n";
    }
  }

  if (!targets_path.empty()) {
    const auto targets = ReadTargets(targets_path);
    nlohmann::ordered_json missed = nlohmann::ordered_json::array();
    for (const auto& [key, o] : outcomes) {
      if (std::isnan(o.value)) continue;
      auto it = targets.find(key);
      if (it == targets.end()) {
        std::cout << "figure " << key << " has no row in " << targets_path << "\n";
      } else if (it->second && !Meets(*it->second, o.value)) {
        std::cout << "missed: " << key << " = " << summary[key] << " (target" << it->second->text << ")\n";
        missed.push_back(key);
      }
    }
    summary["missed"] = missed;
  }

  std::ofstream out(out_path);
  out << summary.dump(2) << "\n";
  std::cout << "summary written to " << out_path << ":\n" << summary.dump(2) << "\n";
  if (!unmeasured.empty()) {
    std::cout << "not measured:";
    for (const std::string& key : unmeasured) std::cout << " " << key;
    std::cout << "\n";
    return 1;
  }
  return out ? 0 : 1;
}
