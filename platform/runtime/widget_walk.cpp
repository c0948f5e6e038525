/*
 * Turns a tree of scene objects into a sequence of placed widgets, handed one by one to a visitor
 * with screen rectangle, clip, opacity and touch flags. WalkWidgets picks the starting objects and
 * Walker::Visit descends from them, passing an Inherited record by value so that changes in one
 * branch do not leak into its siblings. An object's fade groups are folded in first, then its
 * widgets are visited, then its children. Rectangles stay in canvas units, y down, until
 * WidgetSurface::Place converts them.
 */
#include "platform/widget_walk.h"

#include <algorithm>
#include <cmath>

#include "platform/ar.h"
#include "platform/list_view.h"
#include "platform/paged_scroller.h"

namespace kv {

ScreenRect Intersect(const ScreenRect& a, const ScreenRect& b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.x + a.width, b.x + b.width);
  const float y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// The width alone sets the scale, so shapes keep their proportions, and the anchor decides where
// the leftover height goes. For a canvas of 1000 by 2000 on a 500 by 1200 screen, scale is 0.5 and
// extra is 200: Middle moves down by 100, Bottom by 200. On a relatively wider screen extra is
// negative and both move up.
ScreenRect CanvasToScreen(const Rect& canvas, Anchor anchor, int screen_width, int screen_height) {
  const float scale = static_cast<float>(screen_width) / kCanvasWidth;
  const float extra = static_cast<float>(screen_height) - kCanvasHeight * scale;
  ScreenRect out{canvas.x * scale, canvas.y * scale, canvas.width * scale, canvas.height * scale};
  switch (anchor) {
    case Anchor::Top:
      break;
    case Anchor::Middle:
      out.y += extra / 2;
      break;
    case Anchor::Bottom:
      out.y += extra;
      break;
    // Stretch replaces the vertical scale instead of shifting, so a rectangle of full canvas
    // height fills the screen's height.
    case Anchor::Stretch: {
      const float vertical = static_cast<float>(screen_height) / kCanvasHeight;
      out.y = canvas.y * vertical;
      out.height = canvas.height * vertical;
      break;
    }
  }
  return out;
}

float WidgetSurface::scale() const {
  const float across = canvas ? canvas->rect.width : kCanvasWidth;
  // A canvas without width yields 0 rather than a division by zero; Place does the same for each
  // axis.
  return across > 0 ? static_cast<float>(width) / across : 0.0f;
}

// With a canvas the anchor is ignored: the canvas's own rectangle maps onto the whole surface,
// each axis scaled separately, and its corner is subtracted first.
ScreenRect WidgetSurface::Place(const Rect& rect, Anchor anchor) const {
  if (!canvas) return CanvasToScreen(rect, anchor, width, height);
  const Rect& area = canvas->rect;
  const float sx = area.width > 0 ? static_cast<float>(width) / area.width : 0.0f;
  const float sy = area.height > 0 ? static_cast<float>(height) / area.height : 0.0f;
  return {(rect.x - area.x) * sx, (rect.y - area.y) * sy, rect.width * sx, rect.height * sy};
}

bool WalkedWidget::Reaches(float x, float y) const {
  // The clip is tested only when clipped is set; otherwise it holds no meaningful rectangle.
  if (!blocks_touches || !rect.Contains(x, y) || (clipped && !clip.Contains(x, y))) return false;
  if (const auto* image = dynamic_cast<const Image*>(widget)) return image->raycastTarget;
  return dynamic_cast<const Button*>(widget) || dynamic_cast<const InputField*>(widget);
}

namespace {

// What a widget inherits from the objects above it.
struct Inherited {
  float alpha = 1;
  float x = 0, y = 0;  // reference-canvas offset from the objects' positions (y down)
  float scale_x = 1, scale_y = 1;
  bool blocks = true;
  bool interactable = true;
  bool clipped = false;
  ScreenRect clip;
  const Object* paged_content = nullptr;  // a paged scroller's content: only its current panel shows
  int32_t current_panel = 0;
};

class Walker {
 public:
  Walker(const WidgetSurface& surface, WalkOptions options, const WidgetVisitor& visit)
      : surface_(surface), options_(options), visit_(visit) {}

