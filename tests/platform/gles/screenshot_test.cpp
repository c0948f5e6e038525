// kavori-sim's screenshot step: the picture of the frame lands in the shots folder at the screen's
// size, and drawing every frame changes nothing in the event stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/sim/runner.h"
#include "apps/sim/scenario.h"
#include "platform/texture.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

std::string RunSim(const sim::Scenario& scenario, const std::string& shots, bool render_all) {
  sim::RunOptions options;
  options.shots_dir = shots;
  options.render_all = render_all;
  std::ostringstream out;
  EXPECT_EQ(sim::RunScenario(scenario, options, out), 0);
  return out.str();
}

TEST(ScreenshotStep, WritesTheFrameAndDrawingEveryFrameChangesNoEvent) {
  unsetenv("DISPLAY");
  auto parsed = sim::ParseScenario(R"({
    "screen": {"width": 180, "height": 320},
    "camera": {"rgba": [10, 200, 30, 255]},
    "prefs": {"scene_id": -2},
    "steps": [{"at": 0.5, "screenshot": "start"}, {"at": 1.0, "dump": ["SceneDispatcher.errorText.text"]}],
    "until": 1.5
  })",
                                   "shot.json", ".");
  ASSERT_TRUE(parsed.ok());
  const sim::Scenario& scenario = *parsed;
  const fs::path dir = fs::temp_directory_path() / ("kavori-shots-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const std::string read = RunSim(scenario, (dir / "a").string(), false);
  const std::string all = RunSim(scenario, (dir / "a").string(), true);
  EXPECT_EQ(read, all);
  EXPECT_NE(read.find(R"("event":"screenshot","file":")" + (dir / "a" / "start.png").string() + "\""),
            std::string::npos)
      << read;

  std::ifstream in(dir / "a" / "start.png", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto picture = DecodeTexture(bytes.str(), "start.png");
  ASSERT_TRUE(picture.ok()) << picture.message();
  EXPECT_EQ((*picture)->width, 180);
  EXPECT_EQ((*picture)->height, 320);
  // A corner shows the start screen's opaque warning panel (LOADING...) in the club's navy, not the
  // camera picture behind it.
  const uint8_t* p = (*picture)->rgba.data();
  EXPECT_NEAR(p[0], 6, 1);
  EXPECT_NEAR(p[1], 14, 1);
  EXPECT_NEAR(p[2], 40, 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kv::test
