// towel_designs_stall_ms: the longest main-thread frame, on the wall clock, while the towel scene's
// controller fetches its 25 designs of 2048 x 2048 one after another from a kavori-devserver process
// over real TLS on 127.0.0.1, from the frame that starts the first until the 25th is stored.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/main_thread_time.h"
#include "bench/summary.h"
#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/real/curl_http.h"
#include "platform/settings.h"
#include "towel/towel_controller.h"

// POSIX leaves this declaration to the program; StartServer passes it on so that the child
// inherits the bench's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sets the size of the pictures written and is also what Measure checks the arrived textures
// against.
constexpr int kSide = 2048;

// A photo-like design, different for each index (gradients, a checker of its own period, noise), so
// that neither the encoder nor the decoder gets an easy picture.
std::string DesignPng(int index) {
  std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 3);
  uint32_t state = 4242u + 104729u * static_cast<uint32_t>(index);
  // The checker's cell grows with the index: 23 pixels for design 0, 28 for design 1, 143 for
  // design 24.
  const int cell = 23 + 5 * index;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      state = state * 1664525u + 1013904223u;
      // Taken from the top byte because the low bits of such a generator repeat after short
      // periods; the result lies in -4..4.
      const int noise = static_cast<int>((state >> 24) % 9) - 4;
      const int check = ((x / cell + y / cell) % 2) * 40;
      const int base[3] = {x * 255 / kSide, y * 220 / kSide, (x + y) * 180 / (2 * kSide) + check};
      // The clamp matters at the edges: red at x = 2047 is 254, which noise of +4 would carry to
      // 258 and wrap to 2, and at x = 0 noise can go below zero.
      for (int c = 0; c < 3; ++c)
        px[(static_cast<size_t>(y) * kSide + x) * 3 + c] =
            static_cast<uint8_t>(std::clamp(base[c] + noise, 0, 255));
    }
  }
  return kv::bench::EncodeRgbPng(px, kSide, kSide);
}

bool WriteDesigns(const fs::path& resources) {
  // relative_path drops a leading slash; joining an absolute path would replace the resources
  // folder instead of extending it.
  const fs::path folder = resources / fs::path(kv::towel::kDesignPath).relative_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  std::vector<std::thread> threads;
  // One char for each design, not vector<bool>, whose packed bits could not be written from
  // several threads at once.
  std::vector<char> ok(kv::towel::kTowelDesigns, 0);
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&, t] {
      // Each thread strides by five from its own number, so thread 2 makes designs 2, 7, 12 and so
      // on, and no two threads share a file or an ok slot.
      for (int i = t; i < kv::towel::kTowelDesigns; i += 5) {
        const std::string png = DesignPng(i);
        std::ofstream out(folder / (std::to_string(i) + ".png"), std::ios::binary);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        ok[static_cast<size_t>(i)] = !png.empty() && static_cast<bool>(out);
      }
    });
  }
  // The threads use this function's locals by reference, so they must all end before ok is read or
  // the function returns.
  for (auto& t : threads) t.join();
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

// The devserver as a child process: its first two lines name its origin and its CA file.
struct Server {
  pid_t pid = -1;
  std::string origin, ca_file;
  ~Server() {
    // The test keeps -1 out of kill and waitpid, where it would mean every process that may be
    // signalled and any child.
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      // Waiting reaps the child, so none is left as a zombie.
      waitpid(pid, &status, 0);
    }
  }
};

bool StartServer(Server& server, const fs::path& dir) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its stdout
  // does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {KAVORI_DEVSERVER_BIN,
                                   "--port",
                                   "0",
                                   "--quiet",
                                   "--resources",
                                   (dir / "resources").string(),
                                   "--state",
                                   (dir / "state").string(),
                                   "--trivia",
                                   KAVORI_SOURCE_DIR "/examples/trivia"};
  // These pointers go into argv's strings, so argv must stay unchanged until posix_spawn returns;
  // the list has to end in a null.
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const bool spawned = posix_spawn(&server.pid, raw[0], &actions, nullptr, raw.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a child that exits early gives fgets an end of file
  // instead of a wait without end.
  close(fds[1]);
  if (!spawned) {
    // After a failed spawn the pid's content is unspecified, so it is reset for the destructor's
    // test.
    server.pid = -1;
    close(fds[0]);
    return false;
  }
  FILE* out = fdopen(fds[0], "r");
  if (!out) return false;
  char line[4096];
  for (int i = 0; i < 2 && std::fgets(line, sizeof line, out); ++i) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (l.starts_with("origin ")) server.origin = l.substr(7);
    if (l.starts_with("ca_file ")) server.ca_file = l.substr(8);
  }
  fclose(out);
  return !server.origin.empty() && !server.ca_file.empty();
}

