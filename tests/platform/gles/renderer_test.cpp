// The renderer on Mesa's software rasteriser: start-up without a display, the camera backdrop and its
// read-back orientation, fade groups, clipping, batching, and a few golden screens.
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "platform/list_view.h"
#include "platform/paged_scroller.h"
#include "platform/rendering.h"
#include "tests/platform/gles/gles_fixture.h"

namespace kv::test {
namespace {

using gles::GlesRenderer;

class RendererTest : public GlesTest {};

TEST_F(RendererTest, StartsHeadlessWithoutADisplay) {
  EXPECT_EQ(std::getenv("DISPLAY"), nullptr);
  EXPECT_TRUE(context()->headless());
  EXPECT_FALSE(context()->renderer_name().empty());
  EXPECT_TRUE(MakeRenderer(64, 64) != nullptr);
  EXPECT_FALSE(GlesRenderer::Create(0, 10).ok());
}

// kavori-sim makes a context of its own for each run: ending it must leave the others on the same
// display working, and the one that was current still current.
TEST_F(RendererTest, EndingAnotherContextLeavesThisOneDrawing) {
  auto renderer = MakeRenderer(8, 8);
  ASSERT_TRUE(renderer);
  {
    auto other = gles::GlContext::Headless();
    ASSERT_TRUE(other.ok()) << other.message();
    ASSERT_TRUE(context()->MakeCurrent().ok());
  }
  renderer->SetCamera(Picture(8, 8, [](int, int) { return Rgb{10, 200, 30}; }));
  ASSERT_TRUE(renderer->Draw(nullptr).ok());
  const Rgb p = At(*Read(*renderer), 4, 4);
  EXPECT_EQ(p.r, 10);
  EXPECT_EQ(p.g, 200);
  EXPECT_EQ(p.b, 30);
}

// A camera picture of the screen's own size comes back pixel for pixel, top row first: the capture
// sees what the user saw, right way up, through the platform's read-back.
TEST_F(RendererTest, TheCapturedFrameIsTheCameraPictureRightWayUp) {
  auto renderer = MakeRenderer(48, 64);
  auto camera = Picture(48, 64, [](int x, int y) { return Rgb{y * 4, x * 5, y < 32 ? 255 : 0}; });
  renderer->SetCamera(camera);
  ASSERT_TRUE(renderer->Draw(nullptr).ok());
  SetFrameSource(renderer.get());
  auto shot = NewTexture(ScreenWidth(), ScreenHeight(), PixelFormat::Rgb8, "capture");
  kv::ReadPixels(0, 0, shot->width, shot->height, *shot, 0, 0);
  SetFrameSource(nullptr);
  ASSERT_EQ(shot->width, 48);
  int wrong = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 48; ++x) {
      const Rgb p = At(*shot, x, y);
      wrong += p.r != y * 4 || p.g != x * 5 || p.b != (y < 32 ? 255 : 0);
    }
  }
  EXPECT_EQ(wrong, 0);
  // A part of the frame lands where asked in the texture.
  auto part = NewTexture(10, 10, PixelFormat::Rgba8, "part");
  renderer->ReadPixels(20, 30, 4, 5, *part, 2, 3);
  const uint8_t* p = part->rgba.data() + (3 * 10 + 2) * 4;
  EXPECT_EQ(p[0], 30 * 4);
  EXPECT_EQ(p[1], 20 * 5);
  EXPECT_EQ(p[3], 255);
}

