// kavori-make-resources OUT_DIR [--towel-size N] [--pictures DIR] [--camera-pictures DIR] [--targets DIR]:
// writes the example resource server tree (config.json and small PNG pictures) under OUT_DIR, with
// --pictures the pictures the app bundles (the stickers) into DIR, with --camera-pictures what the
// gallery's simulated camera sees, and with --targets the printable camera targets (platform/vision/
// targets.h) and their targets.json. Output depends only on this program and N, so reruns give
// identical files. The towel's designs and information pictures are 128 pixels square unless N says
// otherwise (the demo serves them at their real 2048, so that their download costs what it will).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/vision/targets.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;

struct Rgb {
  uint8_t r, g, b;
};

// 3x5 pixel glyphs, one row of three bits per entry, top row first.
uint16_t Glyph(char c) {
  static const struct {
    char c;
    uint16_t rows[5];
  } kFont[] = {
      {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
      {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
      {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
      {'C', {7, 4, 4, 4, 7}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
      {'G', {7, 4, 5, 5, 7}}, {'H', {5, 5, 7, 5, 5}}, {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 7}},
      {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}}, {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}},
      {'O', {7, 5, 5, 5, 7}}, {'P', {7, 5, 7, 4, 4}}, {'Q', {7, 5, 5, 7, 1}}, {'R', {7, 5, 6, 5, 5}},
      {'S', {7, 4, 7, 1, 7}}, {'T', {7, 2, 2, 2, 2}}, {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}},
      {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}},
      {'-', {0, 0, 7, 0, 0}}, {'?', {7, 1, 2, 0, 2}},
  };
  for (const auto& g : kFont) {
    if (g.c != c) continue;
    uint16_t bits = 0;
    for (int row = 0; row < 5; ++row) bits = static_cast<uint16_t>((bits << 3) | g.rows[row]);
    return bits;
  }
  return 0;  // blank for anything else, such as a space
}

class Picture {
 public:
  Picture(int w, int h, Rgb fill) : w_(w), h_(h), px_(static_cast<size_t>(w) * h * 3) {
    Rect(0, 0, w, h, fill);
  }
  int width() const { return w_; }
  int height() const { return h_; }

