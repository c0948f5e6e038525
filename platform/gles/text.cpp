/*
 * Turns UTF-8 strings into positioned, textured quads. Load opens one font file twice, in FreeType
 * for the pixels and in HarfBuzz for the shaping, and the glyph indices HarfBuzz returns are the
 * ones FreeType rasterises. Layout shapes a text word by word, wraps the words, then asks Glyph
 * for each glyph's box, which draws it into the atlas on first use. Cached boxes and layouts both
 * hold atlas coordinates, so ResetAtlas empties them together with the pixels.
 */
#include "platform/gles/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace kv::gles {

struct TextEngine::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hb_face = nullptr;
  std::map<int, hb_font_t*> fonts;  // by pixel size
  int face_size = 0;                // the size FreeType is set to

  // The face goes before the library it came from. The null checks matter because Load returns
  // early on failure with only some of these set.
  ~Impl() {
    for (auto& [size, font] : fonts) hb_font_destroy(font);
    if (hb_face) hb_face_destroy(hb_face);
    if (blob) hb_blob_destroy(blob);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  hb_font_t* Font(int size) {
    auto it = fonts.find(size);
    if (it != fonts.end()) return it->second;
    hb_font_t* font = hb_font_create(hb_face);
    // HarfBuzz works in 1/64 pixel here, which is why Shape divides by 64: at size 16 the scale is
    // 1024, and an advance of 640 means 10 pixels.
    hb_font_set_scale(font, size * 64, size * 64);
    return fonts[size] = font;
  }
};

namespace {

// One word (or a space) shaped at a size; positions in pixels.
struct Run {
  std::vector<uint32_t> glyphs;
  std::vector<float> x_offset, y_offset, advance;
  std::vector<uint32_t> cluster;  // byte offset in the word of each glyph
  float width = 0;
};

Run Shape(hb_font_t* font, const std::string& text) {
  Run run;
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  for (unsigned i = 0; i < count; ++i) {
    // After hb_shape, codepoint holds a glyph index of the font, no longer a Unicode character.
    run.glyphs.push_back(info[i].codepoint);
    run.cluster.push_back(info[i].cluster);
    run.x_offset.push_back(pos[i].x_offset / 64.0f);
    run.y_offset.push_back(pos[i].y_offset / 64.0f);
    run.advance.push_back(pos[i].x_advance / 64.0f);
    run.width += pos[i].x_advance / 64.0f;
  }
  hb_buffer_destroy(buffer);
  return run;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  // Starting with one empty piece turns n separators into n + 1 pieces: "a  b" splits into "a", ""
  // and "b", so Layout keeps double spaces and blank lines.
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == separator) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace

TextEngine::TextEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  ResetAtlas();
}

TextEngine::~TextEngine() = default;

Result<std::unique_ptr<TextEngine>> TextEngine::Load(const std::string& font_file) {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) return Error("FreeType could not start");
  if (FT_New_Face(impl->library, font_file.c_str(), 0, &impl->face) != 0) {
    return Error("cannot read the font " + font_file);
  }
  impl->blob = hb_blob_create_from_file(font_file.c_str());
  impl->hb_face = hb_face_create(impl->blob, 0);
  // HarfBuzz hands back an empty face rather than an error for a file it cannot use, so a glyph
  // count of zero is the failure test.
  if (hb_face_get_glyph_count(impl->hb_face) == 0) return Error("cannot shape with the font " + font_file);
  return std::unique_ptr<TextEngine>(new TextEngine(std::move(impl)));
}

void TextEngine::ResetAtlas() {
  atlas_.assign(static_cast<size_t>(kAtlasSize) * kAtlasSize, 0);
  // The solid block covers texels 0 to 4 both ways, and kSolidUV points at 2, inside it. Shelves
  // begin at row 6, which leaves row 5 blank between.
  for (int y = 0; y < 5; ++y) std::memset(atlas_.data() + static_cast<size_t>(y) * kAtlasSize, 255, 5);
  glyphs_.clear();
  layouts_.clear();
  shelf_x_ = 1;
  shelf_y_ = 6;
  shelf_h_ = 0;
  dirty_ = true;
  ++generation_;
}

