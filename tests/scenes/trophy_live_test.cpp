// The live trophy flow: examples/scenarios/trophy-live.json on the wall clock with the real libcurl
// client against an in-process development server on 127.0.0.1, over real TLS. The server's
// configuration names exactly as many distinct pictures as the scene waits for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "apps/devserver/devserver.h"
#include "tests/scenes/flow_run.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;

TEST(TrophyLive, OnboardingCompletesAndTrophiesFillFromTheServersConfiguration) {
  const fs::path state = fs::temp_directory_path() / ("kavori-trophy-live-" + std::to_string(::getpid()));
  devserver::Options options;
  options.port = 0;
  options.state_dir = state.string();
  options.resources_dir = std::string(KAVORI_EXAMPLES_DIR) + "/resources";
  Result<std::unique_ptr<devserver::DevServer>> launched = devserver::DevServer::Start(options);
  ASSERT_TRUE(launched) << launched.message();
  std::unique_ptr<devserver::DevServer> server = std::move(launched).value();

  sim::Scenario s = LoadScenario("trophy-live.json");
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  s.settings = {{"resource_host", host}, {"ca_file", server->ca_file()}};
  FlowRun r = RunScenario(s, /*live=*/true);
  server->Stop();
  std::error_code ec;
  fs::remove_all(state, ec);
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
