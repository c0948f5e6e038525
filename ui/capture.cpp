/*
 * Copies the rendered frame into a newly made texture, so a later capture leaves earlier ones
 * unchanged.
 */
#include "ui/capture.h"

#include "platform/rendering.h"

namespace kv::ui {

TexturePtr CaptureScreen() {
  const int width = ScreenWidth(), height = ScreenHeight();
  std::shared_ptr<Texture> texture = NewTexture(width, height, PixelFormat::Rgb8, kCaptureName);
  ReadPixels(0, 0, width, height, *texture, 0, 0);
  return texture;
}

}  // namespace kv::ui
