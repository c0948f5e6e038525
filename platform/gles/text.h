// Text for the renderer: strings shaped with HarfBuzz, wrapped at spaces inside a box, and their
// glyphs rasterised by FreeType into one shared 8-bit atlas, so a whole screen of text draws from one
// texture.
//
//   KV_TRY_ASSIGN(auto text, kv::gles::TextEngine::Load(kv::gles::kDefaultFont));
//   const auto& layout = text->Layout("PLAY NOW", 54, 600, 140, kv::TextAlign::Center);
//   for (const auto& g : layout.glyphs) ...   // quads relative to the box's top-left, atlas UVs
//   if (text->atlas_dirty()) { upload text->atlas(); text->ClearDirty(); }
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/result.h"
#include "platform/widgets.h"

namespace kv::gles {

inline constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct PlacedGlyph {
  float x0, y0, x1, y1;  // pixels, from the box's top-left, y down
  float u0, v0, u1, v1;  // atlas coordinates
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;
  std::vector<std::string> lines;  // the text of each line, as wrapped
  std::vector<float> line_left;    // where each line starts, from the box's left edge
  std::vector<float> line_width;
  float line_height = 0;
  float top = 0;  // the first line's top, from the box's top
};

class TextEngine {
 public:
  static constexpr int kAtlasSize = 1024;
  // A white block in the atlas's corner: solid quads sample it, so they batch with the glyphs.
  static constexpr float kSolidUV = 2.0f / kAtlasSize;

  ~TextEngine();
  static Result<std::unique_ptr<TextEngine>> Load(const std::string& font_file);

  // Shapes and wraps `text` (UTF-8; "\n" breaks a line) at `pixel_size` into a box of the given size.
  // Lines break at spaces; a word wider than the box breaks between its letters. Cached: a screen
  // that does not change lays nothing out again.
  const TextLayout& Layout(const std::string& text, float pixel_size, float box_width, float box_height,
                           TextAlign align);
  // The advance of `text` on one line.
  float Measure(const std::string& text, float pixel_size);

  // The atlas (kAtlasSize x kAtlasSize, one byte a pixel, coverage) and whether glyphs were added
  // since the last ClearDirty.
  const std::vector<uint8_t>& atlas() const { return atlas_; }
  bool atlas_dirty() const { return dirty_; }
  void ClearDirty() { dirty_ = false; }
  // Bumped whenever the atlas was emptied to make room: layouts made before it are stale.
  uint64_t generation() const { return generation_; }

 private:
  struct Impl;
  explicit TextEngine(std::unique_ptr<Impl> impl);
  const PlacedGlyph* Glyph(uint32_t index, int pixel_size);
  void ResetAtlas();

  std::unique_ptr<Impl> impl_;
  std::vector<uint8_t> atlas_;
  bool dirty_ = true;
  uint64_t generation_ = 0;
  int shelf_x_ = 1, shelf_y_ = 6, shelf_h_ = 0;
  std::unordered_map<uint64_t, PlacedGlyph> glyphs_;  // (size << 32 | index) → glyph box at origin
  std::unordered_map<std::string, TextLayout> layouts_;
};

}  // namespace kv::gles
