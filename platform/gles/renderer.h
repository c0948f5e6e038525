// The module's renderer on OpenGL ES 3.0: each frame it draws the camera picture as the backdrop
// (scaled to cover the screen, centred: CoverCropOf in rendering.h), the 3D objects of the scene under the AR
// camera with the world-space canvases among them, and then the screen-space widgets in tree order, batched
// into one vertex buffer with one draw call per run of quads that share a texture and a clip. It draws
// offscreen at the screen's size, so the frame can be read back (the capture, screenshots) the same way
// whether or not a window shows it.
//
// The widgets are batched before anything is drawn. A screen widget that covers the whole screen with
// full alpha hides everything before it, which is then not drawn (the backdrop, the 3D scene, earlier
// widgets); one of a single colour becomes the frame's clear colour. Each stream of quads (backdrop,
// canvases, screen) keeps a vertex buffer of its own and is sent again only when it changed, all
// indexed by one shared quad index buffer, and a text widget's glyph quads are kept until its text,
// size, box or alignment changes: a still screen sends nothing and lays nothing out.
//
// A world-space canvas is laid out by the widget walk in its own rectangle, one reference pixel to a
// unit of its object's space; its quads are carried to clip space on the CPU and batched with every
// other canvas's, painted from the farthest, and hidden where a mesh is nearer. The frame is read back
// by read_back.h: in bands, by this thread and helpers reading through contexts of their own.
//
//   KV_TRY_ASSIGN(auto context, kv::gles::GlContext::Headless());
//   KV_TRY_ASSIGN(auto renderer, kv::gles::GlesRenderer::Create(1080, 1920));
//   renderer->SetCamera(camera_picture);
//   renderer->Follow(&runtime);        // reads of the frame draw the runtime's scene when stale
//   kv::SetFrameSource(renderer.get());
//   ... or, to draw every frame:  runtime.hooks().render = [&] { (void)renderer->DrawNow(); };
//   ... with a window:            renderer->Present(w, h); context->SwapBuffers();
//
// Live pictures (a texture carrying a StreamTexture, stream_texture.h) go wherever a picture goes: the
// backdrop, image widgets, render surfaces, material slots. Each frame the renderer takes the
// stream's newest frame and uploads it only when its sequence has moved, into textures it keeps
// (allocated anew only when the frame's size or format changes); a 4:2:0 frame goes up as three
// one-channel planes and is turned into colour by the shader, so the main thread converts nothing.
// Before a stream's first frame its picture draws black.
//
// Needs a current GL context for everything it does. A GL error or a failed draw is reported (the
// error sink, kv::LogError by default) and leaves that frame undrawn; nothing throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/gles/read_back.h"
#include "platform/gles/text.h"
#include "platform/rendering.h"
#include "platform/result.h"
#include "platform/texture.h"
#include "platform/widget_walk.h"
#include "platform/widgets.h"

namespace kv::gles {

// Where widgets land is the widget walk's business; the renderer's callers still name it here.
using ::kv::CanvasToScreen;
using ::kv::ScreenRect;

struct FrameStats {
  int draw_calls = 0;
  // Pictures sent to the GPU: new or changed pictures, glyph atlas growth, and a live picture's new
  // frame (one for its one or three planes).
  int uploads = 0;
  int widgets = 0;
  int meshes = 0;
};

class GlesRenderer final : public FrameSource {
 public:
  ~GlesRenderer() override;
  static Result<std::unique_ptr<GlesRenderer>> Create(int width, int height,
                                                      const std::string& font = kDefaultFont);

  void SetCamera(std::shared_ptr<const Texture> camera) { camera_ = std::move(camera); }
  // The runtime whose scene a stale frame draws (see DrawIfStale).
  void Follow(const Runtime* runtime) { runtime_ = runtime; }
  void SetErrorSink(std::function<void(const std::string&)> sink) { error_sink_ = std::move(sink); }

  // Draws the scene (null: the backdrop alone) into the offscreen frame.
  Status Draw(const Scene* scene);
  // Draws the followed runtime's scene for its current frame.
  Status DrawNow();
  // Draws it only when this frame has not been drawn yet (nothing when no runtime is followed).
  Status DrawIfStale();
  // One textured quad over the whole screen: the yardstick of the benchmarks.
  Status DrawFullScreenQuad(const TexturePtr& texture);
  // Off: each widget gets a draw call of its own, from the same vertex buffer with the same textures
  // and state (the same vertices, uploads and culling), so a benchmark can weigh the batching alone.
  // On by default.
  void SetBatching(bool on) { batching_ = on; }
  // Copies the frame into the current framebuffer 0 (a window), scaled to fit.
  void Present(int window_width, int window_height);

