// The figures that scripts/bench writes to build/bench-summary.json. Each benchmark file registers
// the figures it owns: a benchmark's time, a ratio of two benchmarks run in the same process, or a
// figure measured outside Google Benchmark (a stall, a connection count).
//
// A figure that cannot be measured says why (`Unmeasured`), and the run fails naming it: a summary
// never silently lacks a key. Figures that need a process of their own (module-wide state such as
// the backend's address table, built once on first use; a peak memory; a first capture) are
// registered in a group with `AddIsolatedFigures`: the program runs the group in a fresh copy of
// itself that runs no benchmark.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kv::bench {

// Benchmark name → real time per iteration in nanoseconds (the fastest repetition), and
// "name#counter" → a counter the benchmark reported (in that fastest repetition).
using Results = std::map<std::string, double>;

struct Figure {
  std::string key;
  std::function<double(const Results&)> compute;  // NaN when it could not be measured
};

// Registers at static-initialisation time; returns a dummy for `static const bool x = ...`.
bool AddFigure(std::string key, std::function<double(const Results&)> compute);

// Figures measured together in a fresh process: `measure` returns key → value (NaN or a missing key
// for a figure it could not measure, with `Unmeasured` saying why).
bool AddIsolatedFigures(std::string group, std::vector<std::string> keys,
                        std::function<std::map<std::string, double>()> measure);

// Inside a figure's computation: why it has no value. Returns NaN, so `return Unmeasured("...");`.
[[maybe_unused]] double Unmeasured(const std::string& why);

// Looks a benchmark up, NaN when absent.
double TimeNs(const Results& results, const std::string& name);

}  // namespace kv::bench
