#include "platform/hit_test.h"

#include "platform/widget_walk.h"

namespace kv {
namespace {

// The control a touch on the caught widget goes to: the first one from its object up to the root.
Hit ControlOf(const WalkedWidget& found) {
  Hit hit;
  hit.caught = found.widget;
  if (!found.interactable) return hit;
  for (const Object* o = &found.widget->object(); o != nullptr; o = o->parent()) {
    for (const auto& component : o->components()) {
      if (!component->enabled()) continue;
      if (auto* button = dynamic_cast<Button*>(component.get())) {
        if (button->interactable) hit.button = button;
        return hit;
      }
      if (auto* field = dynamic_cast<InputField*>(component.get())) {
        if (field->interactable) hit.field = field;
        return hit;
      }
      if (dynamic_cast<PointerHandler*>(component.get())) {
        hit.pointer_handler = component.get();
        return hit;
      }
    }
  }
  return hit;
}

}  // namespace

Hit HitTest(const Scene& scene, float x, float y, int screen_width, int screen_height) {
  WalkedWidget found;
  WalkWidgets(scene, WidgetSurface::Screen(screen_width, screen_height), {}, [&](const WalkedWidget& w) {
    if (w.Reaches(x, y)) found = w;  // later in tree order lies on top
  });
  if (!found.widget) return {};
  return ControlOf(found);
}

}  // namespace kv
