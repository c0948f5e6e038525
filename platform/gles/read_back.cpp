#include "platform/gles/read_back.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KV_RGB_SHUFFLE 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "platform/gles/context.h"

namespace kv::gles {
namespace {

// Four RGBA pixels into twelve RGB bytes, eight bytes at a time: the byte-by-byte copy does not
// vectorise on every target.
inline void RgbaToRgbScalar(const uint8_t* src, uint8_t* dst, int pixels) {
  int i = 0;
  for (; std::endian::native == std::endian::little && i + 4 <= pixels; i += 4, src += 16, dst += 12) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + 8, 8);
    // Little-endian: pixel 0 in the low bytes. Drop byte 3 and byte 7 of each half.
    const uint64_t lo = (a & 0xFFFFFFu) | ((a >> 8) & 0xFFFFFF000000u) | (b << 48);
    const uint32_t hi = static_cast<uint32_t>(((b >> 16) & 0xFFu) | ((b >> 24) & 0xFFFFFF00u));
    std::memcpy(dst, &lo, 8);
    std::memcpy(dst + 8, &hi, 4);
  }
  for (; i < pixels; ++i, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

#ifdef KV_RGB_SHUFFLE
// Sixteen pixels at a time: each 16-byte load is packed to 12 bytes by one byte shuffle and the four
// are joined into three 16-byte stores. The stores stream past the cache: the destination is a
// whole photo that nothing reads before the next frame, and ordinary stores would first read every
// line of it in. The pixels before the first 16-byte boundary of the destination go the scalar way.
__attribute__((target("ssse3"))) void RgbaToRgbShuffle(const uint8_t* src, uint8_t* dst, int pixels) {
  // 3 * 11 = 1 (mod 16): this many pixels bring dst to a 16-byte boundary.
  const int head = std::min(pixels, static_cast<int>((0 - reinterpret_cast<uintptr_t>(dst)) * 11 & 15));
  RgbaToRgbScalar(src, dst, head);
  src += static_cast<size_t>(head) * 4;
  dst += static_cast<size_t>(head) * 3;
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int i = head;
  for (; i + 16 <= pixels; i += 16, src += 64, dst += 48) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), pack);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), pack);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)), pack);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)), pack);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16),
                     _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32),
                     _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  RgbaToRgbScalar(src, dst, pixels - i);
}
#endif

#if defined(__ARM_NEON) && !defined(KV_RGB_SHUFFLE)
// A phone's CPU: sixteen pixels a step, split into their four channels and stored as three.
void RgbaToRgbNeon(const uint8_t* src, uint8_t* dst, int pixels) {
  int i = 0;
  for (; i + 16 <= pixels; i += 16, src += 64, dst += 48) {
    const uint8x16x4_t rgba = vld4q_u8(src);
    uint8x16x3_t rgb;
    rgb.val[0] = rgba.val[0];
    rgb.val[1] = rgba.val[1];
    rgb.val[2] = rgba.val[2];
    vst3q_u8(dst, rgb);
  }
  RgbaToRgbScalar(src, dst, pixels - i);
}
#endif

inline void RgbaToRgb(const uint8_t* src, uint8_t* dst, int pixels) {
#ifdef KV_RGB_SHUFFLE
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) return RgbaToRgbShuffle(src, dst, pixels);
#elif defined(__ARM_NEON)
  return RgbaToRgbNeon(src, dst, pixels);
#endif
  RgbaToRgbScalar(src, dst, pixels);
}

// A helper's own context and its framebuffer on the frame's texture, both let go of on its thread.
struct HelperGl {
  std::unique_ptr<GlContext> context;
  GLuint fbo = 0;
  uint64_t bound_serial = 0;
  ~HelperGl() {
    if (fbo) glDeleteFramebuffers(1, &fbo);
    context.reset();
    eglReleaseThread();
  }
};

// A row read once through the context bound here, so that the first capture does not pay for the
// driver's first read (its paths set up, its buffers allocated).
void WarmUp(int width) {
  std::vector<uint8_t> row(static_cast<size_t>(std::max(1, width)) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, std::max(1, width), 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
  (void)glGetError();
}

}  // namespace

