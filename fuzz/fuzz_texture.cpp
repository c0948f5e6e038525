// Feeds arbitrary bytes to the picture decoder. Besides the sanitizers' findings, it stops on results
// that break the decoder's promises: a texture of the wrong size or beyond the limits, a refusal
// without a reason, or a stand-in that is not the documented one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::shared_ptr<kv::Texture> t = kv::DecodeTexture(bytes, "fuzz", &error);
  if (!t) {
    if (error.empty()) std::abort();
    kv::TextureOutcome outcome = kv::TextureForResponse(bytes, "fuzz", std::nullopt);
    if (outcome.warning.empty() || outcome.texture->width != kv::kStandInSize) std::abort();
    return 0;
  }
  if (t->width <= 0 || t->height <= 0 || static_cast<std::uint32_t>(t->width) > kv::kMaxTextureSide ||
      static_cast<std::uint32_t>(t->height) > kv::kMaxTextureSide ||
      static_cast<std::uint64_t>(t->width) * static_cast<std::uint64_t>(t->height) > kv::kMaxTexturePixels) {
    std::abort();
  }
  if (t->rgba.size() != static_cast<std::size_t>(t->width) * static_cast<std::size_t>(t->height) * 4) std::abort();
  if (t->name != "fuzz") std::abort();
  // Reads every pixel, so a buffer shorter than the texture claims shows up under ASan.
  unsigned sum = 0;
  for (std::uint8_t v : t->rgba) sum += v;
  return static_cast<int>(sum & 0);
}
