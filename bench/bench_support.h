// Pieces several benchmark files share: a device that keeps its log to itself, and the PNG encoder
// that makes their test pictures.
#pragma once

#include <spng.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/device.h"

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

// RGB8 pixels as a PNG, encoded by libspng on zlib with adaptive row filters, as the tools that make
// a resource server's pictures do. Empty when encoding failed.
inline std::string EncodeRgbPng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
  std::string out;
  spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
  if (enc == nullptr) return out;
  spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(enc, &ihdr);
  if (spng_encode_image(enc, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    std::size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(enc, &size, &error);
    if (buffer != nullptr) out.assign(static_cast<const char*>(buffer), size);
    std::free(buffer);
  }
  spng_ctx_free(enc);
  return out;
}

}  // namespace kv::bench