// A frame tall and wide enough to be read in several bands, of a width that is no multiple of four,
// comes back whole as 24-bit RGB: every band in its place, every row's last pixels too.
TEST_F(RendererTest, ALargeOddSizedFrameReadsBackWhole) {
  constexpr int kW = 301, kH = 900;
  auto renderer = MakeRenderer(kW, kH);
  auto colour = [](int x, int y) { return Rgb{y % 256, x % 251, (x * 7 + y * 3) % 256}; };
  renderer->SetCamera(Picture(kW, kH, colour));
  ASSERT_TRUE(renderer->Draw(nullptr).ok());
  // The helpers make their contexts on their own threads.
  for (int i = 0; i < 1000 && renderer->read_back().ready_helpers() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(renderer->read_back().ready_helpers(), 0) << "helpers read beside this thread";
  renderer->read_back().SetAloneBytesForTesting(0);  // shared however small the frame
  // Read with the helpers, by this thread alone, and with helpers held up in every band (the
  // rows they have not written are taken back), each time the same picture; a second frame drawn
  // between two reads is the one the helpers see.
  struct Mode {
    const char* name;
    bool alone;
    int helper_delay_us;
  };
  for (const Mode& mode : {Mode{"helped", false, 0}, Mode{"alone", true, 0}, Mode{"stalled", false, 20000}}) {
    SCOPED_TRACE(mode.name);
    renderer->read_back().SetAloneForTesting(mode.alone);
    renderer->read_back().SetHelperDelayForTesting(mode.helper_delay_us);
    for (int frame = 0; frame < 2; ++frame) {
      const int shift = frame * 40;
      auto shifted = [&](int x, int y) { return colour(x + shift, y); };
      renderer->SetCamera(Picture(kW, kH, shifted));
      ASSERT_TRUE(renderer->Draw(nullptr).ok());
      auto shot = Read(*renderer);
      int wrong = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const Rgb p = At(*shot, x, y), want = shifted(x, y);
          wrong += p.r != want.r || p.g != want.g || p.b != want.b;
        }
      }
      EXPECT_EQ(wrong, 0) << "frame " << frame;
      if (mode.alone) {
        EXPECT_EQ(renderer->read_back().helper_rows(), 0);
      }
    }
  }
  renderer->read_back().SetHelperDelayForTesting(0);
}

// A wide camera picture covers a tall screen: its middle shows, its sides are cut off evenly.
TEST_F(RendererTest, AWideCameraPictureCoversTheScreenCentred) {
  auto renderer = MakeRenderer(90, 160);
  // Three bands across a 2:1 picture; a 9:16 screen sees only part of the middle one.
  renderer->SetCamera(Picture(300, 150, [](int x, int) {
    return x < 100 ? Rgb{255, 0, 0} : x < 200 ? Rgb{0, 255, 0} : Rgb{0, 0, 255};
  }));
  ASSERT_TRUE(renderer->Draw(nullptr).ok());
  auto shot = Read(*renderer);
  for (auto [x, y] : {std::pair{0, 0}, {89, 0}, {45, 80}, {0, 159}, {89, 159}}) {
    const Rgb p = At(*shot, x, y);
    EXPECT_TRUE(p.r < 10 && p.g > 245 && p.b < 10)
        << x << "," << y << ": " << p.r << " " << p.g << " " << p.b;
  }
}

// Alpha multiplies down nested fade groups; a group at 0 hides its sub-tree; a hidden object or a
// switched-off widget draws nothing.
TEST_F(RendererTest, FadeGroupAlphaMultipliesDownTheTree) {
  auto renderer = MakeRenderer(108, 192);
  renderer->SetCamera(Picture(1, 1, [](int, int) { return Rgb{0, 0, 0}; }));
  BuildScene([](Scene& s) {
    Object& outer = s.CreateObject("Outer");
    outer.Add<FadeGroup>().alpha = 0.5f;
    Object& inner = s.CreateObject("Inner", &outer);
    inner.Add<FadeGroup>().alpha = 0.5f;
    auto& quarter = s.CreateObject("Quarter", &inner).Add<Image>();
    quarter.rect = {0, 0, 540, 960};
    auto& half = s.CreateObject("Half", &outer).Add<Image>();
    half.rect = {540, 0, 540, 960};
    Object& gone = s.CreateObject("Gone", &outer);
    gone.Add<FadeGroup>().alpha = 0;
    s.CreateObject("Under", &gone).Add<Image>().rect = {0, 960, 540, 960};
    Object& hidden = s.CreateObject("Hidden");
    hidden.SetActive(false);
    s.CreateObject("UnderHidden", &hidden).Add<Image>().rect = {540, 960, 540, 960};
    auto& off = s.CreateObject("Off").Add<Image>();
    off.rect = {540, 960, 540, 960};
    off.SetEnabled(false);
  });
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  auto shot = Read(*renderer);
  EXPECT_NEAR(At(*shot, 20, 40).r, 64, 2);   // 0.5 x 0.5
  EXPECT_NEAR(At(*shot, 80, 40).r, 128, 2);  // 0.5
  EXPECT_EQ(At(*shot, 20, 150).r, 0);        // under a group at 0
  EXPECT_EQ(At(*shot, 80, 150).r, 0);        // hidden object, switched-off widget
}

