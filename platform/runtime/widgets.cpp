/*
 * Describes live widgets as JSON for inspection and holds the entry points for pressing, typing
 * and instantiating. AllProperties writes the keys common to widgets, then hands the same object
 * to the concrete type's Properties, which adds its own. MakeInspector wraps that snapshot for
 * lookup by name.
 */
#include "platform/widgets.h"

#include "platform/device.h"
#include "platform/reflect_json.h"

namespace kv {

Inspector Widget::MakeInspector() const {
  // Both lambdas hold this bare pointer and take a new snapshot on each call, so they show current
  // values but must not be called once the widget is destroyed.
  const Widget* self = this;
  Inspector in;
  in.component = const_cast<Widget*>(this);
  in.value = [self] { return self->AllProperties(); };
  in.member = [self](std::string_view name) -> std::optional<Inspector> {
    Json all = self->AllProperties();
    auto it = all.find(std::string(name));
    if (it == all.end()) return std::nullopt;
    return InspectJson(*it);
  };
  return in;
}

Json Widget::AllProperties() const {
  Json out = Json::object();
  out["active"] = object().active();
  out["enabled"] = enabled();
  out["local_position"] = ToJson(object().transform().position);
  out["local_scale"] = ToJson(object().transform().scale);
  // Runs last, so a type that writes one of the keys above replaces the common value.
  Properties(out);
  return out;
}

void Widget::Properties(Json&) const {}

namespace {
Json ColorJson(const Color& c) {
  return Json::array({c.r, c.g, c.b, c.a});
}
}  // namespace

void Text::Properties(Json& out) const {
  out["text"] = text_;
  out["color"] = ColorJson(color);
  out["alpha"] = color.a;
}

void Image::Properties(Json& out) const {
  out["picture"] = texture_ ? Json(texture_->name) : Json(nullptr);
  out["fill"] = fill_amount;
  out["color"] = ColorJson(color);
  out["alpha"] = color.a;
  out["blocks_touches"] = raycastTarget;
}

void Canvas::Properties(Json& out) const {
  out["world_camera"] = worldCamera ? Json(worldCamera->object().name()) : Json(nullptr);
}

void FadeGroup::Properties(Json& out) const {
  out["alpha"] = alpha;
  out["interactable"] = interactable;
  out["blocks_touches"] = blocks_touches;
}

void Button::Properties(Json& out) const {
  out["interactable"] = interactable;
  out["alpha"] = color.a;
}

void Button::Press() {
  if (!interactable || !active_and_enabled() || !ScreenInputEnabled()) return;
  onClick();
}

void InputField::Properties(Json& out) const {
  out["text"] = text_;
  out["interactable"] = interactable;
  out["alpha"] = color.a;
}

void InputField::Type(std::string text) {
  text_ = std::move(text);
  // text_ is already set here, so a handler that reads the field sees the new text. One call
  // counts as a complete edit and raises both events.
  onValueChanged(text_);
  onEndEdit(text_);
}

Object& ObjectTemplate::Instantiate(Scene& scene, Object* parent) const {
  Object& copy = build_(scene, parent);
  scene.runtime().AwakePending();
  return copy;
}

}  // namespace kv
