// The towel experience end to end: the scenarios of examples/scenarios/towel-*.json through
// kavori-sim's runner, checked on their event streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/scenes/flow_run.h"
#include "tests/support/spng_decode.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;

const std::string kDesigns = "https://res.test/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowels_high_res/";
const std::string kInformation = "https://res.test/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowelsInformation/";

size_t CountQuits(const FlowRun& r) {
  size_t n = 0;
  for (const json& e : r.Of("android")) n += e.at("op") == "call" && e.at("method") == "quitKavoriActivity";
  return n;
}

TEST(TowelFlow, DesignsDownloadOneAfterAnotherAndControlsFollowTheTarget) {
  const FlowRun r = RunExample("towel-flow.json");
  // The 25 designs in order, each only after the one before has arrived (each answer takes 0.1 s).
  std::vector<json> designs;
  for (const json& e : r.Of("http")) {
    if (e.at("url").get<std::string>().starts_with(kDesigns)) designs.push_back(e);
  }
  ASSERT_EQ(designs.size(), 25u);
  for (size_t i = 0; i < designs.size(); ++i) {
    EXPECT_EQ(designs[i].at("url"), kDesigns + std::to_string(i) + ".png");
    if (i > 0) {
      EXPECT_GE(designs[i].at("t").get<double>() - designs[i - 1].at("t").get<double>(), 0.1 - 1e-6);
    }
  }
  EXPECT_TRUE(InOrder(r.Logs(), {"<color=white>Downloading Textures...</color>",
                                 "<color=green>All Textures Downloaded!</color>"}));
  EXPECT_EQ(Count(r.Logs(), "<color=green>All Textures Downloaded!</color>"), 1u);

  // The splash from the configuration: shown when it is ready, its picture fetched through the
  // downloader, the camera line 1.2 s after that picture was announced.
  auto log_time = [&](const std::string& text) {
    for (const json& e : r.Of("log")) {
      if (e.at("text") == text) return e.at("t").get<double>();
    }
    return -1.0;
  };
  EXPECT_TRUE(InOrder(r.Logs(), {"Setting Config model", "<color=green>OnScreenShow</color>",
                                 "Downloaded All Images", "CAMERA_FRONT"}));
  EXPECT_NEAR(log_time("CAMERA_FRONT") - log_time("Downloaded All Images"), 1.2, 0.02);
  EXPECT_EQ(Count(r.Requests(), "GET https://res.test/img/towel_splash.png"), 1u);

  // Found before any design arrived: an empty design, the towel shown, the controls still hidden.
  EXPECT_EQ(r.Dump("TowelController.isTowelMarkerVisible", 3.1), true);
  EXPECT_EQ(r.Dump("Towel.towelMaterial._MainTex", 3.1), nullptr);
  EXPECT_EQ(r.Dump("TowelController.TowelRenderer.enabled", 3.1), true);
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.alpha", 3.1), 0.0);
  EXPECT_EQ(r.Dump("CanvasController.cameraButton.active", 3.1), true);
  // All in while the target is in view: the controls come.
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.alpha", 5.5), 1.0);

  // Previous from 0 wraps to 24, next from 24 back to 0; each change fetches its information picture.
  EXPECT_EQ(r.Dump("TowelController.CurrentTowel", 7.1), 24);
  EXPECT_EQ(r.Dump("Towel.towelMaterial._MainTex", 7.1), kDesigns + "24.png");
  EXPECT_EQ(r.Dump("TowelController.CurrentTowel", 8.3), 0);
  EXPECT_EQ(r.Dump("Towel.towelMaterial._MainTex", 8.3), kDesigns + "0.png");
  EXPECT_EQ(r.Dump("Towel.informationTowel._MainTex", 8.3), kInformation + "0.png");
  EXPECT_TRUE(
      InOrder(r.Logs(), {"----------" + kInformation + "0.png", "24", "----------" + kInformation + "24.png",
                         "0", "----------" + kInformation + "0.png"}));

  // The tap during the rise only logs; the information towel opens 0.65 s after the first.
  EXPECT_EQ(Count(r.Logs(), "OnPointerClick"), 2u);
  EXPECT_EQ(r.Dump("TowelController.isInformationTowelVisible", 9.7), true);
  EXPECT_EQ(r.Dump("Towel.towelRenderer.enabled", 9.7), false);
  EXPECT_EQ(r.Dump("Towel.cloth.name", 9.7), "InformationTowel");
  EXPECT_EQ(r.Dump("CanvasController.globalNavigation.alpha", 9.7), 0.0);
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.interactable", 9.7), false);
  // The copy rolls itself down shortly after it appears; the scenario does not ask it to.
  EXPECT_EQ(r.Dump("Towel.cloth.Cloth.tetherScale", 9.6), 2.0);
  EXPECT_EQ(r.Dump("Towel.cloth.Renderer.enabled", 9.6), true);

  // Closed: the copy is gone, the towel back in view with its controls.
  EXPECT_EQ(r.Dump("Towel.cloth", 11.05), nullptr);
  EXPECT_EQ(r.Dump("TowelController.isInformationTowelVisible", 11.05), false);
  EXPECT_EQ(r.Dump("Towel.towelRenderer.enabled", 11.05), true);
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.alpha", 11.05), 1.0);
  EXPECT_EQ(r.Dump("CanvasController.globalNavigation.alpha", 11.05), 1.0);
  EXPECT_TRUE(InOrder(r.Logs(), {"Rolling down cloth", "Close", "Quiting Kavori"}));
  EXPECT_EQ(CountQuits(r), 1u);
  ASSERT_EQ(r.Of("pref").size(), 1u);
  EXPECT_EQ(r.Of("pref")[0].at("value"), -2);
}