// Rows of a list outside its viewport are cut off; a paged scroller shows only its current panel.
TEST_F(RendererTest, ListsClipToTheirViewportAndScrollersShowTheCurrentPanel) {
  auto renderer = MakeRenderer(108, 192);
  renderer->SetCamera(Picture(1, 1, [](int, int) { return Rgb{0, 0, 0}; }));
  PagedScroller* pages = nullptr;
  BuildScene([&](Scene& s) {
    auto& list = s.CreateObject("List").Add<RecyclingListView>();
    list.rect = {0, 200, 1080, 400};
    // A row taller than the viewport, placed from the list's top-left.
    auto& row = s.CreateObject("Row", &list.object()).Add<Image>();
    row.rect = {0, 0, 540, 1000};
    row.color = {1, 0, 0, 1};
    auto& scroller = s.CreateObject("Scroller").Add<PagedScroller>();
    scroller.rect = {0, 1000, 1080, 800};
    scroller.content = &s.CreateObject("Content", &scroller.object());
    for (int i = 0; i < 2; ++i) {
      auto& panel = s.CreateObject("Panel" + std::to_string(i), scroller.content).Add<Image>();
      panel.rect = {0, 1000, 1080, 800};
      panel.color = i == 0 ? Color{0, 1, 0, 1} : Color{0, 0, 1, 1};
    }
    pages = &scroller;
  });
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  auto shot = Read(*renderer);
  EXPECT_EQ(At(*shot, 10, 10).r, 0);     // above the list
  EXPECT_EQ(At(*shot, 10, 40).r, 255);   // inside its viewport
  EXPECT_EQ(At(*shot, 10, 70).r, 0);     // below the viewport, though the row goes on
  EXPECT_EQ(At(*shot, 50, 150).g, 255);  // panel 0
  EXPECT_EQ(At(*shot, 50, 150).b, 0);
  pages->GoToPanel(1);
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  shot = Read(*renderer);
  EXPECT_EQ(At(*shot, 50, 150).g, 0);
  EXPECT_EQ(At(*shot, 50, 150).b, 255);
}

// Widgets scale with the screen's width and keep to their anchors on a taller screen.
TEST_F(RendererTest, AnchorsHoldWidgetsOnScreensOfAnotherShape) {
  // 540 wide: half scale, 960 tall canvas on a 1200-pixel screen leaves 240 over.
  const Rect r{100, 200, 300, 400};
  auto top = gles::CanvasToScreen(r, Anchor::Top, 540, 1200);
  EXPECT_FLOAT_EQ(top.x, 50);
  EXPECT_FLOAT_EQ(top.y, 100);
  EXPECT_FLOAT_EQ(top.width, 150);
  EXPECT_FLOAT_EQ(gles::CanvasToScreen(r, Anchor::Middle, 540, 1200).y, 220);
  EXPECT_FLOAT_EQ(gles::CanvasToScreen(r, Anchor::Bottom, 540, 1200).y, 340);
  auto stretch = gles::CanvasToScreen({0, 0, 1080, 1920}, Anchor::Stretch, 540, 1200);
  EXPECT_FLOAT_EQ(stretch.height, 1200);
}

