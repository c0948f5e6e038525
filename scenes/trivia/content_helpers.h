// Small builders the trivia scene content shares.
#pragma once

#include <memory>
#include <string>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv::scenes {

inline Text& AddText(Scene& scene, Object* parent, const std::string& name, Rect rect,
                     std::string text = "") {
  auto& t = scene.CreateObject(name, parent).Add<Text>();
  t.rect = rect;
  t.SetText(std::move(text));
  return t;
}

// A button whose press runs one operation of the screen, for as long as the screen lives.
template <class Screen, class Op>
Button& AddButton(Scene& scene, Object* parent, const std::string& name, Rect rect, Screen& screen, Op op) {
  auto& b = scene.CreateObject(name, parent).Add<Button>();
  b.rect = rect;
  b.onClick.Add(&screen, [&screen, op] { (screen.*op)(); });
  return b;
}

// A picture that comes with the scene (one opaque pixel), named after the field that holds it.
inline TexturePtr ScenePicture(const std::string& field, uint8_t r, uint8_t g, uint8_t b) {
  auto texture = std::make_shared<Texture>();
  texture->width = 1;
  texture->height = 1;
  texture->rgba = {r, g, b, 255};
  texture->name = field;
  return texture;
}

}  // namespace kv::scenes
