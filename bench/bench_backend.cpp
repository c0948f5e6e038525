// Figures of the trivia client against kavori-devserver over real TLS on 127.0.0.1, on the wall clock:
//   leaderboard_stall_ms  the longest main-thread frame while a 100,000-leader season leaderboard is
//                         fetched and delivered to a listener
//   startup_requests      requests of the trivia start-up (ticket exchange to the round's rankings)
//   startup_connections   TCP connections the devserver accepted for them (keep-alive reuse)
// They are measured once, outside Google Benchmark's loop, in a process of their own: the backend's
// addresses are fixed on first use, and another benchmark of the same process may have used them first.
// A stall is the longest frame's main-thread work (wall time less run-queue wait); its wall time is
// `leaderboard_stall_wall_ms`.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/devserver/devserver.h"
#include "bench/bench_support.h"
#include "bench/main_thread_time.h"
#include "bench/summary.h"
#include "platform/device.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/real/curl_http.h"
#include "platform/settings.h"
#include "platform/tween.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts the requests the module sends, and passes them on.
class CountingHttp final : public kv::HttpClient {
 public:
  explicit CountingHttp(kv::HttpClient& inner) : inner_(inner) {}
  std::shared_ptr<kv::HttpOperation> Start(kv::HttpRequest request) override {
    ++requests;
    return inner_.Start(std::move(request));
  }
  kv::HttpResponse Perform(const kv::HttpRequest& request) override {
    ++requests;
    return inner_.Perform(request);
  }
  std::atomic<int> requests{0};

 private:
  kv::HttpClient& inner_;
};

// A trivia seed: the example season, plus `players` generated competitors.
fs::path MakeSeed(int players) {
  fs::path dir = fs::temp_directory_path() / ("kavori-bench-seed-" + std::to_string(players));
  fs::create_directories(dir);
  fs::copy_file(fs::path(KAVORI_SOURCE_DIR) / "examples/trivia/season.json", dir / "season.json",
                fs::copy_options::overwrite_existing);
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < players; ++i) {
    list.push_back({{"Name", "fan_" + std::to_string(i)}, {"RoundPoints", {{"round-week-1", i % 997}}}});
  }
  std::ofstream(dir / "players.json") << nlohmann::json{{"Players", list}}.dump();
  return dir;
}

struct Live {
  explicit Live(int players) {
    kv::devserver::Options options;
    options.state_dir = (fs::temp_directory_path() / "kavori-bench-devserver").string();
    options.trivia_dir = MakeSeed(players).string();
    kv::Result<std::unique_ptr<kv::devserver::DevServer>> started = kv::devserver::DevServer::Start(options);
    if (!started) return;
    server = std::move(started).value();
    kv::Settings s;
    s.trivia_host = "127.0.0.1:" + std::to_string(server->port());
    s.ca_file = server->ca_file();
    kv::SetSettings(s);
    kv::CurlHttpClient::Options curl_options;
    curl_options.ca_file = s.ca_file;
    curl = std::make_unique<kv::CurlHttpClient>(curl_options);
    counting = std::make_unique<CountingHttp>(*curl);
    kv::SetDevice(&device);
    kv::SetHttp(counting.get());
    kv::SetPrefs(&prefs);
    prefs.HostSet("sso_ticket", "bench-user");
  }
  ~Live() {
    kv::SetHttp(nullptr);
    kv::SetPrefs(nullptr);
    kv::SetDevice(nullptr);
  }

  // Runs frames at 60 per second until `done` or the deadline; returns the longest frame.
  kv::bench::StallSample RunUntil(kv::Runtime& runtime, const std::function<bool()>& done, double seconds) {
    const auto start = Clock::now();
    kv::bench::StallMax longest;
    while (!done() && Clock::now() - start < std::chrono::duration<double>(seconds)) {
      const auto t0 = Clock::now();
      kv::bench::MainThreadTimer timer;
      runtime.RunFrame(std::chrono::duration<double>(t0 - start).count() + time_base);
      longest.Add(timer.Stop());
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
    }
    time_base += std::chrono::duration<double>(Clock::now() - start).count();
    return longest.worst;
  }

  kv::bench::QuietDevice device;
  kv::Preferences prefs;
  std::unique_ptr<kv::devserver::DevServer> server;
  std::unique_ptr<kv::CurlHttpClient> curl;
  std::unique_ptr<CountingHttp> counting;
  double time_base = 0;
};

// One server for the process: the backend's addresses are fixed once, on first use.
Live& Shared() {
  static Live live(100000);
  return live;
}

