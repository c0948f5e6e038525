// The sticker camera and the streaming video wrapper end to end: the scenarios of examples/scenarios
// through kavori-sim's runner, checked on the event stream and on the photos written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/scenes/flow_run.h"
#include "tests/support/spng_decode.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Replays sticker-camera and video-wrapper scenarios and compares the recorded events and the
// photos on disk with what the script should lead to. Each test gets a data directory of its own,
// which Run adds to the scenario's settings, so the photos land where the test looks for them and
// TearDown can delete them. A test then reads the returned FlowRun: dumps for state at a given
// second, log lines for timing, and platform, share, pref and android events for calls out of the
// app. Tests that call Run several times use the same directory for each run.
class StickerFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run in parallel processes out of
    // each other's photos.
    data_dir =
        fs::path(::testing::TempDir()) / ("kavori-sticker-flow-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Cleared before the run as well as after it: a photo left by a crashed run with the same
    // process id could change the file names expected below, since a name already taken gets a
    // suffix such as _2.
    fs::remove_all(data_dir);
  }
  void TearDown() override { fs::remove_all(data_dir); }
  // A failed run is reported with its event text but doesn't stop the test: the ASSERT macros
  // can't be used in a function that returns a value. The checks after it may then fail as a
  // consequence, so read the exit code failure first.
  FlowRun Run(const std::string& name) {
    sim::Scenario s = LoadScenario(name);
    s.settings.emplace_back("data_dir", data_dir.string());
    FlowRun r = RunScenario(s);
    EXPECT_EQ(r.code, 0) << r.Text();
    return r;
  }
  // The time of the first log line with this text, or -1.
  static double LogAt(const FlowRun& r, const std::string& text) {
    for (const json& e : r.Of("log")) {
      if (e.at("text") == text) return e.at("t").get<double>();
    }
    // No expected time is negative, so a missing line fails the comparison it is used in. Even two
    // missing lines subtracted from each other give 0, not the 1.2 s expected below.
    return -1;
  }
  fs::path data_dir;
};