  void Rect(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = std::max(0, y0); y < std::min(h_, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w_, x1); ++x) Set(x, y, c);
  }
  void Stripes(int period, Rgb c) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (((x + y) / period) % 2 == 1) Set(x, y, c);
  }
  // Top-to-bottom blend from one colour to another.
  void Gradient(Rgb top, Rgb bottom) {
    for (int y = 0; y < h_; ++y) {
      const int k = h_ > 1 ? y * 255 / (h_ - 1) : 0;
      auto mix = [k](uint8_t a, uint8_t b) { return static_cast<uint8_t>((a * (255 - k) + b * k) / 255); };
      Rect(0, y, w_, y + 1, {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)});
    }
  }
  // The club's crest: a shield (straight sides, a pointed base) in gold with a navy field, a white
  // band across it and a star-like diamond above the band; `size` is its width, centred on cx.
  void Crest(int cx, int top, int size, Rgb rim, Rgb field, Rgb band) {
    const int h = size * 6 / 5, half = size / 2, border = std::max(2, size / 16);
    auto shield = [&](int inset, Rgb c) {
      for (int y = inset; y < h - inset; ++y) {
        // The lower 45 % narrows to the point.
        const int taper_from = h * 55 / 100;
        int w = half - inset;
        if (y > taper_from) w = w * (h - inset - y) / (h - inset - taper_from);
        Rect(cx - w, top + y, cx + w, top + y + 1, c);
      }
    };
    shield(0, rim);
    shield(border, field);
    const int band_top = top + h * 40 / 100, band_h = std::max(2, size / 8);
    for (int y = band_top; y < band_top + band_h; ++y) {
      for (int x = cx - half + border; x < cx + half - border; ++x)
        if (Inside(x, y) && At(x, y).r == field.r && At(x, y).g == field.g && At(x, y).b == field.b)
          Set(x, y, band);
    }
    const int d = size / 7, dy = top + h * 22 / 100;
    for (int y = -d; y <= d; ++y) {
      const int w = d - std::abs(y);
      Rect(cx - w, dy + y, cx + w + 1, dy + y + 1, rim);
    }
  }
  void Disc(int cx, int cy, int r, Rgb c) {
    for (int y = -r; y <= r; ++y) {
      const int w = static_cast<int>(std::sqrt(static_cast<double>(r * r - y * y)));
      Rect(cx - w, cy + y, cx + w + 1, cy + y + 1, c);
    }
  }
  // A filled triangle (pixel centres inside all three edges).
  void Triangle(int x0, int y0, int x1, int y1, int x2, int y2, Rgb c) {
    const int bx0 = std::max(0, std::min({x0, x1, x2})), bx1 = std::min(w_ - 1, std::max({x0, x1, x2}));
    const int by0 = std::max(0, std::min({y0, y1, y2})), by1 = std::min(h_ - 1, std::max({y0, y1, y2}));
    auto edge = [](int ax, int ay, int bx, int by, int px, int py) {
      return static_cast<long>(bx - ax) * (py - ay) - static_cast<long>(by - ay) * (px - ax);
    };
    const bool ccw = edge(x0, y0, x1, y1, x2, y2) > 0;
    for (int y = by0; y <= by1; ++y)
      for (int x = bx0; x <= bx1; ++x) {
        const long a = edge(x0, y0, x1, y1, x, y), b = edge(x1, y1, x2, y2, x, y),
                   d = edge(x2, y2, x0, y0, x, y);
        if (ccw ? (a >= 0 && b >= 0 && d >= 0) : (a <= 0 && b <= 0 && d <= 0)) Set(x, y, c);
      }
  }
  // Sensor noise: every channel moved by up to `amplitude` either way, the same on every run.
  void Noise(int amplitude, uint32_t seed) {
    for (auto& v : px_) {
      seed = seed * 1664525u + 1013904223u;
      const int d = static_cast<int>((seed >> 24) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
      v = static_cast<unsigned char>(std::clamp(static_cast<int>(v) + d, 0, 255));
    }
  }
  // Text centred on the picture, as large as fits.
  void Label(const std::string& text, Rgb c) {
    const int n = static_cast<int>(text.size());
    if (n == 0) return;
    int scale = std::max(1, std::min((w_ * 8 / 10) / (n * 4), (h_ * 6 / 10) / 5));
    Dots(text, c, (w_ - (n * 4 - 1) * scale) / 2, (h_ - 5 * scale) / 2, scale);
  }
  // Text centred across the picture on the row centre_y, at `scale` pixels a font dot.
  void LabelAt(const std::string& text, Rgb c, int centre_y, int scale) {
    const int n = static_cast<int>(text.size());
    Dots(text, c, (w_ - (n * 4 - 1) * scale) / 2, centre_y - 5 * scale / 2, scale);
  }
  void Dots(const std::string& text, Rgb c, int x, int y, int scale) {
    for (char ch : text) {
      uint16_t bits = Glyph(ch);
      for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
          if (bits & (1u << (14 - row * 3 - col)))
            Rect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, c);
      x += 4 * scale;
    }
  }
  bool WritePng(const fs::path& path) const {
    std::vector<unsigned char> out;
    auto sink = [](void* ctx, void* data, int size) {
      auto* bytes = static_cast<unsigned char*>(data);
      static_cast<std::vector<unsigned char>*>(ctx)->insert(
          static_cast<std::vector<unsigned char>*>(ctx)->end(), bytes, bytes + size);
    };
    if (stbi_write_png_to_func(sink, &out, w_, h_, 3, px_.data(), w_ * 3) == 0) return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return f.good();
  }

 private:
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }
  Rgb At(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * w_ + x) * 3;
    return {px_[i], px_[i + 1], px_[i + 2]};
  }
  void Set(int x, int y, Rgb c) {
    size_t i = (static_cast<size_t>(y) * w_ + x) * 3;
    px_[i] = c.r;
    px_[i + 1] = c.g;
    px_[i + 2] = c.b;
  }
  int w_, h_;
  std::vector<unsigned char> px_;
};

// A sticker: an RGBA picture drawn at four times its size and averaged down, so round shapes get
// smooth edges. Coordinates are in the final picture's pixels. Transparent pixels keep the white of
// the die-cut border, so a filtered edge does not darken.
class Sticker {
 public:
  static constexpr int kSuper = 4;
  explicit Sticker(int size) : n_(size * kSuper), px_(static_cast<size_t>(n_) * n_ * 4) {
    for (size_t i = 0; i < px_.size(); i += 4) px_[i] = px_[i + 1] = px_[i + 2] = 255;
  }
  int size() const { return n_ / kSuper; }