TEST(TowelFlow, VideoPausesOnLossEndsAtNinetySevenPercentAndBackClosesItFirst) {
  const FlowRun r = RunExample("towel-video.json");
  // All designs in before the target: the controls wait for it.
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.alpha", 3.0), 0.0);
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.alpha", 3.9), 1.0);

  EXPECT_EQ(r.Dump("VideoPlayerController.videoPlayerGO.active", 4.6), true);
  EXPECT_EQ(r.Dump("Towel.towelRenderer.enabled", 4.6), false);
  EXPECT_EQ(r.Dump("VideoPlayerController.cloth.active", 4.6), false);
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.interactable", 4.6), false);
  // Lost during the video: paused, and the towel controller never hears of it.
  EXPECT_EQ(r.Dump("TowelController.isTowelMarkerVisible", 5.1), true);
  EXPECT_EQ(r.Dump("VideoPlayerController.videoPlayer.frame", 8.5), 30);
  EXPECT_EQ(r.Dump("VideoPlayerController.videoPlayer.isPlaying", 8.5), false);
  EXPECT_EQ(r.Dump("VideoPlayerController.isVideoActive", 8.5), true);
  // Found again 4 s later: it goes on from the paused frame.
  EXPECT_EQ(r.Dump("VideoPlayerController.videoPlayer.frame", 9.1), 33);
  EXPECT_EQ(Count(r.Logs(), "targetName: ZephylTowel"), 1u);
  // 117 of 120 frames: over, the towel and cloth back, the controls shown.
  EXPECT_EQ(r.Dump("VideoPlayerController.isVideoActive", 12.5), false);
  EXPECT_EQ(r.Dump("VideoPlayerController.videoPlayerGO.active", 12.5), false);
  EXPECT_EQ(r.Dump("Towel.towelRenderer.enabled", 12.5), true);
  EXPECT_EQ(r.Dump("VideoPlayerController.cloth.active", 12.5), true);
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.alpha", 12.5), 1.0);

  // Back during the second video closes it and stays; the held key quits on each of its 3 frames
  // without a line or a write; the back control then quits with -2.
  EXPECT_EQ(r.Dump("VideoPlayerController.isVideoActive", 13.6), false);
  EXPECT_TRUE(InOrder(r.Logs(), {"Closing Video", "Quiting Kavori"}));
  EXPECT_EQ(Count(r.Logs(), "Quiting Kavori"), 1u);
  EXPECT_EQ(CountQuits(r), 4u);
  ASSERT_EQ(r.Of("pref").size(), 1u);
  EXPECT_EQ(r.Of("pref")[0].at("t"), 14.5);
}

TEST(TowelFlow, CaptureGoesToTheShareScreenAndItsBackBringsTheControls) {
  const fs::path data_dir =
      fs::path(::testing::TempDir()) / ("kavori-towel-capture-" + std::to_string(::getpid()));
  fs::remove_all(data_dir);
  sim::Scenario scenario = LoadScenario("towel-capture.json");
  scenario.settings.emplace_back("data_dir", data_dir.string());
  const FlowRun r = RunScenario(scenario);
  ASSERT_EQ(r.code, 0) << r.Text();
  // Found on design 7, which the scene's fields set: the target shows slot 7, whatever its name.
  EXPECT_EQ(r.Dump("Towel.towelMaterial._MainTex", 6.1), kDesigns + "7.png");
  EXPECT_EQ(r.Dump("CanvasController.texture", 6.55), "capture");
  EXPECT_EQ(r.Dump("ShareScreen.capturedTexture.picture", 6.55), "capture");
  EXPECT_EQ(r.Dump("ShareScreen.canvasGroup.alpha", 6.55), 1.0);
  // The towel controls stay off until the share screen's back; camera and back controls are back at once.
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.active", 6.55), false);
  EXPECT_EQ(r.Dump("CanvasController.cameraButton.active", 6.55), true);
  EXPECT_EQ(r.Dump("CanvasController.backButton.enabled", 6.55), true);
  const auto shares = r.Of("share");
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].at("type"), "image/*");
  EXPECT_THAT(shares[0].at("file").get<std::string>(), ::testing::EndsWith(".png"));
  EXPECT_EQ(r.Dump("ShareScreen.canvasGroup.alpha", 8.05), 0.0);
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.active", 8.05), true);
  EXPECT_EQ(CountQuits(r), 1u);

  // The photo, taken after the splash has gone: the red design in the middle, the camera picture
  // (90, 110, 90) around it, and nothing of the back control in its corner (its arrow is its picture).
  const test::DecodedPng photo = test::ReadPngWithLibspng(shares[0].at("file"));
  ASSERT_TRUE(photo.ok);
  ASSERT_EQ(photo.ihdr.width, 1080u);
  const auto at = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * photo.ihdr.width + x) * 3;
    return std::vector<int>{photo.rgb[i], photo.rgb[i + 1], photo.rgb[i + 2]};
  };
  const std::vector<int> camera = {90, 110, 90};
  for (int y = 60; y < 200; y += 10) {
    for (int x = 40; x < 180; x += 10) ASSERT_EQ(at(x, y), camera) << x << ", " << y;
  }
  // The design's red (200, 20, 40) as the lit cloth shades it: the same hue, darker where the cloth
  // turns from the light.
  const std::vector<int> middle = at(540, 960);
  const double shade = middle[0] / 200.0;
  EXPECT_GE(shade, 0.5) << middle[0];
  EXPECT_LE(shade, 1.05) << middle[0];
  EXPECT_NEAR(middle[1], 20 * shade, 4) << middle[1];
  EXPECT_NEAR(middle[2], 40 * shade, 4) << middle[2];
  fs::remove_all(data_dir);
}

}  // namespace
}  // namespace kv::flow
