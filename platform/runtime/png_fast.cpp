#include "platform/runtime/png_fast.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::detail {
namespace {

// What the row above the first one reads as.
alignas(16) const uint8_t kZeroRow[std::size_t{kMaxTextureSide} * 4] = {};

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

uint32_t Be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

int PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

template <int C>
bool PortableRows(const uint8_t* in, uint8_t* out, std::size_t w, std::size_t h) {
  const std::size_t in_stride = w * C + 1, out_stride = w * 4;
  for (std::size_t r = 0; r < h; ++r) {
    const uint8_t* src = in + r * in_stride;
    const uint8_t filter = *src++;
    if (filter > kPaeth) return false;
    uint8_t* dst = out + r * out_stride;
    const uint8_t* up = r == 0 ? kZeroRow : dst - out_stride;
    for (std::size_t j = 0; j < w; ++j) {
      // The whole pixel is read before any of it is written, for the in-place layouts.
      uint8_t raw[4] = {0, 0, 0, 0};
      std::memcpy(raw, src + j * C, C);
      uint8_t px[4] = {0, 0, 0, 255};
      for (int k = 0; k < C; ++k) {
        const int a = j == 0 ? 0 : dst[4 * (j - 1) + k];
        const int b = up[4 * j + k];
        const int c = j == 0 ? 0 : up[4 * (j - 1) + k];
        int predicted = 0;
        switch (filter) {
          case kSub:
            predicted = a;
            break;
          case kUp:
            predicted = b;
            break;
          case kAverage:
            predicted = (a + b) >> 1;
            break;
          case kPaeth:
            predicted = PaethPredictor(a, b, c);
            break;
          default:
            break;
        }
        px[k] = static_cast<uint8_t>(raw[k] + predicted);
      }
      std::memcpy(dst + 4 * j, px, 4);
    }
  }
  return true;
}

#if defined(__SSE2__)

// One pixel lives in the low four bytes of a register. Three-channel rows load four bytes (the
// fourth belongs to the next pixel and is overwritten by the opaque alpha), except for a row's last
// pixel, whose fourth byte may lie past the end of the buffer.
__m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
__m128i Load3(const uint8_t* p) {
  int32_t v = 0;
  std::memcpy(&v, p, 3);
  return _mm_cvtsi32_si128(v);
}
void Store4(uint8_t* p, __m128i x) {
  const int32_t v = _mm_cvtsi128_si32(x);
  std::memcpy(p, &v, 4);
}

__m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
__m128i Abs16(__m128i x) {
  return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

struct SubOp {
  __m128i operator()(__m128i raw, __m128i a, __m128i, __m128i) const { return _mm_add_epi8(raw, a); }
};
struct UpOp {
  __m128i operator()(__m128i raw, __m128i, __m128i b, __m128i) const { return _mm_add_epi8(raw, b); }
};
struct NoneOp {
  __m128i operator()(__m128i raw, __m128i, __m128i, __m128i) const { return raw; }
};
struct AverageOp {
  // floor((a + b) / 2): the rounding-up average less the bit it rounded in.
  __m128i operator()(__m128i raw, __m128i a, __m128i b, __m128i) const {
    const __m128i rounded_up = _mm_avg_epu8(a, b);
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_add_epi8(raw, _mm_sub_epi8(rounded_up, odd));
  }
};
struct PaethOp {
  // In 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; a wins ties, then b.
  __m128i operator()(__m128i raw, __m128i a8, __m128i b8, __m128i c8) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_unpacklo_epi8(a8, zero), b = _mm_unpacklo_epi8(b8, zero),
                  c = _mm_unpacklo_epi8(c8, zero);
    const __m128i to_a = _mm_sub_epi16(b, c), to_b = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(to_a), pb = Abs16(to_b), pc = Abs16(_mm_add_epi16(to_a, to_b));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i predicted =
        Select(_mm_cmpeq_epi16(smallest, pa), a, Select(_mm_cmpeq_epi16(smallest, pb), b, c));
    return _mm_add_epi8(raw, _mm_packus_epi16(predicted, predicted));
  }
};

template <int C, class Op>
void VectorRow(const uint8_t* src, uint8_t* dst, const uint8_t* up, std::size_t w, Op op) {
  const __m128i opaque = _mm_cvtsi32_si128(C == 3 ? static_cast<int32_t>(0xff000000u) : 0);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  const std::size_t whole = C == 4 ? w : w - 1;
  for (std::size_t j = 0; j < whole; ++j) {
    const __m128i b = Load4(up + 4 * j);
    a = _mm_or_si128(op(Load4(src + j * C), a, b, c), opaque);
    Store4(dst + 4 * j, a);
    c = b;
  }
  if (C == 3) {
    const __m128i b = Load4(up + 4 * whole);
    Store4(dst + 4 * whole, _mm_or_si128(op(Load3(src + whole * C), a, b, c), opaque));
  }
}

// Four-channel Up and None need no neighbour on the left, so they go sixteen bytes at a time.
void WideUpRow(const uint8_t* src, uint8_t* dst, const uint8_t* up, std::size_t bytes) {
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(raw, b));
  }
  for (; i < bytes; ++i) dst[i] = static_cast<uint8_t>(src[i] + up[i]);
}

