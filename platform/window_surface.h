// The window the renderer draws into. On a phone it comes and goes with the activity's window (it is
// destroyed when the app goes to the background, and made anew when it returns); the renderer makes
// its drawing context current on it while it lives, and draws nothing while there is none.
//
//   class WindowRenderer : public kv::WindowSurface { void Created(void* window) override { ... } ... };
//   runtime.hooks().render = [&] { surface.Render(runtime); };
#pragma once

namespace kv {

class Runtime;

class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  // `native_window` is the platform's window (an ANativeWindow on Android), held until Destroyed.
  virtual void Created(void* native_window) = 0;
  virtual void Changed(int width, int height) = 0;
  virtual void Destroyed() = 0;
  // Draws the runtime's current frame into the window and shows it, in the frame's rendering phase.
  virtual void Render(const Runtime& runtime) = 0;
};

}  // namespace kv
