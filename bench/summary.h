// The figures that scripts/bench writes to build/bench-summary.json. Each benchmark file registers
// the figures it owns: a benchmark's time, a ratio of two benchmarks run in the same process, or a
// figure measured outside Google Benchmark (a stall, a connection count).
#pragma once

#include <functional>
#include <map>
#include <string>

namespace kv::bench {

// Benchmark name → real time per iteration in nanoseconds (the fastest repetition), and
// "name#counter" → a counter the benchmark reported.
using Results = std::map<std::string, double>;

struct Figure {
  std::string key;
  std::function<double(const Results&)> compute;  // NaN when its benchmarks did not run
};

// Registers at static-initialisation time; returns a dummy for `static const bool x = ...`.
bool AddFigure(std::string key, std::function<double(const Results&)> compute);

// Looks a benchmark up, NaN when absent.
double TimeNs(const Results& results, const std::string& name);

}  // namespace kv::bench
