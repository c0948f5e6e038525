// The six printed trophy targets. A value's name is also the reference image's name in the AR library
// and the `tromvikId` of the target's configuration entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/reflect.h"

namespace kv::trophy {

enum class TromvikTarget : int32_t { tkwa = 0, tkwb = 1, tkwc = 2, tkwd = 3, tkwe = 4, tkwf = 5 };

inline constexpr std::string_view kTromvikTargetNames[] = {"tkwa", "tkwb", "tkwc", "tkwd", "tkwe", "tkwf"};

// The name of a target; empty for a value outside the six.
inline std::string_view TargetName(TromvikTarget target) {
  const auto i = static_cast<int32_t>(target);
  return i >= 0 && i < 6 ? kTromvikTargetNames[i] : std::string_view();
}

// The target of a reference name: exact, case-sensitive, in the order tkwa … tkwf.
inline std::optional<TromvikTarget> TargetNamed(std::string_view name) {
  for (int32_t i = 0; i < 6; ++i) {
    if (kTromvikTargetNames[i] == name) return static_cast<TromvikTarget>(i);
  }
  return std::nullopt;
}

}  // namespace kv::trophy

KV_ENUM_NAMES(kv::trophy::TromvikTarget, "tkwa", "tkwb", "tkwc", "tkwd", "tkwe", "tkwf")
