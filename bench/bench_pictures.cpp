// Figures of the picture downloader fetching 25 large pictures from kavori-devserver over real TLS
// on 127.0.0.1, on the wall clock:
//   pictures_stall_ms    the longest main-thread frame from the frame that starts the 25 fetches
//                        until all 25 are in the lookup
//   pictures_peak_mb     the peak resident memory (MiB) of the process that fetched them
//   pictures_decoded_mb  the pixels the lookup holds at the end (MiB, RGBA8)
//
// The fetch runs in a process of its own, so the peak is that run's alone: this program re-executes
// itself with hidden flags, which register one hidden benchmark that does the fetch, writes its
// result file and exits. The devserver runs as a separate process too, so its memory never counts.
// The parent makes the pictures, starts both processes and reads the result.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/main_thread_time.h"
#include "bench/process.h"
#include "bench/summary.h"
#include "media/image_downloader.h"
#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/real/curl_http.h"

namespace {

using kv::bench::Process;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSide = 2048;
constexpr int kPictures = 25;
constexpr const char* kPicturePath = "/lgq/shared/lgq_kwb/Kavori/Images/Bench/";
constexpr double kMiB = 1024.0 * 1024.0;

constexpr std::string_view kChildFlag = "--pictures_child=";  // the child's result file
constexpr std::string_view kOriginFlag = "--pictures_origin=";
constexpr std::string_view kCaFlag = "--pictures_ca=";

// ---- The pictures -----------------------------------------------------------------------------

// A photo-like RGB picture, different for each index: gradients running another way, a pattern of
// another period, noise from another seed.
std::vector<uint8_t> Pixels(int index) {
  std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 3);
  uint32_t state = 12345u + 7919u * static_cast<uint32_t>(index);
  const int cell_x = 29 + 3 * index;
  const int cell_y = 41 + 2 * index;
  const bool flip = index % 2 == 1;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>((state >> 24) % 9) - 4;
      const int wave = ((x / cell_x + y / cell_y) % 2) * (16 + index);
      const int gx = flip ? kSide - 1 - x : x;
      const int base[3] = {gx * 255 / kSide, y * (200 + index) / kSide, (gx + y) * 200 / (2 * kSide) + wave};
      for (int c = 0; c < 3; ++c) {
        const int v = base[c] + noise;
        px[(static_cast<size_t>(y) * kSide + x) * 3 + c] = static_cast<uint8_t>(v < 0     ? 0
                                                                                : v > 255 ? 255
                                                                                          : v);
      }
    }
  }
  return px;
}

