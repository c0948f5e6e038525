#include "ui/capture.h"

#include "platform/rendering.h"

namespace kv::ui {

TexturePtr CaptureScreen() {
  const int width = ScreenWidth(), height = ScreenHeight();
  // From the kept destinations, already paged in: a fresh 6 MB buffer stalls the frame that takes it.
  std::shared_ptr<Texture> texture = CaptureTexture(width, height, PixelFormat::Rgb8, kCaptureName);
  ReadPixels(0, 0, width, height, *texture, 0, 0);
  return texture;
}

}  // namespace kv::ui
