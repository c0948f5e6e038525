// The trophy experience end to end: the scenarios of examples/scenarios/trophy-*.json through
// kavori-sim's runner, checked on their event streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/scenes/flow_run.h"

namespace kv::flow {
namespace {

using ::testing::ElementsAre;

// "what@t" for the analytics events the host receives: the page start and end, and each custom
// event by its type and resource.
std::vector<std::string> Analytics(const FlowRun& r) {
  std::vector<std::string> out;
  for (const json& e : r.Of("android")) {
    if (e.at("op") != "call_static") continue;
    const std::string method = e.at("method");
    const json& args = e.at("args");
    char t[16];
    std::snprintf(t, sizeof t, "@%.3f", e.at("t").get<double>());
    if (method == "getIntentForStartPageView") out.push_back("start " + args[1].get<std::string>() + t);
    if (method == "getIntentForEndPageView") out.push_back(std::string("end") + t);
    if (method == "getIntentForTrackCustomWithResource") {
      out.push_back(args[1].get<std::string>() + " " + args[3].get<std::string>() + t);
    }
  }
  return out;
}

TEST(TrophyFlow, OnboardingRunsItsTimelineAndReportsInOrder) {
  const FlowRun r = RunExample("trophy-onboarding.json");
  // Loaded at 2.000; every picture at 3.833; the loading indicator goes 2 s later, the splash 4 s later;
  // the trophy is registered on the first frame of its copy and named a second after recognition.
  EXPECT_THAT(Analytics(r), ElementsAre("start AR_LANDING@2.017", "V AR_LANDING@5.833",
                                        "V AR_ONBOARDING@7.833", "V KAVORI_AR_CAMERA@9.000"));
  // The progress steps: 2 of 6 fires 25, 3 of 6 is exactly half and fires nothing, 4 of 6 fires 50.
  EXPECT_EQ(r.Dump("Onboarding.is25", 2.5), false);
  EXPECT_EQ(r.Dump("Onboarding.is25", 2.8), true);
  EXPECT_EQ(r.Dump("ImageDownloader.ImageDownloaded", 3.1), 3);
  EXPECT_EQ(r.Dump("Onboarding.is50", 3.1), false);
  EXPECT_EQ(r.Dump("Onboarding.is50", 3.4), true);
  EXPECT_EQ(r.Dump("Onboarding.loadingIndicator.fill", 4), 1.0);
  EXPECT_EQ(r.Dump("Onboarding.splash.picture", 4), "https://res.test/img/splash.png");
  EXPECT_EQ(r.Dump("Onboarding.loadingCg.alpha", 6), 0.0);
  EXPECT_EQ(r.Dump("Onboarding.splash.color", 6)[3], 1.0);
  EXPECT_EQ(r.Dump("Onboarding.splash.color", 8)[3], 0.0);
  EXPECT_EQ(r.Dump("Onboarding.splash.blocks_touches", 8), false);
  EXPECT_EQ(r.Dump("Onboarding.warningMessage.color", 12)[3], 1.0);
  // Shown whatever the progress, so true both once loaded (as here) and while stuck.
  EXPECT_EQ(r.Dump("Onboarding.warningMessage.text", 12),
            "Point at the trophy picture. Still loading? Check your connection.");
  EXPECT_TRUE(InOrder(r.Logs(), {"Strating subsystem", "Downloaded All Images", "Trophy: tkwc",
                                 "Setting Trophy Model: tkwcMat"}));

  // Registered and hidden at once; shown and filled one second after the recognition.
  EXPECT_EQ(r.Dump("Mediator.Trophy.active", 9.5), false);
  EXPECT_EQ(r.Dump("Mediator.crosshair.active", 9.5), false);
  const std::string t = "Mediator.Trophy.Trophy.";
  EXPECT_EQ(r.Dump("Mediator.Trophy.active", 10.5), true);
  EXPECT_EQ(r.Dump(t + "Model.VideoCount", 10.5), 3);
  for (const char* panel : {"video1.active", "video2.active", "video3.active", "tkwc.active"}) {
    EXPECT_EQ(r.Dump(t + panel, 10.5), true) << panel;
  }
  EXPECT_EQ(r.Dump(t + "tkwa.active", 10.5), false);
  EXPECT_EQ(r.Dump(t + "videoPlayer1.videoPlayer.url", 10.5), "https://res.test/video/tkwc_1.mp4");
  EXPECT_EQ(r.Dump(t + "videoPlayer1.videoRenderTexture.picture", 10.5), "blackPixelTex");
  EXPECT_EQ(r.Dump(t + "description3.picture", 10.5), "https://res.test/img/tkwc_3.png");
  EXPECT_EQ(r.Dump(t + "canvas1.world_camera", 10.5), "AR Camera");
}

TEST(TrophyFlow, HeldTargetsUnknownNamesAndASecondTrophy) {
  const FlowRun r = RunExample("trophy-second-trophy.json");
  EXPECT_EQ(r.Dump("TrackedImageManager.held", 2.3), json::array({"tkwc"}));
  EXPECT_EQ(r.Dump("TrackedImageManager.trackables", 2.3), json::array());
  // The held target is reported on the frame the input starts; its trophy registers on the next.
  std::vector<std::string> platform;
  for (const json& e : r.Of("platform"))
    platform.push_back(e.at("op").get<std::string>() + "@" + std::to_string(e.at("frame").get<int>()));
  EXPECT_THAT(platform, ElementsAre("ar_input_stop@121", "ar_input_start@152"));
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.Model.trophyName", 4), "tkwc");
  // Every registration sends the camera event: tkwc, the unknown tkwz, then tkwa.
  EXPECT_THAT(Analytics(r),
              ElementsAre("start AR_LANDING@2.017", "V KAVORI_AR_CAMERA@2.550", "V AR_LANDING@4.533",
                          "V AR_ONBOARDING@6.533", "V KAVORI_AR_CAMERA@8.000", "V KAVORI_AR_CAMERA@10.000"));
  // A name outside the library is logged and shows nothing.
  EXPECT_EQ(Count(r.Logs(), "Trophy: tkwz"), 1u);
  EXPECT_EQ(r.Dump("Mediator.Trophy.active", 9.5), false);
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.Model", 9.5), nullptr);
  // The second trophy, with one video, replaces the first.
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.Model.trophyName", 11.5), "tkwa");
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.video1.active", 11.5), true);
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.video2.active", 11.5), false);
  EXPECT_EQ(r.Dump("TrackedImageManager.trackables", 11.5), json::array({"tkwc", "tkwz", "tkwa"}));
  // The A key fills the placed tkwf trophy without any recognition.
  EXPECT_EQ(r.Dump("TromvikController.tkwf.Model.trophyName", 12.2), "tkwf");
  EXPECT_EQ(r.Dump("TromvikController.tkwf.Model.VideoCount", 12.2), 2);
  EXPECT_EQ(r.Dump("TromvikController.tkwf.tkwf.active", 12.2), true);
  EXPECT_EQ(r.Dump("TromvikController.tkwa.Model", 12.2), nullptr);
}

TEST(TrophyFlow, PanelsSwitchAndReportTheirQuarters) {
  const FlowRun r = RunExample("trophy-panels.json");
  const std::string p1 = "Mediator.Trophy.Trophy.videoPlayer1.";
  EXPECT_EQ(r.Dump(p1 + "videoRenderTexture.picture", 9.6), "https://res.test/video/tkwc_1.mp4");
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.video1.local_scale", 9.6),
            json::parse("[1.5, 1.2000000476837158, 1.0]"));
  EXPECT_EQ(r.Dump(p1 + "isPlay", 10.6), false);
  EXPECT_EQ(r.Dump(p1 + "videoRenderTexture.picture", 10.6), "blackPixelTex");
  EXPECT_EQ(r.Dump("TromvikController.previousVideoPlayer", 10.6), "video2");
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.videoPlayer2.isPlay", 13.5), false);

