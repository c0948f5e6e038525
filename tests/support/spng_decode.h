// A PNG file read back as 8-bit RGB by libspng, a decoder independent of the module's own: tests of
// written photos check the file as any other program would see it.
#pragma once

#include <spng.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test {

struct DecodedPng {
  bool ok = false;
  spng_ihdr ihdr{};
  std::vector<uint8_t> rgb;
};

inline DecodedPng ReadPngWithLibspng(const std::string& path) {
  DecodedPng out;
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, data.data(), data.size());
  size_t size = 0;
  if (spng_get_ihdr(ctx, &out.ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
    out.rgb.resize(size);
    out.ok = spng_decode_image(ctx, out.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
  }
  spng_ctx_free(ctx);
  return out;
}

}  // namespace kv::test
