// The renderer on a window that comes and goes: the `kv::WindowSurface` of the Android library, drawing
// each frame into the activity's window, and the rendered frame the module reads back. The GL context
// outlives the window: when the app goes to the background the window's surface goes, the context and
// its uploaded pictures stay, and the next window draws on at once. A context the platform loses is made
// anew with the next frame, and every picture is uploaded again from the module's own copies.
//
//   kv::gles::WindowRenderer surface({});
//   surface.Created(a_native_window);   surface.Changed(1080, 2340);
//   runtime.hooks().render = [&] { surface.Render(runtime); };   // draws and shows the frame
//   surface.Destroyed();                // frames are skipped until the next Created
//
// No window, no frame: Render does nothing and a read-back is black. Every EGL or GL failure is one
// error line (the error sink, kv::LogError by default) and a frame not shown; nothing throws.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/gles/context.h"
#include "platform/gles/renderer.h"
#include "platform/rendering.h"
#include "platform/window_surface.h"

namespace kv::gles {

class WindowRenderer final : public WindowSurface, public FrameSource {
 public:
  struct Options {
    void* native_display = nullptr;  // EGL's default display when null
    // Pbuffer: the windows handed to Created are `PbufferWindow`s, the desktop's stand-in for a phone's.
    WindowKind kind = WindowKind::Native;
    std::string font = kDefaultFont;
  };
  explicit WindowRenderer(Options options);
  ~WindowRenderer() override;
  WindowRenderer(const WindowRenderer&) = delete;
  WindowRenderer& operator=(const WindowRenderer&) = delete;

  void SetCamera(std::shared_ptr<const Texture> camera);
  void SetErrorSink(std::function<void(const std::string&)> sink) { error_sink_ = std::move(sink); }

  void Created(void* native_window) override;
  void Changed(int width, int height) override;
  void Destroyed() override;
  void Render(const Runtime& runtime) override;

  // What the swap does when EGL reports the context lost: the context, and everything uploaded into
  // it, is dropped; the next frame makes a new one.
  void ContextLost();

  // The screen: the window's size (1080 x 1920 before the first window), its last frame read back.
  int width() const override;
  int height() const override;
  void ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) override;

  int frames_shown() const { return frames_shown_; }
  int contexts_made() const { return contexts_made_; }
  // The drawing renderer, while there is one (its stats are the last frame's).
  const GlesRenderer* renderer() const { return renderer_.get(); }

 private:
  Status Attach();
  Status Ready();
  void Report(const std::string& message);
  // A frame that could not be drawn or shown: a lost context is made anew, any other failure waits for
  // the next window.
  void Fail(const char* what, const Status& status);

  Options options_;
  std::function<void(const std::string&)> error_sink_;
  std::shared_ptr<const Texture> camera_;
  std::unique_ptr<GlContext> context_;
  std::unique_ptr<GlesRenderer> renderer_;
  void* window_ = nullptr;
  bool failed_ = false;  // this window could not be drawn into: wait for the next one
  int width_ = 0, height_ = 0;
  int frames_shown_ = 0;
  int contexts_made_ = 0;
};

}  // namespace kv::gles