  // Paints every super-sample whose centre passes `inside(x, y)` (final-picture coordinates).
  template <class Inside>
  void Fill(float x0, float y0, float x1, float y1, Rgb c, Inside inside, uint8_t alpha = 255) {
    const int sx0 = std::max(0, static_cast<int>(x0 * kSuper)),
              sx1 = std::min(n_, static_cast<int>(x1 * kSuper) + 1);
    const int sy0 = std::max(0, static_cast<int>(y0 * kSuper)),
              sy1 = std::min(n_, static_cast<int>(y1 * kSuper) + 1);
    for (int y = sy0; y < sy1; ++y) {
      for (int x = sx0; x < sx1; ++x) {
        const float fx = (static_cast<float>(x) + 0.5f) / kSuper,
                    fy = (static_cast<float>(y) + 0.5f) / kSuper;
        if (!inside(fx, fy)) continue;
        uint8_t* p = &px_[(static_cast<size_t>(y) * n_ + x) * 4];
        const int a = alpha, keep = 255 - a;
        p[0] = static_cast<uint8_t>((c.r * a + p[0] * keep) / 255);
        p[1] = static_cast<uint8_t>((c.g * a + p[1] * keep) / 255);
        p[2] = static_cast<uint8_t>((c.b * a + p[2] * keep) / 255);
        p[3] = static_cast<uint8_t>(std::min(255, p[3] + a * (255 - p[3]) / 255));
      }
    }
  }
  void Disc(float cx, float cy, float r, Rgb c, uint8_t alpha = 255) {
    Fill(
        cx - r, cy - r, cx + r, cy + r, c,
        [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, alpha);
  }
  void Ellipse(float cx, float cy, float rx, float ry, Rgb c) {
    Fill(cx - rx, cy - ry, cx + rx, cy + ry, c, [=](float x, float y) {
      const float u = (x - cx) / rx, v = (y - cy) / ry;
      return u * u + v * v <= 1;
    });
  }
  void Ring(float cx, float cy, float r0, float r1, Rgb c) {
    Fill(cx - r1, cy - r1, cx + r1, cy + r1, c, [=](float x, float y) {
      const float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      return d >= r0 * r0 && d <= r1 * r1;
    });
  }
  void Box(float x0, float y0, float x1, float y1, Rgb c) {
    Fill(x0, y0, x1, y1, c, [=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; });
  }
  void RoundBox(float x0, float y0, float x1, float y1, float r, Rgb c) {
    Fill(x0, y0, x1, y1, c, [=](float x, float y) {
      const float dx = std::max({x0 + r - x, 0.0f, x - (x1 - r)}),
                  dy = std::max({y0 + r - y, 0.0f, y - (y1 - r)});
      return x >= x0 && x < x1 && y >= y0 && y < y1 && dx * dx + dy * dy <= r * r;
    });
  }
  // A filled polygon (even-odd rule).
  void Polygon(const std::vector<std::pair<float, float>>& pts, Rgb c) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (auto [x, y] : pts)
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    Fill(x0, y0, x1, y1, c, [&pts](float x, float y) {
      bool in = false;
      for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        const auto [xi, yi] = pts[i];
        const auto [xj, yj] = pts[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
      }
      return in;
    });
  }
  // A star of `points` points, its tips at r1 and its inner corners at r0, one tip straight up.
  void Star(float cx, float cy, float r0, float r1, int points, Rgb c) {
    std::vector<std::pair<float, float>> pts;
    for (int i = 0; i < points * 2; ++i) {
      const float a = static_cast<float>(i) * 3.14159265f / static_cast<float>(points) - 1.5707963f;
      const float r = i % 2 ? r0 : r1;
      pts.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    Polygon(pts, c);
  }
  // Text in the 3 x 5 dot font, centred on (cx, cy), `dot` pixels a font dot. M and W, which three
  // columns cannot tell from H and a narrow U, get five.
  void Text(const std::string& text, Rgb c, float cx, float cy, float dot) {
    auto columns = [](char ch) { return ch == 'M' || ch == 'W' ? 5 : 3; };
    float width = -dot;
    for (char ch : text) width += static_cast<float>(columns(ch) + 1) * dot;
    float x = cx - width / 2;
    const float y = cy - 2.5f * dot;
    for (char ch : text) {
      static const uint8_t kM[5] = {17, 27, 21, 17, 17}, kW[5] = {17, 17, 21, 27, 17};
      const int cols = columns(ch);
      const uint16_t bits = Glyph(ch);
      for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < cols; ++col) {
          const bool on =
              cols == 5 ? ((ch == 'M' ? kM : kW)[row] >> (4 - col)) & 1 : (bits >> (14 - row * 3 - col)) & 1;
          if (on)
            Box(x + static_cast<float>(col) * dot, y + static_cast<float>(row) * dot,
                x + static_cast<float>(col + 1) * dot, y + static_cast<float>(row + 1) * dot, c);
        }
      }
      x += static_cast<float>(cols + 1) * dot;
    }
  }

  bool WritePng(const fs::path& path) const {
    const int n = size();
    std::vector<unsigned char> small(static_cast<size_t>(n) * n * 4);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        int sum[4] = {};
        for (int dy = 0; dy < kSuper; ++dy)
          for (int dx = 0; dx < kSuper; ++dx)
            for (int k = 0; k < 4; ++k)
              sum[k] += px_[((static_cast<size_t>(y) * kSuper + dy) * n_ + x * kSuper + dx) * 4 + k];
        for (int k = 0; k < 4; ++k)
          small[(static_cast<size_t>(y) * n + x) * 4 + k] =
              static_cast<unsigned char>(sum[k] / (kSuper * kSuper));
      }
    }
    std::vector<unsigned char> out;
    auto sink = [](void* ctx, void* data, int size) {
      auto* bytes = static_cast<unsigned char*>(data);
      auto* v = static_cast<std::vector<unsigned char>*>(ctx);
      v->insert(v->end(), bytes, bytes + size);
    };
    if (stbi_write_png_to_func(sink, &out, n, n, 4, small.data(), n * 4) == 0) return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return f.good();
  }

 private:
  int n_;
  std::vector<unsigned char> px_;
};

