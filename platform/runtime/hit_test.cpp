#include "platform/hit_test.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/rendering.h"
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

// A touch that no screen widget catches goes on into the world: the camera's ray through the point
// meets the plane of each world-space canvas that has an event camera, and the nearest canvas with a
// catcher under the point takes it. A canvas without an event camera takes no touches.
WalkedWidget WorldCatcher(const Scene& scene, float x, float y, int screen_width, int screen_height) {
  const Ray ray = CameraRay(x, y, screen_width, screen_height);
  float nearest = std::numeric_limits<float>::infinity();
  WalkedWidget found;
  for (const auto& object : scene.objects()) {
    const auto* canvas = object->Get<Canvas>();
    if (!canvas || !canvas->enabled() || !canvas->worldCamera || !object->active_in_hierarchy()) continue;
    const Rect& area = canvas->rect;
    if (area.width <= 0 || area.height <= 0) continue;
    Mat4 to_local;
    if (!WorldMatrix(*object).InverseAffine(to_local)) continue;
    const Vec3 o = to_local.Point(ray.origin), d = to_local.Direction(ray.direction);
    if (std::abs(d.z) < 1e-12f) continue;  // along the plane
    const float t = -o.z / d.z;
    if (!(t > 0) || t >= nearest) continue;
    // The canvas's rectangle lies centred on its object, a reference pixel to a unit, y up, as drawn.
    const int width = std::max(1, static_cast<int>(std::lround(area.width)));
    const int height = std::max(1, static_cast<int>(std::lround(area.height)));
    const float px = (o.x + t * d.x + area.width / 2) * static_cast<float>(width) / area.width;
    const float py = (area.height / 2 - (o.y + t * d.y)) * static_cast<float>(height) / area.height;
    WalkedWidget top;
    WalkWidgets(scene, WidgetSurface::OfCanvas(*canvas, width, height), {}, [&](const WalkedWidget& w) {
      if (w.Reaches(px, py)) top = w;
    });
    if (top.widget) {
      nearest = t;
      found = top;
    }
  }
  return found;
}

}  // namespace

Hit HitTest(const Scene& scene, float x, float y, int screen_width, int screen_height) {
  WalkedWidget found;
  WalkWidgets(scene, WidgetSurface::Screen(screen_width, screen_height), {}, [&](const WalkedWidget& w) {
    if (w.Reaches(x, y)) found = w;  // later in tree order lies on top
  });
  // Screen widgets lie over the world.
  if (!found.widget) found = WorldCatcher(scene, x, y, screen_width, screen_height);
  if (!found.widget) return {};
  return ControlOf(found);
}

}  // namespace kv
