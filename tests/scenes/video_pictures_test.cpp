// Real clips on the rendered screen: the gallery's trophy scenario with a numbered clip for every
// video, the middle panel played, and the frame index read back off the screenshots (headless
// llvmpipe). A scripted run shows frame floor(t x fps) of the clip t seconds after play, and the
// player reports the same index, so the renderer draws the decoded frame itself, converted from its
// three planes, and moves with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "platform/av/av_clip.h"
#include "platform/texture.h"
#include "tests/scenes/flow_run.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;

constexpr int kClipWidth = 320, kClipHeight = 180;

std::shared_ptr<Texture> ReadShot(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto picture = DecodeTexture(bytes.str(), file.filename().string());
  EXPECT_TRUE(picture.ok()) << file << ": " << (picture.ok() ? "" : picture.message());
  if (!picture.ok()) return nullptr;
  std::shared_ptr<Texture> t = std::move(picture).value();
  if (t->format == PixelFormat::Rgba8) return t;
  // ReadFrameNumber reads RGBA.
  auto rgba = std::make_shared<Texture>();
  rgba->width = t->width;
  rgba->height = t->height;
  rgba->rgba.resize(static_cast<size_t>(t->width) * t->height * 4);
  for (size_t i = 0; i < static_cast<size_t>(t->width) * t->height; ++i) {
    for (int c = 0; c < 3; ++c) rgba->rgba[i * 4 + c] = t->rgba[i * 3 + c];
    rgba->rgba[i * 4 + 3] = 255;
  }
  return rgba;
}

// The clip's deep blue body (Y 40..70, U 170, V 115, about 25, 40, 130): bluer than the scene's
// navy controls.
bool ClipBlue(const uint8_t* p) {
  return p[2] > 100 && p[2] > p[0] + 80 && p[2] > p[1] + 60;
}

// Where the clip's frame is on the screen: the box of its blue body, which spans the frame's width,
// stretched by the clip's proportions to the frame's own bottom (the band of number cells under it).
av::Rect FindClip(const Texture& shot) {
  int x0 = shot.width, x1 = -1, y1 = -1;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (!ClipBlue(&shot.rgba[(static_cast<size_t>(y) * shot.width + x) * 4])) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (x1 < x0) return {};
  const int width = x1 - x0 + 1;
  const int height = width * kClipHeight / kClipWidth;
  const int band = std::max(2, std::min(kClipHeight / 4, kClipWidth / 16)) * width / kClipWidth;
  return {x0, y1 + band - height + 1, width, height};
}

TEST(VideoPictures, APlayingTrophyPanelShowsTheFramesItsPlayerReports) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const fs::path dir = fs::temp_directory_path() / ("kavori-video-pictures-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  av::ClipSpec spec{.width = kClipWidth, .height = kClipHeight, .fps = 30, .frames = 120};
  const Status made = av::WriteNumberedClip((dir / "clip.mp4").string(), spec);
  ASSERT_TRUE(made) << made.message();

  const fs::path screens = fs::path(KAVORI_EXAMPLES_DIR) / "screens";
  std::ifstream in(screens / "trophy.json");
  json scenario = json::parse(in);
  scenario["videos"] = {{"default", {{"file", (dir / "clip.mp4").string()}}}};
  const std::string panel = "Mediator.Trophy.Trophy.videoPlayer2";
  scenario["steps"] = json::array({
      {{"at", 8.4}, {"invoke", "Mediator.onboarding.OnClickNext"}},
      {{"at", 9.0}, {"image_added", {"tkwc"}}},
      {{"at", 10.0}, {"invoke", panel + ".OnClickPlay"}},
      {{"at", 11.0}, {"screenshot", "early"}},
      {{"at", 11.0 + 1.0 / 60}, {"dump", {panel + ".videoPlayer.frame"}}},
      {{"at", 12.0}, {"screenshot", "late"}},
      {{"at", 12.0 + 1.0 / 60}, {"dump", {panel + ".videoPlayer.frame"}}},
  });
  scenario["until"] = 12.1;
  auto parsed = sim::ParseScenario(scenario.dump(), "trophy-clip.json", screens.string());
  ASSERT_TRUE(parsed.ok()) << parsed.error().ToString();

  sim::RunOptions options;
  options.shots_dir = (dir / "shots").string();
  std::ostringstream out;
  ASSERT_EQ(sim::RunScenario(*parsed, options, out), 0) << out.str();
  FlowRun r;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) r.events.push_back(json::parse(line));

  // Played at 10 s: one and two seconds later, frames 30 and 60 of the 30 fps clip. A dump reads the
  // state a frame begins with, so the next frame's dump tells what the shot's frame ended with.
  for (const auto& [shot, t, frame] : {std::tuple{"early", 11.0, 30}, std::tuple{"late", 12.0, 60}}) {
    SCOPED_TRACE(shot);
    auto picture = ReadShot(dir / "shots" / (std::string(shot) + ".png"));
    ASSERT_TRUE(picture);
    const av::Rect area = FindClip(*picture);
    ASSERT_GT(area.width, 64) << "no clip on the screen";
    EXPECT_EQ(av::ReadFrameNumber(*picture, area), frame);
    EXPECT_EQ(r.Dump(panel + ".videoPlayer.frame", t + 1.0 / 60), frame);
  }
  // A failed run keeps its screenshots to look at.
  if (!HasFailure())
    fs::remove_all(dir);
  else
    ADD_FAILURE() << "screenshots in " << dir / "shots";
}

}  // namespace
}  // namespace kv::flow
