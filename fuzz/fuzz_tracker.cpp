// The camera tracker on whatever a camera could hand it: each input is up to four frames in a row
// (so tracks made on one frame meet the next), each of a size, type and fill the bytes pick: flat
// (black, saturated or any level), noise, the input's own bytes tiled, a stripe pattern, or a target
// picture warped somewhere; sizes from 1 x 1 to 8K. Process must neither crash nor hang, and every
// observation it returns must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "platform/vision/library.h"
#include "platform/vision/tracker.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8 | (n ? *p : 0);
      if (n) ++p, --n;
    }
    return v;
  }
};

kv::vision::Tracker& TheTracker(std::vector<kv::vision::Target>* targets) {
  static std::vector<kv::vision::Target> lib = [] {
    auto loaded = kv::vision::LoadTargets(KAVORI_FUZZ_TARGETS_DIR, "sticker");
    if (!loaded) std::abort();
    return *loaded;
  }();
  static std::unique_ptr<kv::vision::Tracker> tracker = [] {
    auto made = kv::vision::Tracker::Create(lib);
    if (!made) std::abort();
    return std::move(made.value());
  }();
  *targets = lib;
  return *tracker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cv::setNumThreads(1);
  std::vector<kv::vision::Target> lib;
  kv::vision::Tracker& tracker = TheTracker(&lib);
  Reader in{data, size};
  if (in.Take(1) & 1) tracker.Reset();
  for (int f = 0; f < 4 && in.n > 0; ++f) {
    const uint32_t shape = in.Take(1);
    int w, h;
    switch (shape & 7) {
      case 0:
        w = h = 1;
        break;
      case 1:
        w = 7680, h = 4320;
        break;
      default:
        w = 1 + static_cast<int>(in.Take(2) % 1920);
        h = 1 + static_cast<int>(in.Take(2) % 1080);
    }
    static const int kTypes[] = {CV_8UC3, CV_8UC1, CV_8UC4, CV_8UC2, CV_16UC3, CV_32FC1};
    const int type = kTypes[(shape >> 3) % 6];
    cv::Mat frame(h, w, type);
    const uint32_t fill = in.Take(1);
    switch (fill % 5) {
      case 0:
        frame.setTo(cv::Scalar::all(in.Take(1)));
        break;
      case 1:
        cv::randu(frame, 0, 256);
        break;
      case 2: {
        cv::Mat bytes(h, w, CV_8UC1);
        for (size_t i = 0; i < bytes.total(); ++i) bytes.data[i] = size ? data[i % size] : 0;
        cv::Mat conv;
        bytes.convertTo(conv, CV_MAKETYPE(frame.depth(), 1));
        std::vector<cv::Mat> planes(frame.channels(), conv);
        cv::merge(planes, frame);
        break;
      }
      case 3:
        for (int y = 0; y < h; ++y)
          frame.row(y).setTo(cv::Scalar::all((y / (1 + fill / 5 % 16)) % 2 ? 255 : 0));
        break;
      default: {
        frame.setTo(cv::Scalar::all(90));
        if (frame.type() != CV_8UC3) break;
        const cv::Mat& pic = lib[in.Take(1) % lib.size()].picture;
        cv::Point2f from[4] = {{0, 0},
                               {static_cast<float>(pic.cols), 0},
                               {static_cast<float>(pic.cols), static_cast<float>(pic.rows)},
                               {0, static_cast<float>(pic.rows)}};
        cv::Point2f to[4];
        for (auto& p : to)
          p = {static_cast<float>(static_cast<int>(in.Take(2) % (3 * w)) - w),
               static_cast<float>(static_cast<int>(in.Take(2) % (3 * h)) - h)};
        cv::warpPerspective(pic, frame, cv::getPerspectiveTransform(from, to), frame.size(), cv::INTER_LINEAR,
                            cv::BORDER_TRANSPARENT);
      }
    }
    kv::vision::Intrinsics k = kv::vision::IntrinsicsFromFov(w, h);
    if (in.Take(1) == 0xff) k = {std::nan(""), 0, -1e308, 1e308};
    for (const auto& o : tracker.Process(frame, k)) {
      for (const auto& c : o.corners)
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) std::abort();
      if (o.index < 0 || o.index >= static_cast<int>(lib.size())) std::abort();
      if (!(o.confidence >= 0 && o.confidence <= 1)) std::abort();
    }
  }
  return 0;
}
