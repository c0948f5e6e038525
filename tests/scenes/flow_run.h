// Runs a scenario of examples/scenarios through kavori-sim's runner in process and keeps its event
// stream for checks.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/sim/runner.h"
#include "apps/sim/scenario.h"

namespace kv::flow {

using nlohmann::json;

struct FlowRun {
  // Stays -1 until the runner has returned its own code.
  int code = -1;
  std::vector<json> events;

  // Copies the matching events in stream order. Reading "event" with at() relies on RunScenario
  // having kept just the objects that have that key.
  std::vector<json> Of(const std::string& kind) const {
    std::vector<json> out;
    for (const json& e : events) {
      if (e.at("event") == kind) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> Logs() const {
    std::vector<std::string> out;
    for (const json& e : Of("log")) out.push_back(e.at("text").get<std::string>());
    return out;
  }
  // "METHOD url" of every request, in the order sent.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const json& e : Of("http"))
      out.push_back(e.at("method").get<std::string>() + " " + e.at("url").get<std::string>());
    return out;
  }
  std::vector<std::string> BodiesOf(const std::string& method, const std::string& url_end) const {
    std::vector<std::string> out;
    for (const json& e : Of("http")) {
      const std::string url = e.at("url");
      // The size check must come first: with a url shorter than url_end the subtraction would wrap
      // around. A match is on the ending, so "/a/login" is found by "/login".
      if (e.at("method") == method && url.size() >= url_end.size() &&
          url.compare(url.size() - url_end.size(), url_end.size(), url_end) == 0) {
        // A body that is not a string still adds an empty entry, so the result keeps one item per
        // matching request.
        out.push_back(e.at("body").is_string() ? e.at("body").get<std::string>() : "");
      }
    }
    return out;
  }
  // The value of the first dump of `path` at or after `t`.
  json Dump(const std::string& path, double t = 0) const {
    for (const json& e : Of("dump")) {
      // The small tolerance absorbs rounding in a computed time: 0.1 + 0.2 is slightly above 0.3,
      // yet a dump at 0.3 still counts.
      if (e.at("path") == path && e.at("t").get<double>() >= t - 1e-6) {
        // A dump without a value comes back as an object holding its error, so a failed comparison
        // shows the cause.
        return e.contains("value") ? e.at("value") : json{{"error", e.at("error")}};
      }
    }
    ADD_FAILURE() << "no dump of " << path << " at or after " << t;
    return nullptr;
  }
  std::string Text() const {
    std::string out;
    for (const json& e : events) out += e.dump() + "\n";
    return out;
  }
};

inline std::string ScenarioPath(const std::string& name) {
  return std::string(KAVORI_SCENARIOS_DIR) + "/" + name;
}

inline sim::Scenario LoadScenario(const std::string& name) {
  sim::ScenarioResult parsed = sim::LoadScenarioFile(ScenarioPath(name));
  if (!parsed) {
    // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
    // and the caller goes on with an empty scenario.
    ADD_FAILURE() << parsed.error().ToString();
    return {};
  }
  return std::move(parsed).value();
}

inline FlowRun RunScenario(const sim::Scenario& scenario, bool live = false) {
  FlowRun r;
  std::ostringstream out;
  sim::RunOptions options;
  options.live = live;
  r.code = sim::RunScenario(scenario, options, out);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a malformed line gives a discarded value, which is reported and skipped
    // while later lines are still read.
    json e = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (e.is_discarded() || !e.is_object() || !e.contains("event")) {
      ADD_FAILURE() << "not an event line: " << line;
      continue;
    }
    r.events.push_back(std::move(e));
  }
  return r;
}

// Runs an example scenario, expecting it to end cleanly at its `until`.
inline FlowRun RunExample(const std::string& name) {
  FlowRun r = RunScenario(LoadScenario(name));
  EXPECT_EQ(r.code, 0) << r.Text();
  EXPECT_FALSE(r.events.empty());
  // The expectation above doesn't stop the function, and back() on an empty vector is undefined.
  if (!r.events.empty()) {
    EXPECT_EQ(r.events.back().at("reason"), "until");
  }
  return r;
}

// True when `expected` occurs in `seen` in this order (other items may come between).
inline bool InOrder(const std::vector<std::string>& seen, const std::vector<std::string>& expected) {
  // Index of the next item to find. A seen item advances it by one at most, so {a, a} needs two
  // separate a's, and an empty list is found in anything.
  size_t i = 0;
  for (const std::string& s : seen) {
    if (i < expected.size() && s == expected[i]) ++i;
  }
  return i == expected.size();
}

inline size_t Count(const std::vector<std::string>& seen, const std::string& item) {
  size_t n = 0;
  // Counts whole-string matches, not items that merely contain the text.
  for (const std::string& s : seen) n += s == item ? 1 : 0;
  return n;
}

}  // namespace kv::flow
