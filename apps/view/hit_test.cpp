/*
 * Finds the widget under a screen point and the control that should take the touch there. HitTest
 * starts a Walker at each root object; Visit goes depth first, handing offset, scale, fade-group
 * flags and clip down in a Walk that is copied per child, so siblings cannot affect each other.
 * The Walker keeps the last catching widget it met, and HitTest then climbs from that widget's
 * object towards the root.
 */
#include "apps/view/hit_test.h"

#include <algorithm>
#include <cmath>

#include "platform/ar.h"
#include "platform/gles/renderer.h"
#include "platform/list_view.h"
#include "platform/paged_scroller.h"

namespace kv::view {
namespace {

struct Walk {
  float x = 0, y = 0;  // reference-canvas offset (y down)
  float scale_x = 1, scale_y = 1;
  bool blocks = true;        // every fade group above lets its widgets catch touches
  bool interactable = true;  // every fade group above lets its controls respond
  bool clipped = false;
  gles::ScreenRect clip;
  const Object* paged_content = nullptr;
  int32_t current_panel = 0;
};

// The flag is stored with the widget because the climb in HitTest does not look at fade groups
// again.
struct Found {
  const Widget* widget = nullptr;
  bool interactable = true;
};

// Right and bottom edges are excluded, so touching rectangles never both claim a point and an
// empty one holds none.
bool Inside(const gles::ScreenRect& r, float x, float y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

class Walker {
 public:
  Walker(float x, float y, int w, int h) : x_(x), y_(y), w_(w), h_(h) {}

  void Visit(const Object& object, Walk walk) {
    if (!object.active() || object.Get<ar::ImageTarget>()) return;
    const Transform& t = object.transform();
    walk.x += t.position.x;
    // Transform y grows upwards while canvas y grows downwards, hence the minus.
    walk.y -= t.position.y;
    walk.scale_x *= t.scale.x;
    walk.scale_y *= t.scale.y;
    for (const auto& component : object.components()) {
      const auto* group = dynamic_cast<const FadeGroup*>(component.get());
      if (!group || !group->enabled()) continue;
      // Flags can only be cleared on the way down: a nested group cannot undo an outer one. This
      // loop runs before the widgets are tested, so component order within the object does not
      // matter.
      walk.blocks = walk.blocks && group->blocks_touches;
      walk.interactable = walk.interactable && group->interactable;
    }
    if (walk.scale_x == 0.0f || walk.scale_y == 0.0f) return;
    // Clip, list offset and panel choice go into this copy, so they reach the children but not the
    // widgets of this same object.
    Walk inner = walk;
    for (const auto& component : object.components()) {
      const auto* widget = dynamic_cast<const Widget*>(component.get());
      if (!widget || !widget->enabled()) continue;
      const gles::ScreenRect r = Place(*widget, walk);
      if (walk.blocks && Catches(*widget) && Inside(r, x_, y_) &&
          (!walk.clipped || Inside(walk.clip, x_, y_))) {
        found_ = {widget, walk.interactable};  // later in tree order lies on top
      }
      const auto* list = dynamic_cast<const RecyclingListView*>(widget);
      const auto* scroller = dynamic_cast<const PagedScroller*>(widget);
      if (list || scroller) {
        const Rect canvas{widget->rect.x + walk.x, widget->rect.y + walk.y, widget->rect.width,
                          widget->rect.height};
        gles::ScreenRect viewport = gles::CanvasToScreen(canvas, widget->anchor, w_, h_);
        if (inner.clipped) {
          const float x0 = std::max(viewport.x, inner.clip.x), y0 = std::max(viewport.y, inner.clip.y);
          const float x1 = std::min(viewport.x + viewport.width, inner.clip.x + inner.clip.width);
          const float y1 = std::min(viewport.y + viewport.height, inner.clip.y + inner.clip.height);
          // With a viewport over x 80 to 200 and a clip over 0 to 100, x0 is 80 and the width 20.
          // Disjoint areas would give a negative width; it becomes 0, which Inside never matches.
          viewport = {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
        }
        inner.clipped = true;
        inner.clip = viewport;
        if (list) {
          inner.x += widget->rect.x;
          inner.y += widget->rect.y;
        }
        if (scroller) {
          inner.paged_content = scroller->content;
          inner.current_panel = scroller->CurrentPanel();
        }
      }
    }
    const auto& children = object.children();
    for (size_t i = 0; i < children.size(); ++i) {
      // Only the current panel's subtree can be hit; the other children of the content object are
      // skipped.
      if (&object == inner.paged_content && static_cast<int32_t>(i) != inner.current_panel) continue;
      Visit(*children[i], inner);
    }
  }

  const Found& found() const { return found_; }

 private:
  static bool Catches(const Widget& widget) {
    // An image is decided by its flag alone, before the control types are considered.
    if (const auto* image = dynamic_cast<const Image*>(&widget)) return image->raycastTarget;
    return dynamic_cast<const Button*>(&widget) || dynamic_cast<const InputField*>(&widget);
  }

  gles::ScreenRect Place(const Widget& widget, const Walk& walk) const {
    Rect canvas{widget.rect.x + walk.x, widget.rect.y + walk.y, widget.rect.width, widget.rect.height};
    // For x 100, width 200 and scale 0.5 the centre stays at 200, so width becomes 100 and x 150.
    // The absolute value keeps mirrored widgets' sizes positive.
    if (walk.scale_x != 1.0f || walk.scale_y != 1.0f) {  // scaled about its centre, as drawn
      const float cx = canvas.x + canvas.width / 2, cy = canvas.y + canvas.height / 2;
      canvas.width *= std::abs(walk.scale_x);
      canvas.height *= std::abs(walk.scale_y);
      canvas.x = cx - canvas.width / 2;
      canvas.y = cy - canvas.height / 2;
    }
    return gles::CanvasToScreen(canvas, widget.anchor, w_, h_);
  }

  float x_, y_;
  int w_, h_;
  Found found_;
};

}  // namespace

Hit HitTest(const Scene& scene, float x, float y, int screen_width, int screen_height) {
  Walker walker(x, y, screen_width, screen_height);
  for (const auto& object : scene.objects()) {
    // Visit reaches the children itself, with their parents' offsets added.
    if (object->parent() == nullptr) walker.Visit(*object, Walk{});
  }
  Hit hit;
  const Found& found = walker.found();
  hit.caught = found.widget;
  if (!found.widget || !found.interactable) return hit;
  // The first control from the caught widget's object up to the root takes the touch.
  for (const Object* o = &found.widget->object(); o != nullptr; o = o->parent()) {
    for (const auto& component : o->components()) {
      if (!component->enabled()) continue;
      if (auto* button = dynamic_cast<Button*>(component.get())) {
        // A control that is not interactable still ends the search, so no ancestor receives the
        // touch in its place.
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

}  // namespace kv::view
