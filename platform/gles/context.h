// An EGL context for OpenGL ES 3.0: headless (Mesa's surfaceless platform, else a 1 x 1 pbuffer on the
// default display) for kavori-sim, the tests and the benchmarks, or on a native window for a viewer or
// the Android library. The renderer draws the same way on either; only presenting differs.
//
// A phone's window comes and goes with the activity, so a context made by ForWindows starts without a
// window, is given one by AttachWindow and lets it go with DetachWindow, keeping its textures and
// buffers in between:
//
//   KV_TRY_ASSIGN(auto context, kv::gles::GlContext::ForWindows(nullptr, kv::gles::WindowKind::Native));
//   KV_TRY(context->AttachWindow(a_native_window));
//   ... draw ...
//   KV_TRY(context->Swap());
//   context->DetachWindow();   // the window is gone; the context stays
//
//   KV_TRY_ASSIGN(auto context, kv::gles::GlContext::Headless());
//   KV_TRY(context->MakeCurrent());
//   ... draw ...
//   context->SwapBuffers();   // a window context shows the frame; a headless one does nothing
//
// The display is never terminated: Mesa unloads its driver on termination, and what the driver keeps in
// its own static data would then show as leaks with no module to name (the sanitised suite). Headless
// contexts share the one display for the life of the process.
#pragma once

#include <memory>
#include <string>

#include "platform/result.h"

namespace kv::gles {

// What the windows of a ForWindows context are: the platform's own (an ANativeWindow on Android), or a
// desktop stand-in for one, a `PbufferWindow` whose surface is an offscreen pbuffer of its size.
enum class WindowKind { Native, Pbuffer };
struct PbufferWindow {
  int width = 0, height = 0;
};

class GlContext {
 public:
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Needs no display server: works on a machine without X or Wayland.
  static Result<std::unique_ptr<GlContext>> Headless();
  // A context drawing into a native window (an ANativeWindow*, an X11 Window cast to a pointer, ...).
  static Result<std::unique_ptr<GlContext>> ForWindow(void* native_display, void* native_window);

  // A context for windows of that kind, made without one (see AttachWindow).
  static Result<std::unique_ptr<GlContext>> ForWindows(void* native_display, WindowKind kind);

  // What a context sharing the calling thread's current one is made from, taken on that thread; all
  // null when no context is current there.
  struct Share {
    void* display = nullptr;  // EGLDisplay
    void* context = nullptr;  // EGLContext
    void* config = nullptr;   // EGLConfig
  };
  static Share CurrentForSharing();
  // A context without a surface that shares textures and buffers with that one, made and made current
  // on the calling thread, which may be any thread: a helper reading what the other context draws.
  static Result<std::unique_ptr<GlContext>> Sharing(const Share& share);

  Status MakeCurrent();
  // Shows what was drawn into the window's framebuffer; nothing for a headless context.
  void SwapBuffers();

  // A ForWindows context: draws into this window from now on (a PbufferWindow* for the stand-in kind),
  // current on the calling thread. The window must outlive the attachment.
  Status AttachWindow(void* native_window);
  // Lets the window go (its surface destroyed) and leaves the context current on no thread; what was
  // uploaded stays for the next window.
  void DetachWindow();
  bool has_window() const { return surface_ != nullptr && !pbuffer_; }
  // Shows the frame; an error when the window or the context was lost (context_lost() tells which:
  // a lost context has lost every texture and buffer with it).
  Status Swap();
  bool context_lost() const { return context_lost_; }
  bool headless() const { return surface_ == nullptr || pbuffer_; }
  // The window's size in pixels (0 for a headless context).
  int surface_width() const;
  int surface_height() const;
  // "GL_RENDERER" of the context, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
  std::string renderer_name() const;

 private:
  GlContext() = default;
  Status Init(void* display, void* native_window, bool for_windows = false);
  Status Failed(const char* what);

  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
  void* surface_ = nullptr;  // EGLSurface, or null for a surfaceless context
  void* config_ = nullptr;   // EGLConfig the context and its windows share
  bool pbuffer_ = false;
  WindowKind kind_ = WindowKind::Native;
  bool config_for_windows_ = false;
  bool context_lost_ = false;
};

}  // namespace kv::gles
