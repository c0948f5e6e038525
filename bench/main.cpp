// Runs every registered benchmark, then writes the summary figures as JSON to the path given by
// --summary_out (default build/bench-summary.json).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/summary.h"

namespace kv::bench {
namespace {

std::vector<Figure>& figures() {
  static std::vector<Figure> list;
  return list;
}

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // Over repetitions the fastest run counts: the one least disturbed by the rest of the machine.
      const double ns = run.GetAdjustedRealTime() * Multiplier(run.time_unit);
      benchmark::BenchmarkName name = run.run_name;
      name.repetitions.clear();  // one key for all repetitions of a benchmark
      auto [it, fresh] = results.emplace(name.str(), ns);
      if (!fresh) it->second = std::min(it->second, ns);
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
};

}  // namespace

bool AddFigure(std::string key, std::function<double(const Results&)> compute) {
  figures().push_back({std::move(key), std::move(compute)});
  return true;
}

double TimeNs(const Results& results, const std::string& name) {
  auto it = results.find(name);
  return it == results.end() ? std::nan("") : it->second;
}

}  // namespace kv::bench

int main(int argc, char** argv) {
  std::string out_path = "build/bench-summary.json";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--summary_out=", 14) == 0) {
      out_path = argv[i] + 14;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  kv::bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  for (const auto& f : kv::bench::figures()) {
    const double v = f.compute(reporter.results);
    if (!std::isnan(v)) summary[f.key] = std::round(v * 1000) / 1000;
  }
  std::ofstream out(out_path);
  out << summary.dump(2) << "\n";
  std::cout << "summary written to " << out_path << ":\n" << summary.dump(2) << "\n";
  return out ? 0 : 1;
}
