// The camera's cost to the main thread, live, as kavori-view runs a webcam or a clip:
//   track_main_ms  the main thread's mean work per frame for the camera: handing the tracker's newest
//                  results to the AR layer and the renderer uploading the newest 1280 x 720 picture
//                  as the backdrop and drawing it, on a 1080 x 1920 screen, without the previous frame's
//                  rasterising (a phone's GPU work); reading and tracking run on their worker
//                  threads. Target ≤ 0.5
//   track_main_ratio  that ÷ the same frame over a still backdrop (nothing uploaded), same run
#include <GLES3/gl3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_support.h"
#include "bench/main_thread_time.h"
#include "bench/summary.h"
#include "platform/ar.h"
#include "platform/frame_loop.h"
#include "platform/gles/renderer.h"
#include "platform/vision/camera_feed.h"

namespace {

namespace fs = std::filesystem;
constexpr int kW = 1280, kH = 720, kFrames = 90;

// A printed target (a blurred random texture) moving over a cluttered background, as JPEG files.
std::string WriteClip(const cv::Mat& target) {
  const fs::path dir = fs::temp_directory_path() / ("kavori-bench-camera-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  cv::RNG rng(7);
  cv::Mat background(kH, kW, CV_8UC3);
  rng.fill(background, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(background, background, cv::Size(0, 0), 6);
  for (int n = 0; n < kFrames; ++n) {
    cv::Mat frame = background.clone();
    const cv::Rect place(400 + 3 * n, 200, target.cols, target.rows);
    target.copyTo(frame(place));
    cv::imwrite((dir / ("f" + std::to_string(n) + ".jpg")).string(), frame);
  }
  return dir.string();
}

struct Measured {
  double camera_ms = NAN, still_ms = NAN;
};

const Measured& Measure() {
  static const Measured measured = [] {
    Measured out;
    if (!kv::bench::HeadlessContext()) return out;
    kv::bench::QuietDevice device;
    kv::SetDevice(&device);
    cv::Mat target(300, 400, CV_8UC3);
    cv::RNG(3).fill(target, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(target, target, cv::Size(0, 0), 2);
    const std::string clip = WriteClip(target);

    kv::ar::ResetInput();
    kv::Runtime runtime;
    runtime.RegisterScene(0, [](kv::Scene& s) {
      s.CreateObject("Target").Add<kv::ar::ImageTarget>().targetName = "BenchTarget";
    });
    runtime.Boot(0);
    runtime.RunFrame(0);

    auto renderer = kv::gles::GlesRenderer::Create(1080, 1920);
    if (!renderer) return out;
    kv::vision::FeedOptions options;
    options.what = clip;
    options.fps = 30;
    options.library =
        [&](const std::vector<std::string>& names) -> kv::Result<std::vector<kv::vision::Target>> {
      std::vector<kv::vision::Target> targets;
      for (const auto& name : names) targets.push_back({name, target, 0.2});
      return targets;
    };
    auto feed = kv::vision::CameraFeed::Open(options);
    if (!feed) return out;

    // The same frame loop over a still picture first: what the camera adds is the difference.
    auto still = std::make_shared<kv::Texture>();
    still->width = kW, still->height = kH;
    still->rgba.assign(static_cast<size_t>(kW) * kH * 4, 128);
    auto run = [&](auto&& per_frame, int frames) {
      double total = 0;
      int counted = 0;
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < frames; ++i) {
        // The previous frame's rasterising is the GPU's work on a phone (llvmpipe does it on this
        // thread's behalf when a texture it reads is replaced): finished before the frame is timed.
        glFinish();
        kv::bench::MainThreadTimer timer;
        per_frame();
        (void)(*renderer)->Draw(runtime.scene());
        const kv::bench::StallSample s = timer.Stop();
        if (i >= 10) total += s.work_ms, ++counted;  // past the first uploads and the tracker's start
        next += std::chrono::microseconds(1000000 / 60);
        std::this_thread::sleep_until(next);
      }
      return counted ? total / counted : NAN;
    };
    (*renderer)->SetCamera(still);
    out.still_ms = run([] {}, 60);
    (*renderer)->SetCamera((*feed)->picture());
    (*feed)->StartLive();
    out.camera_ms = run([&] { (*feed)->PumpLive(); }, kFrames * 2);
    feed->reset();
    kv::ar::ResetInput();
    kv::SetDevice(nullptr);
    std::error_code ec;
    fs::remove_all(clip, ec);
    return out;
  }();
  return measured;
}

using kv::bench::AddFigure;
[[maybe_unused]] const bool kFigures =
    AddFigure("track_main_ms", [](const kv::bench::Results&) { return Measure().camera_ms; }) &&
    AddFigure("track_main_ratio",
              [](const kv::bench::Results&) { return Measure().camera_ms / Measure().still_ms; });

}  // namespace