template <int C>
bool VectorRows(const uint8_t* in, uint8_t* out, std::size_t w, std::size_t h) {
  const std::size_t in_stride = w * C + 1, out_stride = w * 4;
  for (std::size_t r = 0; r < h; ++r) {
    const uint8_t* src = in + r * in_stride;
    const uint8_t filter = *src++;
    uint8_t* dst = out + r * out_stride;
    const uint8_t* up = r == 0 ? kZeroRow : dst - out_stride;
    switch (filter) {
      case kNone:
        if (C == 4) {
          std::memmove(dst, src, out_stride);
        } else {
          VectorRow<C>(src, dst, up, w, NoneOp{});
        }
        break;
      case kSub:
        VectorRow<C>(src, dst, up, w, SubOp{});
        break;
      case kUp:
        if (C == 4) {
          WideUpRow(src, dst, up, out_stride);
        } else {
          VectorRow<C>(src, dst, up, w, UpOp{});
        }
        break;
      case kAverage:
        VectorRow<C>(src, dst, up, w, AverageOp{});
        break;
      case kPaeth:
        VectorRow<C>(src, dst, up, w, PaethOp{});
        break;
      default:
        return false;
    }
  }
  return true;
}

#endif

// One libdeflate decompressor a thread (the client's decode threads live as long as it does); it
// holds no state between calls.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  return d.get();
}

struct Layout {
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<std::string_view> idat;
  std::size_t idat_bytes = 0;
};

bool IsChunkLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Walks the chunks from IHDR to IEND; false for anything this road leaves to the general decoder.
bool ReadChunks(std::string_view bytes, Layout& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t at = 8;  // past the signature, which the caller has seen
  bool seen_header = false, idat_run_over = false;
  for (;;) {
    if (n < at || n - at < 12) return false;
    const uint32_t length = Be32(p + at);
    if (length > 0x7fffffffu || length > n - at - 12) return false;
    const unsigned char* type = p + at + 4;
    const unsigned char* data = type + 4;
    if (!IsChunkLetter(type[0]) || !IsChunkLetter(type[1]) || !IsChunkLetter(type[2]) ||
        !IsChunkLetter(type[3])) {
      return false;
    }
    if (libdeflate_crc32(0, type, std::size_t{length} + 4) != Be32(data + length)) return false;
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    if (!seen_header) {
      if (name != "IHDR" || length != 13) return false;
      const uint8_t depth = data[8], colour = data[9];
      // 8-bit truecolour or truecolour with alpha; deflate, the one filter method, not interlaced.
      if (depth != 8 || (colour != 2 && colour != 6) || data[10] != 0 || data[11] != 0 || data[12] != 0)
        return false;
      out.width = Be32(data);
      out.height = Be32(data + 4);
      out.channels = colour == 2 ? 3 : 4;
      if (out.width == 0 || out.height == 0 || out.width > kMaxTextureSide || out.height > kMaxTextureSide ||
          uint64_t{out.width} * out.height > kMaxTexturePixels) {
        return false;
      }
      seen_header = true;
    } else if (name == "IDAT") {
      if (idat_run_over) return false;
      out.idat.emplace_back(reinterpret_cast<const char*>(data), length);
      out.idat_bytes += length;
    } else {
      if (!out.idat.empty()) idat_run_over = true;
      if (name == "IEND") return length == 0 && !out.idat.empty();
      // A critical chunk (PLTE, a second IHDR, one of a later standard) or a transparency key: the
      // general decoder's business.
      if ((type[0] & 0x20) == 0 || name == "tRNS") return false;
    }
    at += std::size_t{length} + 12;
  }
}

}  // namespace