// The club's colours: navy and gold on white, a deep navy for backgrounds.
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kNavy{16, 32, 80};
constexpr Rgb kDeepNavy{6, 14, 40};
constexpr Rgb kGold{230, 180, 40};
constexpr Rgb kRoyal{28, 64, 150};

// A colour wheel step per design, so neighbouring designs are easy to tell apart.
Rgb DesignColour(int i) {
  static const Rgb kPalette[] = {{200, 30, 45}, {20, 90, 170}, {30, 140, 70}, {240, 170, 20}, {120, 40, 150}};
  Rgb base = kPalette[i % 5];
  int shade = (i / 5) * 18;
  return {static_cast<uint8_t>(std::max(0, base.r - shade)),
          static_cast<uint8_t>(std::max(0, base.g - shade)),
          static_cast<uint8_t>(std::max(0, base.b - shade))};
}

// The sticker camera's four stickers, as the app bundles them: die-cut shapes in the club's colours
// with a soft shadow, drawn at 512 x 512.
constexpr Rgb kInk{10, 16, 40};
constexpr Rgb kRed{200, 30, 45};

Sticker BirthdaySticker() {
  Sticker s(512);
  s.Disc(262, 244, 222, kInk, 60);  // the shadow
  s.RoundBox(28, 372, 496, 456, 26, kInk);
  s.Disc(256, 236, 222, kWhite);
  s.RoundBox(22, 366, 490, 450, 26, kWhite);
  s.Disc(256, 236, 204, kRoyal);
  s.Ring(256, 236, 190, 196, kGold);
  s.Ellipse(256, 340, 150, 20, kWhite);  // the plate
  s.RoundBox(126, 240, 386, 336, 10, kNavy);
  s.RoundBox(166, 172, 346, 244, 10, kGold);
  for (int i = 0; i < 7; ++i) s.Disc(144 + 37.3f * static_cast<float>(i), 246, 16, kWhite);  // icing
  s.Box(126, 232, 386, 248, kWhite);
  for (int i = 0; i < 5; ++i) s.Disc(184 + 36 * static_cast<float>(i), 176, 14, kWhite);
  s.Box(166, 168, 346, 180, kWhite);
  s.Box(126, 290, 386, 300, kGold);
  for (int i = 0; i < 3; ++i) {
    const float x = 206 + 50 * static_cast<float>(i);
    s.RoundBox(x - 8, 108, x + 8, 170, 4, kWhite);
    s.Box(x - 8, 124, x + 8, 132, kRed);
    s.Box(x - 8, 146, x + 8, 154, kRed);
    s.Ellipse(x, 90, 11, 18, kGold);
    s.Ellipse(x, 94, 5, 10, kWhite);
  }
  s.RoundBox(36, 380, 476, 436, 18, kGold);
  s.Text("HAPPY BIRTHDAY", kNavy, 256, 408, 7);
  return s;
}

