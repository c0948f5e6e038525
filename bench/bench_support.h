// Pieces several benchmark files share: a device that keeps its log to itself, the headless GL
// context, and the PNG encoder that makes their test pictures (the tests' own).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <memory>

#include "platform/device.h"
#include "platform/gles/context.h"
#include "tests/support/spng_encode.h"

namespace kv::bench {

// Logs go nowhere: a figure is the module's cost, not the terminal's. The clock is the system's,
// or a fixed moment when one is given.
class QuietDevice final : public Device {
 public:
  explicit QuietDevice(int64_t fixed_utc_ms = 0, bool android = false)
      : fixed_utc_ms_(fixed_utc_ms), android_(android) {}
  void WriteLog(LogLevel, std::string_view) override {}
  int64_t UtcNowMs() override {
    if (fixed_utc_ms_ != 0) return fixed_utc_ms_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool IsAndroid() override { return android_; }

 private:
  int64_t fixed_utc_ms_;
  bool android_;
};

// The benchmarks' one headless GL context on llvmpipe, with its thread count fixed before Mesa starts
// so that the same rasteriser draws on every machine; null when none can be made. Current on return.
inline gles::GlContext* HeadlessContext() {
  static std::unique_ptr<gles::GlContext> context = [] {
    setenv("LP_NUM_THREADS", "4", 1);
    auto made = gles::GlContext::Headless();
    return made.ok() ? std::move(made).value() : nullptr;
  }();
  if (context) (void)context->MakeCurrent();
  return context.get();
}

// RGB8 pixels as a PNG with adaptive row filters. Empty when encoding failed.
inline std::string EncodeRgbPng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
  return test::EncodePngWithLibspng(rgb, width, height, 3);
}

}  // namespace kv::bench
