// The tracker's benchmark suite: every bundled target on every camera path (240 frames, 1280 x 720,
// 30 fps, seeds below), the tracker holding all targets of the target's scene, plus one negative
// sequence per scene; our tracker and a per-frame ORB + brute-force + RANSAC baseline on the same
// frames in the same run.
//
// Figures (frames count where at least half the target is visible; a frame without output is a miss):
//   p5, p15          share of frames with corner error <= 5 / 15 px
//   p15_tilt60       the same over frames tilted 50-70 degrees
//   false_rate       frames with an output for a target that is not in the frame (the wrong target,
//                    or any target on a frame without one), over the frames where some target of the
//                    library is absent
//   jitter_px        RMS scatter of the raw corners on the static path (noise only)
//   first_frames     median frames (1 = the first) to the first pose within 15 px, from the start and
//                    from each return after out of view
//   ms_mean, ms_p95  thread CPU time per Process call, one core (OpenCV's threads off)
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/vision/tracker.h"

namespace kv::bench {

struct SuiteFigures {
  double p5 = 0, p15 = 0, p15_tilt60 = 0, false_rate = 0, jitter_px = 0, first_frames = 0;
  double ms_mean = 0, ms_p95 = 0;
  double baseline_p15 = 0, baseline_p5 = 0, baseline_false_rate = 0, baseline_ms_mean = 0;
  std::map<std::string, double> p15_by_path, baseline_p15_by_path, p15_by_target;
  int frames = 0;
};

struct SuiteOptions {
  int frames = 240;  // per sequence; the suite is 240
  int threads = 4;   // sequences run side by side, each on one core
  std::string targets_dir;
  std::vector<std::string> only_targets;  // empty: all
  bool baseline = true;
  std::string only_path;  // empty: all
  bool verbose = false;   // one line per frame on stderr
  // When it has a picture: this target alone (a library of one), on every path, instead of the
  // bundled ones.
  kv::vision::Target custom_target;
};

SuiteFigures RunTrackerSuite(const SuiteOptions& options);

}  // namespace kv::bench
