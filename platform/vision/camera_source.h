// Where the camera's pictures come from off the phone: a webcam (V4L2), a video file in any container
// OpenCV's video input reads, or a folder of numbered pictures. Pictures come out upright (a phone
// recording's rotation is applied), in BGR, each with its time in the source: a variable-rate
// recording is timed by its frames' timestamps, a folder (or a clip given a rate) by index ÷ fps.
//
//   KV_TRY_ASSIGN(auto source, kv::vision::CameraSource::Open("clip.mp4"));
//   while (true) {
//     KV_TRY_ASSIGN(std::optional<kv::vision::CameraFrame> f, source->Read());
//     if (!f) break;  // the end of the recording
//     ... f->bgr, f->time_s
//   }
//
// A live source hands its pictures to another thread through LiveCamera (below), which keeps the
// newest two. Desktop only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/result.h"

namespace kv::vision {

struct CameraFrame {
  cv::Mat bgr;        // 8-bit, three channels, upright
  int index = 0;      // 0, 1, 2, ... in reading order
  double time_s = 0;  // from the start of the source
};

class CameraSource {
 public:
  enum class Kind { Device, Video, Frames };
  virtual ~CameraSource() = default;

  // "/dev/videoN" (or a bare number) is a webcam, a folder is numbered pictures, anything else a
  // video file. `fps` > 0 times the frames by index ÷ fps; a folder needs it. An error names the file
  // or device and why it cannot be used.
  static Result<std::unique_ptr<CameraSource>> Open(const std::string& what, double fps = 0);

  // The next picture, nullopt at the end. A picture of another size than the first is rescaled to
  // the first's size and reported once in warning(); an unreadable picture of a folder is an error.
  virtual Result<std::optional<CameraFrame>> Read() = 0;

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  // The size of every picture it hands out.
  int width() const { return width_; }
  int height() const { return height_; }
  // Frames per second: as given, else the clip's own (0 when it says none).
  double fps() const { return fps_; }
  // A line for the log when something was mended (a resized picture), taken once.
  std::optional<std::string> TakeWarning();

 protected:
  CameraSource(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  // Makes the picture the source's size, noting the first mismatch.
  void Fit(cv::Mat& bgr, int index);

  Kind kind_;
  std::string name_;
  int width_ = 0, height_ = 0;
  double fps_ = 0;
  std::optional<std::string> warning_;
  bool warned_size_ = false;
};

// Reads a live source on a worker thread and keeps the newest two pictures, so that a slow reader
// (the tracker) always gets a fresh one and never a backlog. A recording is paced by its frames'
// times on the wall clock and stays on its last picture at its end.
//
//   kv::vision::LiveCamera live(std::move(source));
//   live.Start();
//   if (auto frame = live.WaitNewest(std::chrono::milliseconds(100))) ...
class LiveCamera {
 public:
  explicit LiveCamera(std::unique_ptr<CameraSource> source);
  ~LiveCamera();
  void Start();
  void Stop();
  // The newest picture not taken yet, waiting up to `wait` for one; nullopt when none came.
  std::optional<CameraFrame> WaitNewest(std::chrono::milliseconds wait);
  // True once the source has ended (or failed; error() says why).
  bool ended() const { return ended_; }
  std::string error() const;
  std::optional<std::string> TakeWarning();
  const CameraSource& source() const { return *source_; }
  // Pictures the queue let go unread because newer ones came.
  int dropped() const { return dropped_; }

 private:
  void Loop();

  std::unique_ptr<CameraSource> source_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CameraFrame> queue_;  // at most two
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> dropped_{0};
  std::string error_;
  std::optional<std::string> warning_;
};

}  // namespace kv::vision
