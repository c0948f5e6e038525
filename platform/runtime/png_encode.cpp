// PNG writer for captured pictures: 8-bit truecolour (RGB or RGBA), one IDAT chunk.
//
// The settings are chosen for a photo shared from a phone, where the time the user waits matters
// more than the last few per cent of file size: each row takes the cheaper of two filters by the
// usual minimum-sum-of-magnitudes test (Paeth, which suits photographs, or Up, which is nearly free),
// and libdeflate compresses the filtered rows in one call at a fast level. docs/performance.md has the
// figures against libspng's defaults.
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/texture.h"

namespace kv {
namespace {

// libdeflate's fastest level: on a phone photo about twice as fast as level 2 for a few per cent of
// size, and still smaller than zlib's default level over adaptive filters.
constexpr int kCompressionLevel = kPngEncodeLevel;

void PutBe32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// Appends one chunk: length, type, data, CRC over type and data.
void PutChunk(std::string& out, const char type[4], const uint8_t* data, size_t size) {
  PutBe32(out, static_cast<uint32_t>(size));
  const size_t type_at = out.size();
  out.append(type, 4);
  if (size) out.append(reinterpret_cast<const char*>(data), size);
  const uint32_t crc = libdeflate_crc32(0, out.data() + type_at, size + 4);
  PutBe32(out, crc);
}

inline int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// A filtered byte's cost for the filter choice: its distance from zero as a signed value.
inline uint32_t Cost(uint8_t v) {
  return v < 128 ? v : 256u - v;
}

// Bytes [from, n) of both filters, one byte at a time; adds their costs.
void FilterBytes(const uint8_t* row, const uint8_t* up, size_t from, size_t n, int bpp, uint8_t* paeth_out,
                 uint8_t* up_out, uint32_t& paeth_cost, uint32_t& up_cost) {
  for (size_t i = from; i < n; ++i) {
    up_out[i] = static_cast<uint8_t>(row[i] - up[i]);
    up_cost += Cost(up_out[i]);
    const int a = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
    const int c = i >= static_cast<size_t>(bpp) ? up[i - bpp] : 0;
    paeth_out[i] = static_cast<uint8_t>(row[i] - Paeth(a, up[i], c));
    paeth_cost += Cost(paeth_out[i]);
  }
}

#if defined(__SSE2__)
// Paeth's prediction for eight bytes in 16-bit lanes. Encoding predicts from the unfiltered picture,
// so every byte is independent of the others and a row goes sixteen bytes a step.
inline __m128i PaethPredict16(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = _mm_sub_epi16(_mm_max_epi16(b, c), _mm_min_epi16(b, c));  // |p - a| = |b - c|
  const __m128i pb = _mm_sub_epi16(_mm_max_epi16(a, c), _mm_min_epi16(a, c));  // |p - b| = |a - c|
  const __m128i sum = _mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c));
  const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(_mm_setzero_si128(), sum));  // |a + b - 2c|
  // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
  const __m128i take_a =
      _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
  const __m128i take_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
  const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
  return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
}

// Sum of the bytes' distances from zero as signed values, in two 64-bit halves.
inline __m128i CostOf(__m128i v) {
  const __m128i magnitude = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
  return _mm_sad_epu8(magnitude, _mm_setzero_si128());
}
#endif

