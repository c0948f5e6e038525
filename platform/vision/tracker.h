// A planar-target tracker: finds printed pictures in camera frames and follows them.
//
// Desktop only (OpenCV); never part of the phone library. Typical usage, on a worker thread:
//
//   auto tracker = kv::vision::Tracker::Create(targets);
//   if (!tracker) return tracker.error();          // names a picture with too few features
//   auto k = kv::vision::IntrinsicsFromFov(frame.cols, frame.rows);
//   for (const auto& seen : (*tracker)->Process(frame, k)) Use(seen.index, seen.rotation, seen.translation);
//
// Process returns raw per-frame poses: no found/lost hysteresis and no smoothing (callers add those).
//
// How: detection is ORB at several scales on the frame (every other attempt at half resolution, a dark
// frame stretched first), matched by a Hamming two-nearest search with the processor's popcount
// (matcher.h) against each target's face-on features and 16 synthetic tilted views (40 and 62 degrees
// about eight axes), a ratio test per target, then MAGSAC. It runs on every frame while no target is
// followed; while some are, on every eighth, looking for two of the missing targets at a time in turn,
// its full-resolution attempts on one overlapping quarter of the frame at a time, so that no frame
// pays for the whole library and the whole frame at once. Tracking: pyramidal Lucas-Kanade from the
// last frame with a forward-backward check predicts the homography; then the target picture itself is
// warped by the prediction, its shading removed (a box-filtered low pass) and gain and bias matched to
// the frame (smeared along the motion when the camera moves fast, the smear chosen on the first
// pass), and its corners aligned onto the frame by Lucas-Kanade and RANSAC, so the pose does not
// drift; a second pass runs only when the first moved a corner by a third of a pixel or more. A
// normalised correlation with the picture confirms each detection and track (the designs share one
// look). The pose is solvePnP (IPPE) on the four corners, from the caller's intrinsics and the
// target's printed width.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/result.h"

namespace kv::vision {

// Pinhole intrinsics in pixels of the frame given to Process.
struct Intrinsics {
  double fx, fy, cx, cy;
};
// Square pixels, principal point at the centre; the renderer's camera has a 60° vertical view.
Intrinsics IntrinsicsFromFov(int width, int height, double vertical_fov_deg = 60.0);

struct Target {
  std::string name;
  cv::Mat picture;  // 8-bit BGR or gray
  double width_m;   // printed width; the height follows from the picture's aspect
};

struct Observation {
  int index;  // into the targets given to Create
  std::string name;
  std::array<cv::Point2f, 4> corners;  // the picture's corners TL, TR, BR, BL in frame pixels
  cv::Matx33d homography;              // picture pixels -> frame pixels
  // Target -> camera in OpenCV camera axes (x right, y down, z forward), metres. The target's origin is
  // the picture's centre, x along its width, y down its height, z into the picture.
  cv::Matx33d rotation;
  cv::Vec3d translation;
  double confidence;  // 0..1: 1 when aligned on the picture this frame, 0.5 when carried by the flow alone
};

struct TrackerOptions {
  // Frames are worked on at most this many pixels high (larger frames are scaled down first; poses and
  // corners are returned in the frame's own pixels).
  int work_height = 720;
  // Features kept per reference view and per frame.
  int target_features = 600;
  int frame_features = 1500;
  // Synthetic tilted views of each target added to the detection library: each tilt (degrees) about
  // view_axes axes spread around the picture, view_features features each.
  std::vector<double> view_tilts_deg = {40.0, 62.0};
  int view_axes = 8;
  int view_features = 120;
  // Lowe ratio of the nearest to the second nearest match.
  double ratio = 0.8;
  // While some targets are followed and others are missing, detection looks for the missing ones on
  // every this many frames; while none is followed, on every frame; while all are, never.
  int redetect_interval = 8;
  // While some target is followed, each detection looks for at most this many of the missing ones,
  // in turn (0: all of them).
  int search_while_following = 2;
  // A picture needs at least this many features to be a target.
  int min_target_features = 60;
};

class Tracker {
 public:
  virtual ~Tracker() = default;
  // An error naming the target when its picture is empty or has too few features.
  static kv::Result<std::unique_ptr<Tracker>> Create(std::vector<Target> targets,
                                                     TrackerOptions options = {});
  // Tracks one frame to completion and returns this frame's raw poses (no hysteresis, no smoothing).
  // Blocking: callers run it on a worker thread. Deterministic: the same frames in the same order give
  // the same output. Any size and content (black, saturated, noise, 1x1, 8K) is safe and bounded in
  // time and memory; an empty or unusable frame gives no observations.
  virtual std::vector<Observation> Process(const cv::Mat& frame, const Intrinsics& k) = 0;
  // Forgets every track (the next frame is detected from scratch).
  virtual void Reset() = 0;
};

// 0..100 from the features a picture keeps and how they spread.
double QualityScore(const cv::Mat& picture);

}  // namespace kv::vision
