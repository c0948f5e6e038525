// Reading the frame back in bands of rows with the conversion of each band overlapped: the calling
// thread (the one with the GL context) reads band k + 1 while a helper thread converts band k. The
// calling thread converts any band the helper has not taken yet when it needs that band's buffer
// again, and at the end, so a helper that is slow to wake (a busy machine) costs no more than
// converting on one thread.
//
//   BandPipeline pipeline;
//   pipeline.Prepare(band_bytes);   // ahead of time: starts the helper, pages the ring in
//   pipeline.Run(rows, band_rows, band_bytes,
//                [&](int top, int n, uint8_t* buffer) { /* GL: read rows [top, top + n) */ },
//                [&](int top, int n, const uint8_t* buffer) { /* write them out; any thread */ });
//
// Run returns once every band has been converted and the helper has let go of the run. The
// conversions of different bands run at the same time and must write to disjoint memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/texture.h"

namespace kv::gles {

class BandPipeline {
 public:
  using Read = std::function<void(int top, int n, uint8_t* buffer)>;
  using Convert = std::function<void(int top, int n, const uint8_t* buffer)>;

  // Band buffers in the ring: the reader can run this many bands ahead of the conversions. Enough
  // for a whole phone frame, so no buffer is written again while the helper's core still holds its
  // lines: with a ring of four, taking them back slowed the reads down to more than the conversion
  // saved, unless the two threads happened to share a cache.
  static constexpr int kRing = 64;

  BandPipeline() = default;
  ~BandPipeline();
  BandPipeline(const BandPipeline&) = delete;
  BandPipeline& operator=(const BandPipeline&) = delete;

  // Starts the helper and touches a ring of `bands` bands of `band_bytes` (at most kRing: 8 MB for a
  // 1080 x 1920 frame's 128 KB bands), so that the first run pays for neither; Run does it when it has
  // not been done. A smaller frame needs fewer bands.
  void Prepare(size_t band_bytes, int bands = kRing);

  // Reads and converts rows [0, rows) in bands of `band_rows` (the last may be shorter), each band's
  // buffer `band_bytes` long. Not reentrant: one run at a time.
  void Run(int rows, int band_rows, size_t band_bytes, const Read& read, const Convert& convert);

  // How many bands the helper converted in the last run (the rest were converted by the caller).
  int helper_bands() const { return helper_bands_; }

 private:
  struct Job;
  void Helper();
  void Work(Job& job);
  void KeepHelperOffThisCpu();
  // Band `k` converted: by the caller when the helper has not taken it, or waited for.
  void Finish(Job& job, int k);

  std::mutex mutex_;
  std::condition_variable wake_;
  Job* pending_ = nullptr;           // posted, not yet taken by the helper (guarded by mutex_)
  bool stop_ = false;                // guarded by mutex_
  std::atomic<bool> active_{false};  // the helper is inside a run
  bool no_helper_ = false;           // the system would not start a thread
  std::thread helper_;
  std::atomic<int> helper_tid_{0};
  int kept_off_cpu_ = -1;
  PixelBuffer ring_;
  int helper_bands_ = 0;
};

}  // namespace kv::gles
