#include "platform/vision/camera_feed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/rendering.h"
#include "platform/vision/library.h"

namespace kv::vision {
namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;

// The renderer's focal length in screen pixels: its vertical field of view over the screen's height.
double ScreenFocal(int screen_height) {
  return screen_height / 2.0 / std::tan(kCameraFieldOfViewDegrees / 2.0 / kDeg);
}

// Euler degrees of a rotation as LocalMatrix composes them: about z, then x, then y.
Vec3 EulerDegrees(const cv::Matx33d& r) {
  const double sx = std::clamp(-r(1, 2), -1.0, 1.0);
  double x = std::asin(sx), y = 0, z = 0;
  if (std::fabs(sx) < 0.99999) {
    y = std::atan2(r(0, 2), r(2, 2));
    z = std::atan2(r(1, 0), r(1, 1));
  } else {
    y = std::atan2(-r(2, 0), r(0, 0));  // gimbal lock: the roll folds into the turn about y
  }
  return {static_cast<float>(x * kDeg), static_cast<float>(y * kDeg), static_cast<float>(z * kDeg)};
}

}  // namespace

ar::TargetPose ScenePose(const cv::Matx33d& rotation, const cv::Vec3d& translation, const Intrinsics& k,
                         const CoverCrop& crop, int screen_width, int screen_height, cv::Size2d size_m) {
  // The target's corners where the backdrop shows them on the screen, then the rigid pose that the
  // renderer's camera (60° over the screen, centred) sees there. Where the picture's field of view is
  // the one the screen shows, that is the tracker's pose itself; where it is not (intrinsics of their
  // own, a crop the other way), it is the nearest pose the renderer's camera can show.
  const double f = ScreenFocal(screen_height);
  const double w = size_m.width / 2, h = size_m.height / 2;
  const std::vector<cv::Point3d> corners = {{-w, -h, 0}, {w, -h, 0}, {w, h, 0}, {-w, h, 0}};
  std::vector<cv::Point2d> on_screen;
  bool in_front = true;
  for (const cv::Point3d& c : corners) {
    const cv::Vec3d p = rotation * cv::Vec3d(c.x, c.y, c.z) + translation;
    if (p[2] <= 1e-6) in_front = false;
    const double u = k.fx * p[0] / p[2] + k.cx + 0.5, v = k.fy * p[1] / p[2] + k.cy + 0.5;
    on_screen.push_back({u * crop.scale + crop.offset_x, v * crop.scale + crop.offset_y});
  }
  cv::Matx33d r = rotation;
  cv::Vec3d t = translation;
  const cv::Matx33d screen_k(f, 0, screen_width / 2.0, 0, f, screen_height / 2.0, 0, 0, 1);
  cv::Vec3d rvec, tvec;
  if (in_front &&
      cv::solvePnP(corners, on_screen, screen_k, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE)) {
    cv::Rodrigues(rvec, r);
    t = tvec;
  }
  // OpenCV's axes (y down) into the scene's (y up): F R F with F = diag(1, -1, 1).
  const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, 1);
  ar::TargetPose pose;
  pose.position = {static_cast<float>(t[0]), static_cast<float>(-t[1]), static_cast<float>(t[2])};
  pose.rotation = EulerDegrees(flip * r * flip);
  return pose;
}

cv::Point2d ProjectToScreen(const cv::Vec3d& p, int screen_width, int screen_height) {
  const double f = ScreenFocal(screen_height);
  return {screen_width / 2.0 + f * p[0] / p[2], screen_height / 2.0 - f * p[1] / p[2]};
}

Result<std::vector<Target>> BundledTargets(const std::vector<std::string>& names) {
  const char* env = std::getenv("KAVORI_TARGETS_DIR");
  const std::string dir = env && *env ? env : KAVORI_TARGETS_DIR;
  KV_TRY_ASSIGN(std::vector<Target> all, LoadTargets(dir));
  std::vector<Target> wanted;
  for (const std::string& name : names) {
    auto it = std::find_if(all.begin(), all.end(), [&](const Target& t) { return t.name == name; });
    // A name the scene looks for that no printed target carries: the tracker cannot find it.
    if (it != all.end()) wanted.push_back(*it);
  }
  return wanted;
}

CameraFeed::~CameraFeed() {
  stop_ = true;
  if (live_) live_->Stop();
  if (tracking_.joinable()) tracking_.join();
}

Result<std::unique_ptr<CameraFeed>> CameraFeed::Open(FeedOptions options) {
  std::unique_ptr<CameraFeed> feed(new CameraFeed(std::move(options)));
  KV_TRY_ASSIGN(feed->source_, CameraSource::Open(feed->options_.what, feed->options_.fps));
  const int w = feed->source_->width(), h = feed->source_->height();
  feed->k_ = feed->options_.intrinsics ? *feed->options_.intrinsics : IntrinsicsFromFov(w, h);
  feed->crop_ = CoverCropOf(w, h, feed->options_.screen_width, feed->options_.screen_height);
  feed->picture_ = StreamPicture(feed->stream_, "camera", w, h);
  return feed;
}

void CameraFeed::Warn(std::string line) {
  std::lock_guard lock(mutex_);
  warnings_.push_back(std::move(line));
}

std::vector<std::string> CameraFeed::TakeWarnings() {
  if (source_) {
    if (auto w = source_->TakeWarning()) Warn(std::move(*w));
  }
  if (live_) {
    if (auto w = live_->TakeWarning()) Warn(std::move(*w));
  }
  std::lock_guard lock(mutex_);
  return std::exchange(warnings_, {});
}

