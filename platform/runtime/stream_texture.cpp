/*
 * Hands picture frames from a producer to readers through a bounded pool of shared buffers, and
 * converts a frame to RGBA on the CPU. The producer acquires a buffer, fills it outside the lock
 * and publishes it as the latest; a reader's reference keeps that buffer from being reused until
 * it is dropped. The mutex guards the pool, the latest frame and the counter, not the pixels.
 */
#include "platform/stream_texture.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kv {

namespace {

uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

std::shared_ptr<Texture> ToRgbaTexture(const StreamFrame& frame, std::string name) {
  auto out = std::make_shared<Texture>();
  out->width = frame.width;
  out->height = frame.height;
  out->name = std::move(name);
  out->rgba.resize(static_cast<size_t>(frame.width) * frame.height * 4);
  uint8_t* dst = out->rgba.data();
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x, dst += 4) {
      switch (frame.format) {
        case StreamFormat::Rgba8:
          std::memcpy(dst, frame.planes[0].data() + static_cast<size_t>(y) * frame.strides[0] + x * 4, 4);
          break;
        case StreamFormat::Rgb8: {
          const uint8_t* s = frame.planes[0].data() + static_cast<size_t>(y) * frame.strides[0] + x * 3;
          dst[0] = s[0], dst[1] = s[1], dst[2] = s[2], dst[3] = 255;
          break;
        }
        case StreamFormat::Yuv420: {
          // Limited-range BT.601, as the renderer's shader converts it.
          const int luma = frame.planes[0][static_cast<size_t>(y) * frame.strides[0] + x] - 16;
          // Each 2 x 2 block of pixels shares one chroma sample: pixels (4, 6) and (5, 7) both
          // read sample (2, 3).
          const int u = frame.planes[1][static_cast<size_t>(y / 2) * frame.strides[1] + x / 2] - 128;
          const int v = frame.planes[2][static_cast<size_t>(y / 2) * frame.strides[2] + x / 2] - 128;
          // The factors are scaled by 256, and 128 rounds the later shift. With neutral chroma, a
          // stored luma of 235 gives 298 * 219 + 128 = 65390, which shifts down to 255.
          const int c = 298 * luma + 128;
          dst[0] = Clamp8((c + 409 * v) >> 8);
          dst[1] = Clamp8((c - 100 * u - 208 * v) >> 8);
          dst[2] = Clamp8((c + 516 * u) >> 8);
          dst[3] = 255;
          break;
        }
      }
    }
  }
  return out;
}

std::shared_ptr<StreamFrame> StreamTexture::Acquire(int width, int height, StreamFormat format) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<StreamFrame> frame;
  for (auto& pooled : pool_) {
    // Held only by the pool: neither the newest frame nor one a reader or the worker still has.
    if (pooled.use_count() == 1) {
      frame = pooled;
      break;
    }
  }
  if (!frame) {
    // Every buffer is still held elsewhere, so the caller gets null and must do without a frame
    // this time.
    if (static_cast<int>(pool_.size()) >= kPoolSize) return nullptr;
    frame = pool_.emplace_back(std::make_shared<StreamFrame>());
  }
  // A buffer of the same shape is reused as it is, old pixels included, so the producer must
  // overwrite all of it.
  if (frame->width != width || frame->height != height || frame->format != format) {
    frame->width = width;
    frame->height = height;
    frame->format = format;
    for (int p = 0; p < 3; ++p) {
      if (p >= frame->plane_count()) {
        frame->planes[p] = {};
        frame->strides[p] = 0;
        continue;
      }
      const int bpp = format == StreamFormat::Rgba8 ? 4 : format == StreamFormat::Rgb8 ? 3 : 1;
      frame->strides[p] = frame->plane_width(p) * bpp;
      frame->planes[p].resize(static_cast<size_t>(frame->strides[p]) * frame->plane_height(p));
    }
  }
  return frame;
}

// Readers may hold the frame from here on, so the producer must not write to it again. A null
// frame is ignored and leaves the latest in place.
void StreamTexture::Publish(std::shared_ptr<StreamFrame> frame) {
  if (!frame) return;
  std::lock_guard lock(mutex_);
  frame->sequence = ++sequence_;
  latest_ = std::move(frame);
}

std::shared_ptr<const StreamFrame> StreamTexture::Latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

// Numbers start at 1, so 0 means there is no frame. Clear does not reset the counter, so a frame
// published afterwards still gets a new number.
uint64_t StreamTexture::sequence() const {
  std::lock_guard lock(mutex_);
  return latest_ ? latest_->sequence : 0;
}

void StreamTexture::Clear() {
  std::lock_guard lock(mutex_);
  latest_.reset();
}

// The texture gets no pixels of its own here, only the stream and the size the caller states.
std::shared_ptr<Texture> StreamPicture(std::shared_ptr<StreamTexture> stream, std::string name, int width,
                                       int height) {
  auto texture = std::make_shared<Texture>();
  texture->width = width;
  texture->height = height;
  texture->wrap = Texture::Wrap::Clamp;
  texture->name = std::move(name);
  texture->stream = std::move(stream);
  return texture;
}

}  // namespace kv
