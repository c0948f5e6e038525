// World-space canvases: drawn in the 3D pass where their object's pose puts them, their widgets laid
// out in the canvas's own rectangle, hidden behind nearer meshes, never drawn on the screen at their
// reference rectangle; and the trophy screen with its panels around the trophy.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/sim/runner.h"
#include "apps/sim/scenario.h"
#include "platform/rendering.h"
#include "tests/platform/gles/gles_fixture.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Half the height the camera sees at a distance: its vertical field of view is 60°.
float HalfHeightAt(float distance) {
  return distance * std::tan(3.14159265f / 6);
}

class WorldCanvasTest : public GlesTest {
 protected:
  // A canvas of 100 x 100 reference pixels at 0.001 m a pixel (a 0.1 m square), red over its left
  // half and blue over its right, on an object at `place`.
  static Canvas& RedBlueCanvas(Scene& s, Vec3 place, Object* parent = nullptr) {
    Object& o = s.CreateObject("Panel", parent);
    o.transform().position = place;
    o.transform().scale = {0.001f, 0.001f, 0.001f};
    auto& canvas = o.Add<Canvas>();
    canvas.rect = {0, 0, 100, 100};
    auto& left = s.CreateObject("Left", &o).Add<Image>();
    left.rect = {0, 0, 50, 100};
    left.color = {1, 0, 0, 1};
    auto& right = s.CreateObject("Right", &o).Add<Image>();
    right.rect = {50, 0, 50, 100};
    right.color = {0, 0, 1, 1};
    return canvas;
  }
};

TEST_F(WorldCanvasTest, ACanvasLandsWhereItsPoseProjectsAndNotAtItsScreenRectangle) {
  auto renderer = MakeRenderer(180, 320);
  renderer->SetCamera(Picture(1, 1, [](int, int) { return Rgb{0, 255, 0}; }));
  BuildScene([](Scene& s) { RedBlueCanvas(s, {0.05f, 0, 0.5f}); });
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  auto shot = Read(*renderer);
  // Pixels per metre at 0.5 m: the screen's half height over the half height seen there.
  const float per_metre = 160 / HalfHeightAt(0.5f);
  const int cx = static_cast<int>(std::lround(90 + 0.05f * per_metre));
  const int half = static_cast<int>(0.05f * per_metre);  // ~27 px
  int red = 0, blue = 0;
  for (int x = 0; x < 180; ++x) {
    const Rgb p = At(*shot, x, 160);
    red += p.r > 200 && p.b < 50;
    blue += p.b > 200 && p.r < 50;
  }
  EXPECT_NEAR(red, half, 2);
  EXPECT_NEAR(blue, half, 2);
  EXPECT_GT(At(*shot, cx - half / 2, 160).r, 200);  // left half red, right half blue: not mirrored
  EXPECT_GT(At(*shot, cx + half / 2, 160).b, 200);
  EXPECT_GT(At(*shot, cx, 160 - half + 3).r + At(*shot, cx, 160 - half + 3).b, 200);
  EXPECT_EQ(At(*shot, cx, 160 - half - 3).g, 255);  // above it: the camera
  // Its reference rectangle (the top-left corner of the screen) shows the camera too.
  EXPECT_EQ(At(*shot, 5, 5).g, 255);
}

TEST_F(WorldCanvasTest, NearerMeshesHideCanvasesAndNearerCanvasesCoverFartherOnes) {
  auto renderer = MakeRenderer(90, 160);
  renderer->SetCamera(Picture(1, 1, [](int, int) { return Rgb{0, 255, 0}; }));
  BuildScene([](Scene& s) {
    // Made near first: drawing order must come from depth, not from the tree.
    Object& near = s.CreateObject("Near");
    near.transform().position = {0, 0, 0.4f};
    near.transform().scale = {0.0005f, 0.0005f, 0.0005f};
    near.Add<Canvas>().rect = {0, 0, 40, 40};
    auto& white = near.Add<Image>();
    white.rect = {0, 0, 40, 40};
    RedBlueCanvas(s, {0, 0, 0.6f});
    // A thin black bar nearer than both, across the middle.
    Object& bar = s.CreateObject("Bar");
    bar.transform().position = {0, 0, 0.3f};
    auto& holder = bar.Add<MeshHolder>();
    holder.mesh.vertices = {{-1, -0.002f, 0}, {1, -0.002f, 0}, {1, 0.002f, 0}, {-1, 0.002f, 0}};
    holder.mesh.uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    holder.mesh.triangles = {0, 1, 2, 0, 2, 3};
    auto& r = bar.Add<Renderer>();
    r.material = std::make_shared<Material>();
    r.material->SetTexture("_MainTex", Picture(1, 1, [](int, int) { return Rgb{0, 0, 0}; }));
  });
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  auto shot = Read(*renderer);
  const Rgb middle = At(*shot, 45, 80);
  EXPECT_LT(middle.r + middle.g + middle.b, 30);  // the bar
  // The near square (about 7 px) over the far canvas (about 23 px), both round the middle.
  const Rgb centre = At(*shot, 45, 77);
  EXPECT_GT(centre.r + centre.g + centre.b, 600);
  EXPECT_GT(At(*shot, 38, 74).r, 200);
  EXPECT_GT(At(*shot, 52, 74).b, 200);
}

