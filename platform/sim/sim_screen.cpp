/*
 * Turns one camera picture into an RGB24 screen frame and copies rectangles of that frame into
 * textures. The first read draws the frame under a once flag and later reads reuse it, so a change
 * to the picture's pixels after that does not show.
 */
#include "platform/sim/sim_screen.h"

#include <cstring>

namespace kv::sim {

SimScreen::SimScreen(int width, int height, std::shared_ptr<const Texture> camera)
    : width_(width), height_(height), camera_(std::move(camera)) {}

std::shared_ptr<Texture> SimScreen::SolidCamera(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  auto texture = std::make_shared<Texture>();
  texture->width = 1;
  texture->height = 1;
  texture->rgba = {r, g, b, a};
  texture->name = "camera";
  return texture;
}

const std::vector<uint8_t>& SimScreen::Frame() {
  std::call_once(drawn_, [this] {
    frame_.resize(static_cast<size_t>(width_) * height_ * 3);
    const Texture* cam = camera_.get();
    // A pixel buffer shorter than its stated size would be read past its end below, so such a
    // picture gives a black frame, as does a missing or empty one.
    const bool usable =
        cam && cam->width > 0 && cam->height > 0 &&
        cam->rgba.size() >= static_cast<size_t>(cam->width) * cam->height * BytesPerPixel(cam->format);
    const int bpp = usable ? BytesPerPixel(cam->format) : 4;
    // Nearest sample of the camera picture for each screen pixel; nothing behind it, so alpha is
    // dropped as an opaque frame would.
    std::vector<int> column(static_cast<size_t>(width_));
    // The source column is the same for each row, so it is worked out once. With a 4-pixel camera
    // on a 1080-pixel screen, x = 539 takes column 1 and x = 540 column 2. The product is 64-bit
    // so that large sizes do not overflow.
    for (int x = 0; x < width_; ++x)
      column[x] = usable ? static_cast<int>(static_cast<int64_t>(x) * cam->width / width_) : 0;
    for (int y = 0; y < height_; ++y) {
      uint8_t* out = frame_.data() + static_cast<size_t>(y) * width_ * 3;
      if (!usable) {
        std::memset(out, 0, static_cast<size_t>(width_) * 3);
        continue;
      }
      const int sy = static_cast<int>(static_cast<int64_t>(y) * cam->height / height_);
      const uint8_t* row = cam->rgba.data() + static_cast<size_t>(sy) * cam->width * bpp;
      for (int x = 0; x < width_; ++x)
        std::memcpy(out + static_cast<size_t>(x) * 3, row + static_cast<size_t>(column[x]) * bpp, 3);
    }
  });
  return frame_;
}

// Nothing is clipped: the rectangle must lie inside the screen and, at its destination, inside
// `into`, whose pixel buffer must already have its full size.
void SimScreen::ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) {
  const std::vector<uint8_t>& frame = Frame();
  const int bpp = BytesPerPixel(into.format);
  for (int row = 0; row < h; ++row) {
    const uint8_t* src = frame.data() + (static_cast<size_t>(y + row) * width_ + x) * 3;
    uint8_t* dst = into.rgba.data() + (static_cast<size_t>(dest_y + row) * into.width + dest_x) * bpp;
    if (bpp == 3) {
      std::memcpy(dst, src, static_cast<size_t>(w) * 3);
      continue;
    }
    for (int i = 0; i < w; ++i) {
      std::memcpy(dst + static_cast<size_t>(i) * 4, src + static_cast<size_t>(i) * 3, 3);
      dst[static_cast<size_t>(i) * 4 + 3] = 255;
    }
  }
}

}  // namespace kv::sim
