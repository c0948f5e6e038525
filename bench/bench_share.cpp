// Capture and share figures, on a photo-like 1080 x 1920 RGB picture (gradients, hard edges, noise):
//   share_encode_ratio  our PNG encode ÷ libspng's with our settings (Up or Paeth per row, our deflate
//                       level), taking turns in one loop; target ≤ 0.5
//   share_encode_default_ratio  ours ÷ libspng's with its defaults (every filter, zlib's default
//                       level), in the same turns; target ≤ 0.2
//   share_encode_ms     our encode of the 1080 x 1920 photo; target ≤ 30
//   share_size_ratio    our file's size ÷ libspng's at its defaults; target ≤ 1.0
//   share_stall_ms      the longest main-thread frame from the press that takes a photo to the frame
//                       that opens the share sheet, in the sticker scene on a 1080 x 1920 screen drawn
//                       by the renderer, the capture reading the drawn frame back and the encode and
//                       write on their real worker thread, without the time each frame spends drawing
//                       (a phone's GPU work): the most of three photos taken one after another in a
//                       fresh process (the first photo of a process is the one that used to stall),
//                       each frame's main-thread work (wall time less run-queue wait); target ≤ 2
//   share_stall_wall_ms the same frames' plain wall time
//   share_stall_4k_ms   share_stall_ms on a 2160 x 3840 screen (a 25 MB destination); target ≤ 5
//   share_stall_4k_wall_ms
//   share_stall_ratio   the longest of those frames, drawing included ÷ the scene's ordinary drawn frame
//                       before the press, in the same run (1080 x 1920)
#include <GLES3/gl3.h>
#include <fcntl.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/main_thread_time.h"
#include "bench/summary.h"
#include "platform/ar.h"
#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/gles/renderer.h"
#include "platform/http.h"
#include "platform/rendering.h"
#include "platform/settings.h"
#include "platform/texture.h"
#include "platform/tween.h"
#include "scenes/scenes.h"
#include "sticker/fenwa_canvas_controller.h"

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 1920;

// What a phone photo of a printed target looks like to a compressor: smooth light, hard edges of
// print and shapes, and sensor noise.
const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);
    uint32_t state = 2026;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>((state >> 24) % 13) - 6;
        const int dx = x - 540, dy = y - 820;
        const int disc = dx * dx + dy * dy < 320 * 320 ? 70 : 0;                  // a round sticker
        const int stripe = (y / 160) % 2 ? 30 : 0;                                // printed bands
        const int edge = (x > 180 && x < 900 && y > 1300 && y < 1500) ? -60 : 0;  // a dark label
        const int base[3] = {x * 200 / kWidth + disc + edge, y * 180 / kHeight + stripe + edge,
                             120 + (x + y) * 60 / (kWidth + kHeight) - disc / 2};
        for (int c = 0; c < 3; ++c) {
          const int v = base[c] + noise;
          out[(static_cast<size_t>(y) * kWidth + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
      }
    }
    return out;
  }();
  return px;
}

kv::Texture PhotoTexture() {
  kv::Texture t;
  t.width = kWidth;
  t.height = kHeight;
  t.format = kv::PixelFormat::Rgb8;
  t.rgba.assign(Photo().begin(), Photo().end());
  return t;
}

