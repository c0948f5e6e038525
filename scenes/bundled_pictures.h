// The pictures the app bundles with its scenes (made by kavori-make-resources --pictures into
// scenes/pictures and built into the library), decoded when a scene is built.
//
//   image.SetPicture(kv::scenes::BundledPicture("sticker_birthday.png", "Birthday"));
#pragma once

#include <string>
#include <string_view>

#include "platform/texture.h"

namespace kv::scenes {

// The file's PNG bytes; empty for a name that is not bundled.
std::string_view BundledPictureBytes(std::string_view file);

// The decoded picture, named after the field that holds it. A missing or undecodable file is an
// error line and a grey one-pixel picture, so the scene still builds.
TexturePtr BundledPicture(std::string_view file, const std::string& field);

}  // namespace kv::scenes
