/*
 * Turns a bundled file name into a texture with no cache of its own, so callers showing one
 * picture twice should share the returned pointer.
 */
#include "scenes/bundled_pictures.h"

#include "platform/device.h"
#include "scenes/trivia/content_helpers.h"

namespace kv::scenes {

TexturePtr BundledPicture(std::string_view file, const std::string& field) {
  const std::string_view bytes = BundledPictureBytes(file);
  // Absent bytes become an error without reaching the decoder, so both failures share the branch
  // below.
  Result<std::shared_ptr<Texture>> decoded = bytes.empty()
                                                 ? Result<std::shared_ptr<Texture>>(Error("not bundled"))
                                                 : DecodeTexture(bytes, std::string(file));
  if (!decoded) {
    LogError("Bundled picture " + std::string(file) + ": " + decoded.message());
    return ScenePicture(field, 128, 128, 128);
  }
  std::shared_ptr<Texture> picture = std::move(decoded).value();
  picture->name = field;
  return picture;
}

}  // namespace kv::scenes
