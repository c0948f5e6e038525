// Live pictures on the renderer: a stream's frames reach the drawn frame wherever a picture goes, a
// 4:2:0 frame turns into the same colours as the CPU conversion, an unchanged stream sends nothing
// to the GPU, frames may change size and format mid-stream, and the backdrop's cover crop maps frame
// pixels onto the screen as drawn.
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "platform/rendering.h"
#include "platform/stream_texture.h"
#include "platform/video.h"
#include "tests/platform/gles/gles_fixture.h"

namespace kv::test {
namespace {

class LivePictureTest : public GlesTest {
 protected:
  // Publishes a frame whose every pixel is `colour(x, y)`, converted to `format` (for Yuv420 the
  // colour's channels are taken as Y, U and V, the chroma from each 2 x 2 block's top-left pixel).
  static void Publish(StreamTexture& stream, int w, int h, StreamFormat format,
                      const std::function<Rgb(int, int)>& colour) {
    auto frame = stream.Acquire(w, h, format);
    ASSERT_TRUE(frame);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgb c = colour(x, y);
        if (format == StreamFormat::Yuv420) {
          frame->planes[0][static_cast<size_t>(y) * frame->strides[0] + x] = static_cast<uint8_t>(c.r);
          if (x % 2 == 0 && y % 2 == 0) {
            frame->planes[1][static_cast<size_t>(y / 2) * frame->strides[1] + x / 2] =
                static_cast<uint8_t>(c.g);
            frame->planes[2][static_cast<size_t>(y / 2) * frame->strides[2] + x / 2] =
                static_cast<uint8_t>(c.b);
          }
          continue;
        }
        const int bpp = format == StreamFormat::Rgba8 ? 4 : 3;
        uint8_t* p = frame->planes[0].data() + static_cast<size_t>(y) * frame->strides[0] + x * bpp;
        p[0] = static_cast<uint8_t>(c.r), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.b);
        if (bpp == 4) p[3] = 255;
      }
    }
    stream.Publish(std::move(frame));
  }
  static Rgb Flat(int n) { return Rgb{40 * n, 250 - 40 * n, 20 * n}; }
};

// Frame n of a stream is a flat colour; each place a picture can be shown picks up every new frame
// and draws it as it draws a still picture of that colour (lit alike on a mesh), and a stream before
// its first frame, or cleared, draws as a black picture.
TEST_F(LivePictureTest, EachNewFrameReachesTheDrawnFrameWhereverAPictureGoes) {
  enum Site { kBackdrop, kImage, kSurface, kMaterial };
  for (Site site : {kBackdrop, kImage, kSurface, kMaterial}) {
    SCOPED_TRACE(site);
    auto renderer = MakeRenderer(90, 160);
    ASSERT_TRUE(renderer);
    auto stream = std::make_shared<StreamTexture>();
    const TexturePtr live = StreamPicture(stream, "live", 64, 64);
    std::function<void(TexturePtr)> show;
    renderer->SetCamera(Picture(1, 1, [](int, int) { return Rgb{0, 0, 255}; }));
    BuildScene([&](Scene& s) {
      if (site == kBackdrop) {
        show = [&](TexturePtr t) { renderer->SetCamera(std::move(t)); };
      } else if (site == kImage) {
        auto& image = s.CreateObject("Image").Add<Image>();
        image.rect = {0, 0, 1080, 1920};
        show = [&image](TexturePtr t) { image.SetPicture(std::move(t)); };
      } else if (site == kSurface) {
        auto target = std::make_shared<RenderTarget>();
        auto& image = s.CreateObject("Surface").Add<SurfaceImage>();
        image.rect = {0, 0, 1080, 1920};
        image.surface = target;
        show = [target](TexturePtr t) { target->picture = std::move(t); };
      } else {
        Object& quad = s.CreateObject("Quad");
        quad.transform().position = {0, 0, 0.5f};
        auto& holder = quad.Add<MeshHolder>();
        holder.mesh.vertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        holder.mesh.normals.assign(4, Vec3{0, 0, -1});
        holder.mesh.uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        holder.mesh.triangles = {0, 1, 2, 0, 2, 3};
        auto material = std::make_shared<Material>();
        quad.Add<Renderer>().material = material;
        show = [material](TexturePtr t) { material->SetTexture("_MainTex", std::move(t)); };
      }
    });
    // The site drawn with a still picture, then with the live one.
    auto compare = [&](const std::function<Rgb(int, int)>& still, const char* what) {
      show(Picture(8, 8, still));
      ASSERT_TRUE(renderer->Draw(scene()).ok());
      const Rgb want = At(*Read(*renderer), 45, 80);
      show(live);
      ASSERT_TRUE(renderer->Draw(scene()).ok());
      const Rgb p = At(*Read(*renderer), 45, 80);
      EXPECT_NEAR(p.r, want.r, 1) << what;
      EXPECT_NEAR(p.g, want.g, 1) << what;
      EXPECT_NEAR(p.b, want.b, 1) << what;
    };
    compare([](int, int) { return Rgb{0, 0, 0}; }, "before the first frame");
    for (int n = 1; n <= 3; ++n) {
      Publish(*stream, 32, 32, n == 2 ? StreamFormat::Rgba8 : StreamFormat::Rgb8,
              [&](int, int) { return Flat(n); });
      compare([&](int, int) { return Flat(n); }, "a frame");
    }
    stream->Clear();
    compare([](int, int) { return Rgb{0, 0, 0}; }, "cleared");
  }
}

