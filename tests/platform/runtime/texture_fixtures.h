// Pictures for the decoder's tests, fuzz seeds and benchmarks: PNGs assembled chunk by chunk (so a
// test controls every header field and checksum) and JPEGs written by libjpeg.
#pragma once

#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace kv::test {

inline void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

inline void PngChunk(std::string& png, const char* type, const std::string& data) {
  PutBe32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  PutBe32(png, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

inline std::string PngSignature() {
  return std::string("\x89PNG\r\n\x1a\n", 8);
}

inline std::string Ihdr(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type) {
  std::string data;
  PutBe32(data, width);
  PutBe32(data, height);
  data += static_cast<char>(bit_depth);
  data += static_cast<char>(color_type);
  data += std::string(3, '\0');  // deflate, adaptive filtering, not interlaced
  return data;
}

struct PngExtra {
  std::string plte;  // PLTE data (3 bytes an entry); empty for none
  std::string trns;  // tRNS data; empty for none
};

// A PNG of `rows` (each already in the PNG's sample layout, without the filter byte).
inline std::string MakePngFile(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type,
                               const std::vector<std::string>& rows, const PngExtra& extra = {}) {
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;  // filter type None
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string idat(size, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  idat.resize(size);
  std::string png = PngSignature();
  PngChunk(png, "IHDR", Ihdr(width, height, bit_depth, color_type));
  if (!extra.plte.empty()) PngChunk(png, "PLTE", extra.plte);
  if (!extra.trns.empty()) PngChunk(png, "tRNS", extra.trns);
  PngChunk(png, "IDAT", idat);
  PngChunk(png, "IEND", "");
  return png;
}

// RGBA8 PNG from pixels, rows top to bottom.
inline std::string MakeRgbaPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < height; ++y) {
    rows.emplace_back(reinterpret_cast<const char*>(rgba.data()) + y * width * 4, width * 4);
  }
  return MakePngFile(width, height, 8, 6, rows);
}

// A JPEG of `components` bytes a pixel in `space` (JCS_RGB, JCS_GRAYSCALE or JCS_CMYK, the last with
// an Adobe marker and so inverted values).
inline std::string MakeJpegFile(int width, int height, J_COLOR_SPACE space, int components,
                                const std::vector<uint8_t>& pixels, bool progressive = false,
                                int quality = 92) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + c.next_scanline * width * components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string jpeg(reinterpret_cast<char*>(out), out_size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return jpeg;
}

// A picture with the texture of a photo: smooth gradients plus noise, RGBA8.
inline std::vector<uint8_t> PhotoLikePixels(int width, int height, int channels = 4, uint32_t seed = 1) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * channels);
  uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>((state >> 24) % 17) - 8;
      uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * channels];
      const int base[4] = {x * 255 / (width > 1 ? width - 1 : 1), y * 255 / (height > 1 ? height - 1 : 1),
                           (x + y) * 255 / (width + height), 255};
      for (int c = 0; c < channels; ++c) {
        const int v = c == 3 ? 255 : base[c] + noise;
        p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return px;
}

}  // namespace kv::test