// Null means that the atlas is full, and no box is cached then. A glyph that fails to load or
// could never fit gets a cached empty box instead, since emptying the atlas would not help it.
const PlacedGlyph* TextEngine::Glyph(uint32_t index, int pixel_size) {
  const uint64_t key = (static_cast<uint64_t>(pixel_size) << 32) | index;
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return &it->second;
  FT_Face face = impl_->face;
  if (impl_->face_size != pixel_size) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
    impl_->face_size = pixel_size;
  }
  PlacedGlyph g{};
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) {
    return &(glyphs_[key] = g);
  }
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  const int w = static_cast<int>(bitmap.width), h = static_cast<int>(bitmap.rows);
  if (w > 0 && h > 0) {
    if (w + 2 > kAtlasSize || h + 2 > kAtlasSize) return &(glyphs_[key] = g);
    // Glyphs fill shelves from left to right. With shelf_x_ at 1000, a glyph 30 wide needs 1031
    // and opens a new shelf; if the old one began at row 6 and was 20 high, the new one begins at
    // 27.
    if (shelf_x_ + w + 1 > kAtlasSize) {
      shelf_x_ = 1;
      shelf_y_ += shelf_h_ + 1;
      shelf_h_ = 0;
    }
    if (shelf_y_ + h + 1 > kAtlasSize) return nullptr;  // full: the caller empties it and lays out again
    for (int row = 0; row < h; ++row) {
      std::memcpy(atlas_.data() + static_cast<size_t>(shelf_y_ + row) * kAtlasSize + shelf_x_,
                  bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch, static_cast<size_t>(w));
    }
    g.x0 = static_cast<float>(face->glyph->bitmap_left);
    // bitmap_top counts upward from the baseline while y runs down here: a top of 12 gives y0 =
    // -12.
    g.y0 = static_cast<float>(-face->glyph->bitmap_top);
    g.x1 = g.x0 + static_cast<float>(w);
    g.y1 = g.y0 + static_cast<float>(h);
    g.u0 = static_cast<float>(shelf_x_) / kAtlasSize;
    g.v0 = static_cast<float>(shelf_y_) / kAtlasSize;
    g.u1 = static_cast<float>(shelf_x_ + w) / kAtlasSize;
    g.v1 = static_cast<float>(shelf_y_ + h) / kAtlasSize;
    // The extra column stays empty, so filtering at a glyph's edge does not pull in its neighbour.
    shelf_x_ += w + 1;
    shelf_h_ = std::max(shelf_h_, h);
    dirty_ = true;
  }
  return &(glyphs_[key] = g);
}

float TextEngine::Measure(const std::string& text, float pixel_size) {
  const int size = std::max(1, static_cast<int>(std::lround(pixel_size)));
  return Shape(impl_->Font(size), text).width;
}