// libspng as it encodes when only asked for a PNG in memory (its own default filter choice and level),
// or with ours: Up or Paeth per row, deflate at our level.
std::string SpngEncode(const std::vector<uint8_t>& rgb, bool our_settings) {
  std::string out;
  spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
  if (our_settings) {
    spng_set_option(enc, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP | SPNG_FILTER_CHOICE_PAETH);
    spng_set_option(enc, SPNG_IMG_COMPRESSION_LEVEL, kv::kPngEncodeLevel);
  }
  spng_ihdr ihdr{};
  ihdr.width = kWidth;
  ihdr.height = kHeight;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(enc, &ihdr);
  if (spng_encode_image(enc, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(enc, &size, &error);
    if (buffer) out.assign(static_cast<const char*>(buffer), size);
    std::free(buffer);
  }
  spng_ctx_free(enc);
  return out;
}

// Ours, libspng with our settings and libspng at its defaults take turns in one loop.
void BM_ShareEncodeRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const kv::Texture photo = PhotoTexture();
  Clock::duration ours{}, same{}, defaults{};
  size_t our_bytes = 0, default_bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    kv::Result<std::string> png = kv::EncodePng(photo);
    const auto t1 = Clock::now();
    std::string same_settings = SpngEncode(Photo(), /*our_settings=*/true);
    const auto t2 = Clock::now();
    std::string reference = SpngEncode(Photo(), /*our_settings=*/false);
    const auto t3 = Clock::now();
    if (!png || same_settings.empty() || reference.empty()) {
      state.SkipWithError("an encode failed");
      return;
    }
    our_bytes = png->size();
    default_bytes = reference.size();
    benchmark::DoNotOptimize(png);
    benchmark::DoNotOptimize(same_settings);
    benchmark::DoNotOptimize(reference);
    ours += t1 - t0;
    same += t2 - t1;
    defaults += t3 - t2;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["ratio"] = ms(ours) / ms(same);
  state.counters["default_ratio"] = ms(ours) / ms(defaults);
  state.counters["size_ratio"] = static_cast<double>(our_bytes) / static_cast<double>(default_bytes);
  state.counters["our_ms"] = ms(ours);
  state.counters["spng_same_ms"] = ms(same);
  state.counters["spng_default_ms"] = ms(defaults);
}
BENCHMARK(BM_ShareEncodeRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// A device that only notes when the share sheet opens.
class ShareWatchingDevice final : public kv::Device {
 public:
  void WriteLog(kv::LogLevel, std::string_view) override {}
  int64_t UtcNowMs() override { return 1767225600000; }
  void Share(const std::string& file, const std::string&, const std::string&, const std::string&) override {
    shared = file;
  }
  std::string shared;
};

// Press-to-sheet runs of the sticker scene at 60 frames a second of wall time, every frame drawn by
// the renderer (headless, at the given size) and finished in the rendering phase, as a phone shows
// each frame; each capture reads that drawn frame back.
struct StallRun {
  double stall_ms = std::nan("");  // the longest frame's main-thread work besides its drawing
  double wall_ms = std::nan("");   // the longest frame's wall time besides its drawing
  double ratio = std::nan("");     // the longest whole frame ÷ the median whole frame before the press
};

// `photos` photos one after another in one scene: press, release (the capture), the share control,
// until the sheet opens, then back to the camera for the next.
StallRun StallRuns(const std::filesystem::path& data_dir, int width, int height, int photos) {
  using Clock = std::chrono::steady_clock;
  StallRun result;
  if (!kv::bench::HeadlessContext()) return result;
  auto renderer = kv::gles::GlesRenderer::Create(width, height);
  if (!renderer.ok()) return result;
  ShareWatchingDevice device;
  kv::SetDevice(&device);
  kv::Settings settings;
  settings.data_dir = data_dir.string();
  kv::SetSettings(settings);
  (*renderer)->SetCamera(std::make_shared<kv::Texture>(PhotoTexture()));
  kv::SetFrameSource(renderer->get());
  {
    kv::Runtime runtime;
    kv::TweenEngine tweens(runtime);
    (*renderer)->Follow(&runtime);
    kv::bench::StallSample draw;
    runtime.hooks().render = [&] {
      kv::bench::MainThreadTimer timer;
      (void)(*renderer)->DrawNow();
      glFinish();
      draw = timer.Stop();
    };
    runtime.RegisterScene(kv::scenes::kSticker, kv::scenes::BuildStickerScene);
    runtime.Boot(kv::scenes::kSticker);
    int64_t frame = 0;
    const auto start = Clock::now();
    struct Timed {
      double whole_ms;
      kv::bench::StallSample besides_drawing;
    };
    auto run_frame = [&] {
      draw = {};
      kv::bench::MainThreadTimer timer;
      runtime.RunFrame(static_cast<double>(frame++) / 60.0);
      const kv::bench::StallSample whole = timer.Stop();
      std::this_thread::sleep_until(start + std::chrono::microseconds(frame * 1000000 / 60));
      return Timed{
          whole.wall_ms,
          {std::max(0.0, whole.work_ms - draw.work_ms), std::max(0.0, whole.wall_ms - draw.wall_ms)}};
    };
    std::vector<double> plain;
    for (int i = 0; i < 20; ++i) plain.push_back(run_frame().whole_ms);
    auto* controller = kv::sticker::FenwaCanvasController::Instance.get();
    controller->solvra1->Found("Solvra1_scaled");
    run_frame();
    kv::bench::StallMax stall;
    double longest = 0;
    int shared = 0;
    for (int photo = 0; photo < photos; ++photo) {
      device.shared.clear();
      controller->OnPointerDown();
      run_frame();
      auto note = [&](const Timed& t) {
        stall.Add(t.besides_drawing);
        longest = std::max(longest, t.whole_ms);
      };
      controller->OnPointerUp();  // the capture runs after this frame is rendered
      note(run_frame());
      controller->ShareImage();  // the share control, on the next frame
      for (int i = 0; i < 900 && device.shared.empty(); ++i) note(run_frame());
      if (device.shared.empty()) break;
      ++shared;
      if (controller->shareScreen) controller->shareScreen->OnClickBackButton();  // back to the camera
      for (int i = 0; i < 10; ++i) run_frame();
    }
    if (shared == photos) {
      std::sort(plain.begin() + 10, plain.end());  // the first frames upload the scene's pictures
      result.stall_ms = stall.worst.work_ms;
      result.wall_ms = stall.worst.wall_ms;
      result.ratio = longest / plain[15];
    }
    runtime.hooks().render = nullptr;
  }
  kv::main_queue().Drain();
  kv::SetFrameSource(nullptr);
  kv::SetDevice(nullptr);
  kv::SetSettings({});
  return result;
}

// ---- Fresh processes: this program run again with a hidden flag, three photos in it -------------

constexpr std::string_view kChildFlag = "--share_stall_child=";  // the child's result file
constexpr std::string_view kSizeFlag = "--share_stall_size=";    // WIDTHxHEIGHT
constexpr int kPhotos = 3;

struct ChildArgs {
  std::string result_file;
  int width = kWidth, height = kHeight;
};

std::optional<ChildArgs> ChildArgsFromCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::optional<ChildArgs> args;
  ChildArgs read;
  for (std::string arg; std::getline(in, arg, '\0');) {
    if (arg.starts_with(kChildFlag)) {
      read.result_file = arg.substr(kChildFlag.size());
      args = read;
    } else if (arg.starts_with(kSizeFlag)) {
      if (std::sscanf(arg.c_str() + kSizeFlag.size(), "%dx%d", &read.width, &read.height) != 2)
        return std::nullopt;
    }
  }
  if (args) args->width = read.width, args->height = read.height;
  return args;
}

