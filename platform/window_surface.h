// The window the renderer draws into. On a phone it comes and goes with the activity's window (it is
// destroyed when the app goes to the background, and made anew when it returns); the renderer makes
// its drawing context current on it while it lives.
//
//   class GlesRenderer : public kv::WindowSurface { void Created(void* window) override { ... } ... };
#pragma once

namespace kv {

class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  // `native_window` is the platform's window (an ANativeWindow on Android), held until Destroyed.
  virtual void Created(void* native_window) = 0;
  virtual void Changed(int width, int height) = 0;
  virtual void Destroyed() = 0;
};

}  // namespace kv