  const FrameStats& stats() const { return stats_; }
  // The frame's read-back (its helpers' figures; tests read with it alone or with stalled helpers).
  FrameReadBack& read_back() { return *read_back_; }
  TextEngine& text() { return *text_; }

  // FrameSource: the frame's pixels, rows from the top. Draws a stale frame first.
  int width() const override { return width_; }
  int height() const override { return height_; }
  void ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) override;

 private:
  struct Gpu;
  struct Batch;
  GlesRenderer(int width, int height);
  Status Init(const std::string& font);
  void Report(const std::string& message);
  enum class Sample : uint8_t { Colour, Coverage, Yuv };  // the shaders' u_mode
  // The GL name of the picture, uploading it when it is new or has changed; 0 for a 1 x 1 picture,
  // which is drawn as its colour. For a live picture, the texture of its newest frame (its luma
  // plane for a 4:2:0 frame), and that frame's size in `frame_width` and `frame_height` when given.
  // `opaque`, when given, says whether every pixel of the picture drawn is fully opaque.
  unsigned TextureFor(const TexturePtr& texture, int* frame_width = nullptr, int* frame_height = nullptr,
                      bool* opaque = nullptr);
  // How a texture that TextureFor handed out is sampled (Yuv for a luma plane).
  Sample SampleOf(unsigned texture) const;
  // Binds the chroma planes of a luma plane to units 1 and 2 and sets `chroma` (unit 0 stays active).
  void BindChroma(unsigned luma, int chroma) const;
  struct StreamGpu;
  StreamGpu* Refresh(const Texture& texture);
  void Backdrop();
  void DrawMeshes(const Scene& scene);
  // Batches the world-space canvases, posed by their objects in the 3D scene, into `world_` (drawn
  // after the meshes, which hide them where they are nearer).
  void BatchWorldCanvases(const Scene& scene);
  // Batches the screen-space widgets into `screen_` (drawn last, by DrawScreen).
  void BatchScreen(const Scene& scene);
  void DrawWidget(const WalkedWidget& walked, float scale, Batch& b);
  // The vertex stream a batch is drawn from: kept from frame to frame, sent again only when changed.
  enum class Stream : uint8_t { Backdrop, Screen, World };
  void Flush(Batch& b, Stream stream, bool blend = true);
  // Grows the shared quad index buffer to hold `quads` quads (the stream's vertex array bound).
  void EnsureQuadIndices(size_t quads);
  void CollectTextures();

  int width_, height_;
  std::unique_ptr<Gpu> gpu_;
  std::unique_ptr<Batch> batch_;   // the backdrop, or a full-screen quad
  std::unique_ptr<Batch> world_;   // the world-space canvases of the frame
  std::unique_ptr<Batch> screen_;  // the screen-space widgets of the frame
  // Each text widget's glyph quads, laid out again only when its text, size, box or alignment
  // changes or the atlas was emptied; entries not drawn for a while are dropped.
  struct CachedText {
    std::string text;
    float pixel_size = 0, box_width = 0, box_height = 0;
    TextAlign align = TextAlign::Left;
    uint64_t atlas_generation = 0;
    std::vector<PlacedGlyph> glyphs;  // from the box's top-left
    float end = 0;                    // where the last line ends, from the box's left edge
    uint64_t drawn = 0;               // the draw serial it was last used in
  };
  std::unordered_map<const Widget*, CachedText> text_cache_;
  std::unique_ptr<TextEngine> text_;
  std::shared_ptr<const Texture> camera_;
  const Runtime* runtime_ = nullptr;
  int64_t drawn_frame_ = -1;
  std::function<void(const std::string&)> error_sink_;
  FrameStats stats_;
  struct CachedTexture {
    unsigned id = 0;
    std::weak_ptr<const Texture> source;
    bool opaque = false;  // every pixel's alpha is full: a quad of it hides what lies beneath
  };
  std::unordered_map<const Texture*, CachedTexture> textures_;
  // The GPU side of each live picture, by stream, so pictures that share a stream share its upload;
  // and the chroma planes of each luma plane the shaders meet.
  std::unordered_map<const StreamTexture*, std::unique_ptr<StreamGpu>> streams_;
  struct Chroma {
    unsigned u, v;
    float sx, sy;
  };
  std::unordered_map<unsigned, Chroma> chroma_;
  uint64_t draw_serial_ = 0;
  bool batching_ = true;  // one per frame drawn: a stream refreshes at most once a frame
  std::unique_ptr<FrameReadBack> read_back_;
};

}  // namespace kv::gles