void BM_ShareStallChild(benchmark::State& state) {
  const std::optional<ChildArgs> args = ChildArgsFromCommandLine();
  StallRun run;
  for (auto _ : state) {
    std::error_code ec;
    const auto dir =
        std::filesystem::temp_directory_path(ec) / ("kavori-bench-share-" + std::to_string(::getpid()));
    run = StallRuns(dir, args->width, args->height, kPhotos);
    std::filesystem::remove_all(dir, ec);
  }
  {
    std::ofstream out(args->result_file);
    if (std::isnan(run.stall_ms)) {
      out << "failed\n";
    } else {
      out << "ok " << run.stall_ms << " " << run.wall_ms << " " << run.ratio << "\n";
    }
  }
  // Nothing else of the program may run in this process (its other figures, its summary).
  std::fflush(nullptr);
  _exit(0);
}

// Registered only in the child, so a normal run never lists it.
const bool kChildRegistered = [] {
  if (!ChildArgsFromCommandLine()) return false;
  benchmark::RegisterBenchmark("BM_ShareStallChild", &BM_ShareStallChild)->Iterations(1);
  return true;
}();

// The photos of a fresh process at that screen size; NaNs when it failed (the reason on stderr).
StallRun FreshProcess(int width, int height) {
  StallRun run;
  std::error_code ec;
  const auto result_file =
      std::filesystem::temp_directory_path(ec) /
      ("kavori-bench-share-stall-" + std::to_string(::getpid()) + "-" + std::to_string(width) + ".txt");
  char exe[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::vector<std::string> argv = {
      length > 0 ? std::string(exe, static_cast<size_t>(length)) : std::string("/proc/self/exe"),
      "--benchmark_filter=^BM_ShareStallChild/", "--summary_out=/dev/null",
      std::string(kChildFlag) + result_file.string(),
      std::string(kSizeFlag) + std::to_string(width) + "x" + std::to_string(height)};
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0) {
    if (waitpid(pid, &status, 0) != pid) status = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(result_file);
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  std::string word;
  StallRun read;
  if (status == 0 && (fields >> word >> read.stall_ms >> read.wall_ms >> read.ratio) && word == "ok") {
    run = read;
  } else {
    std::cerr << "share stall at " << width << " x " << height << ": the child failed (exit status " << status
              << "): " << line << "\n";
  }
  std::filesystem::remove(result_file, ec);
  return run;
}

const StallRun& ShareStall() {
  static const StallRun figure = FreshProcess(kWidth, kHeight);
  return figure;
}
const StallRun& ShareStall4k() {
  static const StallRun figure = FreshProcess(2 * kWidth, 2 * kHeight);
  return figure;
}

using kv::bench::AddFigure;
using kv::bench::TimeNs;
const bool kFigures =
    AddFigure("share_encode_ratio",
              [](const kv::bench::Results& r) {
                return TimeNs(r, "BM_ShareEncodeRatio/iterations:6/real_time#ratio");
              }) &&
    AddFigure("share_encode_default_ratio",
              [](const kv::bench::Results& r) {
                return TimeNs(r, "BM_ShareEncodeRatio/iterations:6/real_time#default_ratio");
              }) &&
    AddFigure("share_encode_ms",
              [](const kv::bench::Results& r) {
                return TimeNs(r, "BM_ShareEncodeRatio/iterations:6/real_time#our_ms");
              }) &&
    AddFigure("share_size_ratio",
              [](const kv::bench::Results& r) {
                return TimeNs(r, "BM_ShareEncodeRatio/iterations:6/real_time#size_ratio");
              }) &&
    AddFigure("share_stall_ms", [](const kv::bench::Results&) { return ShareStall().stall_ms; }) &&
    AddFigure("share_stall_wall_ms", [](const kv::bench::Results&) { return ShareStall().wall_ms; }) &&
    AddFigure("share_stall_4k_ms", [](const kv::bench::Results&) { return ShareStall4k().stall_ms; }) &&
    AddFigure("share_stall_4k_wall_ms", [](const kv::bench::Results&) { return ShareStall4k().wall_ms; }) &&
    AddFigure("share_stall_ratio", [](const kv::bench::Results&) { return ShareStall().ratio; });

}  // namespace
