/*
 * Turns raw touch positions into focus changes, pointer callbacks and button clicks. Down
 * hit-tests the scene and remembers which button and handler were struck, and Up or Cancel
 * consumes that memory. A click needs both ends of the touch on one button in the same scene.
 */
#include "platform/touch.h"

#include "platform/device.h"

namespace kv {
namespace {

// The field takes the typing; every other field of the scene lets it go.
void Focus(const Scene& scene, const InputField* field) {
  // A null field matches no component, so passing it clears focus throughout the scene.
  for (const auto& object : scene.objects()) {
    for (const auto& component : object->components()) {
      if (auto* f = dynamic_cast<InputField*>(component.get())) f->focused = f == field;
    }
  }
}

}  // namespace

Hit Touch::Down(const Scene& scene, float x, float y, int screen_width, int screen_height) {
  // Ends a press still held, so its handler gets OnPointerUp before the new one starts.
  Cancel();
  const Hit hit = HitTest(scene, x, y, screen_width, screen_height);
  if (hit.field) Focus(scene, hit.field);
  if (!hit.field && hit.over_control()) Focus(scene, nullptr);
  down_ = true;
  scene_ = &scene;
  button_ = hit.button;
  handler_ = hit.pointer_handler;
  if (auto* h = dynamic_cast<PointerHandler*>(handler_.get())) h->OnPointerDown();
  return hit;
}

Button* Touch::Up(const Scene* scene, float x, float y, int screen_width, int screen_height) {
  Button* pressed = button_.get();
  Component* handler = handler_.get();
  const bool same_scene = down_ && scene != nullptr && scene == scene_;
  // State is cleared before any callback runs, so code called from OnPointerUp or Press finds no
  // press in progress.
  down_ = false;
  scene_ = nullptr;
  button_.reset();
  handler_.reset();
  if (!same_scene) return nullptr;
  if (auto* h = dynamic_cast<PointerHandler*>(handler)) h->OnPointerUp();
  if (!pressed || !ScreenInputEnabled()) return nullptr;
  // A click is a press and a release on the same control.
  if (HitTest(*scene, x, y, screen_width, screen_height).button != pressed) return nullptr;
  pressed->Press();
  return pressed;
}

void Touch::Cancel() {
  Component* handler = handler_.get();
  const bool was_down = down_;
  down_ = false;
  scene_ = nullptr;
  button_.reset();
  handler_.reset();
  if (auto* h = dynamic_cast<PointerHandler*>(handler); h && was_down) h->OnPointerUp();
}

}  // namespace kv
