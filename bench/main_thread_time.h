// How long a stretch of the main thread's work took the thread itself: its wall time less the time it
// waited in the run queue while other work on the machine held the core. Thread CPU time alone would
// hide real blocking (a thread waiting in glReadPixels uses no CPU but freezes the screen), and plain
// wall time counts other processes' preemption as ours. Both are kept: stalls report the first as
// `*_stall_ms` and the second as `*_stall_wall_ms`.
//
//   kv::bench::MainThreadTimer timer;
//   ... one frame ...
//   kv::bench::StallSample s = timer.Stop();  // s.work_ms, s.wall_ms
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace kv::bench {

// Nanoseconds this thread has spent waiting on a run queue since it started (the second field of
// /proc/thread-self/schedstat); 0 where the kernel does not say.
inline int64_t RunQueueWaitNs() {
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  if (!f) return 0;
  unsigned long long run = 0, wait = 0;  // NOLINT(google-runtime-int): the format's own type
  const int got = std::fscanf(f, "%llu %llu", &run, &wait);
  std::fclose(f);
  return got == 2 ? static_cast<int64_t>(wait) : 0;
}

struct StallSample {
  double work_ms = 0;  // wall time less run-queue wait
  double wall_ms = 0;
};

class MainThreadTimer {
 public:
  MainThreadTimer() { Start(); }
  void Start() {
    wait_ns_ = RunQueueWaitNs();
    start_ = std::chrono::steady_clock::now();
  }
  StallSample Stop() const {
    const auto end = std::chrono::steady_clock::now();
    const int64_t waited = RunQueueWaitNs() - wait_ns_;
    const double wall = std::chrono::duration<double, std::milli>(end - start_).count();
    return {std::max(0.0, wall - static_cast<double>(waited) / 1e6), wall};
  }

 private:
  int64_t wait_ns_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// The longest of a run of frames, by work time, with the wall time of the longest by wall time.
struct StallMax {
  StallSample worst;
  void Add(const StallSample& s) {
    worst.work_ms = std::max(worst.work_ms, s.work_ms);
    worst.wall_ms = std::max(worst.wall_ms, s.wall_ms);
  }
};

}  // namespace kv::bench