Sticker FirstGameSticker() {
  Sticker s(512);
  s.Star(262, 262, 222, 244, 24, kInk);  // the shadow
  s.Star(256, 256, 222, 244, 24, kWhite);
  s.Star(256, 256, 204, 226, 24, kGold);
  s.Disc(256, 256, 190, kNavy);
  s.Ring(256, 256, 174, 180, kGold);
  // A football: a white ball with navy patches; those at its rim merge with the navy behind it.
  s.Disc(256, 200, 78, kWhite);
  s.Star(256, 200, 24, 24, 5, kNavy);
  for (int i = 0; i < 5; ++i) {
    const float a = static_cast<float>(i) * 1.2566371f - 1.5707963f;
    s.Star(256 + 64 * std::cos(a), 200 + 64 * std::sin(a), 20, 20, 5, kNavy);
  }
  s.Text("MY FIRST", kWhite, 256, 322, 8);
  s.Text("GAME", kGold, 256, 384, 12);
  return s;
}

Sticker AnniversarySticker() {
  Sticker s(512);
  // Two ribbon tails under the rosette, each with a notched end.
  auto tail = [&s](float dx, float grow, Rgb c) {
    s.Polygon({{256 + dx * 20 - grow, 250},
               {256 + dx * 110 + grow, 250},
               {256 + dx * 150 + grow, 500 + grow},
               {256 + dx * 108, 462},
               {256 + dx * 60 - grow, 500 + grow}},
              c);
  };
  tail(-1, 14, kWhite);
  tail(1, 14, kWhite);
  tail(-1, 0, kNavy);
  tail(1, 0, kRoyal);
  s.Disc(262, 218, 206, kInk, 60);
  s.Disc(256, 212, 206, kWhite);
  for (int i = 0; i < 24; ++i) {
    const float a = static_cast<float>(i) * 0.2617994f;
    s.Disc(256 + 166 * std::cos(a), 212 + 166 * std::sin(a), 24, kGold);
  }
  s.Disc(256, 212, 170, kGold);
  s.Disc(256, 212, 138, kNavy);
  s.Ring(256, 212, 124, 130, kGold);
  s.Text("25", kGold, 256, 190, 18);
  s.Text("YEARS", kWhite, 256, 268, 7);
  s.RoundBox(76, 392, 436, 456, 20, kWhite);
  s.RoundBox(88, 402, 424, 446, 14, kRed);
  s.Text("ANNIVERSARY", kWhite, 256, 424, 6);
  return s;
}

Sticker SeasonTicketSticker() {
  Sticker s(512);
  s.RoundBox(44, 142, 484, 402, 36, kInk);
  s.RoundBox(36, 126, 476, 386, 36, kWhite);
  s.RoundBox(52, 142, 460, 370, 26, kGold);
  s.RoundBox(64, 154, 448, 358, 18, kNavy);
  // The club's shield on the stub.
  s.Polygon({{92, 182}, {208, 182}, {208, 262}, {150, 334}, {92, 262}}, kGold);
  s.Polygon({{102, 192}, {198, 192}, {198, 258}, {150, 318}, {102, 258}}, kNavy);
  s.Box(102, 236, 198, 254, kWhite);
  s.Star(150, 214, 9, 20, 5, kGold);
  for (int y = 168; y <= 346; y += 18) s.Disc(240, static_cast<float>(y), 4, kGold);  // the tear line
  s.Text("SEASON", kWhite, 344, 210, 7);
  s.Text("TICKET", kWhite, 344, 256, 7);
  s.Text("HOLDER", kGold, 344, 302, 7);
  return s;
}

