// The printed camera targets the scenes name: each picture's file (kavori-make-resources --targets
// writes NAME.png into examples/targets, with targets.json holding this same table), its size in
// pixels, its printed width and the scene whose library holds it. Header only and free of OpenCV, so
// the resource maker and the camera wiring read the same table.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::vision {

struct TargetSpec {
  const char* name;  // the image target's name, and the picture's file name without ".png"
  int width_px, height_px;
  double width_m;     // printed width; the printed height follows from the picture's aspect
  uint32_t seed;      // the design's own pattern
  const char* scene;  // "towel", "sticker" or "trophy": the reference library it belongs to
};

inline constexpr TargetSpec kTargets[] = {
    {"ZephylTowel", 360, 540, 0.40, 1101, "towel"},
    {"Solvra1_scaled", 400, 400, 0.10, 2101, "sticker"},
    {"Solvra2_scaled", 400, 400, 0.10, 2202, "sticker"},
    {"Solvra3_scaled", 400, 400, 0.10, 2303, "sticker"},
    {"Solvra4_scaled", 400, 400, 0.10, 2404, "sticker"},
    {"tkwa", 480, 360, 0.20, 3101, "trophy"},
    {"tkwb", 480, 360, 0.20, 3202, "trophy"},
    {"tkwc", 480, 360, 0.20, 3303, "trophy"},
    {"tkwd", 480, 360, 0.20, 3404, "trophy"},
    {"tkwe", 480, 360, 0.20, 3505, "trophy"},
    {"tkwf", 480, 360, 0.20, 3606, "trophy"},
};

inline constexpr const char* kTargetScenes[] = {"towel", "sticker", "trophy"};

// The least quality score (platform/vision/tracker.h, QualityScore) a bundled target may have: below it
// a target's share of frames within 15 px in the benchmark suite falls under 0.95 (the suite's
// track_quality_bar figure measures where).
inline constexpr double kQualityBar = 40.0;

}  // namespace kv::vision