TEST_F(StickerFlowTest, FromTheLaunchThroughCaptureAndShareToTheQuit) {
  const FlowRun r = Run("sticker-capture-share.json");
  std::vector<std::string> scenes;
  // Written as index@frame: "2@120" is scene 2 loaded on frame 120, which is 2 s at 60 frames a
  // second.
  for (const json& e : r.Of("scene"))
    scenes.push_back(std::to_string(e.at("index").get<int>()) + "@" +
                     std::to_string(e.at("frame").get<int>()));
  EXPECT_THAT(scenes, ElementsAre("0@0", "2@120"));
  // The camera opens and the splash shows on the scene's first frame; it hides on its own time.
  const auto ops = r.Of("platform");
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0].at("op"), "open_camera");
  // The scene loads on frame 120, so its own first frame is 121, at 121 / 60 = 2.017 s.
  EXPECT_EQ(ops[0].at("frame"), 121);
  const double shown = LogAt(r, "<color=green>OnScreenShow</color>");
  EXPECT_NEAR(shown, 121 / 60.0, 1e-3);
  EXPECT_NEAR(LogAt(r, "CAMERA_BACK") - shown, 1.2, 1e-3);
  EXPECT_TRUE(InOrder(r.Logs(), {"<color=green>OnScreenShow</color>", "CAMERA_BACK",
                                 "Trackable Solvra1_scaled found", "StickerCamera", "Quiting Kavori"}));

  // With the target just found, the camera control shows without the back control. This differs
  // from 9.1 s, after the share screen has closed, when both show.
  EXPECT_EQ(r.Dump("FenwaCanvasController.Birthday.active", 6.1), true);
  EXPECT_EQ(r.Dump("FenwaCanvasController.cameraButton.active", 6.1), true);
  EXPECT_EQ(r.Dump("FenwaCanvasController.backButton.active", 6.1), false);
  EXPECT_EQ(r.Dump("FenwaCanvasController.texture", 7.3), "capture");
  EXPECT_EQ(r.Dump("ShareScreen.canvasGroup.alpha", 7.3), 1.0);
  EXPECT_EQ(r.Dump("ShareScreen.capturedTexture.picture", 7.3), "capture");
  // The target is still in view: the share screen's back brings both controls back.
  EXPECT_EQ(r.Dump("ShareScreen.canvasGroup.alpha", 9.1), 0.0);
  EXPECT_EQ(r.Dump("FenwaCanvasController.cameraButton.active", 9.1), true);
  EXPECT_EQ(r.Dump("FenwaCanvasController.backButton.active", 9.1), true);

  // The share sheet opens on the frame of the press (the worker runs in lock-step), for the PNG.
  const auto shares = r.Of("share");
  // Fatal, because the lines below index shares[0].
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].at("frame"), 480);
  // The name carries the simulated clock, which starts at midnight: frame 480 / 60 = 8 s gives
  // 00-00-08.
  const std::string file = (data_dir / "SharedPhotos" / "Image_2026-01-01_00-00-08.png").string();
  EXPECT_EQ(shares[0].at("file"), file);
  EXPECT_EQ(shares[0].at("type"), "image/*");
  EXPECT_EQ(shares[0].at("subject"), "");
  EXPECT_EQ(shares[0].at("text"), "");
  const test::DecodedPng photo = test::ReadPngWithLibspng(file);
  ASSERT_TRUE(photo.ok);
  EXPECT_EQ(photo.ihdr.width, 1080u);
  EXPECT_EQ(photo.ihdr.height, 1920u);
  // Truecolour without alpha, so a pixel takes three bytes; the offsets below rely on that.
  EXPECT_EQ(photo.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
  // The photo is the drawn frame: the camera picture wherever no control or sticker covers it.
  for (size_t i : {size_t{0}, photo.rgb.size() / 2 / 3 * 3, photo.rgb.size() - 3}) {
    // Samples the first pixel, the left edge of the middle row and the last pixel. The buffer
    // holds 1080 * 1920 * 3 = 6220800 bytes; half is 3110400, and / 3 * 3 keeps the offset on the
    // first byte of a pixel, here row 960, column 0.
    EXPECT_EQ((std::vector<int>{photo.rgb[i], photo.rgb[i + 1], photo.rgb[i + 2]}),
              (std::vector<int>{90, 110, 90}));
  }

  // The back control: the log line, -2 for the next start, one quit call on a new host instance.
  const auto prefs = r.Of("pref");
  ASSERT_EQ(prefs.size(), 1u);
  EXPECT_EQ(prefs[0].at("key"), "scene_id");
  EXPECT_EQ(prefs[0].at("value"), -2);
  std::vector<std::string> calls;
  for (const json& e : r.Of("android"))
    calls.push_back(e.at("op").get<std::string>() + " " + e.value("method", ""));
  // The "new" event has no method field, so value() supplies an empty string and the entry ends in
  // a space.
  EXPECT_THAT(calls, ElementsAre("new ", "call quitKavoriActivity"));
}

TEST_F(StickerFlowTest, ATargetLostDuringTheShareLeavesOnlyTheBackControlAndTheScreenSizeHolds) {
  const FlowRun r = Run("sticker-share-target-lost.json");
  size_t sounds = 0;
  for (const json& e : r.Of("platform")) sounds += e.at("op") == "play_sound" ? 1 : 0;
  EXPECT_EQ(sounds, 1u);  // the camera control's short press
  const auto shares = r.Of("share");
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(fs::path(shares[0].at("file").get<std::string>()).filename(), "Image_2026-01-01_00-00-07.png");
  // Both photos are stamped with second 7; the second one gets a suffix instead of overwriting the
  // first.
  EXPECT_EQ(fs::path(shares[1].at("file").get<std::string>()).filename(), "Image_2026-01-01_00-00-07_2.png");
  const test::DecodedPng photo = test::ReadPngWithLibspng(shares[1].at("file"));
  ASSERT_TRUE(photo.ok);
  EXPECT_EQ(photo.ihdr.width, 720u);
  EXPECT_EQ(photo.ihdr.height, 1280u);
  EXPECT_EQ((std::vector<int>{photo.rgb[0], photo.rgb[1], photo.rgb[2]}), (std::vector<int>{200, 40, 60}));
  EXPECT_EQ(r.Dump("ShareScreen.canvasGroup.alpha", 8.1), 0.0);
  EXPECT_EQ(r.Dump("FenwaCanvasController.backButton.active", 8.1), true);
  EXPECT_EQ(r.Dump("FenwaCanvasController.cameraButton.active", 8.1), false);
}

