// One headless GL context for a whole test binary, made with no display server in reach, and small
// scenes built on a runtime of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/frame_loop.h"
#include "platform/gles/context.h"
#include "platform/gles/renderer.h"
#include "platform/texture.h"
#include "platform/widgets.h"

namespace kv::test {

class GlesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Whatever the machine has, the renderer must not need it.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (!context()) {
      auto made = gles::GlContext::Headless();
      ASSERT_TRUE(made.ok()) << made.message();
      context() = std::move(made).value();
    }
  }
  static std::unique_ptr<gles::GlContext>& context() {
    static std::unique_ptr<gles::GlContext> c;
    return c;
  }

  // A renderer of the given screen size drawing `build`'s scene over a camera picture.
  std::unique_ptr<gles::GlesRenderer> MakeRenderer(int width, int height) {
    // Another suite of the same process (a gallery run, which makes and ends contexts of its own) may
    // have left no context current.
    if (context()) (void)context()->MakeCurrent();
    auto made = gles::GlesRenderer::Create(width, height);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.message());
    if (!made.ok()) return nullptr;
    auto renderer = std::move(made).value();
    renderer->SetErrorSink([](const std::string& line) { ADD_FAILURE() << line; });
    return renderer;
  }
  void BuildScene(std::function<void(Scene&)> build) {
    runtime_.reset();  // one runtime at a time: the scene before goes first
    runtime_ = std::make_unique<Runtime>();
    runtime_->RegisterScene(0, std::move(build));
    runtime_->Boot(0);
    runtime_->RunFrame(0);
  }
  const Scene* scene() const { return runtime_->scene(); }

  // The frame as 24-bit RGB, rows from the top.
  static std::shared_ptr<Texture> Read(gles::GlesRenderer& renderer) {
    auto shot = std::make_shared<Texture>();
    shot->width = renderer.width();
    shot->height = renderer.height();
    shot->format = PixelFormat::Rgb8;
    shot->rgba.resize(static_cast<size_t>(shot->width) * shot->height * 3);
    renderer.ReadPixels(0, 0, shot->width, shot->height, *shot, 0, 0);
    return shot;
  }
  struct Rgb {
    int r, g, b;
  };
  static Rgb At(const Texture& t, int x, int y) {
    const uint8_t* p = t.rgba.data() + (static_cast<size_t>(y) * t.width + x) * BytesPerPixel(t.format);
    return {p[0], p[1], p[2]};
  }

  static std::shared_ptr<Texture> Picture(int width, int height, std::function<Rgb(int, int)> colour) {
    auto t = std::make_shared<Texture>();
    t->width = width;
    t->height = height;
    t->rgba.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb c = colour(x, y);
        uint8_t* p = t->rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
        p[0] = static_cast<uint8_t>(c.r), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.b),
        p[3] = 255;
      }
    }
    return t;
  }

  std::unique_ptr<Runtime> runtime_;
};

}  // namespace kv::test
