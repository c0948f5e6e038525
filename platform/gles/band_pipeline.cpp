#include "platform/gles/band_pipeline.h"

#include <algorithm>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

namespace kv::gles {
namespace {

// A row of a band a helper took: not yet written, being written by the helper, written, or taken
// back by the caller.
enum RowState : uint8_t { kFree, kWriting, kDone, kTakenBack };

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

// Streaming stores are not ordered by a release store on x86; the fence puts them first.
inline void StreamedStoresDone() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_sfence();
#endif
}

// Spins briefly, then gives the core away: a row takes a microsecond, a busy machine may hold the
// writing thread off for longer.
template <class Ready>
void SpinUntil(Ready ready) {
  for (int spins = 0; !ready(); ++spins) {
    if (spins < 256) {
      Pause();
    } else {
      std::this_thread::yield();
    }
  }
}

void Touch(PixelBuffer& buffer, size_t bytes) {
  if (buffer.size() >= bytes) return;
  buffer = PixelBuffer(bytes);
  std::fill(buffer.begin(), buffer.end(), 0);  // paged in now, not during a read
}

}  // namespace

struct BandPipeline::Job {
  Area area;
  int band_rows = 0, bands = 0;
  size_t row_bytes = 0;
  const Write* write = nullptr;  // the caller's; used only by a thread that has won a row
  std::atomic<int> next{0};      // the next band nobody has taken
  std::unique_ptr<std::atomic<uint8_t>[]> rows;

  int Top(int k) const { return k * band_rows; }
  int Rows(int k) const { return std::min(band_rows, area.rows - Top(k)); }
};

BandPipeline::~BandPipeline() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void BandPipeline::Prepare(size_t band_bytes, std::vector<MakeReader> helpers) {
  Touch(buffer_, band_bytes);
  {
    std::lock_guard lock(mutex_);
    helper_band_bytes_ = std::max(helper_band_bytes_, band_bytes);
  }
  if (!helpers_.empty()) return;
  for (MakeReader& make_reader : helpers) {
    try {
      helpers_.emplace_back([this, make = std::move(make_reader)]() mutable { Helper(std::move(make)); });
    } catch (const std::system_error&) {
      break;  // the system would not start another thread: the caller reads the rest
    }
  }
}

void BandPipeline::Helper(MakeReader make_reader) {
#ifdef __linux__
  {
    std::lock_guard lock(mutex_);
    helper_tids_.push_back(static_cast<int>(gettid()));
  }
#endif
  Read read = make_reader();
  make_reader = nullptr;
  if (read) ready_helpers_.fetch_add(1, std::memory_order_acq_rel);
  PixelBuffer buffer;
  std::unique_lock lock(mutex_);
  Touch(buffer, helper_band_bytes_);
  uint64_t seen = posted_;
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || posted_ != seen; });
    if (stop_) break;
    seen = posted_;
    std::shared_ptr<Job> job = pending_;
    lock.unlock();
    if (job && read) {
      Job& j = *job;
      Touch(buffer, static_cast<size_t>(j.band_rows) * j.row_bytes);
      for (int k; (k = j.next.fetch_add(1, std::memory_order_relaxed)) < j.bands;) {
        const int top = j.Top(k), n = j.Rows(k);
        if (!read(j.area, top, n, buffer.data())) continue;  // its rows are left to the caller
        for (int i = 0; i < n; ++i) {
          uint8_t free = kFree;
          // Lost: the caller took the row back and reads it itself.
          if (!j.rows[top + i].compare_exchange_strong(free, kWriting, std::memory_order_acquire)) continue;
          (*j.write)(top + i, buffer.data() + static_cast<size_t>(RowInBand(n, i)) * j.row_bytes);
          StreamedStoresDone();
          j.rows[top + i].store(kDone, std::memory_order_release);
        }
      }
    }
    job.reset();
    lock.lock();
  }
  lock.unlock();
  read = nullptr;  // its context goes on this thread
}

