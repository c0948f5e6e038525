// A one-colour (white) PNG of the given size, for scripted picture answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <stb_image_write.h>

namespace kv::test {

inline std::string Png(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 255);
  std::string png;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
      },
      &png, width, height, 4, pixels.data(), width * 4);
  return png;
}

}  // namespace kv::test
