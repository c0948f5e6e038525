// The club's look on screen: its colours and the text sizes the scene builders share, so every
// experience reads as the same app. Sizes are reference-canvas pixels (1080 x 1920).
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "platform/frame_loop.h"
#include "platform/texture.h"
#include "platform/widgets.h"
#include "scenes/trivia/content_helpers.h"

namespace kv::scenes::look {

inline constexpr Color kNavy{0.063f, 0.125f, 0.314f, 1};      // the club's navy: panels, buttons
inline constexpr Color kDeepNavy{0.024f, 0.055f, 0.157f, 1};  // backgrounds
inline constexpr Color kRoyal{0.110f, 0.251f, 0.588f, 1};     // answer buttons, highlights
inline constexpr Color kGold{0.902f, 0.706f, 0.157f, 1};      // calls to action, titles
inline constexpr Color kWhite{1, 1, 1, 1};
inline constexpr Color kMuted{0.70f, 0.75f, 0.85f, 1};  // small print

inline constexpr float kTitleSize = 64;
inline constexpr float kBodySize = 48;
inline constexpr float kButtonSize = 44;
inline constexpr float kSmallSize = 34;

// A full-canvas backdrop in one colour under a screen's content; it lets touches through.
inline Image& AddBackdrop(Scene& scene, Object* parent, const char* name, Color color) {
  auto& image = scene.CreateObject(name, parent).Add<Image>();
  image.color = color;
  image.raycastTarget = false;
  return image;
}

// A white disc with a soft rim on a clear square, for round controls: the image's colour tints it.
// `hole` > 0 leaves a clear centre of that fraction of the radius (a ring).
inline TexturePtr RoundPicture(const std::string& field, float hole = 0) {
  constexpr int kSize = 128;
  auto texture = std::make_shared<Texture>();
  texture->width = texture->height = kSize;
  texture->name = field;
  texture->rgba.assign(static_cast<size_t>(kSize) * kSize * 4, 255);
  const float r = kSize / 2.0f, inner = hole * r;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float d = std::hypot(static_cast<float>(x) + 0.5f - r, static_cast<float>(y) + 0.5f - r);
      // One pixel of blend at each edge.
      float a = std::clamp(r - d, 0.0f, 1.0f);
      if (hole > 0) a = std::min(a, std::clamp(d - inner, 0.0f, 1.0f));
      texture->rgba[(static_cast<size_t>(y) * kSize + x) * 4 + 3] = static_cast<uint8_t>(a * 255);
    }
  }
  return texture;
}

// A back control's face as one picture: a left arrow in `ink` on a square of `face` (shown untinted).
// The mark is part of the picture, so switching the image widget off hides all of the control.
inline TexturePtr BackArrowPicture(const std::string& field, Color face, Color ink) {
  constexpr int kSize = 128;
  auto texture = std::make_shared<Texture>();
  texture->width = texture->height = kSize;
  texture->name = field;
  texture->rgba.resize(static_cast<size_t>(kSize) * kSize * 4);
  struct Segment {
    float x0, y0, x1, y1;
  };
  // The shaft and the two strokes of the head, in fractions of the side.
  constexpr Segment kArrow[] = {
      {0.28f, 0.5f, 0.74f, 0.5f}, {0.28f, 0.5f, 0.5f, 0.28f}, {0.28f, 0.5f, 0.5f, 0.72f}};
  constexpr float kHalfWidth = 0.045f * kSize;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      float d = kSize;
      for (const Segment& s : kArrow) {
        const float ax = s.x0 * kSize, ay = s.y0 * kSize, bx = s.x1 * kSize, by = s.y1 * kSize;
        const float t = std::clamp(
            ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)),
            0.0f, 1.0f);
        d = std::min(d, std::hypot(px - (ax + t * (bx - ax)), py - (ay + t * (by - ay))));
      }
      // One pixel of blend at the stroke's edge.
      const float a = std::clamp(kHalfWidth - d + 0.5f, 0.0f, 1.0f);
      uint8_t* p = texture->rgba.data() + (static_cast<size_t>(y) * kSize + x) * 4;
      const float c[3] = {face.r + (ink.r - face.r) * a, face.g + (ink.g - face.g) * a,
                          face.b + (ink.b - face.b) * a};
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(c[i] * 255));
      p[3] = 255;
    }
  }
  return texture;
}

inline Text& Style(Text& text, float size, Color color, TextAlign align = TextAlign::Center) {
  text.fontSize = size;
  text.color = color;
  text.alignment = align;
  return text;
}

// A club control's face: its fill and a centred mark on a child named after the control.
inline Text& Face(Scene& scene, Button& button, const std::string& mark, Color fill, Color ink, float size) {
  button.color = fill;
  return Style(AddText(scene, &button.object(), button.object().name() + "Label", button.rect, mark), size,
               ink);
}

}  // namespace kv::scenes::look
