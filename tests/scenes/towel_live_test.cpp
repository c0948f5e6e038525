// The live towel flow: examples/scenarios/towel-live.json on the wall clock with the real libcurl
// client against an in-process development server on 127.0.0.1, over real TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/scenes/live_run.h"

namespace kv::flow {
namespace {

TEST(TowelLive, DesignsInformationVideoPhotoAndQuitAgainstTheDevelopmentServer) {
  const LiveRun live = RunLiveAgainstDevServer("towel-live.json");
  const FlowRun& r = live.run;
  const std::string& host = live.host;
  ASSERT_EQ(r.code, 0) << r.Text();

  const std::string images = "https://" + host + "/lgq/shared/lgq_kwb/Kavori/Images/";
  EXPECT_EQ(r.Dump("CanvasController.isTowelTextureDownloaded", 9), true);
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.alpha", 9), 1.0);
  EXPECT_EQ(r.Dump("Towel.towelMaterial._MainTex", 9), images + "ZephylTowels_high_res/0.png");
  EXPECT_EQ(r.Dump("TowelController.CurrentTowel", 11.5), 0);
  EXPECT_EQ(r.Dump("Towel.informationTowel._MainTex", 11.5), images + "ZephylTowelsInformation/0.png");
  EXPECT_EQ(r.Dump("TowelController.isInformationTowelVisible", 13), true);
  // The 25 designs download one after another while the splash runs its own timed steps to the
  // camera line: on the wall clock either may end first, so each is checked against the steps that
  // come after both.
  for (const char* first : {"<color=green>All Textures Downloaded!</color>", "CAMERA_FRONT"}) {
    EXPECT_TRUE(
        InOrder(r.Logs(), {first, "24", "0", "OnPointerClick", "Close", "Closing Video", "Quiting Kavori"}))
        << first << "\n"
        << r.Text();
  }
  EXPECT_EQ(r.Of("share").size(), 1u);
}

}  // namespace
}  // namespace kv::flow
