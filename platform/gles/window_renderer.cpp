/*
 * Draws frames into a window, with a GL context and a renderer that are made when needed. Render
 * goes through Ready, which attaches the window, makes the context current and rebuilds the
 * renderer when the size changed; then it draws, presents and swaps. Failures of Ready or the swap
 * end in Fail: a lost context is dropped and made again by the next frame, while another failure
 * sets failed_ and stops drawing until Created or Destroyed clears it.
 */
#include "platform/gles/window_renderer.h"

#include <algorithm>
#include <cstring>

#include "platform/device.h"

namespace kv::gles {

WindowRenderer::WindowRenderer(Options options) : options_(std::move(options)) {}

WindowRenderer::~WindowRenderer() {
  // The renderer's GL names go with its own context, current for the purpose if it has no window.
  if (context_ && !context_->has_window() && !context_->MakeCurrent()) context_->DetachWindow();
  renderer_.reset();
  context_.reset();
}

void WindowRenderer::SetCamera(std::shared_ptr<const Texture> camera) {
  camera_ = std::move(camera);
  if (renderer_) renderer_->SetCamera(camera_);
}

void WindowRenderer::Report(const std::string& message) {
  if (error_sink_) {
    error_sink_(message);
  } else {
    LogError(message);
  }
}

void WindowRenderer::Created(void* native_window) {
  window_ = native_window;
  failed_ = false;
  if (Status attached = Attach(); !attached) {
    Report("[GLES] the window cannot be drawn into: " + attached.message());
    failed_ = true;
  }
}

void WindowRenderer::Changed(int width, int height) {
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
}

void WindowRenderer::Destroyed() {
  // The context stays, without a surface, with everything it holds.
  if (context_) context_->DetachWindow();
  window_ = nullptr;
  failed_ = false;
}

void WindowRenderer::ContextLost() {
  // What was uploaded died with the context: nothing is deleted by hand, the renderer's names are void.
  if (context_ && context_->has_window()) (void)context_->MakeCurrent();
  renderer_.reset();
  if (context_) context_->DetachWindow();
  context_.reset();
}

Status WindowRenderer::Attach() {
  if (!window_) return Error("no window");
  if (!context_) {
    KV_TRY_ASSIGN(context_, GlContext::ForWindows(options_.native_display, options_.kind));
    ++contexts_made_;
  }
  Status attached = context_->AttachWindow(window_);
  if (!attached && context_->context_lost()) {
    // Lost while away: a new context for the new window.
    ContextLost();
    KV_TRY_ASSIGN(context_, GlContext::ForWindows(options_.native_display, options_.kind));
    ++contexts_made_;
    // One retry only: if this fails too, its error is the one returned.
    attached = context_->AttachWindow(window_);
  }
  return attached;
}

Status WindowRenderer::Ready() {
  if (!context_ || !context_->has_window()) KV_TRY(Attach());
  KV_TRY(context_->MakeCurrent());
  // Until Changed reports a size, the surface's own is taken and then kept.
  if (width_ <= 0 || height_ <= 0) {
    width_ = context_->surface_width();
    height_ = context_->surface_height();
  }
  if (!renderer_ || renderer_->width() != width_ || renderer_->height() != height_) {
    renderer_.reset();
    KV_TRY_ASSIGN(renderer_, GlesRenderer::Create(width_, height_, options_.font));
    // A new renderer knows neither the camera nor the error sink, so both are handed over each
    // time one is made.
    renderer_->SetCamera(camera_);
    renderer_->SetErrorSink(error_sink_ ? error_sink_ : [](const std::string& line) { LogError(line); });
  }
  return {};
}

void WindowRenderer::Render(const Runtime& runtime) {
  // failed_ keeps a broken window to one error line instead of one per frame.
  if (!window_ || failed_) return;
  if (Status ready = Ready(); !ready) return Fail("the window cannot be drawn into: ", ready);
  renderer_->Follow(&runtime);
  if (!renderer_->DrawNow()) return;  // reported; the window keeps its last frame
  // The renderer's size follows Changed and can differ from the surface's, so the surface's size
  // is passed separately.
  renderer_->Present(context_->surface_width(), context_->surface_height());
  if (Status shown = context_->Swap(); !shown) return Fail("the frame was not shown: ", shown);
  ++frames_shown_;
}

void WindowRenderer::Fail(const char* what, const Status& status) {
  if (context_ && context_->context_lost()) {
    Report("[GLES] the GL context was lost; a new one draws the next frame");
    // window_ stays set and failed_ stays false, so the next Render finds no context and Ready
    // attaches anew.
    ContextLost();
  } else {
    Report(std::string("[GLES] ") + what + status.message());
    failed_ = true;  // until the next window
  }
}

int WindowRenderer::width() const {
  return width_ > 0 ? width_ : 1080;
}
int WindowRenderer::height() const {
  return height_ > 0 ? height_ : 1920;
}

void WindowRenderer::ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) {
  // After Changed the old renderer no longer matches the size, so reads are black until Render
  // builds the next one.
  const bool drawing = renderer_ && context_ && context_->has_window() && !failed_ &&
                       renderer_->width() == width() && renderer_->height() == height() &&
                       context_->MakeCurrent();
  if (drawing) return renderer_->ReadPixels(x, y, w, h, into, dest_x, dest_y);
  // Nothing on screen: black, as a screen without a window shows.
  const int bpp = BytesPerPixel(into.format);
  for (int row = 0; row < h; ++row) {
    // Rows of the target are into.width pixels long: in a texture 4 wide with 4 bytes a pixel,
    // dest_x 2 and dest_y 1 start at byte 24. The rectangle must lie inside the texture.
    uint8_t* dst = into.rgba.data() + (static_cast<size_t>(dest_y + row) * into.width + dest_x) * bpp;
    std::memset(dst, 0, static_cast<size_t>(w) * bpp);
    if (bpp == 4) {
      for (int i = 0; i < w; ++i) dst[static_cast<size_t>(i) * 4 + 3] = 255;
    }
  }
}

}  // namespace kv::gles