kv::trivia::TriviaBackendDataFetcher* BootFetcher(kv::Runtime& runtime) {
  runtime.RegisterScene(0, [](kv::Scene& scene) {
    scene.CreateObject("TriviaBackendDataFetcher").Add<kv::trivia::TriviaBackendDataFetcher>();
  });
  runtime.Boot(0);
  return kv::trivia::TriviaBackendDataFetcher::Instance.get();
}

kv::bench::StallSample LeaderboardStall() {
  const kv::bench::StallSample none{std::nan(""), std::nan("")};
  Live& live = Shared();
  if (!live.server) {
    kv::bench::Unmeasured("kavori-devserver did not start");
    return none;
  }
  kv::Runtime runtime;
  kv::TweenEngine tweens(runtime);
  auto* fetcher = BootFetcher(runtime);
  bool ready = false;
  size_t leaders = 0;
  fetcher->PicksTicketReady.Add(nullptr, [&] { ready = true; });
  live.RunUntil(
      runtime, [&] { return ready; }, 20);
  if (!ready) {
    kv::bench::Unmeasured("no picks ticket within 20 s");
    return none;
  }
  fetcher->LeaderboardSeasonReceived.Add(
      nullptr,
      [&](const kv::trivia::Leaderboard::LeaderBoardSeason& board) { leaders = board.Leaders.size(); });
  fetcher->GetLeaderboardSeason();
  const kv::bench::StallSample longest = live.RunUntil(
      runtime, [&] { return leaders > 0; }, 60);
  if (leaders < 100000) {
    kv::bench::Unmeasured("the season board came with " + std::to_string(leaders) +
                          " leaders within 60 s, not 100000");
    return none;
  }
  return longest;
}

struct Startup {
  double requests = std::nan("");
  double connections = std::nan("");
};

// The trivia start-up the controller makes: ticket exchange, profile, rounds, the season board and
// ranking, then the current round's board and ranking.
const Startup& MeasureStartup() {
  static const Startup result = [] {
    Startup out;
    Live& live = Shared();
    if (!live.server) {
      kv::bench::Unmeasured("kavori-devserver did not start");
      return out;
    }
    kv::Runtime runtime;
    kv::TweenEngine tweens(runtime);
    auto* fetcher = BootFetcher(runtime);
    const size_t before = live.server->connections_accepted();
    const int requests_before = live.counting->requests;
    int answers = 0;
    fetcher->PicksTicketReady.Add(nullptr, [&] { fetcher->GetUserProfile(); });
    auto more = [&] { ++answers; };
    fetcher->NeedsNewUserProfile.Add(nullptr, [&] {
      fetcher->GetRounds();
      fetcher->GetLeaderboardSeason();
      fetcher->GetUserRankingSeason();
    });
    fetcher->RoundsReceived.Add(nullptr, [&](const kv::trivia::Rounds::TriviaRounds& rounds) {
      more();
      if (rounds.Rounds.empty()) return;
      fetcher->GetLeaderboardRound(rounds.Rounds.back().UUID);
      fetcher->GetUserRankingRound(rounds.Rounds.back().UUID);
    });
    fetcher->LeaderboardSeasonReceived.Add(nullptr, [&](const auto&) { more(); });
    fetcher->UserRankingSeasonReveived.Add(nullptr, [&](const auto&) { more(); });
    fetcher->LeaderboardRoundReceived.Add(nullptr, [&](const auto&) { more(); });
    fetcher->UserRankingRoundReceived.Add(nullptr, [&](const auto&) { more(); });
    live.RunUntil(
        runtime, [&] { return answers >= 5; }, 30);
    if (answers < 5) {
      kv::bench::Unmeasured("the start-up got " + std::to_string(answers) + " of 5 answers in 30 s");
      return out;
    }
    out.requests = live.counting->requests - requests_before;
    out.connections = static_cast<double>(live.server->connections_accepted() - before);
    return out;
  }();
  return result;
}

const bool kFigures = kv::bench::AddIsolatedFigures(
    "backend",
    {"leaderboard_stall_ms", "leaderboard_stall_wall_ms", "startup_requests", "startup_connections"}, [] {
      std::map<std::string, double> out;
      const kv::bench::StallSample stall = LeaderboardStall();
      out["leaderboard_stall_ms"] = stall.work_ms;
      out["leaderboard_stall_wall_ms"] = stall.wall_ms;
      const Startup& startup = MeasureStartup();
      out["startup_requests"] = startup.requests;
      out["startup_connections"] = startup.connections;
      return out;
    });

}  // namespace
