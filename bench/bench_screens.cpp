// Screen figures: leaderboard_show_ms and leaderboard_show_800k_ms, the main-thread cost of handing a
// 100,000- and an 800,000-leader season leaderboard from the backend's callback to the main screen's
// model (by shared ownership, no copy) and redrawing the screen and its all-season list.
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/summary.h"
#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/preferences.h"
#include "platform/tween.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"
#include "trivia/game/trivia_mediator.h"
#include "trivia/screens/main_screen.h"

namespace {

namespace LB = kv::trivia::Leaderboard;

// A season board of `leaders` rows, made once per size.
const LB::LeaderBoardSeason& Season(int leaders) {
  static std::map<int, LB::LeaderBoardSeason> boards;
  auto [it, fresh] = boards.try_emplace(leaders);
  if (fresh) {
    LB::LeaderBoardSeason& b = it->second;
    b.Leaders.reserve(leaders);
    for (int i = 0; i < leaders; ++i) {
      b.Leaders.push_back(
          {i + 1, "player_" + std::to_string(i * 7919 % 1000003), (leaders - i) * 3, i == 4242});
    }
  }
  return it->second;
}

// The product's own hand-over: the backend delivers a read board (moved into shared ownership), the
// controller's listener keeps it in the main screen's model, and the screen and its list are redrawn.
// The board is read before each turn, and the previous one is let go (the screen shown an empty board)
// and freed before it, both outside the timing: the first delivery of a scene frees nothing, and
// freeing an 800,000-leader board (45 MB handed back to the system) is not the hand-over.
void BM_LeaderboardShow(benchmark::State& state) {
  const int leaders = static_cast<int>(state.range(0));
  kv::bench::QuietDevice device(1767225600000, /*android=*/true);
  kv::SetDevice(&device);
  kv::Preferences prefs;
  kv::SetPrefs(&prefs);
  {
    kv::Runtime runtime;
    kv::TweenEngine tweens(runtime);
    kv::trivia::MainScreen* screen = nullptr;
    kv::trivia::TriviaBackendDataFetcher* backend = nullptr;
    runtime.RegisterScene(0, [&](kv::Scene& scene) {
      backend = &scene.CreateObject("TriviaBackendDataFetcher").Add<kv::trivia::TriviaBackendDataFetcher>();
      screen = &kv::scenes::BuildMainScreen(scene);
      scene.CreateObject("TriviaMediator").Add<kv::trivia::TriviaMediator>().mainScreen = screen;
    });
    runtime.Boot(0);
    runtime.RunFrame(0);
    const LB::LeaderBoardSeason& board = Season(leaders);

    std::shared_ptr<const LB::LeaderBoardSeason> previous;
    const auto empty = std::make_shared<const LB::LeaderBoardSeason>();
    for (auto _ : state) {
      state.PauseTiming();
      screen->GetModel().LeaderBoardSeason = empty;
      screen->SetModel(screen->GetModel());
      previous.reset();
      LB::LeaderBoardSeason read = board;
      state.ResumeTiming();
      backend->DeliverLeaderboardSeason(std::move(read));
      benchmark::DoNotOptimize(screen->leaderBoardScreen->model.LeaderDatas.size());
      state.PauseTiming();
      previous = screen->GetModel().LeaderBoardSeason;
      state.ResumeTiming();
    }
    if (screen->leaderBoardScreen->allSeasonScroll->count() != leaders) state.SkipWithError("list not reset");
    if (!previous || previous->Leaders.size() != static_cast<size_t>(leaders))
      state.SkipWithError("the board did not reach the model");
  }
  kv::SetPrefs(nullptr);
  kv::SetDevice(nullptr);
}
// A fixed count of turns: each reads an 800,000-leader board outside the timing.
BENCHMARK(BM_LeaderboardShow)
    ->Arg(100000)
    ->Arg(800000)
    ->Iterations(20)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

const bool kFigures =
    kv::bench::AddFigure("leaderboard_show_ms",
                         [](const kv::bench::Results& r) {
                           return kv::bench::TimeNs(r, "BM_LeaderboardShow/100000/iterations:20") / 1e6;
                         }) &&
    kv::bench::AddFigure("leaderboard_show_800k_ms", [](const kv::bench::Results& r) {
      return kv::bench::TimeNs(r, "BM_LeaderboardShow/800000/iterations:20") / 1e6;
    });

}  // namespace