// A still screen sends nothing to the GPU again, and its sprites and glyphs share draw calls.
TEST_F(RendererTest, AStillScreenUploadsNothingAndBatchesItsQuads) {
  auto renderer = MakeRenderer(270, 480);
  renderer->SetCamera(Picture(64, 64, [](int x, int y) { return Rgb{x * 4, y * 4, 0}; }));
  auto badge = Picture(8, 8, [](int x, int) { return Rgb{x * 30, 0, 0}; });
  BuildScene([&](Scene& s) {
    for (int i = 0; i < 20; ++i) {
      const float y = 100 + 80.0f * static_cast<float>(i);
      auto& back = s.CreateObject("Back" + std::to_string(i)).Add<Image>();
      back.rect = {40, y, 1000, 70};
      back.SetPicture(std::make_shared<Texture>(*Picture(1, 1, [](int, int) { return Rgb{20, 30, 80}; })));
      auto& icon = s.CreateObject("Icon" + std::to_string(i)).Add<Image>();
      icon.rect = {50, y, 60, 60};
      icon.SetPicture(badge);
      auto& label = s.CreateObject("Label" + std::to_string(i)).Add<Text>();
      label.rect = {120, y, 900, 70};
      label.SetText("Player " + std::to_string(i));
    }
  });
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  EXPECT_GT(renderer->stats().uploads, 0);
  // Backdrop, then per row: colour quad and text (one run), picture (another run).
  EXPECT_LE(renderer->stats().draw_calls, 1 + 2 * 20 + 1);
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  EXPECT_EQ(renderer->stats().uploads, 0);
}

