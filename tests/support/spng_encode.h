// 8-bit RGB or RGBA pixels as a PNG written by libspng on zlib, with a chosen set of row filters
// (adaptive by default, as the tools that make a resource server's pictures do). Shared by the
// decoder's tests and the benchmarks. Empty when encoding failed.
#pragma once

#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kv::test {

inline std::string EncodePngWithLibspng(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                                        int channels, int filters = SPNG_FILTER_CHOICE_ALL) {
  std::string out;
  spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
  if (enc == nullptr) return out;
  spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(enc, SPNG_FILTER_CHOICE, filters);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = channels == 3 ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(enc, &ihdr);
  if (spng_encode_image(enc, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    std::size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(enc, &size, &error);
    if (buffer != nullptr) out.assign(static_cast<const char*>(buffer), size);
    std::free(buffer);
  }
  spng_ctx_free(enc);
  return out;
}

}  // namespace kv::test
