// The live towel flow: examples/scenarios/towel-live.json on the wall clock with the real libcurl
// client against an in-process development server on 127.0.0.1, over real TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "apps/devserver/devserver.h"
#include "tests/scenes/flow_run.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;

TEST(TowelLive, DesignsInformationVideoPhotoAndQuitAgainstTheDevelopmentServer) {
  const fs::path state = fs::temp_directory_path() / ("kavori-towel-live-" + std::to_string(::getpid()));
  devserver::Options options;
  options.port = 0;
  options.state_dir = state.string();
  options.resources_dir = std::string(KAVORI_EXAMPLES_DIR) + "/resources";
  Result<std::unique_ptr<devserver::DevServer>> launched = devserver::DevServer::Start(options);
  ASSERT_TRUE(launched) << launched.message();
  std::unique_ptr<devserver::DevServer> server = std::move(launched).value();

  sim::Scenario s = LoadScenario("towel-live.json");
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  s.settings = {{"resource_host", host}, {"ca_file", server->ca_file()}};
  FlowRun r = RunScenario(s, /*live=*/true);
  server->Stop();
  std::error_code ec;
  fs::remove_all(state, ec);
  ASSERT_EQ(r.code, 0) << r.Text();

  const std::string images = "https://" + host + "/lgq/shared/lgq_kwb/Kavori/Images/";
  EXPECT_EQ(r.Dump("CanvasController.isTowelTextureDownloaded", 9), true);
  EXPECT_EQ(r.Dump("CanvasController.towelNavigation.alpha", 9), 1.0);
  EXPECT_EQ(r.Dump("Towel.towelMaterial._MainTex", 9), images + "ZephylTowels_high_res/0.png");
  EXPECT_EQ(r.Dump("TowelController.CurrentTowel", 11.5), 0);
  EXPECT_EQ(r.Dump("Towel.informationTowel._MainTex", 11.5), images + "ZephylTowelsInformation/0.png");
  EXPECT_EQ(r.Dump("TowelController.isInformationTowelVisible", 13), true);
  EXPECT_TRUE(InOrder(r.Logs(), {"<color=green>All Textures Downloaded!</color>", "CAMERA_FRONT", "24", "0",
                                 "OnPointerClick", "Close", "Closing Video", "Quiting Kavori"}))
      << r.Text();
  EXPECT_EQ(r.Of("share").size(), 1u);
}

}  // namespace
}  // namespace kv::flow