// Texts on a canvas are shaped once; a still 3D screen sends nothing to the GPU again.
TEST_F(WorldCanvasTest, AStillCanvasWithTextUploadsNothing) {
  auto renderer = MakeRenderer(180, 320);
  renderer->SetCamera(Picture(4, 4, [](int x, int y) { return Rgb{x * 60, y * 60, 0}; }));
  BuildScene([](Scene& s) {
    Canvas& canvas = RedBlueCanvas(s, {0, 0, 0.5f});
    auto& label = s.CreateObject("Label", &canvas.object()).Add<Text>();
    label.rect = {0, 30, 100, 40};
    label.fontSize = 16;
    label.SetText("Moment 1");
  });
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  EXPECT_GT(renderer->stats().uploads, 0);
  ASSERT_TRUE(renderer->Draw(scene()).ok());
  EXPECT_EQ(renderer->stats().uploads, 0);
}

// The gallery's trophy run at a small screen: the trophy with three panels above it and three plaques
// below, each where its pose under the tracked image puts it, compared with a small reference.
TEST_F(WorldCanvasTest, TheTrophyScreenShowsItsPanelsAroundTheTrophy) {
  auto parsed = sim::LoadScenarioFile(std::string(KAVORI_SCREENS_DIR) + "/trophy.json");
  ASSERT_TRUE(parsed.ok()) << parsed.error().ToString();
  sim::Scenario scenario = *parsed;
  scenario.screen = {270, 480};
  const fs::path dir = fs::temp_directory_path() / ("kavori-trophy-" + std::to_string(getpid()));
  fs::remove_all(dir);
  sim::RunOptions options;
  options.shots_dir = dir.string();
  std::ostringstream events;
  ASSERT_EQ(sim::RunScenario(scenario, options, events), 0);
  std::ifstream in(dir / "trophy-panels.png", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto decoded = DecodeTexture(bytes.str(), "trophy-panels.png");
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  const Texture& shot = **decoded;
  fs::remove_all(dir);

  // The tracked image sits 0.5 m ahead at a twentieth of the trophy's units; the middle panel's
  // centre is 3.9 units up, its screen 1.6 x 0.9 units framed in gold, black while stopped.
  const float per_unit = 0.05f * 240 / HalfHeightAt(0.5f);
  const int cx = 135, cy = static_cast<int>(std::lround(240 - 3.9f * per_unit));
  auto is_gold = [](const Rgb& p) { return p.r > 200 && p.g > 150 && p.b < 90; };
  EXPECT_LT(At(shot, cx + 25, cy).r + At(shot, cx + 25, cy).g, 20) << "the stopped panel's black screen";
  EXPECT_TRUE(is_gold(At(shot, cx, static_cast<int>(cy - 0.47f * per_unit)))) << "its gold frame";
  // The side panels, 2.05 units out and 2.9 up, and the trophy body between the plaques.
  const int side_y = static_cast<int>(std::lround(240 - 2.9f * per_unit));
  for (int side : {-1, 1}) {
    const int x = static_cast<int>(std::lround(135 + side * 2.05f * per_unit));
    EXPECT_LT(At(shot, x + 25, side_y).r, 10) << side;
  }
  // The lit body: gold, in shade here (the cup's underside turns away from the light above).
  const Rgb cup = At(shot, cx, 240);
  EXPECT_TRUE(cup.r > 80 && cup.b * 2 < cup.r && cup.g * 10 > cup.r * 6 && cup.g <= cup.r)
      << "the trophy's cup: " << cup.r << " " << cup.g << " " << cup.b;

  const std::string reference = std::string(KAVORI_GOLDEN_DIR) + "/trophy_panels.png";
  if (const char* update = std::getenv("KAVORI_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(reference, std::ios::binary) << bytes.str();
    return;
  }
  std::ifstream ref_in(reference, std::ios::binary);
  ASSERT_TRUE(ref_in) << "no reference " << reference << " (KAVORI_UPDATE_GOLDEN=1 makes it)";
  std::stringstream ref_bytes;
  ref_bytes << ref_in.rdbuf();
  auto ref = DecodeTexture(ref_bytes.str(), reference);
  ASSERT_TRUE(ref.ok()) << ref.message();
  ASSERT_EQ((*ref)->width, shot.width);
  ASSERT_EQ((*ref)->height, shot.height);
  int off = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const Rgb a = At(shot, x, y), b = At(**ref, x, y);
      off += std::abs(a.r - b.r) > 24 || std::abs(a.g - b.g) > 24 || std::abs(a.b - b.b) > 24;
    }
  }
  EXPECT_LE(off, shot.width * shot.height / 200) << off << " pixels differ";
}

}  // namespace
}  // namespace kv::test
