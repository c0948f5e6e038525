/*
 * Answers screen size and pixel reads from the current frame source, falling back to a fixed size
 * and black pixels when none is set. The size functions feed the clipping in ReadPixels, so the
 * source receives only a non-empty rectangle inside both frame and texture. NewTexture sizes its
 * buffer for the same tightly packed rows that the black fill writes.
 */
#include <algorithm>
#include <cstring>

#include "platform/rendering.h"

namespace kv {
namespace {

// Not owned: the source must stay alive until SetFrameSource replaces it.
FrameSource* g_source = nullptr;
constexpr int kDefaultWidth = 1080;
constexpr int kDefaultHeight = 1920;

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
