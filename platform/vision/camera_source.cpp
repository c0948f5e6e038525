/*
 * Turns a webcam, a clip or a folder of numbered pictures into a sequence of 8-bit BGR frames of
 * one size, each with an index and a time in seconds. CameraSource::Open picks the reader from the
 * string it gets; the reader decodes its first picture while opening, so that a bad input fails
 * there and the size is known before the first Read. Later pictures are brought to that size by
 * Fit. LiveCamera takes over an opened source and reads it on its own thread, holding at most two
 * pictures, so a slow consumer gets recent frames and the older ones are counted as dropped.
 */
#include "platform/vision/camera_source.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kv::vision {
namespace {

namespace fs = std::filesystem;

// A string of digits alone, such as "0", also counts as a device, so a file or folder with such a
// name is reached only through a longer path like "./0".
bool IsDeviceName(const std::string& what) {
  if (what.rfind("/dev/video", 0) == 0) return true;
  return !what.empty() &&
         std::all_of(what.begin(), what.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The picture as 8-bit BGR, whatever the decoder or the file gave.
void ToBgr(cv::Mat& picture) {
  if (picture.depth() != CV_8U) {
    cv::Mat eight;
    // 16-bit samples are scaled by 1/257 so that the full range fits: 65535 becomes 255. Other
    // depths keep their values, saturated to 0..255.
    picture.convertTo(eight, CV_8U, picture.depth() == CV_16U ? 1.0 / 257 : 1.0);
    picture = eight;
  }
  if (picture.channels() == 1) cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);
  if (picture.channels() == 4) cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
}

// The presentation times of a clip's video frames, in seconds from its first, in presentation order:
// read from the container's packets (OpenCV's position in milliseconds stays 0 for MP4 here). Empty
// when the container cannot be read or has a frame without a time.
std::vector<double> FrameTimes(const std::string& path) {
  std::vector<double> times;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return times;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    if (stream >= 0 && packet) {
      const AVRational base = format->streams[stream]->time_base;
      bool complete = true;
      while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
          // A packet without a presentation time falls back on its decoding time; with neither,
          // the whole list is given up below, since one missing entry would leave the frames after
          // it with the wrong times.
          const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
          if (pts == AV_NOPTS_VALUE) complete = false;
          times.push_back(static_cast<double>(pts) * av_q2d(base));
        }
        av_packet_unref(packet);
      }
      if (!complete) times.clear();
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  // Packets arrive in decoding order, which differs from presentation order in clips with
  // B-frames, hence the sort.
  std::sort(times.begin(), times.end());
  // Runs from the back so that times[0] is zeroed last: {0.50, 0.54} becomes {0, 0.04}. Going
  // forward, the first step would zero the offset that the others still need.
  for (size_t i = times.size(); i-- > 0;) times[i] -= times[0];
  return times;
}

// A webcam or a video file through OpenCV's video input.
class CaptureSource final : public CameraSource {
 public:
  CaptureSource(Kind kind, std::string name) : CameraSource(kind, std::move(name)) {}

  Status Open(const std::string& what, double fps) {
    if (kind_ == Kind::Device) {
      std::error_code ec;
      if (what.rfind("/dev/", 0) == 0 && !fs::exists(what, ec))
        return Error(what + ": no such camera device");
      // "/dev/video" is 10 characters long, so "/dev/video2" gives index 2.
      const int index =
          what.rfind("/dev/video", 0) == 0 ? std::atoi(what.c_str() + 10) : std::atoi(what.c_str());
      if (!capture_.open(index, cv::CAP_V4L2) || !capture_.isOpened())
        return Error(what + ": cannot open the camera (busy, or not a camera)");
    } else {
      std::error_code ec;
      if (!fs::is_regular_file(what, ec)) return Error(what + ": no such file");
      if (!capture_.open(what, cv::CAP_FFMPEG) || !capture_.isOpened())
        return Error(what + ": cannot open the clip");
      // A phone recording says how it was held: upright is what the person saw. Where the backend
      // cannot turn it, the metadata's angle is applied here.
      if (!capture_.set(cv::CAP_PROP_ORIENTATION_AUTO, 1)) {
        rotate_ = static_cast<int>(capture_.get(cv::CAP_PROP_ORIENTATION_META)) % 360;
      }
      // A given rate overrides the timestamps, so the pass over the whole container is made only
      // without one.
      if (!(fps > 0)) times_ = FrameTimes(what);
    }
    fps_ = fps > 0 ? fps : capture_.get(cv::CAP_PROP_FPS);
    // 0 stands for an unknown rate, also when the backend reports NaN or something absurd; ReadOne
    // then steps by 1/30 s.
    if (!(fps_ > 0 && fps_ < 1000)) fps_ = 0;
    // The first picture fixes the size, and a clip that cannot be decoded fails here, by its name.
    Result<std::optional<CameraFrame>> first = ReadOne();
    if (!first) return Error(first.message());
    if (!*first) return Error(what + ": cannot decode a picture");
    // Held for the first Read, so that opening does not cost the caller a picture.
    first_ = std::move(**first);
    return {};
  }