// A screen widget that hides the whole screen leaves nothing beneath it to draw: the camera, the 3D
// scene and the widgets before it are skipped (a one-colour cover becomes the frame's clear colour),
// and the frame is the same as drawn in full. Anything short of a full, opaque cover draws it all.
TEST_F(RendererTest, WhatAFullScreenOpaqueWidgetHidesIsNotDrawn) {
  struct Case {
    const char* name;
    Color colour;
    bool picture;  // an RGBA picture instead of one colour
    bool hole;     // ... with one transparent pixel
    Rect rect;
    bool hides;
  };
  const Rect full{0, 0, 1080, 1920};
  const Case cases[] = {
      {"one colour", {0.2f, 0.4f, 0.6f, 1}, false, false, full, true},
      {"opaque picture", {1, 1, 1, 1}, true, false, full, true},
      {"larger than the screen", {0.2f, 0.4f, 0.6f, 1}, false, false, {-50, -50, 1200, 2100}, true},
      {"translucent colour", {0.2f, 0.4f, 0.6f, 0.5f}, false, false, full, false},
      {"picture with a hole", {1, 1, 1, 1}, true, true, full, false},
      {"a pixel short", {0.2f, 0.4f, 0.6f, 1}, false, false, {0, 0, 1080, 1919}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto renderer = MakeRenderer(108, 192);
    ASSERT_TRUE(renderer);
    renderer->SetCamera(Picture(1, 1, [](int, int) { return Rgb{250, 0, 0}; }));
    auto cover_picture = Picture(4, 4, [](int x, int) { return Rgb{20 + x * 50, 200, 40}; });
    if (c.hole) cover_picture->rgba[3 * 4 + 3] = 0;  // the top-right pixel
    BuildScene([&](Scene& s) {
      Object& trophy = s.CreateObject("Trophy");
      trophy.transform().position = {0, 0, 0.5f};
      auto& holder = trophy.Add<MeshHolder>();
      holder.mesh.vertices = {{-0.05f, -0.05f, 0}, {0.05f, -0.05f, 0}, {0.05f, 0.05f, 0}, {-0.05f, 0.05f, 0}};
      holder.mesh.triangles = {0, 1, 2, 0, 2, 3};
      trophy.Add<Renderer>();
      auto& under = s.CreateObject("Under").Add<Image>();
      under.rect = {0, 0, 540, 960};
      under.color = {0, 0, 1, 1};
      auto& cover = s.CreateObject("Cover").Add<Image>();
      cover.rect = c.rect;
      cover.color = c.colour;
      if (c.picture) cover.SetPicture(cover_picture);
      auto& badge = s.CreateObject("Badge").Add<Image>();
      badge.rect = {540, 960, 540, 960};
      badge.color = {1, 1, 0, 1};
    });
    ASSERT_TRUE(renderer->Draw(scene()).ok());
    EXPECT_EQ(renderer->stats().meshes, c.hides ? 0 : 1);
    auto shot = Read(*renderer);
    const Rgb beneath = At(*shot, 20, 40), badge = At(*shot, 80, 150), centre = At(*shot, 54, 96);
    EXPECT_EQ(badge.r, 255);  // drawn after the cover, on top
    EXPECT_EQ(badge.b, 0);
    if (c.hides) {
      EXPECT_EQ(beneath.b, c.picture ? 40 : 153);  // the cover, not the widget under it
      EXPECT_EQ(beneath.g, c.picture ? 200 : 102);
      EXPECT_NE(centre.r, 250);  // no camera, no trophy
    }
    if (c.hole) {
      EXPECT_LT(At(*shot, 107, 0).g, 180);  // the camera (no green) through the hole
    }
    if (c.colour.a < 1) {
      EXPECT_GT(beneath.b, 100);  // the widget under it, through the cover
    }
    // Drawn one draw call a widget, the frame is the same.
    renderer->SetBatching(false);
    ASSERT_TRUE(renderer->Draw(scene()).ok());
    auto single = Read(*renderer);
    EXPECT_EQ(shot->rgba, single->rgba);
  }
}

// What the renderer keeps from frame to frame (laid-out texts, the vertices it sent) never hides a
// change: a new text, a new colour, a progress bar's fill, a moved widget show in the next frame.
TEST_F(RendererTest, AChangeAfterAStillFrameShowsInTheNextFrame) {
  auto renderer = MakeRenderer(270, 480);
  ASSERT_TRUE(renderer);
  renderer->SetCamera(Picture(1, 1, [](int, int) { return Rgb{0, 0, 0}; }));
  Text* label = nullptr;
  Image* bar = nullptr;
  Image* marker = nullptr;
  BuildScene([&](Scene& s) {
    label = &s.CreateObject("Label").Add<Text>();
    label->rect = {0, 0, 1080, 400};
    label->fontSize = 200;
    label->SetText("I");
    bar = &s.CreateObject("Bar").Add<Image>();
    bar->rect = {0, 800, 1080, 100};
    bar->color = {0, 1, 0, 1};
    bar->fill_amount = 0.25f;
    marker = &s.CreateObject("Marker").Add<Image>();
    marker->rect = {0, 1200, 100, 100};
    marker->color = {0, 0, 1, 1};
  });
  auto lit = [](const Texture& shot, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < shot.width; ++x) n += At(shot, x, y).r > 128;
    return n;
  };
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  auto before = Read(*renderer);
  const int ink = lit(*before, 0, 100);
  EXPECT_GT(ink, 0);
  EXPECT_EQ(At(*before, 135, 212).g, 0);   // half-way along the bar: not filled yet
  EXPECT_EQ(At(*before, 12, 312).b, 255);  // the marker at the left
  EXPECT_EQ(At(*before, 250, 312).b, 0);

  label->SetText("WWWW");
  bar->fill_amount = 0.75f;
  marker->rect.x = 960;
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  auto after = Read(*renderer);
  EXPECT_GT(lit(*after, 0, 100), 2 * ink);  // the new text, wider
  EXPECT_EQ(At(*after, 135, 212).g, 255);   // filled past half-way
  EXPECT_EQ(At(*after, 12, 312).b, 0);      // the marker moved to the right
  EXPECT_EQ(At(*after, 250, 312).b, 255);

  label->color = {0, 0, 0, 1};  // the same text in another colour
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  EXPECT_EQ(lit(*Read(*renderer), 0, 100), 0);
}

