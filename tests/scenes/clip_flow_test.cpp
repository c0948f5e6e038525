// Scenarios whose videos are real clips: each example below runs once with its simulated frame
// counters and once with `{"file": ...}` clips of the same frames and rate, decoded by FFmpeg, and
// every event of the two runs matches: the towel video's end at 97 % of its frames, a trophy panel's
// quarter events once each, the wrapper's backward steps. A clip entry that also gives frames is
// refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/av/av_clip.h"
#include "tests/scenes/flow_run.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;

class ClipFlowTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kavori-clip-flow-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A numbered clip of that many frames at that rate.
  static std::string ClipOf(const sim::VideoSpec& video) {
    const fs::path path = dir_ / (std::to_string(video.frames) + "-" + std::to_string(video.fps) + ".mp4");
    if (!fs::exists(path)) {
      av::ClipSpec spec;
      spec.width = 64;
      spec.height = 36;
      spec.fps = video.fps;
      spec.frames = video.frames;
      spec.gop = 30;
      const Status made = av::WriteNumberedClip(path.string(), spec);
      EXPECT_TRUE(made) << made.message();
    }
    return path.string();
  }
  static fs::path dir_;
};
fs::path ClipFlowTest::dir_;

TEST_P(ClipFlowTest, RealClipsGiveTheEventsOfTheSimulatedCounter) {
  const sim::Scenario counted = LoadScenario(GetParam());
  ASSERT_FALSE(counted.videos.empty());
  sim::Scenario clips = counted;
  for (auto& [address, video] : clips.videos) {
    video.file = ClipOf(video);
    video.frames = 0;
    video.fps = 0;
  }
  const FlowRun expected = RunScenario(counted);
  const FlowRun got = RunScenario(clips);
  ASSERT_EQ(expected.code, 0) << expected.Text();
  EXPECT_EQ(got.code, 0) << got.Text();
  EXPECT_EQ(got.Text(), expected.Text());
}

INSTANTIATE_TEST_SUITE_P(Examples, ClipFlowTest,
                         ::testing::Values("towel-video.json", "trophy-panels.json", "wrapper-reverse.json",
                                           "wrapper-stop-after-play.json"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n = n.substr(0, n.find('.'));
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

TEST(ClipEntryTest, AClipEntryThatAlsoGivesFramesOrAMissingFileIsRefused) {
  const fs::path dir = fs::temp_directory_path() / ("kavori-clip-entry-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  av::ClipSpec spec;
  spec.width = 32;
  spec.height = 16;
  spec.frames = 3;
  ASSERT_TRUE(av::WriteNumberedClip((dir / "c.mp4").string(), spec));
  const auto parse = [&](const std::string& video) {
    return sim::ParseScenario(R"({"videos": {"default": )" + video + R"(}, "until": 1})",
                              (dir / "s.json").string(), dir.string());
  };
  EXPECT_TRUE(parse(R"({"file": "c.mp4"})"));
  const auto both = parse(R"({"file": "c.mp4", "frames": 3})");
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().message.find("takes its frames and rate from the clip"), std::string::npos);
  const auto missing = parse(R"({"file": "none.mp4"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no such file"), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kv::flow
