// Runs a scenario live (wall clock, the real libcurl client) against an in-process development server
// on 127.0.0.1 serving examples/resources over real TLS, its resource host pointed at that server.
// Needs KAVORI_EXAMPLES_DIR and KAVORI_SCENARIOS_DIR.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "apps/devserver/devserver.h"
#include "tests/scenes/flow_run.h"

namespace kv::flow {

struct LiveRun {
  FlowRun run;
  std::string host;  // 127.0.0.1:PORT of the server the run talked to
};

inline LiveRun RunLiveAgainstDevServer(const std::string& scenario_file) {
  namespace fs = std::filesystem;
  const fs::path state =
      fs::temp_directory_path() / ("kavori-live-" + std::to_string(::getpid()) + "-" + scenario_file);
  devserver::Options options;
  options.port = 0;
  options.state_dir = state.string();
  options.resources_dir = std::string(KAVORI_EXAMPLES_DIR) + "/resources";
  Result<std::unique_ptr<devserver::DevServer>> launched = devserver::DevServer::Start(options);
  if (!launched) {
    ADD_FAILURE() << launched.message();
    return {};
  }
  std::unique_ptr<devserver::DevServer> server = std::move(launched).value();

  sim::Scenario s = LoadScenario(scenario_file);
  LiveRun live;
  live.host = "127.0.0.1:" + std::to_string(server->port());
  s.settings = {{"resource_host", live.host}, {"ca_file", server->ca_file()}};
  live.run = RunScenario(s, /*live=*/true);
  server->Stop();
  std::error_code ec;
  fs::remove_all(state, ec);
  return live;
}

}  // namespace kv::flow
