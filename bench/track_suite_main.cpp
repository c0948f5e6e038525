// kavori-track-suite [--frames N] [--threads N] [--no-baseline] [--path NAME] [--verbose]
// [TARGET...]: runs the tracker's
// benchmark suite (or a part of it) and prints every figure with each path's and target's p@15.
// scripts/bench runs the whole suite inside kavori_bench; this is the same code for a quick look.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "bench/tracker_suite.h"

int main(int argc, char** argv) {
  kv::bench::SuiteOptions o;
  o.targets_dir = KAVORI_SOURCE_DIR "/examples/targets";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
      o.frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      o.threads = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--path") && i + 1 < argc)
      o.only_path = argv[++i];
    else if (!std::strcmp(argv[i], "--verbose"))
      o.verbose = true;
    else if (!std::strcmp(argv[i], "--no-baseline"))
      o.baseline = false;
    else
      o.only_targets.push_back(argv[i]);
  }
  const auto f = kv::bench::RunTrackerSuite(o);
  std::cout << "frames " << f.frames << "\np5 " << f.p5 << "\np15 " << f.p15 << "\np15_tilt60 "
            << f.p15_tilt60 << "\nfalse_rate " << f.false_rate << "\njitter_px " << f.jitter_px
            << "\nfirst_frames " << f.first_frames << "\nms_mean " << f.ms_mean << "\nms_p95 " << f.ms_p95
            << "\nbaseline_p5 " << f.baseline_p5 << "\nbaseline_p15 " << f.baseline_p15
            << "\nbaseline_false_rate " << f.baseline_false_rate << "\nbaseline_ms_mean "
            << f.baseline_ms_mean << "\n";
  for (const auto& [path, p] : f.p15_by_path)
    std::cout << "path " << path << " p15 " << p << " baseline " << f.baseline_p15_by_path.at(path) << "\n";
  for (const auto& [name, p] : f.p15_by_target) std::cout << "target " << name << " p15 " << p << "\n";
  return 0;
}
