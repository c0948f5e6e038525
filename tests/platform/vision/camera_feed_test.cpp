// The camera feed, live: pictures read and tracked on workers, the main thread handing the results to
// the AR layer, so a scene's image target is found, as in kavori-view with a webcam.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "platform/ar.h"
#include "platform/vision/camera_feed.h"
#include "platform/vision/library.h"
#include "platform/vision/sequences.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Writes generated pictures of a target to a temporary folder, plays that folder as a live camera
// feed and checks that a scene's image target reports it found. The test body stands in for the
// main loop: PumpLive hands over what the workers have finished, then Step runs the scene, until
// the feed ends or time runs out. The AR input is reset before and after, as it is state outside
// the fixture.
class CameraFeedTest : public SimHarness {
 protected:
  void SetUp() override {
    ar::ResetInput();
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("kavori-feed-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ar::ResetInput();
    fs::remove_all(dir_);
    SimHarness::TearDown();
  }
  fs::path dir_;
};

TEST_F(CameraFeedTest, ALiveFeedFindsTheTargetAndTheBackdropShowsItsPictures) {
  auto targets = vision::LoadTargets(KAVORI_TARGETS_DIR, "sticker");
  ASSERT_TRUE(targets.ok()) << targets.message();
  vision::SequenceSpec spec;
  spec.frames = 20;
  spec.size = {320, 240};
  vision::SequenceGenerator generator((*targets)[1].picture, (*targets)[1].width_m, spec);
  for (int i = 0; i < spec.frames; ++i) {
    vision::FrameTruth truth;
    ASSERT_TRUE(
        cv::imwrite((dir_ / ("f" + std::to_string(i) + ".png")).string(), generator.Frame(i, &truth)));
  }
  std::vector<std::string> found;
  Boot([&](Scene& s) {
    auto& t = s.CreateObject("Target").Add<ar::ImageTarget>();
    t.targetName = "Solvra2_scaled";
    t.TargetFound.Add(nullptr, [&](const std::string& name) { found.push_back(name); });
  });
  Step();
  vision::FeedOptions options;
  options.what = dir_.string();
  options.fps = 100;
  options.screen_width = 180;
  options.screen_height = 320;
  options.library = vision::BundledTargets;
  auto feed = vision::CameraFeed::Open(options);
  ASSERT_TRUE(feed.ok()) << feed.message();
  EXPECT_EQ((*feed)->picture()->name, "camera");
  (*feed)->StartLive();
  // The 20 pictures last about 0.2 s at 100 a second; the limit only keeps a feed that never ends
  // from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(*feed)->TakeEnded() && std::chrono::steady_clock::now() < deadline) {
    (*feed)->PumpLive();
    Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  (*feed)->PumpLive();
  // Comparing the whole list also rejects a second report of the same target.
  EXPECT_EQ(found, (std::vector<std::string>{"Solvra2_scaled"}));
  EXPECT_GE((*feed)->tracked_frames(), 2);
  const auto latest = (*feed)->picture()->stream->Latest();
  ASSERT_TRUE(latest);
  // The stream keeps the camera picture's own width, not the 180 of the screen.
  EXPECT_EQ(latest->width, 320);
  EXPECT_EQ(latest->format, StreamFormat::Yuv420);
  EXPECT_TRUE((*feed)->TakeWarnings().empty());
}

}  // namespace
}  // namespace kv::test
