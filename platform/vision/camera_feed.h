// The AR camera off the phone: a webcam or a recording, its pictures shown as the backdrop and as the
// `camera` texture (so a photo holds them), each tracked for the scene's printed targets, and what the
// tracker saw handed to the AR layer (ar::ReportCameraFrame) as poses in the scene's camera space.
//
//   KV_TRY_ASSIGN(auto feed, kv::vision::CameraFeed::Open({.what = "clip.mp4", .screen_width = 1080,
//                                                           .screen_height = 1920, .library = targets}));
//   renderer->SetCamera(feed->picture());  device.SetCamera(feed->picture());
//   // scripted: in each frame's scripted steps, before components run
//   KV_TRY(feed->AdvanceTo(t));
//   // live: feed->StartLive() once, then each frame
//   feed->PumpLive();
//
// Scripted runs are deterministic: every picture is read and tracked in order, to completion, on the
// calling thread. Live runs read on one worker and track on another; the main thread only hands the
// results on. Desktop only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar.h"
#include "platform/rendering.h"
#include "platform/result.h"
#include "platform/stream_texture.h"
#include "platform/vision/camera_source.h"
#include "platform/vision/tracker.h"

namespace kv::vision {

// A tracker's pose (OpenCV's camera axes, the picture's intrinsics) as the pose of the target's object
// under the AR camera (x right, y up, z forward; the renderer's 60° vertical field of view over the
// screen), such that the target's corners land where the backdrop, cover-cropped (rendering.h's
// CoverCrop), shows them on the screen.
// `size_m` is the printed target's width and height in metres.
ar::TargetPose ScenePose(const cv::Matx33d& rotation, const cv::Vec3d& translation, const Intrinsics& k,
                         const CoverCrop& crop, int screen_width, int screen_height, cv::Size2d size_m);
// Where the renderer draws a point of the scene's camera space, in screen pixels (continuous).
cv::Point2d ProjectToScreen(const cv::Vec3d& camera_point, int screen_width, int screen_height);

// The reference pictures of the named targets (the tracker's library), with their physical widths.
using TargetLibrary = std::function<Result<std::vector<Target>>(const std::vector<std::string>& names)>;

// The targets this program bundles, by name: the reference pictures kavori-make-resources makes, with
// their physical widths. An unknown name, or a picture that cannot be read, is an error naming it.
Result<std::vector<Target>> BundledTargets(const std::vector<std::string>& names);

struct FeedOptions {
  std::string what;                      // "/dev/video0", a clip or a folder of numbered pictures
  double fps = 0;                        // > 0: frames at index ÷ fps; a folder needs it
  std::optional<Intrinsics> intrinsics;  // default: a 60° vertical field of view over the picture
  int screen_width = 1080, screen_height = 1920;
  TargetLibrary library;
};

class CameraFeed {
 public:
  ~CameraFeed();
  static Result<std::unique_ptr<CameraFeed>> Open(FeedOptions options);

  // The live `camera` picture: the backdrop and what WebcamTexture shows.
  const std::shared_ptr<Texture>& picture() const { return picture_; }
  const Intrinsics& intrinsics() const { return k_; }
  const CameraSource& source() const { return live_ ? live_->source() : *source_; }

  // Scripted: reads, shows and tracks, in order, every picture due at time t (seconds into the run),
  // each reported to the AR layer as its own camera frame. A picture that cannot be decoded is an error.
  Status AdvanceTo(double t);
  // True once, on the call after the last picture was read: the recording's end.
  bool TakeEnded();
  // Lines for the log (a rescaled picture, a reference library that could not be made), taken once.
  std::vector<std::string> TakeWarnings();

  // Live: starts reading and tracking on workers.
  void StartLive();
  // Live, on the main thread each frame: hands what the tracker finished since the last call to the
  // AR layer, oldest first.
  void PumpLive();
  // Camera pictures tracked so far.
  int tracked_frames() const { return tracked_frames_.load(); }

 private:
  explicit CameraFeed(FeedOptions options) : options_(std::move(options)) {}
  // Shows the picture and tracks it: the observations as the AR layer takes them.
  std::vector<ar::ImageObservation> ShowAndTrack(const CameraFrame& frame,
                                                 const std::vector<std::string>& wanted);
  void EnsureTracker(const std::vector<std::string>& wanted);
  void TrackLoop();
  void Warn(std::string line);

  FeedOptions options_;
  std::unique_ptr<CameraSource> source_;
  std::optional<CameraFrame> pending_;  // scripted: the next picture, read ahead
  std::atomic<bool> ended_{false};
  bool end_reported_ = false;
  Intrinsics k_{};
  CoverCrop crop_;
  std::shared_ptr<StreamTexture> stream_ = std::make_shared<StreamTexture>();
  std::shared_ptr<Texture> picture_;
  std::unique_ptr<Tracker> tracker_;
  std::vector<std::string> tracker_names_;
  std::vector<cv::Size2d> target_sizes_;  // metres, by the tracker's target index
  bool library_failed_ = false;
  std::atomic<int> tracked_frames_{0};  // written by the tracking worker in live runs

  // Live
  std::unique_ptr<LiveCamera> live_;
  std::thread tracking_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;                                     // guards the fields below and warnings_
  std::vector<std::string> wanted_;                      // main -> worker
  std::vector<std::vector<ar::ImageObservation>> done_;  // worker -> main, at most a few
  std::vector<std::string> warnings_;
};

}  // namespace kv::vision