FrameReadBack::FrameReadBack(std::function<void(const std::string&)> report) : report_(std::move(report)) {}

FrameReadBack::~FrameReadBack() = default;

bool FrameReadBack::HelpersWanted() {
  const char* wanted = std::getenv("KAVORI_READ_BACK_HELPERS");
  return !(wanted && std::strcmp(wanted, "0") == 0);
}

int FrameReadBack::BandRows(int w) {
  return std::max(1, static_cast<int>(kBandBytes / (static_cast<size_t>(std::max(1, w)) * 4)));
}

void FrameReadBack::Prepare(unsigned fbo, unsigned color, int width, int height) {
  frame_height_ = height;
  const size_t band_bytes = static_cast<size_t>(std::max(1, width)) * BandRows(width) * 4;
  const GlContext::Share share = GlContext::CurrentForSharing();
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int helpers = share.context && HelpersWanted() ? std::min(kHelpers, cores - 1) : 0;
  std::vector<BandPipeline::MakeReader> readers;
  for (int i = 0; i < helpers; ++i) {
    readers.emplace_back([share, color, width, height, this]() -> BandPipeline::Read {
      auto made = GlContext::Sharing(share);
      if (!made.ok()) return {};
      auto gl = std::make_shared<HelperGl>();
      gl->context = std::move(made).value();
      glGenFramebuffers(1, &gl->fbo);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, gl->fbo);
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE ||
          glGetError() != GL_NO_ERROR)
        return {};
      WarmUp(width);
      return [gl, height, this](const BandPipeline::Area& area, int top, int n, uint8_t* buffer) {
        if (gl->bound_serial != area.serial) {
          // Bound again for each read-back, so the frame drawn since on the other context is seen.
          glBindFramebuffer(GL_READ_FRAMEBUFFER, gl->fbo);
          gl->bound_serial = area.serial;
        }
        if (const int delay = helper_delay_us_.load(std::memory_order_relaxed); delay > 0)
          std::this_thread::sleep_for(std::chrono::microseconds(delay));
        glReadPixels(area.x, height - (area.y + top + n), area.w, n, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
        return glGetError() == GL_NO_ERROR;  // else the GL thread reads these rows and reports
      };
    });
  }
  pipeline_.Prepare(band_bytes, std::move(readers));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  WarmUp(width);
}

void FrameReadBack::Read(unsigned fbo, int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const bool helped = !alone_ && pipeline_.ready_helpers() > 0 && h > BandRows(w) &&
                      static_cast<size_t>(w) * h * 4 > alone_bytes_;
  // What this context drew is complete before the helpers' contexts read it.
  if (helped) glFinish();
  const bool rgb = into.format == PixelFormat::Rgb8;
  const size_t bpp = rgb ? 3 : 4;
  BandPipeline::Area area;
  area.x = x;
  area.y = y;
  area.w = w;
  area.rows = h;
  pipeline_.Run(
      area, BandRows(w), static_cast<size_t>(w) * 4,
      [&](const BandPipeline::Area& a, int top, int n, uint8_t* buffer) {
        // GL counts rows from the bottom; the texture's rows run from the top.
        glReadPixels(a.x, frame_height_ - (a.y + top + n), a.w, n, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
        if (GLenum error = glGetError(); error != GL_NO_ERROR) {
          char code[16];
          std::snprintf(code, sizeof code, "0x%04X", error);
          report_(std::string("GL error ") + code + " reading the frame back");
          std::fill(buffer, buffer + static_cast<size_t>(a.w) * n * 4, 0);
        }
        return true;
      },
      [&](int row, const uint8_t* src) {
        uint8_t* dst = into.rgba.data() + (static_cast<size_t>(dest_y + row) * into.width + dest_x) * bpp;
        if (rgb) {
          RgbaToRgb(src, dst, w);
        } else {
          std::memcpy(dst, src, static_cast<size_t>(w) * 4);
          for (int i = 0; i < w; ++i) dst[static_cast<size_t>(i) * 4 + 3] = 255;
        }
      },
      helped);
}

}  // namespace kv::gles
