// One finger on the screen (a phone's touch, the viewer's mouse), reaching the control under it
// through the hit test (hit_test.h) the way a tap does on a phone: where it goes down, the input field
// under it takes the focus (another control takes it away), a pointer handler hears the finger go down
// and up, and a button is clicked when the finger comes up on the button it went down on. Setting the
// frame's pointer state (input()) is the caller's.
//
//   kv::Touch touch;
//   kv::Hit hit = touch.Down(*runtime.scene(), x, y, kv::ScreenWidth(), kv::ScreenHeight());
//   ...
//   touch.Up(runtime.scene(), x, y, kv::ScreenWidth(), kv::ScreenHeight());   // clicks
#pragma once

#include "platform/callback.h"
#include "platform/hit_test.h"

namespace kv {

class Touch {
 public:
  // x, y: pixels of a screen of that size, from its top-left corner.
  Hit Down(const Scene& scene, float x, float y, int screen_width, int screen_height);
  // The button clicked, if the finger came up on it; null otherwise (a scene left meanwhile, the
  // button gone or moved away from under the finger).
  Button* Up(const Scene* scene, float x, float y, int screen_width, int screen_height);
  // The finger is taken away without a click (a cancelled gesture).
  void Cancel();
  bool down() const { return down_; }

 private:
  bool down_ = false;
  const Scene* scene_ = nullptr;
  Weak<Button> button_;
  Weak<Component> handler_;
};

}  // namespace kv