TEST_F(StickerFlowTest, EachTargetShowsItsStickerAndEachLossHidesThemAll) {
  const FlowRun r = Run("sticker-each-sticker.json");
  // The expected value is json so that booleans and the fade's alpha fit in one table.
  struct Check {
    const char* path;
    double at;
    json value;
  };
  // The rows follow the script in time. Each sticker is checked as shown, and the one before it as
  // hidden at that same moment; the rows at 7.1 s and 13.1 s come after a loss, when no sticker
  // may remain.
  const Check checks[] = {
      {"FenwaCanvasController.Birthday.active", 6.5, true},
      {"FenwaCanvasController.FirstGame.active", 6.5, false},
      {"FenwaCanvasController.Anniversary.active", 6.5, false},
      {"FenwaCanvasController.STH.active", 6.5, false},
      {"FenwaCanvasController.Birthday.active", 7.1, false},
      {"FenwaCanvasController.backButton.active", 7.1, true},
      {"FenwaCanvasController.cameraButton.active", 7.1, false},
      {"FenwaCanvasController.isStickerVisible", 7.1, false},
      {"FenwaCanvasController.FirstGame.active", 8.5, true},
      {"FenwaCanvasController.Birthday.active", 8.5, false},
      {"FenwaCanvasController.Anniversary.active", 10.5, true},
      {"FenwaCanvasController.FirstGame.active", 10.5, false},
      {"FenwaCanvasController.STH.active", 12.6, true},
      {"FenwaCanvasController.STH.FadeGroup.alpha", 12.6, 1.0},
      {"FenwaCanvasController.Anniversary.active", 12.6, false},
      {"FenwaCanvasController.STH.active", 13.1, false},
      {"FenwaCanvasController.isStickerVisible", 13.1, false},
  };
  for (const Check& c : checks) EXPECT_EQ(r.Dump(c.path, c.at), c.value) << c.path << " at " << c.at;
  EXPECT_EQ(Count(r.Logs(), "Trackable Solvra4_scaled found"), 1u);
}

TEST_F(StickerFlowTest, ASwitchWithoutLossAShortAndALongPressAndTheHintTwice) {
  // Both targets count as tracked at 6.6 s, so the second was found without the first being lost.
  // The newer one decides which sticker shows.
  const FlowRun sw = Run("sticker-target-switch.json");
  EXPECT_EQ(sw.Dump("FenwaCanvasController.FirstGame.active", 6.6), true);
  EXPECT_EQ(sw.Dump("FenwaCanvasController.Birthday.active", 6.6), false);
  EXPECT_EQ(sw.Dump("FenwaCanvasController.solvra1.tracked", 6.6), true);
  EXPECT_EQ(sw.Dump("FenwaCanvasController.solvra2.tracked", 6.6), true);

  // The two press modes differ in effect: after Video there is no captured texture and the camera
  // control stays, while Photo captures, hides both controls and opens the share screen.
  const FlowRun press = Run("sticker-press-short-long.json");
  EXPECT_EQ(press.Dump("FenwaCanvasController.clickMode", 7.8), "Video");
  EXPECT_EQ(press.Dump("FenwaCanvasController.texture", 7.8), "");
  EXPECT_EQ(press.Dump("FenwaCanvasController.cameraButton.active", 7.8), true);
  EXPECT_EQ(press.Dump("ShareScreen.canvasGroup.alpha", 7.8), 0.0);
  EXPECT_EQ(press.Dump("FenwaCanvasController.clickMode", 8.3), "Photo");
  EXPECT_EQ(press.Dump("FenwaCanvasController.texture", 8.3), "capture");
  EXPECT_EQ(press.Dump("FenwaCanvasController.cameraButton.active", 8.3), false);
  EXPECT_EQ(press.Dump("FenwaCanvasController.backButton.active", 8.3), false);
  EXPECT_EQ(press.Dump("ShareScreen.canvasGroup.alpha", 8.3), 1.0);

  // Showing the hint again doesn't postpone the hide already under way from the first showing,
  // which is why it is gone by 9.6 s.
  const FlowRun hint = Run("sticker-popup-twice.json");
  EXPECT_EQ(hint.Dump("FenwaCanvasController.popUp.alpha", 6.6), 1.0);
  EXPECT_EQ(hint.Dump("FenwaCanvasController.popUp.alpha", 8.9), 1.0);
  EXPECT_EQ(hint.Dump("FenwaCanvasController.popUp.alpha", 9.6), 0.0);  // the first hide, from 9 s
  EXPECT_EQ(hint.Dump("FenwaCanvasController.popUp.alpha", 10.0),
            0.0);  // the second, at 10 s, changes nothing
}