void CameraFeed::EnsureTracker(const std::vector<std::string>& wanted) {
  if (wanted == tracker_names_ && (tracker_ || library_failed_ || wanted.empty())) return;
  tracker_names_ = wanted;
  tracker_.reset();
  library_failed_ = false;
  if (wanted.empty() || !options_.library) return;
  Result<std::vector<Target>> targets = options_.library(wanted);
  if (!targets) {
    library_failed_ = true;
    return Warn("camera: no tracking: " + targets.message());
  }
  if (targets->empty()) return;  // nothing the scene looks for is printed
  target_sizes_.clear();
  for (const Target& t : *targets) {
    const double aspect = t.picture.cols > 0 ? static_cast<double>(t.picture.rows) / t.picture.cols : 1;
    target_sizes_.push_back({t.width_m, t.width_m * aspect});
  }
  Result<std::unique_ptr<Tracker>> tracker = Tracker::Create(std::move(targets).value());
  if (!tracker) {
    library_failed_ = true;
    return Warn("camera: no tracking: " + tracker.message());
  }
  tracker_ = std::move(tracker).value();
}

std::vector<ar::ImageObservation> CameraFeed::ShowAndTrack(const CameraFrame& frame,
                                                           const std::vector<std::string>& wanted) {
  // The picture first: the backdrop and the `camera` texture show the frame the poses belong to. As
  // 4:2:0 planes where the size allows: a third of RGBA's bytes, and the renderer's cheapest upload.
  const int w = frame.bgr.cols, h = frame.bgr.rows;
  const bool planar = w % 2 == 0 && h % 2 == 0;
  if (std::shared_ptr<StreamFrame> out =
          stream_->Acquire(w, h, planar ? StreamFormat::Yuv420 : StreamFormat::Rgba8)) {
    if (planar) {
      cv::Mat i420;
      cv::cvtColor(frame.bgr, i420, cv::COLOR_BGR2YUV_I420);  // BT.601, limited range, as the shader takes it
      const uint8_t* src = i420.ptr<uint8_t>();
      for (int p = 0; p < 3; ++p) {
        const size_t bytes = static_cast<size_t>(out->plane_width(p)) * out->plane_height(p);
        std::memcpy(out->planes[p].data(), src, bytes);
        src += bytes;
      }
    } else {
      cv::Mat rgba(h, w, CV_8UC4, out->planes[0].data(), out->strides[0]);
      cv::cvtColor(frame.bgr, rgba, cv::COLOR_BGR2RGBA);
    }
    out->pts_us = static_cast<int64_t>(std::llround(frame.time_s * 1e6));
    stream_->Publish(std::move(out));
  }
  std::vector<ar::ImageObservation> seen;
  EnsureTracker(wanted);
  ++tracked_frames_;
  if (!tracker_) return seen;
  for (const Observation& o : tracker_->Process(frame.bgr, k_)) {
    if (o.index < 0 || o.index >= static_cast<int>(target_sizes_.size())) continue;
    seen.push_back({o.name,
                    ScenePose(o.rotation, o.translation, k_, crop_, options_.screen_width,
                              options_.screen_height, target_sizes_[o.index]),
                    o.confidence});
  }
  return seen;
}

Status CameraFeed::AdvanceTo(double t) {
  for (;;) {
    if (!pending_ && !ended_) {
      KV_TRY_ASSIGN(std::optional<CameraFrame> next, source_->Read());
      if (!next) {
        ended_ = true;
        break;
      }
      pending_ = std::move(next);
    }
    if (!pending_ || pending_->time_s > t + 1e-9) break;
    const CameraFrame frame = std::move(*pending_);
    pending_.reset();
    ar::ReportCameraFrame(ShowAndTrack(frame, ar::WantedTargetNames()));
  }
  return {};
}

bool CameraFeed::TakeEnded() {
  if (!ended_ || end_reported_) return false;
  end_reported_ = true;
  return true;
}

void CameraFeed::StartLive() {
  if (live_) return;
  {
    std::lock_guard lock(mutex_);
    wanted_ = ar::WantedTargetNames();
  }
  live_ = std::make_unique<LiveCamera>(std::move(source_));
  // The feed keeps answering size questions through the live camera's source.
  live_->Start();
  tracking_ = std::thread([this] { TrackLoop(); });
}

void CameraFeed::TrackLoop() {
  while (!stop_) {
    std::optional<CameraFrame> frame = live_->WaitNewest(std::chrono::milliseconds(50));
    if (!frame) {
      if (live_->ended()) {
        if (!live_->error().empty()) Warn("camera: " + live_->error());
        ended_ = true;
        return;
      }
      continue;
    }
    std::vector<std::string> wanted;
    {
      std::lock_guard lock(mutex_);
      wanted = wanted_;
    }
    std::vector<ar::ImageObservation> seen = ShowAndTrack(*frame, wanted);
    std::lock_guard lock(mutex_);
    done_.push_back(std::move(seen));
    // The main thread drains this every frame; a stalled one must not make it grow.
    if (done_.size() > 8) done_.erase(done_.begin());
  }
}

void CameraFeed::PumpLive() {
  std::vector<std::vector<ar::ImageObservation>> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(done_);
    wanted_ = ar::WantedTargetNames();
  }
  for (const auto& seen : done) ar::ReportCameraFrame(seen);
}

}  // namespace kv::vision
