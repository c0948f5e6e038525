// Synthetic camera sequences of a printed target with the ground truth of every frame, for the
// tracker's tests and benchmarks (generated in process; kavori-make-sequences writes them to disk).
//
//   kv::vision::SequenceSpec spec{kv::vision::CameraPath::kTilt, 240, {1280, 720}, 30, 7};
//   kv::vision::SequenceGenerator gen(picture, 0.2, spec);
//   for (int i = 0; i < gen.frames(); ++i) {
//     kv::vision::FrameTruth truth;
//     cv::Mat frame = gen.Frame(i, &truth);  // BGR, noise and JPEG already applied
//   }
//
// The same spec (seed included) gives the same frames, byte for byte. Each frame is the target
// composited over a cluttered procedural background (no photographs), then lit, blurred along the
// image velocity, given sensor noise (sigma 3.5) and passed through JPEG at quality 80.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/vision/tracker.h"

namespace kv::vision {

enum class CameraPath {
  kStatic,         // one pose; only the noise changes
  kScale,          // the target from 10 % to 90 % of the frame height and back
  kRoll,           // a full turn about the optical axis
  kTilt,           // tilted up to 70 degrees, the axis turning through the sequence
  kFast,           // quick sweeps, motion blur along the image velocity (up to max_blur_px)
  kOccluder,       // a cluttered band crosses the target, hiding up to max_occluder of it
  kOutOfView,      // leaves the frame entirely and comes back
  kLighting,       // gain 0.35 to 1.5, a moving shadow and a moving glare spot
  kUnconstrained,  // everything at once, within milder bounds
  kNegative,       // no target at all: the background alone, panned
};
inline constexpr CameraPath kAllPaths[] = {
    CameraPath::kStatic,    CameraPath::kScale,    CameraPath::kRoll,
    CameraPath::kTilt,      CameraPath::kFast,     CameraPath::kOccluder,
    CameraPath::kOutOfView, CameraPath::kLighting, CameraPath::kUnconstrained};
const char* PathName(CameraPath path);

struct SequenceSpec {
  CameraPath path = CameraPath::kStatic;
  int frames = 240;
  cv::Size size{1280, 720};
  double fps = 30;
  uint64_t seed = 1;
  double max_blur_px = 30;
  double max_occluder = 0.4;  // share of the target's area
  double noise_sigma = 3.5;
  int jpeg_quality = 80;  // 0 leaves the frame uncompressed
};

struct FrameTruth {
  bool present = false;                // any of the target is in the frame
  cv::Matx33d homography;              // picture pixels -> frame pixels
  std::array<cv::Point2f, 4> corners;  // TL, TR, BR, BL in frame pixels
  cv::Matx33d rotation;                // target -> camera, as Observation
  cv::Vec3d translation;
  double visible = 0;   // share of the target's area in the frame and not hidden
  double tilt_deg = 0;  // angle between the target's normal and the optical axis
  double blur_px = 0;   // length of the motion blur
};

class SequenceGenerator {
 public:
  // picture: 8-bit BGR (or grey) target; width_m its printed width. An empty picture (or a negative
  // path) gives target-free frames.
  SequenceGenerator(const cv::Mat& picture, double width_m, const SequenceSpec& spec);
  int frames() const { return spec_.frames; }
  const SequenceSpec& spec() const { return spec_; }
  Intrinsics intrinsics() const { return k_; }
  // Frame i (0 <= i < frames()), deterministic and independent of the order frames are asked for.
  cv::Mat Frame(int i, FrameTruth* truth) const;

 private:
  struct Pose {
    cv::Matx33d r;
    cv::Vec3d t;
  };
  Pose PoseAt(double frame) const;
  cv::Matx33d HomographyOf(const Pose& p) const;

  SequenceSpec spec_;
  Intrinsics k_;
  std::vector<cv::Mat> picture_;  // BGR and its pyramid
  double width_m_ = 0, height_m_ = 0;
  cv::Mat background_, occluder_;
  double phase_[8] = {};
};

// Alignment error: the root mean square distance of the four corners.
double CornerError(const std::array<cv::Point2f, 4>& a, const std::array<cv::Point2f, 4>& b);

}  // namespace kv::vision
