// The trophy scene as the builder makes it, on the simulated platform with Android calls recorded and
// simulated video players.
#pragma once

#include <string>
#include <vector>

#include "media/image_downloader.h"
#include "platform/ar.h"
#include "platform/sim/sim_video.h"
#include "scenes/scenes.h"
#include "tests/support/sim_harness.h"
#include "trophy/mediator.h"
#include "trophy/tromvik_controller.h"
#include "trophy/trophy.h"
#include "trophy/video_player_trophy.h"

namespace kv::test {

class TrophySceneTest : public SimHarness {
 protected:
  void SetUp() override {
    record_android = true;
    ar::ResetInput();
    sim::SetVideoCatalog({{"default", {100, 50}}});
    sim::InstallSimVideoPlayers();
  }
  void TearDown() override {
    SetVideoPlayerFactory(nullptr);
    sim::SetVideoCatalog({});
    ar::ResetInput();
    SimHarness::TearDown();
  }
  void BootScene() {
    Boot(scenes::kTrophy, scenes::BuildTrophyScene);
    Step();
  }
  static trophy::TromvikController& Controller() { return *trophy::TromvikController::Instance.get(); }

  // A picture in the lookup under its address.
  static void Store(const std::string& address) {
    auto texture = std::make_shared<Texture>();
    texture->name = address;
    media::ImageDownloader::UltimateHeadshotLookup[address] = texture;
  }
  // "op class.method" of each android event from `from` on.
  std::vector<std::string> AndroidCalls(size_t from = 0) const {
    std::vector<std::string> out;
    for (const Json& e : Events("android", from)) {
      std::string line = e["op"].get<std::string>() + " " + e["class"].get<std::string>();
      if (e.contains("method")) line += "." + e["method"].get<std::string>();
      if (e.contains("field")) line += "." + e["field"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }
};

}  // namespace kv::test
