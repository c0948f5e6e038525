// kavori-targets [DIR]: prints each bundled camera target's quality score (0 to 100, from the features
// its picture keeps and how they spread) and whether the tracker takes it; exits 1 when a picture is
// missing or refused.
#include <cstdio>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "platform/vision/targets.h"
#include "platform/vision/tracker.h"

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : KAVORI_TARGETS_DIR;
  int failures = 0;
  for (const auto& spec : kv::vision::kTargets) {
    const std::string path = dir + "/" + spec.name + ".png";
    const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
    if (picture.empty()) {
      std::cerr << "target " << spec.name << ": cannot read " << path << "\n";
      ++failures;
      continue;
    }
    auto tracker = kv::vision::Tracker::Create({{spec.name, picture, spec.width_m}});
    std::printf("%-16s %-8s %.2f m  quality %5.1f%s\n", spec.name, spec.scene, spec.width_m,
                kv::vision::QualityScore(picture),
                tracker ? "" : ("  refused: " + tracker.message()).c_str());
    if (!tracker) ++failures;
  }
  return failures ? 1 : 0;
}
