// The renderer on a window that comes and goes, with pbuffers standing in for the phone's windows:
// frames go to the window while it is there, none while it is gone, and again to the next one, with the
// context (and what it uploaded) kept across the gap or made anew when it is lost.
#include "platform/gles/window_renderer.h"

#include <GLES3/gl3.h>

#include <string>
#include <vector>

#include "tests/platform/gles/gles_fixture.h"

namespace kv::test {
namespace {

using gles::PbufferWindow;
using gles::WindowRenderer;

class WindowRendererTest : public GlesTest {
 protected:
  void SetUp() override {
    // A red picture over the top half, solid blue under it.
    BuildScene([](Scene& s) {
      auto& top = s.CreateObject("Top").Add<Image>();
      top.rect = {0, 0, 1080, 960};
      top.SetPicture(Picture(4, 4, [](int, int) { return Rgb{255, 0, 0}; }));
      auto& bottom = s.CreateObject("Bottom").Add<Image>();
      bottom.rect = {0, 960, 1080, 960};
      bottom.color = {0, 0, 1, 1};
    });
    WindowRenderer::Options options;
    options.kind = gles::WindowKind::Pbuffer;
    surface_ = std::make_unique<WindowRenderer>(options);
    surface_->SetErrorSink([this](const std::string& line) { errors_.push_back(line); });
    runtime_->hooks().render = [this] { surface_->Render(*runtime_); };
  }
  void TearDown() override {
    surface_.reset();
    (void)context()->MakeCurrent();  // the other suites draw on the shared headless context
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) runtime_->RunFrame(++t_ / 60.0);
  }
  // A pixel of what the window shows (its default framebuffer), rows from the top.
  static Rgb Shown(const PbufferWindow& window, int x, int y) {
    uint8_t p[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(x, window.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
  }
  static Rgb Read(FrameSource& frame, int x, int y) {
    Texture t;
    t.width = t.height = 1;
    t.format = PixelFormat::Rgb8;
    t.rgba.resize(3);
    frame.ReadPixels(x, y, 1, 1, t, 0, 0);
    return {t.rgba[0], t.rgba[1], t.rgba[2]};
  }

  std::unique_ptr<WindowRenderer> surface_;
  std::vector<std::string> errors_;
  int t_ = 0;
};

TEST_F(WindowRendererTest, DrawsIntoTheWindowOnlyWhileItIsThere) {
  // No window yet: frames run, nothing is drawn, the screen reads black.
  Frames(2);
  EXPECT_EQ(surface_->frames_shown(), 0);
  EXPECT_EQ(Read(*surface_, 5, 5).r, 0);
  EXPECT_EQ(surface_->width(), 1080);

  PbufferWindow first{90, 160};
  surface_->Created(&first);
  surface_->Changed(90, 160);
  EXPECT_EQ(surface_->width(), 90);
  Frames(3);
  EXPECT_EQ(surface_->frames_shown(), 3);
  EXPECT_EQ(Shown(first, 45, 20).r, 255);
  EXPECT_EQ(Shown(first, 45, 140).b, 255);
  EXPECT_EQ(Read(*surface_, 45, 20).r, 255) << "the capture reads the frame the window shows";

  // To the background: the window goes, frames go on without drawing.
  surface_->Destroyed();
  Frames(3);
  EXPECT_EQ(surface_->frames_shown(), 3);
  EXPECT_EQ(Read(*surface_, 45, 20).r, 0);

  // Back: a new window, the same context, nothing uploaded again for a still screen.
  PbufferWindow second{90, 160};
  surface_->Created(&second);
  Frames(1);
  EXPECT_EQ(surface_->frames_shown(), 4);
  EXPECT_EQ(surface_->contexts_made(), 1);
  EXPECT_EQ(surface_->renderer()->stats().uploads, 0);
  EXPECT_EQ(Shown(second, 45, 20).r, 255);

  // A lost context: the next frame makes a new one and uploads the picture again.
  surface_->ContextLost();
  Frames(1);
  EXPECT_EQ(surface_->frames_shown(), 5);
  EXPECT_EQ(surface_->contexts_made(), 2);
  EXPECT_GT(surface_->renderer()->stats().uploads, 0);
  EXPECT_EQ(Shown(second, 45, 20).r, 255);

  // A new size: the frame follows the window.
  surface_->Destroyed();
  PbufferWindow turned{160, 90};
  surface_->Created(&turned);
  surface_->Changed(160, 90);
  Frames(1);
  EXPECT_EQ(surface_->renderer()->width(), 160);
  EXPECT_EQ(Shown(turned, 80, 5).r, 255);
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(WindowRendererTest, AWindowThatCannotBeDrawnIntoIsOneErrorLineAndNoFrames) {
  PbufferWindow broken{-4, 10};
  surface_->Created(&broken);
  Frames(3);
  EXPECT_EQ(surface_->frames_shown(), 0);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("the window cannot be drawn into: a -4 x 10 window has no pixels to draw into"),
            std::string::npos)
      << errors_[0];
  // The next window draws.
  surface_->Destroyed();
  PbufferWindow fine{90, 160};
  surface_->Created(&fine);
  Frames(1);
  EXPECT_EQ(surface_->frames_shown(), 1);
  EXPECT_EQ(errors_.size(), 1u);
}

}  // namespace
}  // namespace kv::test