// Filters one row of `n` bytes (`bpp` a pixel) into out[0] = filter type, out[1..n], with `scratch`
// (n bytes) for the filter not written into `out`.
void FilterRow(const uint8_t* row, const uint8_t* up, size_t n, int bpp, uint8_t* out, uint8_t* scratch) {
  uint8_t* const paeth_out = out + 1;
  uint8_t* const up_out = scratch;
  uint32_t paeth_cost = 0, up_cost = 0;
  size_t i = static_cast<size_t>(bpp) < n ? static_cast<size_t>(bpp) : n;
  FilterBytes(row, up, 0, i, bpp, paeth_out, up_out, paeth_cost, up_cost);
#if defined(__SSE2__)
  __m128i paeth_sum = _mm_setzero_si128(), up_sum = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i - bpp));
    const __m128i up_f = _mm_sub_epi8(x, b);
    const __m128i lo =
        PaethPredict16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi =
        PaethPredict16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    const __m128i paeth_f = _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(up_out + i), up_f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(paeth_out + i), paeth_f);
    up_sum = _mm_add_epi64(up_sum, CostOf(up_f));
    paeth_sum = _mm_add_epi64(paeth_sum, CostOf(paeth_f));
  }
  // A row's costs fit in 32 bits: at most 128 a byte.
  up_cost += static_cast<uint32_t>(_mm_cvtsi128_si32(up_sum) + _mm_extract_epi16(up_sum, 4) +
                                   (_mm_extract_epi16(up_sum, 5) << 16));
  paeth_cost += static_cast<uint32_t>(_mm_cvtsi128_si32(paeth_sum) + _mm_extract_epi16(paeth_sum, 4) +
                                      (_mm_extract_epi16(paeth_sum, 5) << 16));
#endif
  FilterBytes(row, up, i, n, bpp, paeth_out, up_out, paeth_cost, up_cost);
  if (up_cost <= paeth_cost) {
    out[0] = 2;
    std::memcpy(out + 1, up_out, n);
  } else {
    out[0] = 4;
  }
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

Result<std::string> EncodePng(const Texture& texture) {
  const int bpp = BytesPerPixel(texture.format);
  if (texture.width <= 0 || texture.height <= 0 ||
      texture.rgba.size() != static_cast<size_t>(texture.width) * texture.height * bpp) {
    return Error("PNG encode: the texture has no pixels or the wrong number of them");
  }
  const size_t row_bytes = static_cast<size_t>(texture.width) * bpp;
  const size_t filtered_size = (row_bytes + 1) * texture.height;
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> filtered;
  std::vector<uint8_t> zero_row(row_bytes, 0);
  try {
    filtered.resize(filtered_size);
  } catch (const std::bad_alloc&) {
    return Error("PNG encode: out of memory");
  }
  std::vector<uint8_t> scratch(row_bytes);
  for (int y = 0; y < texture.height; ++y) {
    const uint8_t* row = texture.rgba.data() + static_cast<size_t>(y) * row_bytes;
    const uint8_t* up = y == 0 ? zero_row.data() : row - row_bytes;
    FilterRow(row, up, row_bytes, bpp, filtered.data() + static_cast<size_t>(y) * (row_bytes + 1),
              scratch.data());
  }

  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) return Error("PNG encode: out of memory");
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered_size);

  std::string out;
  try {
    out.reserve(bound + 64);
  } catch (const std::bad_alloc&) {
    return Error("PNG encode: out of memory");
  }
  static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  out.append(kSignature, 8);
  uint8_t ihdr[13];
  const auto be = [](uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  };
  be(ihdr, static_cast<uint32_t>(texture.width));
  be(ihdr + 4, static_cast<uint32_t>(texture.height));
  ihdr[8] = 8;                         // bit depth
  ihdr[9] = bpp == 3 ? 2 : 6;          // truecolour, with alpha for RGBA
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, not interlaced
  PutChunk(out, "IHDR", ihdr, sizeof ihdr);

  // IDAT: length placeholder, type, then the zlib stream compressed straight into the string.
  const size_t length_at = out.size();
  PutBe32(out, 0);
  out.append("IDAT", 4);
  const size_t data_at = out.size();
  out.resize(data_at + bound);
  const size_t compressed =
      libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered_size, out.data() + data_at, bound);
  if (compressed == 0) return Error("PNG encode: compression failed");
  out.resize(data_at + compressed);
  const uint32_t length = static_cast<uint32_t>(compressed);
  be(reinterpret_cast<uint8_t*>(out.data() + length_at), length);
  PutBe32(out, libdeflate_crc32(0, out.data() + length_at + 4, compressed + 4));
  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace kv
