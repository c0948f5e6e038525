// kavori-view as a program: its help, and a start on a machine without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/shell.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::pair<int, std::string> View(const std::string& args, const std::string& env = "") {
  return kv::test::RunShell(env + " " + std::string(KAVORI_VIEW_PROGRAM) + " " + args + " 2>&1");
}

TEST(ViewProgram, HelpListsTheKeys) {
  const auto [code, out] = View("--help");
  EXPECT_EQ(code, 0) << out;
  for (const char* key : {"--scenario", "--live", "--scene-id", "Escape", "1 2 3 4", "F1 .. F6", "tkwa"}) {
    EXPECT_THAT(out, HasSubstr(key));
  }
}

TEST(ViewProgram, NeedsAScenarioOrLive) {
  const auto [code, out] = View("");
  EXPECT_EQ(code, 2);
  EXPECT_THAT(out, HasSubstr("--scenario"));
}

// No display: SDL's offscreen driver, else its dummy one. The launch key reaches the stored
// preferences over the scenario's own, so the dispatcher opens the trivia scene (3) in place of the trophy
// (2) after its 3 s (frames are paced at 60 a second at most, so 200 frames are at least 3.3 s).
TEST(ViewProgram, StartsWithoutADisplay) {
  const std::string args =
      "--scenario " + std::string(KAVORI_SCENARIOS_DIR) + "/launch-trophy.json --scene-id 3 --frames 200";
  std::pair<int, std::string> run;
  for (const char* driver : {"offscreen", "dummy"}) {
    // One rasteriser thread: the run draws every frame, and the suite's wall-clock tests run beside it.
    run = View(args,
               std::string("env -u DISPLAY -u WAYLAND_DISPLAY LP_NUM_THREADS=1 SDL_VIDEODRIVER=") + driver);
    if (run.first != 3) break;
  }
  if (run.first == 3) GTEST_SKIP() << "no SDL video driver can open a window here: " << run.second;
  EXPECT_EQ(run.first, 0) << run.second;
  EXPECT_THAT(run.second, HasSubstr("video driver"));
  EXPECT_THAT(run.second, HasSubstr("loaded 0"));
  EXPECT_THAT(run.second, HasSubstr("loaded 4"));
  EXPECT_THAT(run.second, Not(HasSubstr("frames are not drawn")));
}

// What the run itself says on standard error is signed by the viewer, not by kavori-sim.
TEST(ViewProgram, SignsTheRunsMessages) {
  const auto [code, out] = View("--live --frames 5",
                                "env -u DISPLAY -u WAYLAND_DISPLAY -u KAVORI_RESOURCE_HOST "
                                "-u KAVORI_TRIVIA_HOST KAVORI_SETTINGS= SDL_VIDEODRIVER=dummy");
  if (code == 3) GTEST_SKIP() << "no SDL video driver can open a window here: " << out;
  EXPECT_EQ(code, 1) << out;
  EXPECT_THAT(out, HasSubstr("kavori-view: --live needs the servers to talk to"));
  EXPECT_THAT(out, Not(HasSubstr("kavori-sim")));
}

}  // namespace
