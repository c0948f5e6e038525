// The live trophy flow: examples/scenarios/trophy-live.json on the wall clock with the real libcurl
// client against an in-process development server on 127.0.0.1, over real TLS. The server's
// configuration names exactly as many distinct pictures as the scene waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/scenes/live_run.h"

namespace kv::flow {
namespace {

TEST(TrophyLive, OnboardingCompletesAndTrophiesFillFromTheServersConfiguration) {
  const LiveRun live = RunLiveAgainstDevServer("trophy-live.json");
  const FlowRun& r = live.run;
  const std::string& host = live.host;
  ASSERT_EQ(r.code, 0) << r.Text();

  const std::string base = "https://" + host + "/lgq/shared/lgq_kwb/Kavori";
  EXPECT_EQ(r.Dump("ImageDownloader.ImageDownloaded", 7), 19);
  EXPECT_EQ(r.Dump("ImageDownloader.isDownloadImageTiggred", 7), true);
  EXPECT_EQ(r.Dump("Onboarding.loadingCg.alpha", 7), 0.0);
  EXPECT_EQ(r.Dump("Onboarding.splash.picture", 7), base + "/Images/Trophy/splash.png");
  EXPECT_TRUE(
      InOrder(r.Logs(), {"Downloaded All Images", "Trophy: tkwc", "Setting Trophy Model: tkwcMat",
                         "25% complete", "Trophy: tkwe", "Setting Trophy Model: tkweMat", "Quiting Kavori"}))
      << r.Text();
  EXPECT_EQ(Count(r.Logs(), "Downloaded All Images"), 1u);
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.Model.VideoCount", 9), 3);
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.description2.picture", 9),
            base + "/Images/Trophy/Plaques/tkwc_2.png");
  // Four videos fill the three panels and set no plaque.
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.Model.VideoCount", 13.3), 4);
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.video3.active", 13.3), true);
  EXPECT_EQ(r.Dump("Mediator.Trophy.Trophy.description1.picture", 13.3), nullptr);
}

}  // namespace
}  // namespace kv::flow