void BandPipeline::KeepHelpersOffThisCpu() {
#ifdef __linux__
  // Woken while the caller is busy, a helper is often queued on the caller's own CPU and waits there
  // until the read-back is over; kept off that CPU, it runs beside the caller.
  const int cpu = sched_getcpu();
  if (cpu < 0 || cpu == kept_off_cpu_) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(cpu, &allowed) ||
      CPU_COUNT(&allowed) < 2)
    return;
  CPU_CLR(cpu, &allowed);
  std::vector<int> tids;
  {
    std::lock_guard lock(mutex_);
    tids = helper_tids_;
  }
  for (int tid : tids) (void)sched_setaffinity(tid, sizeof allowed, &allowed);
  kept_off_cpu_ = cpu;
#endif
}

void BandPipeline::Run(Area area, int band_rows, size_t row_bytes, const Read& read, const Write& write,
                       bool helped) {
  helper_rows_ = taken_back_rows_ = 0;
  if (area.rows <= 0 || band_rows <= 0 || row_bytes == 0) return;
  band_rows = std::min(band_rows, area.rows);
  area.serial = ++serial_;
  Touch(buffer_, static_cast<size_t>(band_rows) * row_bytes);
  auto job = std::make_shared<Job>();
  Job& j = *job;
  j.area = area;
  j.band_rows = band_rows;
  j.bands = (area.rows + band_rows - 1) / band_rows;
  j.row_bytes = row_bytes;
  j.write = &write;
  j.rows = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(area.rows));
  for (int r = 0; r < area.rows; ++r) j.rows[r].store(kFree, std::memory_order_relaxed);

  helped = helped && j.bands > 1 && ready_helpers_.load(std::memory_order_acquire) > 0;
  if (helped) {
    KeepHelpersOffThisCpu();
    {
      std::lock_guard lock(mutex_);
      pending_ = job;
      ++posted_;
    }
    wake_.notify_all();
  }
  uint8_t* buffer = buffer_.data();
  std::vector<uint8_t> mine(static_cast<size_t>(j.bands), 0);
  int own_rows = 0;
  for (int k; (k = j.next.fetch_add(1, std::memory_order_relaxed)) < j.bands;) {
    mine[static_cast<size_t>(k)] = 1;
    const int top = j.Top(k), n = j.Rows(k);
    (void)read(j.area, top, n, buffer);
    for (int i = 0; i < n; ++i) write(top + i, buffer + static_cast<size_t>(RowInBand(n, i)) * row_bytes);
    own_rows += n;
  }
  if (helped) {
    // Every band is taken: what the helpers have not written yet is taken back and read here, so a
    // helper held off the CPU holds nothing up but the one row it may be writing. Those rows are
    // waited for last, when everything else is done.
    std::vector<uint8_t> taken(static_cast<size_t>(band_rows));
    for (int k = 0; k < j.bands; ++k) {
      if (mine[static_cast<size_t>(k)]) continue;
      const int top = j.Top(k), n = j.Rows(k);
      int lo = n, hi = -1;
      for (int i = 0; i < n; ++i) {
        uint8_t free = kFree;
        taken[static_cast<size_t>(i)] =
            j.rows[top + i].compare_exchange_strong(free, kTakenBack, std::memory_order_relaxed);
        if (taken[static_cast<size_t>(i)]) lo = std::min(lo, i), hi = i;
      }
      if (hi < lo) continue;
      const int m = hi - lo + 1;
      (void)read(j.area, top + lo, m, buffer);
      for (int i = lo; i <= hi; ++i) {
        if (!taken[static_cast<size_t>(i)]) continue;
        write(top + i, buffer + static_cast<size_t>(RowInBand(m, i - lo)) * row_bytes);
        ++taken_back_rows_;
      }
    }
    for (int k = 0; k < j.bands; ++k) {
      if (mine[static_cast<size_t>(k)]) continue;
      for (int r = j.Top(k); r < j.Top(k) + j.Rows(k); ++r) {
        SpinUntil([&] {
          const uint8_t state = j.rows[r].load(std::memory_order_acquire);
          return state == kDone || state == kTakenBack;
        });
      }
    }
    std::lock_guard lock(mutex_);
    if (pending_ == job) pending_.reset();  // a helper that wakes late finds nothing to do
  }
  StreamedStoresDone();
  helper_rows_ = area.rows - own_rows - taken_back_rows_;
}

}  // namespace kv::gles
