#include "platform/vision/tracker.h"

#include <cmath>

namespace kv::vision {

Intrinsics IntrinsicsFromFov(int width, int height, double vertical_fov_deg) {
  double f = 0.5 * height / std::tan(0.5 * vertical_fov_deg * CV_PI / 180.0);
  return {f, f, 0.5 * width, 0.5 * height};
}

namespace {
// Interim: the detector and the tracker land in the next commits.
class PlanarTracker final : public Tracker {
 public:
  std::vector<Observation> Process(const cv::Mat&, const Intrinsics&) override { return {}; }
  void Reset() override {}
};
}  // namespace

kv::Result<std::unique_ptr<Tracker>> Tracker::Create(std::vector<Target> targets, TrackerOptions) {
  for (const Target& t : targets)
    if (t.picture.empty()) return kv::Error("target " + t.name + ": the picture is empty");
  return std::unique_ptr<Tracker>(new PlanarTracker());
}

double QualityScore(const cv::Mat&) {
  return 0.0;
}

}  // namespace kv::vision