// Writes picture `index` as a PNG file.
bool WritePng(int index, const fs::path& path) {
  const std::string png = kv::bench::EncodeRgbPng(Pixels(index), kSide, kSide);
  if (png.empty()) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

// The 25 pictures under the resources folder, encoded a few at a time.
bool WritePictures(const fs::path& resources) {
  const fs::path folder = resources / fs::path(kPicturePath).relative_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  std::atomic<int> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  const unsigned workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (int i = next++; i < kPictures; i = next++) {
        if (!WritePng(i, folder / (std::to_string(i) + ".png"))) ok = false;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return ok;
}

std::string PictureUrl(const std::string& origin, int index) {
  return origin + kPicturePath + std::to_string(index) + ".png";
}

// ---- The child: the fetch ---------------------------------------------------------------------

// Starts one routine per address on its first frame, as a screen that wants the pictures does.
class PictureWanter final : public kv::Component {
 public:
  std::vector<std::string> urls;
  void Start() override {
    for (const std::string& url : urls)
      StartRoutine(kv::media::ImageDownloader::Instance->GetTexture2DFromURL(url));
  }
  KV_REFLECT(PictureWanter, )
};

struct ChildArgs {
  std::string result_file;
  std::string origin;
  std::string ca_file;
};

// The hidden flags, read from the command line before main() parses it.
std::optional<ChildArgs> ChildArgsFromCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  ChildArgs args;
  bool child = false;
  while (std::getline(in, arg, '\0')) {
    if (arg.starts_with(kChildFlag)) {
      args.result_file = arg.substr(kChildFlag.size());
      child = true;
    } else if (arg.starts_with(kOriginFlag)) {
      args.origin = arg.substr(kOriginFlag.size());
    } else if (arg.starts_with(kCaFlag)) {
      args.ca_file = arg.substr(kCaFlag.size());
    }
  }
  if (!child) return std::nullopt;
  return args;
}

// VmHWM of this process in KiB: its peak resident set since exec.
long PeakRssKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// "ok <stall ms> <stall wall ms> <peak KiB> <decoded bytes>", or "fail <reason>".
std::string FetchPictures(const ChildArgs& args) {
  kv::bench::QuietDevice device;
  kv::SetDevice(&device);
  kv::CurlHttpClient::Options options;
  options.ca_file = args.ca_file;
  kv::CurlHttpClient curl(options);
  kv::SetHttp(&curl);

  using kv::media::ImageDownloader;
  kv::Runtime runtime;
  runtime.RegisterScene(0, [&](kv::Scene& scene) {
    scene.CreateObject("ImageDownloader").Add<ImageDownloader>().TotalImages = kPictures;
    auto& wanter = scene.CreateObject("PictureWanter").Add<PictureWanter>();
    for (int i = 0; i < kPictures; ++i) wanter.urls.push_back(PictureUrl(args.origin, i));
  });
  runtime.Boot(0);

  // Frames at 60 per second; the first one starts the 25 routines.
  const auto start = Clock::now();
  kv::bench::StallMax longest;
  auto all_stored = [] { return ImageDownloader::UltimateHeadshotLookup.size() >= kPictures; };
  while (!all_stored() && Clock::now() - start < std::chrono::seconds(60)) {
    const auto t0 = Clock::now();
    kv::bench::MainThreadTimer timer;
    runtime.RunFrame(std::chrono::duration<double>(t0 - start).count());
    longest.Add(timer.Stop());
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
  }
  const long peak_kib = PeakRssKib();

  std::string result;
  size_t decoded = 0;
  for (const auto& [url, texture] : ImageDownloader::UltimateHeadshotLookup) {
    // A stand-in would make the run look cheap; only the real pictures count.
    if (!texture || texture->width != kSide || texture->height != kSide) {
      result = "fail " + url + " did not arrive as a " + std::to_string(kSide) + " x " +
               std::to_string(kSide) + " picture";
      break;
    }
    decoded += texture->rgba.size();
  }
  if (result.empty() && !all_stored()) result = "fail not all pictures arrived within 60 s";
  if (result.empty()) {
    result = "ok " + std::to_string(longest.worst.work_ms) + " " + std::to_string(longest.worst.wall_ms) +
             " " + std::to_string(peak_kib) + " " + std::to_string(decoded);
  }
  kv::SetHttp(nullptr);
  kv::SetDevice(nullptr);
  return result;
}

void BM_PicturesFetchChild(benchmark::State& state) {
  for (auto _ : state) {
    const std::optional<ChildArgs> args = ChildArgsFromCommandLine();
    const std::string result = args ? FetchPictures(*args) : "fail no arguments";
    if (args) std::ofstream(args->result_file) << result << "\n";
    // Nothing else of the program may run in this process (its other figures, its summary).
    std::fflush(nullptr);
    _exit(0);
  }
}

// Registered only in the child, so a normal run never lists it.
const bool kChildRegistered = [] {
  if (!ChildArgsFromCommandLine()) return false;
  benchmark::RegisterBenchmark("BM_PicturesFetchChild", &BM_PicturesFetchChild)->Iterations(1);
  return true;
}();

// ---- The parent ---------------------------------------------------------------------------------

struct Run {
  double stall_ms = std::nan("");
  double stall_wall_ms = std::nan("");
  double peak_mb = std::nan("");
  double decoded_mb = std::nan("");
  std::string why;  // when it failed
};

std::string Field(const std::string& line, std::string_view key) {
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') return {};
  return line.substr(key.size() + 1);
}

Run Measure() {
  Run run;
  const fs::path dir = fs::temp_directory_path() / ("kavori-bench-pictures-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!WritePictures(dir / "resources")) {
    run.why = "cannot write the pictures under " + dir.string();
    fs::remove_all(dir, ec);
    return run;
  }
  {
    Process server(
        {KAVORI_DEVSERVER_BIN, "--port", "0", "--quiet", "--resources", (dir / "resources").string(),
         "--state", (dir / "state").string(), "--trivia", KAVORI_SOURCE_DIR "/examples/trivia"},
        /*read_stdout=*/true);
    const std::string origin = Field(server.ReadLine(), "origin");
    const std::string ca_file = Field(server.ReadLine(), "ca_file");
    if (!server.started() || origin.empty() || ca_file.empty()) {
      run.why = "kavori-devserver did not start";
    } else {
      char exe[4096] = {};
      const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
      const fs::path result_file = dir / "result.txt";
      Process child(
          {length > 0 ? std::string(exe, static_cast<size_t>(length)) : std::string("/proc/self/exe"),
           "--benchmark_filter=^BM_PicturesFetchChild/", "--summary_out=/dev/null",
           std::string(kChildFlag) + result_file.string(), std::string(kOriginFlag) + origin,
           std::string(kCaFlag) + ca_file},
          /*read_stdout=*/false);
      const int status = child.Wait();
      std::string word;
      double stall = 0, stall_wall = 0, peak_kib = 0, decoded = 0;
      std::ifstream in(result_file);
      std::string line;
      std::getline(in, line);
      std::istringstream fields(line);
      if (status == 0 && (fields >> word >> stall >> stall_wall >> peak_kib >> decoded) && word == "ok") {
        run.stall_ms = stall;
        run.stall_wall_ms = stall_wall;
        run.peak_mb = peak_kib / 1024.0;
        run.decoded_mb = decoded / kMiB;
      } else {
        run.why = "the fetch failed (exit status " + std::to_string(status) + "): " + line;
      }
    }
  }
  fs::remove_all(dir, ec);
  return run;
}

const Run& Measured() {
  static const Run run = Measure();
  return run;
}

double Value(double Run::*field) {
  const Run& run = Measured();
  return std::isnan(run.*field) ? kv::bench::Unmeasured(run.why) : run.*field;
}

using kv::bench::AddFigure;
const bool kFigures =
    !kChildRegistered &&
    AddFigure("pictures_stall_ms", [](const kv::bench::Results&) { return Value(&Run::stall_ms); }) &&
    AddFigure("pictures_stall_wall_ms",
              [](const kv::bench::Results&) { return Value(&Run::stall_wall_ms); }) &&
    AddFigure("pictures_peak_mb", [](const kv::bench::Results&) { return Value(&Run::peak_mb); }) &&
    AddFigure("pictures_decoded_mb", [](const kv::bench::Results&) { return Value(&Run::decoded_mb); });

}  // namespace
