// Real clips on the rendered screen: the gallery's trophy and trivia scenarios with a numbered clip
// for every video, and the frame index read back off the screenshots (headless llvmpipe). A scripted
// run shows frame floor(t x fps) of the clip t seconds after play, and the player reports the same
// index, so the renderer draws the decoded frame itself, converted from its three planes.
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

// The clip's number cells take its bottom 20 rows (the smaller of a quarter of its height and a
// sixteenth of its width).
constexpr int kClipWidth = 320, kClipHeight = 180, kBandRows = 20;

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

// The clip's green top (Y 110, U 100, V 90, about 40, 150, 50), greener than anything the scenes draw,
// and its deep blue body (Y 40..70, U 170, V 115, about 25, 40, 130).
bool ClipGreen(const uint8_t* p) {
  return p[1] > p[0] + 60 && p[1] > p[2] + 60;
}
bool ClipBlue(const uint8_t* p) {
  return p[2] > 100 && p[2] > p[0] + 80 && p[2] > p[1] + 60;
}

// Where the clip's frame is on the screen: the box of its green top gives its width and top edge;
// down a column of green, the green and then the blue make the frame's upper 160 rows of 180 (the
// number cells below), whatever the surface's proportions.
av::Rect FindClip(const Texture& shot) {
  const auto at = [&](int x, int y) { return &shot.rgba[(static_cast<size_t>(y) * shot.width + x) * 4]; };
  int x0 = shot.width, x1 = -1, y0 = -1;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (!ClipGreen(at(x, y))) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      if (y0 < 0) y0 = y;
    }
  }
  if (x1 < x0) return {};
  int x = x0 + 2;
  while (x < x1 && !ClipGreen(at(x, y0 + 2))) ++x;  // off the moving gold band
  int y = y0;
  while (y + 1 < shot.height && ClipGreen(at(x, y + 1))) ++y;
  while (y + 1 < shot.height && ClipBlue(at(x, y + 1))) ++y;
  const int body = y - y0 + 1;
  return {x0, y0, x1 - x0 + 1, body * kClipHeight / (kClipHeight - kBandRows)};
}

class VideoPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    dir = fs::temp_directory_path() / ("kavori-video-pictures-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    av::ClipSpec spec{.width = kClipWidth, .height = kClipHeight, .fps = 30, .frames = 300};
    const Status made = av::WriteNumberedClip((dir / "clip.mp4").string(), spec);
    ASSERT_TRUE(made) << made.message();
  }
  void TearDown() override {
    // A failed run keeps its screenshots to look at.
    if (!HasFailure())
      fs::remove_all(dir);
    else
      ADD_FAILURE() << "screenshots in " << dir / "shots";
  }
  // The gallery's scenario NAME with the numbered clip for every video and these steps after its own
  // up to `keep_until` (its later ones dropped).
  FlowRun Run(const std::string& name, double keep_until, const json& steps, double until) {
    const fs::path screens = fs::path(KAVORI_EXAMPLES_DIR) / "screens";
    std::ifstream in(screens / (name + ".json"));
    json scenario = json::parse(in);
    scenario["videos"] = {{"default", {{"file", (dir / "clip.mp4").string()}}}};
    json kept = json::array();
    for (const json& step : scenario["steps"]) {
      if (step["at"].get<double>() <= keep_until && !step.contains("screenshot")) kept.push_back(step);
    }
    for (const json& step : steps) kept.push_back(step);
    scenario["steps"] = kept;
    scenario["until"] = until;
    FlowRun r;
    auto parsed = sim::ParseScenario(scenario.dump(), name + "-clip.json", screens.string());
    EXPECT_TRUE(parsed.ok()) << parsed.error().ToString();
    if (!parsed.ok()) return r;
    sim::RunOptions options;
    options.shots_dir = (dir / "shots").string();
    std::ostringstream out;
    r.code = sim::RunScenario(*parsed, options, out);
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) r.events.push_back(json::parse(line));
    return r;
  }
  // The frame index the screenshot shows, -1 without a clip on it.
  int ShownFrame(const std::string& shot) {
    auto picture = ReadShot(dir / "shots" / (shot + ".png"));
    if (!picture) return -1;
    const av::Rect area = FindClip(*picture);
    EXPECT_GT(area.width, 64) << "no clip on " << shot;
    return av::ReadFrameNumber(*picture, area);
  }
  fs::path dir;
};

TEST_F(VideoPictures, APlayingTrophyPanelShowsTheFramesOfItsClock) {
  const std::string panel = "Mediator.Trophy.Trophy.videoPlayer2";
  const FlowRun r = Run("trophy", 9.0,
                        {
                            {{"at", 10.0}, {"invoke", panel + ".OnClickPlay"}},
                            {{"at", 11.0}, {"screenshot", "early"}},
                            {{"at", 11.0 + 1.0 / 60}, {"dump", {panel + ".videoPlayer.frame"}}},
                            {{"at", 12.0}, {"screenshot", "late"}},
                            {{"at", 12.0 + 1.0 / 60}, {"dump", {panel + ".videoPlayer.frame"}}},
                        },
                        12.1);
  ASSERT_EQ(r.code, 0) << r.Text();
  // Played at 10 s: one and two seconds later, frames 30 and 60 of the 30 fps clip. A dump reads the
  // state a frame begins with, so the next frame's dump tells what the shot's frame ended with.
  for (const auto& [shot, t, frame] : {std::tuple{"early", 11.0, 30}, std::tuple{"late", 12.0, 60}}) {
    SCOPED_TRACE(shot);
    EXPECT_EQ(ShownFrame(shot), frame);
    EXPECT_EQ(r.Dump(panel + ".videoPlayer.frame", t + 1.0 / 60), frame);
  }
}

// A card plays its video as the round is laid out, before the card's own surface exists: the frames
// still reach the card once it has one.
TEST_F(VideoPictures, ATriviaVideoQuestionShowsItsPlayersFrame) {
  const FlowRun r = Run("trivia", 12.5,
                        {
                            {{"at", 12.7}, {"screenshot", "question"}},
                            {{"at", 12.7 + 1.0 / 60}, {"dump", {"QuestionCard[2].videoPlayer.frame"}}},
                        },
                        12.8);
  ASSERT_EQ(r.code, 0) << r.Text();
  const json reported = r.Dump("QuestionCard[2].videoPlayer.frame", 12.7 + 1.0 / 60);
  ASSERT_TRUE(reported.is_number()) << reported;
  EXPECT_GT(reported.get<int>(), 0);
  EXPECT_EQ(ShownFrame("question"), reported.get<int>());
}

}  // namespace
}  // namespace kv::flow
