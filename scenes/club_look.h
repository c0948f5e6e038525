// The club's look on screen: its colours and the text sizes the scene builders share, so every
// experience reads as the same app. Sizes are reference-canvas pixels (1080 x 1920).
#pragma once

#include "platform/frame_loop.h"
#include "platform/widgets.h"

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

inline Text& Style(Text& text, float size, Color color, TextAlign align = TextAlign::Center) {
  text.fontSize = size;
  text.color = color;
  text.alignment = align;
  return text;
}

}  // namespace kv::scenes::look
