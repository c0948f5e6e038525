// Reading the frame back in bands of rows, shared between the calling thread (the one with the GL
// context) and helper threads that read through contexts of their own: every participant takes the
// next band, reads it into a buffer of its own while that buffer is in its cache, and writes the
// band's rows out. The calling thread never waits on a helper's band: once no band is left it takes
// back, row by row, whatever a helper has not written yet and reads those rows itself, so a helper
// that is slow to wake or is preempted on a busy machine costs no more than reading alone. The only
// wait is for a row a helper is writing at that moment (a helper preempted just then holds the
// caller up until it runs again).
//
//   BandPipeline pipeline;
//   pipeline.Prepare(band_bytes, {make_reader, make_reader});   // ahead of time: helpers, buffers
//   pipeline.Run(area, band_rows, row_bytes,
//                [&](const BandPipeline::Area& a, int top, int n, uint8_t* buffer) {
//                  /* GL: rows [top, top + n) of the area */ return true; },
//                [&](int row, const uint8_t* src) { /* write row `row` out; any thread */ });
//
// Run returns once every row has been written; a helper never touches the destination after that.
// Rows are written by different threads at the same time and must go to disjoint memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/texture.h"

namespace kv::gles {

class BandPipeline {
 public:
  // The rectangle being read: columns [x, x + w) and rows [y, y + rows) of the frame, rows counted
  // from the top; `serial` tells one run from the next (a helper's reader prepares once per run).
  struct Area {
    int x = 0, y = 0, w = 0, rows = 0;
    uint64_t serial = 0;
  };
  // Reads rows [top, top + n) of the area into `buffer`: row top + i at row RowInBand(n, i) of it
  // (GL hands rows over bottom first). Never called with n < 1.
  // False when it could not read (a helper's failure): the caller then reads those rows itself.
  using Read = std::function<bool(const Area& area, int top, int n, uint8_t* buffer)>;
  // Writes row `row` of the area out of the band buffer's bytes for it. May use streaming stores:
  // the pipeline fences them before it hands the row over.
  using Write = std::function<void(int row, const uint8_t* src)>;
  // Made on a helper thread when it starts: that thread's reader (its own context current), or an
  // empty function when the helper cannot read. Whatever it holds is let go of on the same thread.
  using MakeReader = std::function<Read()>;

  BandPipeline() = default;
  ~BandPipeline();
  BandPipeline(const BandPipeline&) = delete;
  BandPipeline& operator=(const BandPipeline&) = delete;

  // Where row `i` of a band of `n` rows lies in its buffer, in rows: GL reads bottom first.
  static int RowInBand(int n, int i) { return n - 1 - i; }

  // Touches the caller's band buffer and starts one helper for each reader factory, so that the
  // first run pays for neither. Later calls only grow the buffer.
  void Prepare(size_t band_bytes, std::vector<MakeReader> helpers = {});

  // Reads and writes out the area's rows in bands of `band_rows` (the last may be shorter), each
  // row `row_bytes` long in a band's buffer. Not reentrant: one run at a time.
  // With `helped` false the caller reads every band itself.
  void Run(Area area, int band_rows, size_t row_bytes, const Read& read, const Write& write,
           bool helped = true);

  // Of the last run: rows the helpers wrote, and rows the caller took back from them.
  int helper_rows() const { return helper_rows_; }
  int taken_back_rows() const { return taken_back_rows_; }
  // Helpers that are able to read.
  int ready_helpers() const { return ready_helpers_.load(std::memory_order_acquire); }

 private:
  struct Job;
  void Helper(MakeReader make_reader);
  void KeepHelpersOffThisCpu();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<Job> pending_;  // the run helpers may join (guarded by mutex_)
  uint64_t posted_ = 0;           // runs posted (guarded by mutex_)
  bool stop_ = false;             // guarded by mutex_
  std::vector<std::thread> helpers_;
  std::vector<int> helper_tids_;  // guarded by mutex_
  std::atomic<int> ready_helpers_{0};
  int kept_off_cpu_ = -1;
  size_t helper_band_bytes_ = 0;  // what the helpers' buffers are sized for (guarded by mutex_)
  PixelBuffer buffer_;
  uint64_t serial_ = 0;
  int helper_rows_ = 0, taken_back_rows_ = 0;
};

}  // namespace kv::gles