TEST_F(RendererTest, AMeshUnderAFoundTargetDrawsInFrontOfTheCamera) {
  auto renderer = MakeRenderer(90, 160);
  renderer->SetCamera(Picture(1, 1, [](int, int) { return Rgb{0, 0, 0}; }));
  BuildScene([&](Scene& s) {
    Object& target = s.CreateObject("Target");
    target.transform().position = {0, 0, 0.5f};
    Object& quad = s.CreateObject("Quad", &target);
    auto& holder = quad.Add<MeshHolder>();
    // 0.1 m square facing the camera.
    holder.mesh.vertices = {{-0.05f, -0.05f, 0}, {0.05f, -0.05f, 0}, {0.05f, 0.05f, 0}, {-0.05f, 0.05f, 0}};
    holder.mesh.normals.assign(4, Vec3{0, 0, -1});
    holder.mesh.uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    holder.mesh.triangles = {0, 1, 2, 0, 2, 3};
    auto& r = quad.Add<Renderer>();
    r.material = std::make_shared<Material>();
    // Top half white, bottom half red: the picture's top must be up on screen.
    r.material->SetTexture("_MainTex", Picture(2, 2, [](int, int y) {
                             return y == 0 ? Rgb{255, 255, 255} : Rgb{255, 0, 0};
                           }));
  });
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  auto shot = Read(*renderer);
  // At 0.5 m with a 60° vertical field, 0.1 m spans 0.1 / (2 * 0.5 * tan 30°) of the height: ~27 px.
  int covered_rows = 0;
  for (int y = 0; y < 160; ++y) covered_rows += At(*shot, 45, y).r > 128;
  EXPECT_NEAR(covered_rows, 160 * 0.1 / (2 * 0.5 * std::tan(3.14159265 / 6)), 2);
  EXPECT_GT(At(*shot, 45, 72).g, 180);  // upper half: white (filtered towards the red at the middle)
  EXPECT_LT(At(*shot, 45, 88).g, 60);   // lower half: red
  EXPECT_EQ(At(*shot, 5, 80).r, 0);     // beside it: the camera
}

// Meshes are lit by their own normals, carried through their object's transform: a white square
// facing the camera, the same square with its normals turned towards the light or away from it, seen
// from its back, or under a mirrored or stretched parent.
TEST_F(RendererTest, MeshesAreLitByTheirNormalsOnBothSides) {
  struct Case {
    const char* name;
    Vec3 normal;  // of every vertex, in the object's space
    Vec3 scale;   // of the parent
  };
  const float k = 1 / std::sqrt(2.0f);
  const Case cases[] = {
      {"facing", {0, 0, -1}, {1, 1, 1}},
      {"back", {0, 0, 1}, {1, 1, 1}},
      {"towards the light", {-k, 0, -k}, {1, 1, 1}},
      {"away from the light", {k, 0, -k}, {1, 1, 1}},
      {"mirrored", {0, 0, 1}, {1, 1, -1}},   // faces the camera once mirrored
      {"stretched", {k, 0, -k}, {4, 1, 1}},  // square to the stretched surface: nearly facing
      {"none", {0, 0, 0}, {1, 1, 1}},        // a zero normal is lit as facing the eye
  };
  std::map<std::string, int> lit;
  for (const Case& c : cases) {
    auto renderer = MakeRenderer(90, 160);
    renderer->SetCamera(Picture(1, 1, [](int, int) { return Rgb{0, 0, 0}; }));
    BuildScene([&](Scene& s) {
      Object& parent = s.CreateObject("Parent");
      parent.transform().position = {0, 0, 0.5f};
      parent.transform().scale = c.scale;
      Object& quad = s.CreateObject("Quad", &parent);
      auto& mesh = quad.Add<MeshHolder>().mesh;
      mesh.vertices = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
      mesh.normals.assign(4, c.normal);
      mesh.uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      mesh.triangles = {0, 1, 2, 0, 2, 3};
      quad.Add<Renderer>().material = std::make_shared<Material>();  // no picture: white
    });
    ASSERT_TRUE(renderer->Draw(scene()).ok());
    lit[c.name] = At(*Read(*renderer), 45, 80).g;
  }
  const int facing = lit["facing"];
  EXPECT_GT(facing, 150);
  EXPECT_LT(facing, 250);  // lit, not flat white
  EXPECT_NEAR(lit["back"], facing * 0.62, 8);
  EXPECT_GT(lit["towards the light"], facing + 20);
  EXPECT_LT(lit["away from the light"], facing - 40);
  EXPECT_NEAR(lit["mirrored"], facing, 2);
  // Through the inverse transpose the normal becomes (1/4, 0, -1): far nearer facing than (1, 0, -1).
  EXPECT_GT(lit["stretched"], lit["away from the light"] + 25);
  EXPECT_GT(lit["none"], 150);
}

}  // namespace
}  // namespace kv::test