struct Stall {
  // NaN means not measured; Value tests for it and then reports why.
  kv::bench::StallSample longest{std::nan(""), std::nan("")};
  std::string why;  // when it failed
};

Stall Measure() {
  const fs::path dir = fs::temp_directory_path() / ("kavori-bench-designs-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  Stall out;
  Server server;
  if (!WriteDesigns(dir / "resources") || !StartServer(server, dir)) {
    out.why = "could not make the pictures or start kavori-devserver";
    fs::remove_all(dir, ec);
    return out;
  }
  kv::bench::QuietDevice device;
  kv::SetDevice(&device);
  kv::Settings settings;
  settings.resource_host = server.origin.substr(std::string("https://").size());
  kv::SetSettings(settings);
  kv::CurlHttpClient::Options options;
  options.ca_file = server.ca_file;
  {
    // The block ends the runtime and the client, in that order, while the device that Measure
    // installed is still in place.
    kv::CurlHttpClient curl(options);
    kv::SetHttp(&curl);
    kv::Runtime runtime;
    kv::towel::TowelController* controller = nullptr;
    bool done = false;
    runtime.RegisterScene(0, [&](kv::Scene& scene) {
      controller = &scene.CreateObject("TowelController").Add<kv::towel::TowelController>();
      controller->AllTowelsTextureDownloaded.Add(nullptr, [&] { done = true; });
    });
    runtime.Boot(0);
    // The clock starts after Boot, so scene set-up is not counted as a frame.
    const auto start = Clock::now();
    kv::bench::StallMax worst;
    while (!done && Clock::now() - start < std::chrono::seconds(60)) {
      const auto t0 = Clock::now();
      kv::bench::MainThreadTimer timer;
      runtime.RunFrame(std::chrono::duration<double>(t0 - start).count());
      // Stopped before the sleep, so pacing does not count towards the frame.
      worst.Add(timer.Stop());
      // The deadline runs from the frame's start: a 5 ms frame sleeps about 11.7 ms, and one over
      // 16.667 ms goes straight on to the next.
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
    }
    // Only real designs count: a stand-in would make the run look cheap.
    bool real = done;
    // Read inside the block, since the runtime's scene owns the controller.
    for (const kv::TexturePtr& t : controller->towelTextures)
      real = real && t && t->width == kSide && t->height == kSide;
    if (real)
      out.longest = worst.worst;
    else
      out.why = done ? "not every design arrived as a 2048 x 2048 picture"
                     : "the designs did not all arrive in 60 s";
    kv::SetHttp(nullptr);
  }
  kv::SetDevice(nullptr);
  kv::SetSettings({});
  fs::remove_all(dir, ec);
  return out;
}

// The static runs the whole measurement at the first call and keeps it, so both figures describe
// the same run.
const Stall& Measured() {
  static const Stall stall = Measure();
  return stall;
}

double Value(double kv::bench::StallSample::*field) {
  const Stall& s = Measured();
  return std::isnan(s.longest.*field) ? kv::bench::Unmeasured(s.why) : s.longest.*field;
}

// The first figure reports the work time and the second the wall time; the second is registered
// only if the first AddFigure returns true.
const bool kFigure =
    kv::bench::AddFigure("towel_designs_stall_ms",
                         [](const kv::bench::Results&) { return Value(&kv::bench::StallSample::work_ms); }) &&
    kv::bench::AddFigure("towel_designs_stall_wall_ms",
                         [](const kv::bench::Results&) { return Value(&kv::bench::StallSample::wall_ms); });

}  // namespace
