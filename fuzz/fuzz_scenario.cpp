// Feeds arbitrary bytes to the scenario parser. Besides the sanitizers' findings, it stops on
// results that break the parser's promises: an exception that got through as "internal error",
// an error without a place that a text error must have, or steps left unsorted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "apps/sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kv::sim::ScenarioResult result = kv::sim::ParseScenario(text, "fuzz.json", KAVORI_FUZZ_SCENARIO_DATA);
  if (!result) {
    const kv::sim::ScenarioError* error = &result.error();
    if (error->message.rfind("internal error", 0) == 0) std::abort();
    if (error->line < 1 || error->column < 1) std::abort();  // every problem of a text has a place
    if (error->ToString().empty()) std::abort();
    return 0;
  }
  const kv::sim::Scenario& scenario = *result;
  if (!std::is_sorted(scenario.steps.begin(), scenario.steps.end(),
                      [](const auto& a, const auto& b) { return a.at < b.at; })) {
    std::abort();
  }
  return 0;
}