  // The root of a canvas's walk is posed in the world; its position and scale are not offsets here.
  void Visit(const Object& object, Inherited walk, bool canvas_root = false) {
    // Returning here also drops everything below the object, since children are reached only
    // through this call.
    if (!object.active()) return;
    // Image targets and world-space canvases belong to the 3D scene; a canvas inside a canvas is a
    // surface of its own.
    if (!canvas_root && (object.Get<ar::ImageTarget>() || object.Get<Canvas>())) return;
    if (!canvas_root) {
      const Transform& t = object.transform();
      walk.x += t.position.x;
      // Object positions grow upwards and canvas coordinates downwards, hence the subtraction.
      walk.y -= t.position.y;
      walk.scale_x *= t.scale.x;
      walk.scale_y *= t.scale.y;
    }
    // Fade groups get a pass of their own so that they affect widgets on the same object whatever
    // the component order. Nested groups multiply: 0.5 inside 0.5 gives 0.25.
    for (const auto& component : object.components()) {
      const auto* group = dynamic_cast<const FadeGroup*>(component.get());
      if (!group || !group->enabled()) continue;
      walk.alpha *= std::clamp(group->alpha, 0.0f, 1.0f);
      walk.blocks = walk.blocks && group->blocks_touches;
      walk.interactable = walk.interactable && group->interactable;
    }
    // A zero factor stays zero in every product further down, so the whole branch can be skipped;
    // the same holds for alpha below.
    if (walk.scale_x == 0.0f || walk.scale_y == 0.0f) return;
    if (walk.alpha <= 0.0f && !options_.transparent) return;
    // Children receive this copy while the object's own widgets use walk, so a list or scroller is
    // not clipped by its own viewport.
    Inherited inner = walk;
    for (const auto& component : object.components()) {
      const auto* widget = dynamic_cast<const Widget*>(component.get());
      if (!widget || !widget->enabled()) continue;
      visit_(Walked(*widget, walk));
      // Lists and scrollers show their content inside their viewport; a list's rows are placed from
      // its top-left corner.
      const auto* list = dynamic_cast<const RecyclingListView*>(widget);
      const auto* scroller = dynamic_cast<const PagedScroller*>(widget);
      if (!list && !scroller) continue;
      const Rect area{widget->rect.x + walk.x, widget->rect.y + walk.y, widget->rect.width,
                      widget->rect.height};
      ScreenRect viewport = surface_.Place(area, widget->anchor);
      if (inner.clipped) viewport = Intersect(viewport, inner.clip);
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
    const auto& children = object.children();
    for (size_t i = 0; i < children.size(); ++i) {
      // The filter applies only to direct children of the content object. A current panel outside
      // the child indexes hides them all.
      if (&object == inner.paged_content && static_cast<int32_t>(i) != inner.current_panel) continue;
      Visit(*children[i], inner);
    }
  }

 private:
  WalkedWidget Walked(const Widget& widget, const Inherited& walk) const {
    Rect area{widget.rect.x + walk.x, widget.rect.y + walk.y, widget.rect.width, widget.rect.height};
    // Scaled about the rectangle's centre, as a tween pops a control.
    if (walk.scale_x != 1.0f || walk.scale_y != 1.0f) {
      // Keeps the centre fixed: x 10 and width 100 at scale 0.5 has centre 60, so width becomes 50
      // and x becomes 35. The absolute value keeps sizes positive under a mirroring scale.
      const float cx = area.x + area.width / 2, cy = area.y + area.height / 2;
      area.width *= std::abs(walk.scale_x);
      area.height *= std::abs(walk.scale_y);
      area.x = cx - area.width / 2;
      area.y = cy - area.height / 2;
    }
    WalkedWidget out;
    out.widget = &widget;
    out.rect = surface_.Place(area, widget.anchor);
    out.clipped = walk.clipped;
    out.clip = walk.clip;
    out.alpha = walk.alpha;
    out.blocks_touches = walk.blocks;
    out.interactable = walk.interactable;
    return out;
  }

  const WidgetSurface& surface_;
  WalkOptions options_;
  const WidgetVisitor& visit_;
};

}  // namespace

void WalkWidgets(const Scene& scene, const WidgetSurface& surface, WalkOptions options,
                 const WidgetVisitor& visit) {
  Walker walker(surface, options, visit);
  if (surface.canvas) {
    walker.Visit(surface.canvas->object(), Inherited{}, true);
    return;
  }
  // Only parentless objects start a walk, because the recursion reaches the others and would
  // otherwise visit them twice.
  for (const auto& object : scene.objects()) {
    if (object->parent() == nullptr) walker.Visit(*object, Inherited{});
  }
}

}  // namespace kv