// A worker publishing as fast as it can while the main thread draws: every drawn frame is one whole
// published frame (its top and bottom rows carry the same number, never two frames torn together),
// and the frames move on.
TEST_F(LivePictureTest, AWorkerPublishingWhileTheRendererDrawsNeverTearsAFrame) {
  auto renderer = MakeRenderer(64, 64);
  ASSERT_TRUE(renderer);
  auto stream = std::make_shared<StreamTexture>();
  renderer->SetCamera(StreamPicture(stream, "camera"));
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int n = 1; !stop; ++n) {
      auto frame = stream->Acquire(64, 64, StreamFormat::Rgb8);
      if (!frame) {
        std::this_thread::yield();
        continue;
      }
      std::memset(frame->planes[0].data(), n % 250, frame->planes[0].size());
      stream->Publish(std::move(frame));
    }
  });
  std::set<int> shown;
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(renderer->Draw(nullptr).ok());
    auto shot = Read(*renderer);
    const int top = At(*shot, 32, 0).r, bottom = At(*shot, 32, 63).r;
    EXPECT_EQ(top, bottom) << "frame " << i;
    shown.insert(top);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  worker.join();
  EXPECT_GT(shown.size(), 3u);
}

// Drawn one to one, a 4:2:0 frame of odd size comes out as ToRgbaTexture converts it, within two
// levels: luma, both chroma planes (each texel under its own 2 x 2 block, the last column and row
// of half blocks too), and values beyond the limited range that clamp.
TEST_F(LivePictureTest, YuvPlanesConvertAsTheCpuConversionDoes) {
  constexpr int kW = 37, kH = 23;
  auto renderer = MakeRenderer(kW, kH);
  ASSERT_TRUE(renderer);
  auto stream = std::make_shared<StreamTexture>();
  renderer->SetCamera(StreamPicture(stream, "yuv"));
  Publish(*stream, kW, kH, StreamFormat::Yuv420, [](int x, int y) {
    return Rgb{(x * 7 + y * 11) % 256, (x / 2 * 37 + y / 2 * 5) % 256, (x / 2 * 13 + y / 2 * 71 + 128) % 256};
  });
  ASSERT_TRUE(renderer->Draw(nullptr).ok());
  auto shot = Read(*renderer);
  auto want = ToRgbaTexture(*stream->Latest(), "cpu");
  int worst = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Rgb p = At(*shot, x, y);
      const uint8_t* w = want->rgba.data() + (static_cast<size_t>(y) * kW + x) * 4;
      worst = std::max({worst, std::abs(p.r - w[0]), std::abs(p.g - w[1]), std::abs(p.b - w[2])});
    }
  }
  EXPECT_LE(worst, 2);
}

// The same frame drawn again uploads nothing; a new one uploads once, though two widgets and the
// backdrop show it.
TEST_F(LivePictureTest, AnUnchangedStreamUploadsNothing) {
  auto renderer = MakeRenderer(90, 160);
  ASSERT_TRUE(renderer);
  auto stream = std::make_shared<StreamTexture>();
  const TexturePtr live = StreamPicture(stream, "live");
  renderer->SetCamera(live);
  BuildScene([&](Scene& s) {
    for (int i = 0; i < 2; ++i) {
      auto& image = s.CreateObject("Image" + std::to_string(i)).Add<Image>();
      image.rect = {100.0f + 500 * i, 100, 300, 300};
      image.SetPicture(StreamPicture(stream, "another"));
    }
  });
  ASSERT_TRUE(renderer->Draw(scene()).ok());  // the glyph atlas goes up with the first frame
  Publish(*stream, 64, 36, StreamFormat::Yuv420, [](int x, int y) { return Rgb{x, y, 128}; });
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  EXPECT_EQ(renderer->stats().uploads, 1);
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  EXPECT_EQ(renderer->stats().uploads, 0);
  Publish(*stream, 64, 36, StreamFormat::Yuv420, [](int x, int y) { return Rgb{y, x, 128}; });
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  EXPECT_EQ(renderer->stats().uploads, 1);
  // The backdrop and both images: one run each (they are apart), no more.
  EXPECT_LE(renderer->stats().draw_calls, 3);
}

