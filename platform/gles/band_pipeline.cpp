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

enum Stage : uint8_t { kEmpty, kRead, kClaimed, kDone };

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

// Spins briefly, then gives the core away: a band takes tens of microseconds, a busy machine may
// hold the other thread off for longer.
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

}  // namespace

struct BandPipeline::Job {
  int rows = 0, band_rows = 0, bands = 0;
  int ring_bands = 1;  // buffers in the ring, at most kRing
  size_t band_bytes = 0;
  uint8_t* ring = nullptr;
  const Convert* convert = nullptr;
  std::unique_ptr<std::atomic<uint8_t>[]> stage;
  int helper_bands = 0;  // written by the helper, read after it has let go

  int Top(int k) const { return k * band_rows; }
  int Rows(int k) const { return std::min(band_rows, rows - Top(k)); }
  uint8_t* Buffer(int k) const { return ring + static_cast<size_t>(k % ring_bands) * band_bytes; }
  void ConvertBand(int k) const { (*convert)(Top(k), Rows(k), Buffer(k)); }
  // Takes band k for conversion if it has been read and nobody has taken it.
  bool Claim(int k) {
    uint8_t read = kRead;
    return stage[k].compare_exchange_strong(read, kClaimed, std::memory_order_acq_rel);
  }
};

BandPipeline::~BandPipeline() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (helper_.joinable()) helper_.join();
}

void BandPipeline::Prepare(size_t band_bytes, int bands) {
  const size_t bytes = static_cast<size_t>(std::clamp(bands, 1, kRing)) * band_bytes;
  if (ring_.size() < bytes) {
    ring_ = PixelBuffer(bytes);
    // Touched now, so the first read-back does not page the ring in.
    std::fill(ring_.begin(), ring_.end(), 0);
  }
  if (!helper_.joinable() && !no_helper_) {
    try {
      helper_ = std::thread([this] { Helper(); });
    } catch (const std::system_error&) {
      no_helper_ = true;  // the caller converts every band
    }
  }
}

void BandPipeline::Helper() {
#ifdef __linux__
  helper_tid_.store(static_cast<int>(gettid()), std::memory_order_release);
#endif
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || pending_ != nullptr; });
    if (stop_) return;
    Job* job = pending_;
    pending_ = nullptr;
    active_.store(true, std::memory_order_relaxed);  // published by the unlock
    lock.unlock();
    Work(*job);
    active_.store(false, std::memory_order_release);
    lock.lock();
  }
}

void BandPipeline::Work(Job& job) {
  for (int k = 0; k < job.bands; ++k) {
    // The caller reads every band in turn, so band k is read before long.
    SpinUntil([&] { return job.stage[k].load(std::memory_order_acquire) != kEmpty; });
    if (!job.Claim(k)) continue;
    job.ConvertBand(k);
    job.stage[k].store(kDone, std::memory_order_release);
    ++job.helper_bands;
  }
}

void BandPipeline::Finish(Job& job, int k) {
  if (job.Claim(k)) {
    job.ConvertBand(k);
    job.stage[k].store(kDone, std::memory_order_relaxed);  // only the caller looks again
    return;
  }
  SpinUntil([&] { return job.stage[k].load(std::memory_order_acquire) == kDone; });
}

void BandPipeline::KeepHelperOffThisCpu() {
#ifdef __linux__
  // Woken while the caller is busy, the helper is often queued on the caller's own CPU and waits
  // there until the read-back is over; kept off that CPU, it runs beside the caller.
  const int cpu = sched_getcpu();
  const int tid = helper_tid_.load(std::memory_order_acquire);
  if (cpu < 0 || cpu == kept_off_cpu_ || tid <= 0) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(cpu, &allowed) ||
      CPU_COUNT(&allowed) < 2)
    return;
  CPU_CLR(cpu, &allowed);
  if (sched_setaffinity(tid, sizeof allowed, &allowed) == 0) kept_off_cpu_ = cpu;
#endif
}

void BandPipeline::Run(int rows, int band_rows, size_t band_bytes, const Read& read, const Convert& convert) {
  helper_bands_ = 0;
  if (rows <= 0 || band_rows <= 0 || band_bytes == 0) return;
  const int bands = (rows + band_rows - 1) / band_rows;
  Prepare(band_bytes, bands);
  Job job;
  job.rows = rows;
  job.band_rows = band_rows;
  job.bands = bands;
  job.band_bytes = band_bytes;
  // As many buffers as the ring holds (a run may be narrower than the one it was prepared for).
  job.ring_bands = static_cast<int>(std::min<size_t>(kRing, ring_.size() / band_bytes));
  job.ring = ring_.data();
  job.convert = &convert;
  job.stage = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(job.bands));
  for (int k = 0; k < job.bands; ++k) job.stage[k].store(kEmpty, std::memory_order_relaxed);

  const bool helped = job.bands > 1 && helper_.joinable();
  if (helped) {
    KeepHelperOffThisCpu();
    {
      std::lock_guard lock(mutex_);
      pending_ = &job;
    }
    wake_.notify_one();
  }
  for (int k = 0; k < job.bands; ++k) {
    if (k >= job.ring_bands) Finish(job, k - job.ring_bands);  // its buffer is band k's
    read(job.Top(k), job.Rows(k), job.Buffer(k));
    job.stage[k].store(kRead, std::memory_order_release);
  }
  // The last bands from the end backwards, while the helper works forwards.
  for (int k = job.bands - 1; k >= std::max(0, job.bands - job.ring_bands); --k) Finish(job, k);
  if (!helped) return;
  bool taken = true;
  {
    std::lock_guard lock(mutex_);
    if (pending_ == &job) {  // the helper never woke: the caller did it all
      pending_ = nullptr;
      taken = false;
    }
  }
  if (taken) SpinUntil([&] { return !active_.load(std::memory_order_acquire); });
  helper_bands_ = taken ? job.helper_bands : 0;
}

}  // namespace kv::gles
