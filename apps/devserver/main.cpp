// kavori-devserver: the local HTTPS resource server and trivia backend for development and tests.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "apps/devserver/devserver.h"

namespace {

// The examples folder of the source tree the program was built from, found from the program's own
// place (build/apps/devserver/kavori-devserver and the like), so that it runs from any working
// folder; empty when there is none.
std::string ExampleFolder(const char* relative) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::canonical("/proc/self/exe", ec).parent_path();
  if (ec) return {};
  for (int up = 0; up < 6 && !dir.empty(); ++up, dir = dir.parent_path()) {
    std::error_code missing;  // set for every folder that is not there
    if (fs::is_directory(dir / relative, missing)) return (dir / relative).string();
    if (dir == dir.root_path()) break;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Local HTTPS resource server and trivia backend"};
  kv::devserver::Options options;
  options.state_dir = "state/devserver";
  options.resources_dir = ExampleFolder("examples/resources");
  options.trivia_dir = ExampleFolder("examples/trivia");
  app.add_option("--port", options.port, "port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  app.add_option("--host", options.host, "loopback address to listen on");
  app.add_option(
      "--state", options.state_dir,
      "folder for the CA and server certificate, made on the first start (default: state/devserver "
      "under the working folder)");
  app.add_option("--resources", options.resources_dir, "folder mirroring the resource server's paths");
  app.add_option("--trivia", options.trivia_dir, "folder with the trivia seed files");
  app.add_option("--sso-ticket", options.sso_ticket, "the one SSO ticket to accept (default: any non-empty)");
  app.add_option("--now-ms", options.now_ms, "place rounds around this time (Unix ms; default: now)");
  bool quiet = false;
  app.add_flag("--quiet", quiet, "do not log requests to stderr");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and the like exit 0; every usage error exits 1, like the program's other errors (CLI11
    // would give each kind its own code, 105 for a value out of range).
    return app.exit(e) == 0 ? 0 : 1;
  }
  if (options.resources_dir.empty() || options.trivia_dir.empty()) {
    std::cerr
        << "kavori-devserver: the examples folder was not found beside the program; name its folders with"
           " --resources and --trivia (examples/resources and examples/trivia of the source tree)"
        << std::endl;
    return 1;
  }
  if (!quiet) options.log = [](const std::string& line) { std::cerr << line << std::endl; };

  // Block the stop signals before any thread starts so that only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  kv::Result<std::unique_ptr<kv::devserver::DevServer>> started = kv::devserver::DevServer::Start(options);
  if (!started) {
    std::cerr << "kavori-devserver: " << started.message() << std::endl;
    return 1;
  }
  std::unique_ptr<kv::devserver::DevServer> server = std::move(started).value();
  std::cout << "origin " << server->origin() << "\n"
            << "ca_file " << server->ca_file() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  server->Stop();
  return 0;
}