  std::vector<std::string> quarters;
  for (const std::string& a : Analytics(r)) {
    if (a.rfind("VOD_", 0) == 0) quarters.push_back(a);
  }
  // Panel 1 (100 frames at 25 a second) from 9.0, panel 2 from 10.0, panel 1 again from 11.0 until its
  // end at 14.0, and a replay from 15.0, stopped by a tap at 16.0.
  EXPECT_THAT(quarters, ElementsAre("VOD_25 KAVORI_AR_CAMERA@9.983", "VOD_25 KAVORI_AR_CAMERA@10.983",
                                    "VOD_25 KAVORI_AR_CAMERA@11.983", "VOD_50 KAVORI_AR_CAMERA@12.983",
                                    "VOD_75 KAVORI_AR_CAMERA@13.983", "VOD_25 KAVORI_AR_CAMERA@15.983"));
  EXPECT_EQ(r.Dump(p1 + "isPlay", 14.6), false);
  EXPECT_EQ(r.Dump(p1 + "play.active", 14.6), true);
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.video1.local_scale", 16.6), json::parse("[1.0, 1.0, 1.0]"));
}

TEST(TrophyFlow, BackKeyAndBackControlEachLeaveOnce) {
  const FlowRun r = RunExample("trophy-back.json");
  std::vector<std::string> leaving;
  for (const json& e : r.events) {
    const double t = e.at("t");
    if (t < 4.9) continue;
    const std::string kind = e.at("event");
    if (kind == "platform") leaving.push_back(e.at("op"));
    if (kind == "pref")
      leaving.push_back("pref " + e.at("key").get<std::string>() + " " + e.at("value").dump());
    if (kind == "log" && e.at("text") == "Quiting Kavori") leaving.push_back("Quiting Kavori");
    if (kind == "android" && e.contains("method")) leaving.push_back(e.at("method"));
  }
  const std::vector<std::string> once = {"ar_input_stop",  "getIntentForEndPageView", "startIntent",
                                         "Quiting Kavori", "pref scene_id -2",        "quitKavoriActivity"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  // Nothing after the page end: the splash's pending step and the playing panel's quarters are gone.
  EXPECT_EQ(leaving, twice);
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.videoPlayer1.videoPlayer.isPlaying", 5.5), false);
  EXPECT_EQ(r.Dump("ImageDownloader.UltimateHeadshotLookup", 5.5), json::object());
}

}  // namespace
}  // namespace kv::flow