TEST_F(StickerFlowTest, TheWrapperWatchesALateStartAndAnnouncesFromTheRemainingTime) {
  const FlowRun r = Run("wrapper-late-start.json");
  EXPECT_NEAR(LogAt(r, "<color=green> Is Playing? </color>False"), 3.0, 1e-3);
  EXPECT_EQ(r.Dump("StreamVideoWrapper.mediaPlayer.isPlaying", 4.0), false);
  EXPECT_EQ(r.Dump("StreamVideoWrapper.mediaPlayer.isPlaying", 4.5), true);
  // Announced at 4.5 s, once the player is seen playing, and not at the 3 s check that found it
  // idle. The figure is the time remaining at that moment.
  EXPECT_NEAR(LogAt(r, "<color=green>Calling video complete in </color>31.7"), 4.5, 1e-3);
  EXPECT_EQ(Count(r.Logs(), "<color=green> Is Playing? </color>False"), 1u);
}

TEST_F(StickerFlowTest, TheWrapperReversesInStepsAndStopLeavesTheAnnouncement) {
  const FlowRun r = Run("wrapper-reverse.json");
  EXPECT_EQ(r.Dump("StreamVideoWrapper.mediaPlayer.positionMs", 15.0), 12000);
  EXPECT_EQ(r.Dump("StreamVideoWrapper.interval", 15.0), 5.0);
  // Collects each dump of one path in stream order, so a whole sequence can be compared where Dump
  // looks at a single time.
  const auto positions = [&](const std::string& path) {
    std::vector<int64_t> out;
    for (const json& e : r.Of("dump")) {
      if (e.at("path") == path) out.push_back(e.at("value").get<int64_t>());
    }
    return out;
  };
  // Each step takes back the 5 s interval: 12000, 7000, 2000, then 0, because 2000 - 5000 would
  // fall below the start. A repeated value is a dump with no step since the one before.
  EXPECT_EQ(positions("StreamVideoWrapper.mediaPlayer.positionMs"),
            (std::vector<int64_t>{12000, 7000, 7000, 2000, 0, 0}));
  EXPECT_EQ(r.Dump("StreamVideoWrapper.mediaPlayer.isPlaying", 15.5), false);

  const FlowRun two = Run("wrapper-two-reverses.json");
  std::vector<int64_t> seen;
  for (const json& e : two.Of("dump")) {
    if (e.at("path") == "StreamVideoWrapper.mediaPlayer.positionMs")
      seen.push_back(e.at("value").get<int64_t>());
  }
  // With two reverses started, the position falls by 10000 between two dumps, 14000 to 4000, and
  // again stops at 0.
  EXPECT_EQ(seen, (std::vector<int64_t>{14000, 14000, 4000, 0}));

  const FlowRun stop = Run("wrapper-stop-after-play.json");
  EXPECT_EQ(stop.Dump("StreamVideoWrapper.mediaPlayer.positionMs", 5.1), 0);
  // Stopping rewinds the player but doesn't cancel the announcement: made at 3 s for 32 s, it
  // stays pending until 3 + 32 = 35 s, hence the checks on either side.
  EXPECT_EQ(stop.Dump("StreamVideoWrapper.completePending", 34.9), true);
  EXPECT_EQ(stop.Dump("StreamVideoWrapper.completePending", 35.1), false);
  EXPECT_NEAR(LogAt(stop, "<color=green>Calling video complete in </color>32"), 3.0, 1e-3);
}

}  // namespace
}  // namespace kv::flow
