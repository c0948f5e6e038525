// What the towel scene draws, read back from screenshots of a scripted run (headless llvmpipe): the
// design on the cloth the right way round, the information picture on the information towel, the
// video surface on the curved plane; and taps that reach the towel only where it is on the screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/texture.h"
#include "tests/scenes/flow_run.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kTopLeft{220, 30, 30}, kTopRight{30, 60, 220}, kBottomLeft{30, 200, 60},
    kBottomRight{230, 210, 30};

// A design whose four quarters differ, so a cloth drawn mirrored or upside down shows it.
std::string QuarterDesignPng() {
  Texture t;
  t.width = t.height = 64;
  t.format = PixelFormat::Rgb8;
  t.rgba.resize(64 * 64 * 3);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const Rgb c = y < 32 ? (x < 32 ? kTopLeft : kTopRight) : (x < 32 ? kBottomLeft : kBottomRight);
      uint8_t* p = &t.rgba[static_cast<size_t>(y * 64 + x) * 3];
      p[0] = static_cast<uint8_t>(c.r), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.b);
    }
  }
  auto png = EncodePng(t);
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : std::string();
}

std::shared_ptr<Texture> ReadShot(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto picture = DecodeTexture(bytes.str(), file.filename().string());
  EXPECT_TRUE(picture.ok()) << file << ": " << (picture.ok() ? "" : picture.message());
  return picture.ok() ? std::move(picture).value() : nullptr;
}

::testing::AssertionResult Near(const Texture& shot, int x, int y, Rgb want, int tolerance = 24) {
  const int bpp = BytesPerPixel(shot.format);
  const uint8_t* p = &shot.rgba[(static_cast<size_t>(y) * shot.width + x) * bpp];
  if (std::abs(p[0] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
      std::abs(p[2] - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel (" << x << ", " << y << ") is " << int{p[0]} << ", " << int{p[1]} << ", " << int{p[2]}
         << "; expected about " << want.r << ", " << want.g << ", " << want.b;
}

// The picture's colour as the lit cloth shows it: the same colour scaled by its shading (lit meshes
// are darker than their picture where they do not face the light), within the tolerance.
::testing::AssertionResult Lit(const Texture& shot, int x, int y, Rgb want, int tolerance = 24) {
  const int bpp = BytesPerPixel(shot.format);
  const uint8_t* p = &shot.rgba[(static_cast<size_t>(y) * shot.width + x) * bpp];
  const double k = (p[0] * want.r + p[1] * want.g + p[2] * want.b) /
                   static_cast<double>(want.r * want.r + want.g * want.g + want.b * want.b);
  const Rgb shaded{static_cast<int>(want.r * k), static_cast<int>(want.g * k), static_cast<int>(want.b * k)};
  if (k >= 0.5 && k <= 1.1 && Near(shot, x, y, shaded, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << x << ", " << y << ") is " << int{p[0]} << ", " << int{p[1]} << ", " << int{p[2]}
         << "; expected " << want.r << ", " << want.g << ", " << want.b << " shaded (" << k << " of it)";
}

// A 270 x 480 screen; the splash has gone by 6 s; the target 0.94 m off, so the 0.4 x 0.6 cloth spans
// about x 46..224, y 107..373.
constexpr const char* kScenario = R"({
  "prefs": {"scene_id": 0},
  "screen": {"width": 270, "height": 480},
  "camera": {"rgba": [90, 110, 90, 255]},
  "videos": {"default": {"frames": 300, "fps": 30}},
  "http": [
    {"url": "https://res.test/lgq/shared/lgq_kwb/Kavori/config.json",
     "body": {"zephylTowel": {"splash": "https://res.test/img/towel_splash.png"}}},
    {"url": "https://res.test/img/towel_splash.png", "image": {"width": 4, "height": 4, "rgba": [10, 20, 200, 255]}},
    {"url_prefix": "https://res.test/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowels_high_res/", "body_file": "design.png"},
    {"url_prefix": "https://res.test/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowelsInformation/",
     "image": {"width": 4, "height": 4, "rgba": [240, 140, 20, 255]}}
  ],
  "steps": [
    {"at": 6.0, "target_found": "ZephylTowel", "pose": {"position": [0, 0, 0.94]}},
    {"at": 6.5, "screenshot": "design"},
    {"at": 6.6, "tap": {"screen": [15, 240]}},
    {"at": 6.7, "dump": ["Towel.infoTowelActive"]},
    {"at": 7.0, "tap": {"screen": [135, 240]}},
    {"at": 7.05, "dump": ["Towel.infoTowelActive"]},
    {"at": 8.9, "screenshot": "information"},
    {"at": 9.0, "invoke": "InformationTowel.OnClickClose"},
    {"at": 10.0, "invoke": "VideoPlayerController.PlayARVideo"},
    {"at": 10.5, "screenshot": "video"}
  ],
  "until": 10.6
})";

TEST(TowelPictures, DesignInformationAndVideoShowOnTheirMeshesAndTapsFollowTheTowel) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const fs::path dir = fs::temp_directory_path() / ("kavori-towel-pictures-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "design.png", std::ios::binary) << QuarterDesignPng();
  auto parsed = sim::ParseScenario(kScenario, "towel-pictures.json", dir.string());
  ASSERT_TRUE(parsed.ok()) << parsed.error().ToString();

  sim::RunOptions options;
  options.shots_dir = (dir / "shots").string();
  std::ostringstream out;
  ASSERT_EQ(sim::RunScenario(*parsed, options, out), 0) << out.str();
  FlowRun r;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) r.events.push_back(json::parse(line));

  // Beside the towel the tap reaches nothing; on it the towel rises.
  EXPECT_EQ(r.Dump("Towel.infoTowelActive", 6.7), false);
  EXPECT_EQ(r.Dump("Towel.infoTowelActive", 7.05), true);

  auto design = ReadShot(dir / "shots" / "design.png");
  ASSERT_TRUE(design);
  // Each quarter of the design where it belongs, seen from the front; the camera beside the cloth.
  // The lower quarters are read just below the middle: the breeze lifts the hem's corners away.
  EXPECT_TRUE(Lit(*design, 95, 175, kTopLeft));
  EXPECT_TRUE(Lit(*design, 175, 175, kTopRight));
  EXPECT_TRUE(Lit(*design, 100, 275, kBottomLeft));
  EXPECT_TRUE(Lit(*design, 175, 275, kBottomRight));
  EXPECT_TRUE(Near(*design, 10, 240, {90, 110, 90}, 2));

  auto information = ReadShot(dir / "shots" / "information.png");
  ASSERT_TRUE(information);
  EXPECT_TRUE(Lit(*information, 135, 240, {240, 140, 20}));

  // The video surface's picture (black until a player writes frames), not an untextured white plane.
  auto video = ReadShot(dir / "shots" / "video.png");
  ASSERT_TRUE(video);
  EXPECT_TRUE(Near(*video, 135, 240, {0, 0, 0}, 8));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kv::flow