// What the phone's camera sees in the sticker gallery: one of the printed sticker targets lying on a
// wooden table, lit from above, with sensor noise.
Picture StickerTargetPhoto() {
  Picture p(540, 960, kWhite);
  p.Gradient({92, 66, 44}, {140, 102, 66});
  for (int y = 23; y < 960; y += 37) p.Rect(0, y, 540, y + 3, {78, 56, 38});  // the boards' joints
  p.Rect(118, 276, 446, 724, {58, 42, 28});                                   // the card's shadow
  p.Rect(106, 264, 434, 712, {236, 234, 228});
  p.Rect(118, 276, 422, 700, kNavy);
  p.Rect(126, 284, 414, 692, {236, 234, 228});
  p.Crest(270, 320, 150, kGold, kNavy, kWhite);
  p.LabelAt("SOLVRA", kNavy, 560, 8);
  p.LabelAt("STICKER TARGET 1", kRoyal, 630, 4);
  p.Noise(5, 2026);
  return p;
}

// A printable camera target in the club's look: a navy field crowded with shapes in the club's
// colours at every size (so the tracker finds corners at any distance), the crest in the middle and
// the target's name in gold along the bottom. Each target draws from its own seed, so no two share a
// corner pattern although they share the look.
Picture TargetPicture(int w, int h, uint32_t seed, const std::string& label) {
  static const Rgb kInks[] = {kWhite, kGold, kRoyal, kNavy, kDeepNavy, {200, 30, 45}, {120, 150, 200}};
  Picture p(w, h, kNavy);
  p.Gradient(kRoyal, kDeepNavy);
  auto next = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
  };
  const int shapes = w * h / 500;
  for (int i = 0; i < shapes; ++i) {
    // Sizes spread over a factor of 16, the small ones the most common.
    const int step = next(4);
    const int scale = next(5);
    const int size = 3 + (1 << scale) * (4 + step) / 4;
    const int x = next(w), y = next(h);
    const Rgb c = kInks[next(7)];
    switch (next(4)) {
      case 0:
        p.Disc(x, y, size, c);
        break;
      case 1: {
        // Drawn one statement at a time: the order in which a call's arguments are worked out is
        // the compiler's choice, and an optimised build chose another than a debug one.
        const int dy = next(size + 1);
        const int dx = next(size + 1);
        p.Rect(x, y, x + size + dx, y + size / 2 + dy, c);
        break;
      }
      case 2: {
        const int dy = next(2 * size + 1);
        const int dx = next(2 * size + 1);
        p.Triangle(x, y, x + dx - size, y + size, x + size, y + dy - size, c);
        break;
      }
      default: {
        const int r = size;
        p.Disc(x, y, r, c);
        p.Disc(x, y, std::max(1, r / 2), kInks[next(7)]);
        break;
      }
    }
  }
  const int crest = std::min(w, h) * 2 / 5;
  p.Crest(w / 2, h / 2 - crest * 3 / 5, crest, kGold, kNavy, kWhite);
  p.Rect(0, h - h / 8, w, h, kDeepNavy);
  p.LabelAt(label, kGold, h - h / 16, std::max(2, h / 60));
  const int rim = std::max(3, w / 60);
  p.Rect(0, 0, w, rim, kGold);
  p.Rect(0, h - rim, w, h, kGold);
  p.Rect(0, 0, rim, h, kGold);
  p.Rect(w - rim, 0, w, h, kGold);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  int towel_size = 128;
  std::string pictures_dir, camera_dir, targets_dir;
  bool usage = argc < 2;
  for (int i = 2; i < argc && !usage; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      usage = true;
    } else if (option == "--towel-size") {
      towel_size = std::atoi(argv[i + 1]);
      usage = towel_size < 16 || towel_size > 4096;
    } else if (option == "--pictures") {
      pictures_dir = argv[i + 1];
    } else if (option == "--camera-pictures") {
      camera_dir = argv[i + 1];
    } else if (option == "--targets") {
      targets_dir = argv[i + 1];
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::cerr << "usage: kavori-make-resources OUT_DIR [--towel-size 16..4096] [--pictures DIR]"
                 " [--camera-pictures DIR] [--targets DIR]\n";
    return 2;
  }
  const fs::path root = fs::path(argv[1]) / "lgq/shared/lgq_kwb/Kavori";
  const std::string base = "{{origin}}/lgq/shared/lgq_kwb/Kavori";
  int failures = 0;
  auto write = [&](const std::string& relative, const Picture& p) {
    fs::path path = root / relative;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec || !p.WritePng(path)) {
      std::cerr << "cannot write " << path << "\n";
      ++failures;
    }
  };
  auto card = [](int w, int h, Rgb bg, const std::string& text, Rgb fg = kWhite) {
    Picture p(w, h, bg);
    p.Rect(0, 0, w, 3, kGold);
    p.Rect(0, h - 3, w, h, kGold);
    p.Label(text, fg);
    return p;
  };

  // Towel designs and their information pictures.
  for (int i = 0; i < 25; ++i) {
    const int n = towel_size, u = towel_size / 8;  // the 128-pixel layout, scaled
    Picture design(n, n, DesignColour(i));
    design.Stripes(u, kWhite);
    design.Rect(2 * u, 5 * u / 2, 6 * u, 11 * u / 2, DesignColour(i));
    design.Label(std::to_string(i), kWhite);
    write("Images/ZephylTowels_high_res/" + std::to_string(i) + ".png", design);
    write("Images/ZephylTowelsInformation/" + std::to_string(i) + ".png",
          card(n, n, kNavy, "INFO " + std::to_string(i), DesignColour(i)));
  }

  // Full-screen pictures (splash, instructions) in the phone's shape: a club gradient, the crest, a
  // title and up to three lines of small print under it.
  auto poster = [](Rgb top, const std::string& title, std::vector<std::string> lines) {
    Picture p(270, 480, kWhite);
    p.Gradient(top, kDeepNavy);
    p.Rect(0, 0, 270, 6, kGold);
    p.Rect(0, 474, 270, 480, kGold);
    p.Crest(135, 90, 110, kGold, kNavy, kWhite);
    p.LabelAt(title, kWhite, 300,
              static_cast<int>(std::min<size_t>(6, 220 / (4 * std::max<size_t>(1, title.size())))));
    int y = 350;
    for (const auto& line : lines) {
      p.LabelAt(line, kGold, y, 3);
      y += 26;
    }
    return p;
  };
  write("Images/Towel/splash.png", poster(DesignColour(0), "TOWEL", {"WAVE THE", "CLUB TOWEL"}));
  write("Images/Trophy/splash.png", poster(kRoyal, "TROPHIES", {"SIX TITLES", "COME ALIVE"}));
  write("Images/Trophy/instruction.png",
        poster(kRoyal, "SCAN", {"POINT THE CAMERA", "AT A TROPHY", "TARGET"}));
  write("Images/Trivia/splash.png", poster(kRoyal, "TRIVIA", {"WEEKLY CLUB", "QUIZ"}));
  write("Images/Trivia/instruction.png",
        poster(kRoyal, "HOW TO PLAY", {"ANSWER EVERY", "QUESTION BEFORE", "THE ROUND ENDS"}));
  {
    // The trivia header: a wide band with the title in the middle (the scene's controls sit at
    // both ends) and small crests beside it.
    Picture header(540, 110, kNavy);
    header.Gradient(kRoyal, kNavy);
    header.Rect(0, 104, 540, 110, kGold);
    header.LabelAt("CLUB TRIVIA", kWhite, 55, 5);
    header.Crest(126, 28, 40, kGold, kNavy, kWhite);
    header.Crest(414, 28, 40, kGold, kNavy, kWhite);
    write("Images/Trivia/header.png", header);
  }
  write("Images/Trivia/sponsor.png", card(128, 64, kGold, "SPONSOR", kNavy));
  for (int week = 1; week <= 3; ++week)
    write("Images/Trivia/prize_week_" + std::to_string(week) + ".png",
          card(128, 64, kGold, "PRIZE " + std::to_string(week), kNavy));
  write("Images/Trivia/question_stadium.png", card(160, 96, DesignColour(2), "STADIUM"));
  write("Images/Trivia/question_crowd.png", card(160, 96, DesignColour(3), "CROWD"));
  for (char c : std::string("ABCD"))
    write(std::string("Images/Trivia/choice_") + static_cast<char>(c - 'A' + 'a') + ".png",
          card(64, 64, DesignColour(c - 'A'), std::string(1, c)));

  // Trophies: one entry per target, with 3, 2, 3, 1, 4 and 2 videos (four fill the three panels and
  // set no plaques) and three plaques each but the last, which has two: 17 distinct plaques, so the
  // trophy scene waits for 19 pictures with the splash and the instruction.
  nlohmann::json tromvik = nlohmann::json::array();
  const char* kTargets[] = {"tkwa", "tkwb", "tkwc", "tkwd", "tkwe", "tkwf"};
  const int kVideos[] = {3, 2, 3, 1, 4, 2};
  for (int t = 0; t < 6; ++t) {
    const std::string id = kTargets[t];
    nlohmann::json entry{{"tromvikId", id},
                         {"video", nlohmann::json::array()},
                         {"description", nlohmann::json::array()},
                         {"description_img", nlohmann::json::array()}};
    for (int k = 1; k <= kVideos[t]; ++k) {
      const std::string n = std::to_string(k);
      entry["video"].push_back(base + "/Videos/" + id + "_" + n + ".mp4");
      entry["description"].push_back("Championship " + std::to_string(t + 1) + ", moment " + n);
    }
    const int plaques = t == 5 ? 2 : 3;
    for (int k = 1; k <= plaques; ++k) {
      const std::string n = std::to_string(k);
      entry["description_img"].push_back(base + "/Images/Trophy/Plaques/" + id + "_" + n + ".png");
      std::string label = id + " " + n;
      for (char& ch : label) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      write("Images/Trophy/Plaques/" + id + "_" + n + ".png", card(128, 64, kGold, label, kNavy));
    }
    tromvik.push_back(entry);
  }

  nlohmann::ordered_json config;
  config["splash"] = base + "/Images/Trophy/splash.png";
  config["instruction"] = base + "/Images/Trophy/instruction.png";
  config["zephylTowel"] = {{"splash", base + "/Images/Towel/splash.png"}};
  config["trivia"] =
      nlohmann::ordered_json{{"splash", base + "/Images/Trivia/splash.png"},
                             {"instruction", base + "/Images/Trivia/instruction.png"},
                             {"header", base + "/Images/Trivia/header.png"},
                             {"usersummaryText", "Your answers are in. Check back when the round ends!"}};
  config["tromvik"] = tromvik;
  {
    std::ofstream f(root / "config.json", std::ios::binary | std::ios::trunc);
    f << config.dump(2) << "\n";
    if (!f.good()) {
      std::cerr << "cannot write config.json\n";
      ++failures;
    }
  }
  // The pictures the app bundles (the sticker camera's stickers), when asked for.
  if (!pictures_dir.empty()) {
    std::error_code ec;
    fs::create_directories(pictures_dir, ec);
    const std::pair<const char*, Sticker> kStickers[] = {
        {"sticker_birthday.png", BirthdaySticker()},
        {"sticker_first_game.png", FirstGameSticker()},
        {"sticker_anniversary.png", AnniversarySticker()},
        {"sticker_season_ticket.png", SeasonTicketSticker()}};
    for (const auto& [name, sticker] : kStickers) {
      if (ec || !sticker.WritePng(fs::path(pictures_dir) / name)) {
        std::cerr << "cannot write " << (fs::path(pictures_dir) / name) << "\n";
        ++failures;
      }
    }
  }
  // What the simulated camera sees in the gallery's scenarios, when asked for.
  if (!camera_dir.empty()) {
    std::error_code ec;
    fs::create_directories(camera_dir, ec);
    const fs::path path = fs::path(camera_dir) / "camera_sticker_target.png";
    if (ec || !StickerTargetPhoto().WritePng(path)) {
      std::cerr << "cannot write " << path << "\n";
      ++failures;
    }
  }
  // The printable camera targets and their table, when asked for.
  if (!targets_dir.empty()) {
    std::error_code ec;
    fs::create_directories(targets_dir, ec);
    nlohmann::ordered_json table = nlohmann::ordered_json::array();
    for (const auto& t : kv::vision::kTargets) {
      const fs::path path = fs::path(targets_dir) / (std::string(t.name) + ".png");
      std::string label = t.name;
      if (const auto cut = label.find('_'); cut != std::string::npos) label.resize(cut);
      for (char& ch : label) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (ec || !TargetPicture(t.width_px, t.height_px, t.seed, label).WritePng(path)) {
        std::cerr << "cannot write " << path << "\n";
        ++failures;
      }
      table.push_back({{"name", t.name},
                       {"file", std::string(t.name) + ".png"},
                       {"width_m", t.width_m},
                       {"scene", t.scene}});
    }
    std::ofstream f(fs::path(targets_dir) / "targets.json", std::ios::binary | std::ios::trunc);
    f << table.dump(2) << "\n";
    if (!f.good()) {
      std::cerr << "cannot write targets.json\n";
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