  Result<std::optional<CameraFrame>> Read() override {
    if (first_) {
      std::optional<CameraFrame> out = std::move(first_);
      // A moved-from optional still counts as filled; without the reset the next Read would return
      // an emptied frame.
      first_.reset();
      return out;
    }
    return ReadOne();
  }

 private:
  Result<std::optional<CameraFrame>> ReadOne() {
    cv::Mat picture;
    // A webcam that stops delivering and a clip that ends look alike to the reader: both end it.
    if (!capture_.read(picture) || picture.empty()) return std::optional<CameraFrame>{};
    ToBgr(picture);
    if (rotate_ == 90) cv::rotate(picture, picture, cv::ROTATE_90_CLOCKWISE);
    if (rotate_ == 180) cv::rotate(picture, picture, cv::ROTATE_180);
    if (rotate_ == 270) cv::rotate(picture, picture, cv::ROTATE_90_COUNTERCLOCKWISE);
    CameraFrame frame;
    frame.index = next_index_++;
    // Taken after the rotation, so the size is that of the upright picture: 1920x1080 turned by 90
    // gives 1080x1920.
    if (width_ == 0) {
      width_ = picture.cols;
      height_ = picture.rows;
    }
    Fit(picture, frame.index);
    frame.bgr = std::move(picture);
    // A variable-rate recording is timed by its frames' own timestamps; a given rate overrides them.
    // Past the container's list (a frame it did not count), frames follow at the clip's rate.
    const double step = 1.0 / (fps_ > 0 ? fps_ : 30.0);
    if (static_cast<size_t>(frame.index) < times_.size()) {
      // Kept from running backwards; the first frame has no predecessor to compare with.
      frame.time_s = std::max(times_[frame.index], frame.index ? last_time_s_ : 0.0);
    } else {
      // With no list and a known rate the time comes from the index, which gathers no rounding
      // error: frame 50 at 25 fps is at 2 s. Past the end of a list it continues from the last
      // time: after 0.08 s at 25 fps comes 0.12 s.
      frame.time_s =
          frame.index == 0 ? 0 : (times_.empty() && fps_ > 0 ? frame.index / fps_ : last_time_s_ + step);
    }
    last_time_s_ = frame.time_s;
    return std::optional<CameraFrame>(std::move(frame));
  }

  cv::VideoCapture capture_;
  std::optional<CameraFrame> first_;
  std::vector<double> times_;  // presentation times of a clip's frames, when its container has them
  double last_time_s_ = 0;
  int rotate_ = 0;
  int next_index_ = 0;
};

// Numbered pictures of a folder, in the order of their numbers ("frame_2.png" before "frame_10.png").
class FolderSource final : public CameraSource {
 public:
  explicit FolderSource(std::string name) : CameraSource(Kind::Frames, std::move(name)) {}

  Status Open(const std::string& dir, double fps) {
    if (!(fps > 0)) return Error(dir + ": a folder of pictures needs \"fps\"");
    fps_ = fps;
    std::error_code ec;
    // A failure while listing ends the loop through ec and is reported after it, so a partly read
    // folder is not taken for a complete one.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      std::string ext = p.extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".bmp") continue;
      const std::string stem = p.stem().string();
      // Finds the last run of digits in the name, skipping what follows it: "cam2_frame10_b" is
      // number 10.
      size_t end_digits = stem.size();
      while (end_digits > 0 && !std::isdigit(static_cast<unsigned char>(stem[end_digits - 1]))) --end_digits;
      size_t start = end_digits;
      while (start > 0 && std::isdigit(static_cast<unsigned char>(stem[start - 1]))) --start;
      if (start == end_digits) continue;  // not numbered
      // At most 18 digits are converted, which always fits 64 bits; std::stoull would throw on an
      // overflowing number.
      files_.push_back(
          {std::stoull(stem.substr(start, std::min<size_t>(end_digits - start, 18))), p.string()});
    }
    if (ec) return Error(dir + ": cannot read the folder (" + ec.message() + ")");
    if (files_.empty()) return Error(dir + ": no numbered pictures");
    // Pairs compare by number first, then by path, so "frame_01" and "frame_1" are both kept, in a
    // fixed order.
    std::sort(files_.begin(), files_.end());
    Result<std::optional<CameraFrame>> first = Read();
    if (!first) return Error(first.message());
    // The inner optional is filled here: Read returns an empty one only past the last file, and
    // the list is not empty.
    first_ = std::move(**first);
    next_ = 0;
    return {};
  }

  Result<std::optional<CameraFrame>> Read() override {
    if (first_) {
      std::optional<CameraFrame> out = std::move(first_);
      first_.reset();
      // File 0 was decoded by Open, so reading goes on with file 1.
      next_ = 1;
      return out;
    }
    if (next_ >= files_.size()) return std::optional<CameraFrame>{};
    const std::string& file = files_[next_].second;
    cv::Mat picture = cv::imread(file, cv::IMREAD_COLOR);
    // Unlike the end of the list, a broken picture is an error. The position has not moved yet, so
    // another Read meets the same file.
    if (picture.empty()) return Error(file + ": cannot decode the picture");
    ToBgr(picture);
    CameraFrame frame;
    frame.index = static_cast<int>(next_++);
    if (width_ == 0) {
      width_ = picture.cols;
      height_ = picture.rows;
    }
    Fit(picture, frame.index);
    frame.bgr = std::move(picture);
    // Timed by position in the sorted list, not by the number in the name: at 10 fps the second
    // file is at 0.1 s even if it is "frame_10.png".
    frame.time_s = frame.index / fps_;
    return std::optional<CameraFrame>(std::move(frame));
  }