const TextLayout& TextEngine::Layout(const std::string& text, float pixel_size, float box_width,
                                     float box_height, TextAlign align) {
  const int size = std::max(1, static_cast<int>(std::lround(pixel_size)));
  std::string key = text;
  key += '\x1f';
  // Box sizes enter the key in quarter pixels, so widths 600 and 600.1 both give 2400 and share a
  // layout.
  key += std::to_string(size) + "," + std::to_string(std::lround(box_width * 4)) + "," +
         std::to_string(std::lround(box_height * 4)) + "," + std::to_string(static_cast<int>(align));
  if (auto it = layouts_.find(key); it != layouts_.end()) return it->second;
  if (layouts_.size() > 8192) layouts_.clear();

  for (int attempt = 0;; ++attempt) {
    hb_font_t* font = impl_->Font(size);
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font, &extents);
    const float ascender = extents.ascender / 64.0f;
    // The descender is negative below the baseline, so subtracting it adds height: 960, -240 and a
    // gap of 0 give 18.75 pixels.
    const float line_height = (extents.ascender - extents.descender + extents.line_gap) / 64.0f;
    const float space = Shape(font, " ").width;

    // Lines of shaped words: each word keeps its glyphs and where it starts on the line.
    struct Placed {
      Run run;
      float x;
    };
    struct Line {
      std::vector<Placed> words;
      std::string text;
      float width = 0;
    };
    std::vector<Line> lines;
    for (const std::string& paragraph : Split(text, '\n')) {
      lines.emplace_back();
      for (std::string word : Split(paragraph, ' ')) {
        Run run = Shape(font, word);
        Line* line = &lines.back();
        const float start = line->words.empty() && line->text.empty() ? 0 : line->width + space;
        // In a box 100 wide, a line of 60 plus a space of 5 and a word of 40 reaches 105, so the
        // word moves down and the space is dropped. An empty line takes the word regardless.
        if (start + run.width > box_width && !(line->words.empty() && line->text.empty())) {
          lines.emplace_back();
          line = &lines.back();
        }
        // A word wider than the whole box goes over several lines, cut between its glyphs.
        while (run.width > box_width && run.glyphs.size() > 1) {
          Run head;
          size_t n = 0;
          // The n == 0 case takes one glyph even if it is too wide, so each round makes progress.
          // With a box of 25, five advances of 10 are cut into 20, 20 and 10.
          while (n < run.glyphs.size() && (n == 0 || head.width + run.advance[n] <= box_width)) {
            head.glyphs.push_back(run.glyphs[n]);
            head.x_offset.push_back(run.x_offset[n]);
            head.y_offset.push_back(run.y_offset[n]);
            head.advance.push_back(run.advance[n]);
            head.cluster.push_back(run.cluster[n]);
            head.width += run.advance[n];
            ++n;
          }
          if (n >= run.glyphs.size()) break;
          const size_t cut = run.cluster[n];
          line->text = word.substr(0, cut);
          line->words.push_back({std::move(head), 0});
          line->width = line->words.back().run.width;
          Run tail;
          for (size_t i = n; i < run.glyphs.size(); ++i) {
            tail.glyphs.push_back(run.glyphs[i]);
            tail.x_offset.push_back(run.x_offset[i]);
            tail.y_offset.push_back(run.y_offset[i]);
            tail.advance.push_back(run.advance[i]);
            // Clusters are byte offsets, and word loses its first cut bytes below, so they shift
            // along: 8 becomes 2 after a cut at 6.
            tail.cluster.push_back(run.cluster[i] - static_cast<uint32_t>(cut));
            tail.width += run.advance[i];
          }
          run = std::move(tail);
          lines.emplace_back();
          line = &lines.back();
          word = word.substr(cut);
        }
        const bool first = line->words.empty() && line->text.empty();
        const float x = first ? 0 : line->width + space;
        if (!first) line->text += ' ';
        line->text += word;
        line->width = x + run.width;
        line->words.push_back({std::move(run), x});
      }
    }

    TextLayout layout;
    layout.line_height = line_height;
    const float total = line_height * static_cast<float>(lines.size());
    layout.top = (box_height - total) / 2;
    bool full = false;
    for (size_t l = 0; l < lines.size() && !full; ++l) {
      const Line& line = lines[l];
      const float left = align == TextAlign::Left    ? 0
                         : align == TextAlign::Right ? box_width - line.width
                                                     : (box_width - line.width) / 2;
      const float baseline = layout.top + static_cast<float>(l) * line_height + ascender;
      layout.lines.push_back(line.text);
      layout.line_left.push_back(left);
      layout.line_width.push_back(line.width);
      for (const Placed& word : line.words) {
        float pen = left + word.x;
        for (size_t i = 0; i < word.run.glyphs.size(); ++i) {
          const PlacedGlyph* g = Glyph(word.run.glyphs[i], size);
          if (!g) {
            full = true;
            break;
          }
          if (g->x1 > g->x0) {
            // Only the drawn position is rounded, while pen keeps its fraction, so errors do not
            // add up: from 0, advances of 10.4 put the next glyphs at 10, 21 and 31.
            const float x = std::round(pen + word.run.x_offset[i]);
            const float y = std::round(baseline - word.run.y_offset[i]);
            layout.glyphs.push_back({x + g->x0, y + g->y0, x + g->x1, y + g->y1, g->u0, g->v0, g->u1, g->v1});
          }
          pen += word.run.advance[i];
        }
        if (full) break;
      }
    }
    if (full && attempt == 0) {
      // Quads placed so far point into pixels about to be erased, so the whole layout starts over;
      // the new generation tells holders of older layouts.
      ResetAtlas();
      continue;
    }
    return layouts_[key] = std::move(layout);
  }
}

}  // namespace kv::gles
