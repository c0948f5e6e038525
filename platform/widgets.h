// User-interface widgets as logical components. Nothing is drawn here; every widget keeps a rectangle
// on the 1080 x 1920 reference canvas so that a renderer can follow.
//
//   auto& label = obj.Add<kv::Text>();
//   label.SetText("LOADING...");
//   button.onClick.Add(owner, [owner] { owner->OnClickBack(); });
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/frame_loop.h"
#include "platform/texture.h"

namespace kv {

constexpr float kCanvasWidth = 1080;
constexpr float kCanvasHeight = 1920;

struct Rect {
  float x = 0, y = 0, width = kCanvasWidth, height = kCanvasHeight;  // reference-canvas pixels
};

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  bool operator==(const Color&) const = default;
};

// The reference canvas is scaled to the screen's width; on a screen of another shape a widget keeps
// its place against the top, the middle or the bottom, or stretches over the whole height.
enum class Anchor { Top, Middle, Bottom, Stretch };
// Lines of a text inside its rectangle: left, centred or right, and centred from top to bottom.
enum class TextAlign { Left, Center, Right };

// Base of every widget: a component with a rectangle and a printable set of properties.
class Widget : public Component, public Inspectable {
 public:
  Rect rect;
  Anchor anchor = Anchor::Middle;
  Inspector MakeInspector() const override;

 protected:
  // Adds the widget's own properties to the object's.
  virtual void Properties(Json& out) const;

 private:
  Json AllProperties() const;
};

class Text : public Widget {
 public:
  const std::string& text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }
  Color color;
  float fontSize = 48;  // reference-canvas pixels
  TextAlign alignment = TextAlign::Center;
  KV_REFLECT(Text, t.Field("text", &Self::text_);)

 protected:
  void Properties(Json& out) const override;

 private:
  std::string text_;
};

class Image : public Widget {
 public:
  // A picture that came with the scene is named after the field that holds it; a downloaded one by
  // its address.
  void SetPicture(TexturePtr texture) { texture_ = std::move(texture); }
  const TexturePtr& picture() const { return texture_; }
  float fill_amount = 1;
  Color color;
  bool raycastTarget = true;  // catches touches; printed as blocks_touches
  KV_REFLECT(Image, t.Field("fill", &Self::fill_amount);)

 protected:
  void Properties(Json& out) const override;

 private:
  TexturePtr texture_;
};

// Alpha, interactable and blocks-touches for a whole group of widgets.
class FadeGroup : public Widget {
 public:
  float alpha = 1;
  bool interactable = true;
  bool blocks_touches = true;
  KV_REFLECT(FadeGroup, t.Field("alpha", &Self::alpha); t.Field("interactable", &Self::interactable);
             t.Field("blocks_touches", &Self::blocks_touches);)

 protected:
  void Properties(Json& out) const override;
};

// A canvas placed in the world; taps reach its controls through its event camera.
class Canvas : public Widget {
 public:
  Component* worldCamera = nullptr;
  KV_REFLECT(Canvas, )

 protected:
  void Properties(Json& out) const override;
};

class Button : public Widget {
 public:
  bool interactable = true;
  Color color{1, 1, 1, 0};  // its face; clear unless the scene paints it
  Callback<> onClick;
  // A press through the user interface: ignored while not interactable or not shown.
  void Press();
  KV_REFLECT(Button, t.Field("interactable", &Self::interactable);)

 protected:
  void Properties(Json& out) const override;
};

class InputField : public Widget {
 public:
  bool interactable = true;
  bool focused = false;  // takes the typing; drawn with a caret after its text
  Color color{1, 1, 1, 1};
  Color textColor{0.1f, 0.1f, 0.1f, 1};
  float fontSize = 48;
  Callback<const std::string&> onValueChanged;
  Callback<const std::string&> onEndEdit;
  const std::string& text() const { return text_; }
  // Sets the text without raising callbacks (the module's own writes).
  void SetTextWithoutNotify(std::string text) { text_ = std::move(text); }
  // The user types: replaces the text and raises both callbacks.
  void Type(std::string text);
  KV_REFLECT(InputField, t.Field("text", &Self::text_); t.Field("interactable", &Self::interactable);)

 protected:
  void Properties(Json& out) const override;

 private:
  std::string text_;
};

// Components that take the primary pointer pressed on, or released from, their object.
class PointerHandler {
 public:
  virtual ~PointerHandler() = default;
  virtual void OnPointerDown() {}
  virtual void OnPointerUp() {}
};

// A scene-made builder of a sub-tree; copies are built anew, so a template is never a live object.
class ObjectTemplate {
 public:
  using Build = std::function<Object&(Scene& scene, Object* parent)>;
  ObjectTemplate() = default;
  explicit ObjectTemplate(Build build) : build_(std::move(build)) {}
  explicit operator bool() const { return static_cast<bool>(build_); }
  // Builds the copy under parent, and wakes its components (their fields are set by the builder).
  Object& Instantiate(Scene& scene, Object* parent) const;

 private:
  Build build_;
};

}  // namespace kv