 private:
  std::vector<std::pair<unsigned long long, std::string>> files_;
  std::optional<CameraFrame> first_;
  size_t next_ = 0;
};

}  // namespace

// Whatever is neither a device name nor a folder is tried as a clip, so a mistyped path ends in
// that reader's "no such file" error.
Result<std::unique_ptr<CameraSource>> CameraSource::Open(const std::string& what, double fps) {
  std::error_code ec;
  if (IsDeviceName(what)) {
    auto source = std::make_unique<CaptureSource>(Kind::Device, what);
    KV_TRY(source->Open(what, fps));
    return std::unique_ptr<CameraSource>(std::move(source));
  }
  if (fs::is_directory(what, ec)) {
    auto source = std::make_unique<FolderSource>(what);
    KV_TRY(source->Open(what, fps));
    return std::unique_ptr<CameraSource>(std::move(source));
  }
  auto source = std::make_unique<CaptureSource>(Kind::Video, what);
  KV_TRY(source->Open(what, fps));
  return std::unique_ptr<CameraSource>(std::move(source));
}

std::optional<std::string> CameraSource::TakeWarning() {
  return std::exchange(warning_, std::nullopt);
}

// Stretches a picture to the first one's size without keeping its proportions. Only the first
// mismatch leaves a warning; later ones are rescaled silently.
void CameraSource::Fit(cv::Mat& bgr, int index) {
  if (bgr.cols == width_ && bgr.rows == height_) return;
  if (!warned_size_) {
    warned_size_ = true;
    warning_ = name_ + ": picture " + std::to_string(index) + " is " + std::to_string(bgr.cols) + "x" +
               std::to_string(bgr.rows) + ", not " + std::to_string(width_) + "x" + std::to_string(height_) +
               " as the first: rescaled";
  }
  cv::resize(bgr, bgr, cv::Size(width_, height_), 0, 0, cv::INTER_AREA);
}

// ---- LiveCamera ----

LiveCamera::LiveCamera(std::unique_ptr<CameraSource> source) : source_(std::move(source)) {}

// The worker uses this object's members, and destroying a std::thread that is still joinable ends
// the program, so it is joined first.
LiveCamera::~LiveCamera() {
  Stop();
}

void LiveCamera::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
}

// Wakes a waiting consumer, then waits for the worker, which looks at stop_ between reads and
// while pacing; a read in progress has to return first. A repeated call finds nothing to join.
void LiveCamera::Stop() {
  stop_ = true;
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LiveCamera::Loop() {
  const auto start = std::chrono::steady_clock::now();
  const bool paced = source_->kind() != CameraSource::Kind::Device;
  while (!stop_) {
    Result<std::optional<CameraFrame>> read = source_->Read();
    if (auto w = source_->TakeWarning()) {
      std::lock_guard lock(mutex_);
      warning_ = std::move(w);
    }
    // An error and a normal end both finish the loop; only an error fills error_, which is how the
    // consumer tells them apart.
    if (!read || !*read) {
      std::lock_guard lock(mutex_);
      if (!read) error_ = read.message();
      ended_ = true;
      ready_.notify_all();
      return;
    }
    CameraFrame frame = std::move(**read);
    if (paced) {
      // A recording plays at its own pace on the wall clock, as a webcam would deliver it.
      const auto due = start + std::chrono::microseconds(static_cast<int64_t>(frame.time_s * 1e6));
      // Sleeps in slices of at most 5 ms so that Stop is noticed soon. A frame already due is
      // queued at once, which lets a slow decoder catch up.
      while (!stop_ && std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(5)));
      }
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(frame));
    // The oldest picture goes first, which bounds both memory and delay when nobody collects.
    while (queue_.size() > 2) {
      queue_.pop_front();
      ++dropped_;
    }
    ready_.notify_all();
  }
}

// Returns the latest queued picture and discards the rest, or null on a timeout, a stop or the
// end. Pictures still queued when the source ends are served before that null, so a caller should
// check for the end only after getting null.
std::optional<CameraFrame> LiveCamera::WaitNewest(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [this] { return !queue_.empty() || ended_ || stop_; });
  if (queue_.empty()) return std::nullopt;
  CameraFrame newest = std::move(queue_.back());
  // The picture handed out is not a dropped one: with two queued, the count grows by 1.
  dropped_ += static_cast<int>(queue_.size()) - 1;
  queue_.clear();
  return newest;
}

std::string LiveCamera::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::optional<std::string> LiveCamera::TakeWarning() {
  std::lock_guard lock(mutex_);
  return std::exchange(warning_, std::nullopt);
}

}  // namespace kv::vision