bool UnfilterToRgbaPortable(const uint8_t* in, uint8_t* out, std::size_t width, std::size_t height,
                            int channels) {
  if (width == 0 || width > kMaxTextureSide) return false;
  if (channels == 3) return PortableRows<3>(in, out, width, height);
  if (channels == 4) return PortableRows<4>(in, out, width, height);
  return false;
}

bool UnfilterToRgba(const uint8_t* in, uint8_t* out, std::size_t width, std::size_t height, int channels) {
#if defined(__SSE2__)
  if (width == 0 || width > kMaxTextureSide) return false;
  if (channels == 3) return VectorRows<3>(in, out, width, height);
  if (channels == 4) return VectorRows<4>(in, out, width, height);
  return false;
#else
  return UnfilterToRgbaPortable(in, out, width, height, channels);
#endif
}

bool DecodePngFast(std::string_view bytes, Texture& texture) {
  Layout layout;
  if (!ReadChunks(bytes, layout)) return false;
  const std::size_t w = layout.width, h = layout.height;
  const std::size_t filtered = h * (w * layout.channels + 1);
  const std::size_t pixels = w * h * 4;
  // The filtered rows go at the end of the texture's buffer (a little longer than the texture for
  // RGBA), so that no second picture-sized buffer is needed: see UnfilterToRgba.
  const std::size_t room = filtered > pixels ? filtered : pixels;
  try {
    texture.rgba.resize(room);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* rows = texture.rgba.data() + (room - filtered);
  {
    std::string_view stream = layout.idat.front();
    std::unique_ptr<char[]> joined;
    if (layout.idat.size() > 1) {
      joined.reset(new (std::nothrow) char[layout.idat_bytes]);
      if (!joined) return false;
      std::size_t at = 0;
      for (std::string_view part : layout.idat) {
        std::memcpy(joined.get() + at, part.data(), part.size());
        at += part.size();
      }
      stream = std::string_view(joined.get(), layout.idat_bytes);
    }
    // libdeflate reaches back up to 32 KiB whatever window the zlib header declares; zlib holds a
    // stream to its declared window. Encoders declare a smaller one only for data that fits in it.
    const unsigned window_bits = stream.size() >= 2 ? (static_cast<unsigned char>(stream[0]) >> 4) + 8 : 0;
    if (window_bits < 15 && filtered > (std::size_t{1} << window_bits)) return false;
    libdeflate_decompressor* inflater = ThreadDecompressor();
    // With no room for a count of what came out, libdeflate succeeds only on exactly `filtered`
    // bytes: a stream short of the promised rows, or longer, is a fault.
    if (inflater == nullptr || libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), rows,
                                                          filtered, nullptr) != LIBDEFLATE_SUCCESS) {
      return false;
    }
  }
  if (!UnfilterToRgba(rows, texture.rgba.data(), w, h, layout.channels)) return false;
  texture.rgba.resize(pixels);
  texture.width = static_cast<int>(w);
  texture.height = static_cast<int>(h);
  return true;
}

}  // namespace kv::detail
