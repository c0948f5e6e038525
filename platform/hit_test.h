// Which control a touch at a screen point reaches, picked from the widget walk the renderer draws from
// (widget_walk.h): the topmost widget that catches touches under the point wins (later in tree order is
// on top); the click goes to the first control on its object or above it. Fade groups that do not
// block touches let them through to what lies below; groups that are not interactable keep the touch
// but their controls ignore it. Inactive objects and disabled widgets take nothing. A touch that no
// screen widget catches goes on through the event camera to the world-space canvases: the nearest one
// under the point whose widgets catch it there takes it; a canvas without an event camera takes none.
// No GL here: the viewer and the Android library pick touches from the walk the renderer draws from.
//
//   kv::Hit hit = kv::HitTest(*runtime.scene(), x, y, screen_width, screen_height);
//   if (hit.button) hit.button->Press();
#pragma once

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv {

struct Hit {
  // The topmost widget under the point that catches touches (an image, a button, an input field);
  // null when the touch reaches the world behind the screen.
  const Widget* caught = nullptr;
  // The control the touch goes to, at most one of them, and only when it can take it now.
  Button* button = nullptr;
  InputField* field = nullptr;
  Component* pointer_handler = nullptr;  // a component that is a PointerHandler
  bool over_control() const { return caught != nullptr; }
};

// x, y: pixels of a screen of that size, from its top-left corner.
Hit HitTest(const Scene& scene, float x, float y, int screen_width, int screen_height);

}  // namespace kv
