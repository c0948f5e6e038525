// Screen figure: leaderboard_show_ms, the main-thread cost of handing a 100,000-leader season
// leaderboard to the main screen (the controller stores its one copy of the record in the model)
// and redrawing the screen and its all-season list.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/summary.h"
#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/tween.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/game/trivia_mediator.h"
#include "trivia/screens/main_screen.h"

namespace {

namespace LB = kv::trivia::Leaderboard;

constexpr int kLeaders = 100000;

const LB::LeaderBoardSeason& Season() {
  static const LB::LeaderBoardSeason board = [] {
    LB::LeaderBoardSeason b;
    b.Leaders.reserve(kLeaders);
    for (int i = 0; i < kLeaders; ++i) {
      b.Leaders.push_back(
          {i + 1, "player_" + std::to_string(i * 7919 % 1000003), (kLeaders - i) * 3, i == 4242});
    }
    return b;
  }();
  return board;
}

void BM_LeaderboardShow(benchmark::State& state) {
  kv::bench::QuietDevice device(1767225600000, /*android=*/true);
  kv::SetDevice(&device);
  {
    kv::trivia::TriviaMediator controller;
    kv::trivia::TriviaMediator::Instance.Claim(&controller);
    kv::Runtime runtime;
    kv::TweenEngine tweens(runtime);
    kv::trivia::MainScreen* screen = nullptr;
    runtime.RegisterScene(0, [&screen](kv::Scene& scene) { screen = &kv::scenes::BuildMainScreen(scene); });
    runtime.Boot(0);
    runtime.RunFrame(0);
    const LB::LeaderBoardSeason& board = Season();

    for (auto _ : state) {
      // What the controller does with the board its listener is handed, then the redraw.
      kv::trivia::MainScreenModel& model = screen->GetModel();
      model.LeaderBoardSeason = std::make_shared<const LB::LeaderBoardSeason>(board);
      model.CurrentLeaderboardView = kv::trivia::LeaderboardViewState::AllSeason;
      screen->SetModel(model);
      benchmark::DoNotOptimize(screen->leaderBoardScreen->model.LeaderDatas.size());
    }
    if (screen->leaderBoardScreen->allSeasonScroll->count() != kLeaders)
      state.SkipWithError("list not reset");
  }
  kv::SetDevice(nullptr);
}
BENCHMARK(BM_LeaderboardShow)->Unit(benchmark::kMillisecond);

const bool kFigures = kv::bench::AddFigure("leaderboard_show_ms", [](const kv::bench::Results& r) {
  return kv::bench::TimeNs(r, "BM_LeaderboardShow") / 1e6;
});

}  // namespace