// Frames change size and format mid-stream: each shows whole, the backdrop's crop following the
// newest frame's own size.
TEST_F(LivePictureTest, FramesMayChangeSizeAndFormatMidStream) {
  auto renderer = MakeRenderer(90, 160);
  ASSERT_TRUE(renderer);
  auto stream = std::make_shared<StreamTexture>();
  renderer->SetCamera(StreamPicture(stream, "camera"));
  struct Case {
    int w, h;
    StreamFormat format;
  };
  // Three bands across a wide frame, or down a tall one: the screen shows the middle band alone
  // when the frame is wide, all three when it is tall.
  for (const Case& c : {Case{300, 100, StreamFormat::Rgb8}, Case{90, 160, StreamFormat::Rgba8},
                        Case{320, 100, StreamFormat::Rgb8}, Case{90, 160, StreamFormat::Rgb8}}) {
    SCOPED_TRACE(c.w);
    Publish(*stream, c.w, c.h, c.format, [&](int x, int y) {
      const int band = c.w > c.h ? x * 3 / c.w : y * 3 / c.h;
      return band == 0 ? Rgb{255, 0, 0} : band == 1 ? Rgb{0, 255, 0} : Rgb{0, 0, 255};
    });
    ASSERT_TRUE(renderer->Draw(nullptr).ok());
    auto shot = Read(*renderer);
    if (c.w > c.h) {
      for (int x : {0, 45, 89}) EXPECT_GT(At(*shot, x, 80).g, 245) << x;
    } else {
      EXPECT_GT(At(*shot, 45, 10).r, 245);
      EXPECT_GT(At(*shot, 45, 80).g, 245);
      EXPECT_GT(At(*shot, 45, 150).b, 245);
    }
  }
}

// A 1280 x 720 camera on a portrait screen: a marked frame pixel shows where the crop puts it, and
// the crop maps back.
TEST_F(LivePictureTest, TheCoverCropMapsFramePixelsOntoTheBackdropAsDrawn) {
  constexpr int kSw = 108, kSh = 192, kFw = 1280, kFh = 720;
  const CoverCrop crop = CoverCropOf(kFw, kFh, kSw, kSh);
  EXPECT_FLOAT_EQ(crop.scale, 192.0f / 720.0f);
  EXPECT_NEAR(crop.ToScreen({640, 360}).x, 54, 1e-3);
  EXPECT_NEAR(crop.ToFrame(crop.ToScreen({500, 100})).x, 500, 1e-3);
  auto renderer = MakeRenderer(kSw, kSh);
  ASSERT_TRUE(renderer);
  auto stream = std::make_shared<StreamTexture>();
  renderer->SetCamera(StreamPicture(stream, "camera"));
  // Marks 15 frame pixels across (4 screen pixels) at frame points inside the visible part.
  const std::pair<int, int> marks[] = {{480, 60}, {640, 360}, {790, 650}};
  Publish(*stream, kFw, kFh, StreamFormat::Rgb8, [&](int x, int y) {
    for (auto [mx, my] : marks) {
      if (std::abs(x - mx) < 8 && std::abs(y - my) < 8) return Rgb{255, 255, 255};
    }
    return Rgb{0, 0, 0};
  });
  ASSERT_TRUE(renderer->Draw(nullptr).ok());
  auto shot = Read(*renderer);
  for (auto [mx, my] : marks) {
    const Vec2 at = crop.ToScreen({mx + 0.5f, my + 0.5f});
    EXPECT_GT(At(*shot, static_cast<int>(at.x), static_cast<int>(at.y)).r, 200) << mx << "," << my;
    // Four screen pixels off, the mark has ended.
    EXPECT_LT(At(*shot, static_cast<int>(at.x) + 4, static_cast<int>(at.y)).r, 50) << mx << "," << my;
  }
}

}  // namespace
}  // namespace kv::test
