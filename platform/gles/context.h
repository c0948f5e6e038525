// An EGL context for OpenGL ES 3.0: headless (Mesa's surfaceless platform, else a 1 x 1 pbuffer on the
// default display) for kavori-sim, the tests and the benchmarks, or on a native window for a viewer or
// the Android library. The renderer draws the same way on either; only presenting differs.
//
//   KV_TRY_ASSIGN(auto context, kv::gles::GlContext::Headless());
//   KV_TRY(context->MakeCurrent());
//   ... draw ...
//   context->SwapBuffers();   // a window context shows the frame; a headless one does nothing
#pragma once

#include <memory>
#include <string>

#include "platform/result.h"

namespace kv::gles {

class GlContext {
 public:
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Needs no display server: works on a machine without X or Wayland.
  static Result<std::unique_ptr<GlContext>> Headless();
  // A context drawing into a native window (an ANativeWindow*, an X11 Window cast to a pointer, ...).
  static Result<std::unique_ptr<GlContext>> ForWindow(void* native_display, void* native_window);

  Status MakeCurrent();
  // Shows what was drawn into the window's framebuffer; nothing for a headless context.
  void SwapBuffers();
  bool headless() const { return surface_ == nullptr || pbuffer_; }
  // The window's size in pixels (0 for a headless context).
  int surface_width() const;
  int surface_height() const;
  // "GL_RENDERER" of the context, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
  std::string renderer_name() const;

 private:
  GlContext() = default;
  Status Init(void* display, void* native_window);

  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
  void* surface_ = nullptr;  // EGLSurface, or null for a surfaceless context
  bool pbuffer_ = false;
};

}  // namespace kv::gles
