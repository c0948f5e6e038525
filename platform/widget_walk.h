// The one walk over the widget tree that drawing and touches share: where each widget lands, what
// clips it, how transparent its fade groups make it and whether touches reach it. The renderer draws
// what it yields and the hit test picks from it, so a control is caught exactly where it is drawn.
//
//   const kv::WidgetSurface screen = kv::WidgetSurface::Screen(width, height);
//   kv::WalkWidgets(*runtime.scene(), screen, {}, [&](const kv::WalkedWidget& w) {
//     if (w.Reaches(x, y)) ...;   // later in tree order lies on top
//   });
//
// The screen is the 1080 x 1920 reference canvas scaled to the screen's width, each widget held to its
// anchor. A world-space canvas (a `Canvas` widget, whatever lies above it) is no part of the screen:
// its widgets are laid out in the canvas's own rectangle, which the renderer poses in the 3D scene.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv {

// A rectangle of surface pixels, from the top-left corner.
struct ScreenRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool Contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};
ScreenRect Intersect(const ScreenRect& a, const ScreenRect& b);

// Where a widget's reference-canvas rectangle lands on a screen of this size: scaled to match the
// width, held against its anchor.
ScreenRect CanvasToScreen(const Rect& canvas, Anchor anchor, int screen_width, int screen_height);

// What widgets are laid out on: the screen, or a world-space canvas's rectangle spread over a surface
// of width x height pixels (its widgets' rectangles count from the canvas's top-left corner; anchors,
// which follow the screen's shape, do not apply there).
struct WidgetSurface {
  int width = 0, height = 0;
  const Canvas* canvas = nullptr;  // null: the screen

  static WidgetSurface Screen(int width, int height) { return {width, height, nullptr}; }
  static WidgetSurface OfCanvas(const Canvas& canvas, int width, int height) {
    return {width, height, &canvas};
  }
  // Surface pixels per reference-canvas pixel, across.
  float scale() const;
  ScreenRect Place(const Rect& rect, Anchor anchor) const;
};

struct WalkOptions {
  // Widgets under a fade group at alpha 0 are still there for touches (a faded screen that blocks
  // keeps blocking), but there is nothing to draw of them.
  bool transparent = true;
};

// One widget as the walk meets it.
struct WalkedWidget {
  const Widget* widget = nullptr;
  ScreenRect rect;  // where it lands; the objects' scales shrink or grow it about its centre
  bool clipped = false;
  ScreenRect clip;             // the viewport of the lists and scrollers it lies in
  float alpha = 1;             // the fade groups' alphas multiplied down the tree
  bool blocks_touches = true;  // every fade group above lets its widgets catch touches
  bool interactable = true;    // every fade group above lets its controls respond

  // Whether it would catch a touch at the point: it blocks, catches touches (an image that is a touch
  // target, a button, an input field), and the point lies inside it and its clip.
  bool Reaches(float x, float y) const;
};

using WidgetVisitor = std::function<void(const WalkedWidget&)>;

// Each enabled widget of an active object, in tree order (a parent's widgets before its children's).
// Paged scrollers show only their current panel; lists' rows are placed from the list's top-left
// corner. On the screen, image targets and world-space canvases are left out (they belong to the 3D
// scene); on a canvas's surface the walk starts at the canvas's object, and leaves out the canvases
// under it, which are surfaces of their own.
void WalkWidgets(const Scene& scene, const WidgetSurface& surface, WalkOptions options,
                 const WidgetVisitor& visit);

}  // namespace kv
