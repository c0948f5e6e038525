#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rendering.h"

namespace kv {
namespace {

// Not owned: the source must stay alive until SetFrameSource replaces it.
FrameSource* g_source = nullptr;
constexpr int kDefaultWidth = 1080;
constexpr int kDefaultHeight = 1920;

// The capture destinations kept for one size and format: pixel buffers that no capture holds, their
// pages written once so that the kernel has backed them.
class CapturePool {
 public:
  static constexpr size_t kKept = 2;

  std::shared_ptr<Texture> Take(int width, int height, PixelFormat format, std::string name) {
    const size_t bytes =
        static_cast<size_t>(std::max(0, width)) * std::max(0, height) * BytesPerPixel(format);
    PixelBuffer pixels;
    {
      std::lock_guard lock(mutex_);
      if (!Matches(bytes, format)) {
        Rekey(bytes, format);  // captures of another size now: those buffers are no use any more
      } else if (!free_.empty()) {
        pixels = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (pixels.size() != bytes) pixels.resize(bytes);  // none ready: paged in as it is written
    // The buffer comes back to the pool when the last holder lets go of the texture.
    auto texture = std::shared_ptr<Texture>(new Texture, [this](Texture* t) {
      Give(std::move(t->rgba), t->format);
      delete t;
    });
    texture->width = std::max(0, width);
    texture->height = std::max(0, height);
    texture->format = format;
    texture->rgba = std::move(pixels);
    texture->name = std::move(name);
    return texture;
  }

  void Prepare(int width, int height, PixelFormat format) {
    const size_t bytes =
        static_cast<size_t>(std::max(0, width)) * std::max(0, height) * BytesPerPixel(format);
    if (bytes == 0) return;
    std::lock_guard lock(mutex_);
    if (!Matches(bytes, format)) Rekey(bytes, format);  // a screen of another size
    if (free_.size() + preparing_ >= kKept) return;     // ready, or the helper is at it
    preparing_ = kKept - free_.size();
    // Detached: the pool lives as long as the process, and a helper of an older size stops by itself.
    std::thread([this, bytes, generation = generation_] { Fill(bytes, generation); }).detach();
  }

  int Ready(int width, int height, PixelFormat format) {
    const size_t bytes =
        static_cast<size_t>(std::max(0, width)) * std::max(0, height) * BytesPerPixel(format);
    std::lock_guard lock(mutex_);
    return Matches(bytes, format) ? static_cast<int>(free_.size()) : 0;
  }

 private:
  bool Matches(size_t bytes, PixelFormat format) const { return bytes == bytes_ && format == format_; }
  // Another size or format: the kept buffers go, and a helper at work for the old one stops.
  void Rekey(size_t bytes, PixelFormat format) {
    free_.clear();
    bytes_ = bytes;
    format_ = format;
    preparing_ = 0;
    ++generation_;
  }

  void Give(PixelBuffer pixels, PixelFormat format) {
    std::lock_guard lock(mutex_);
    if (Matches(pixels.size(), format) && free_.size() + preparing_ < kKept)
      free_.push_back(std::move(pixels));
  }

  // The helper thread: new buffers, a byte written in every page, handed to the pool one by one,
  // until the pool has its count or is given another size.
  void Fill(size_t bytes, uint64_t generation) {
    const size_t page = static_cast<size_t>(std::max(4096L, sysconf(_SC_PAGESIZE)));
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || preparing_ == 0) return;
      }
      PixelBuffer pixels(bytes);
      for (size_t at = 0; at < bytes; at += page) pixels[at] = 0;
      std::lock_guard lock(mutex_);
      if (generation != generation_ || preparing_ == 0) return;
      --preparing_;
      if (free_.size() < kKept) free_.push_back(std::move(pixels));
    }
  }

  std::mutex mutex_;
  size_t bytes_ = 0;
  PixelFormat format_ = PixelFormat::Rgb8;
  std::vector<PixelBuffer> free_;
  size_t preparing_ = 0;  // buffers the helper has still to add
  uint64_t generation_ = 0;
};

CapturePool& Captures() {
  // Never destroyed: a capture may be let go of on a worker thread as the process ends.
  static CapturePool* pool = new CapturePool;
  return *pool;
}

}  // namespace

void SetFrameSource(FrameSource* source) {
  g_source = source;
}

int ScreenWidth() {
  return g_source ? g_source->width() : kDefaultWidth;
}
int ScreenHeight() {
  return g_source ? g_source->height() : kDefaultHeight;
}

std::shared_ptr<Texture> NewTexture(int width, int height, PixelFormat format, std::string name) {
  auto texture = std::make_shared<Texture>();
  texture->width = std::max(0, width);
  texture->height = std::max(0, height);
  texture->format = format;
  texture->rgba.resize(static_cast<size_t>(texture->width) * texture->height * BytesPerPixel(format));
  texture->name = std::move(name);
  return texture;
}

std::shared_ptr<Texture> CaptureTexture(int width, int height, PixelFormat format, std::string name) {
  return Captures().Take(width, height, format, std::move(name));
}

void PrepareCaptures() {
  Captures().Prepare(ScreenWidth(), ScreenHeight(), PixelFormat::Rgb8);
}

int ReadyCaptures() {
  return Captures().Ready(ScreenWidth(), ScreenHeight(), PixelFormat::Rgb8);
}

void ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) {
  // Clip to the frame, then to the texture, moving the destination with the source.
  const int frame_w = ScreenWidth(), frame_h = ScreenHeight();
  // With x = -10, w = 100 and dest_x = 0, this leaves x = 0, w = 90 and dest_x = 10.
  if (x < 0) {
    w += x;
    dest_x -= x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    dest_y -= y;
    y = 0;
  }
  if (dest_x < 0) {
    w += dest_x;
    x -= dest_x;
    dest_x = 0;
  }
  if (dest_y < 0) {
    h += dest_y;
    y -= dest_y;
    dest_y = 0;
  }
  w = std::min({w, frame_w - x, into.width - dest_x});
  h = std::min({h, frame_h - y, into.height - dest_y});
  if (w <= 0 || h <= 0) return;
  if (g_source) {
    g_source->ReadPixels(x, y, w, h, into, dest_x, dest_y);
    return;
  }
  const int bpp = BytesPerPixel(into.format);
  for (int row = 0; row < h; ++row) {
    uint8_t* out = into.rgba.data() + (static_cast<size_t>(dest_y + row) * into.width + dest_x) * bpp;
    for (int i = 0; i < w; ++i) {
      std::memset(out + static_cast<size_t>(i) * bpp, 0, 3);
      if (bpp == 4) out[static_cast<size_t>(i) * bpp + 3] = 255;
    }
  }
}

}  // namespace kv
