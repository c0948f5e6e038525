// Benchmarks: BM_ParseRecordLeaderBoardSeason and BM_NlohmannParseLeaderBoardSeason.
//
// Both read the same 100,000-leader season leaderboard. Reading it into records must cost no more than
// nlohmann::json::parse of the same text, which only builds a generic tree.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/summary.h"
#include "platform/json.h"
#include "trivia/backend/records.h"

namespace {

// Both benchmarks share this size: the text builder makes one entry per leader and the record
// benchmark checks the parsed count against it. The figure at the end divides one benchmark's time
// by the other's, so both must keep reading the same text.
constexpr int kLeaders = 100000;

// The static is built on the first call and reused after that. Each benchmark calls this before
// its loop, so building the text is never timed.
const std::string& SeasonBoard() {
  static const std::string text = [] {
    nlohmann::ordered_json leaders = nlohmann::ordered_json::array();
    for (int i = 0; i < kLeaders; ++i) {
      // The multiplier and modulus share no factor, so all the names differ while their numbers
      // jump about: i = 2 gives player_15838 and i = 127 wraps to player_5710. Points fall from
      // 300000 to 3, and one entry, rank 4243, is the current user.
      leaders.push_back({{"Rank", i + 1},
                         {"Name", "player_" + std::to_string(i * 7919 % 1000003)},
                         {"Points", (kLeaders - i) * 3},
                         {"CurrentUser", i == 4242}});
    }
    nlohmann::ordered_json board = nlohmann::ordered_json::object();
    board["Leaders"] = std::move(leaders);
    return kv::WriteJson(board);
  }();
  return text;
}

void BM_ParseRecordLeaderBoardSeason(benchmark::State& state) {
  const std::string& text = SeasonBoard();
  for (auto _ : state) {
    auto board = kv::ParseRecord<kv::trivia::Leaderboard::LeaderBoardSeason>(text);
    if (!board || board->Leaders.size() != kLeaders) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(board);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseRecordLeaderBoardSeason)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseLeaderBoardSeason(benchmark::State& state) {
  const std::string& text = SeasonBoard();
  for (auto _ : state) {
    nlohmann::json tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannParseLeaderBoardSeason)->Unit(benchmark::kMillisecond);

const bool kFigures = kv::bench::AddFigure("leaderboard_parse_ratio", [](const kv::bench::Results& r) {
  return kv::bench::TimeNs(r, "BM_ParseRecordLeaderBoardSeason") /
         kv::bench::TimeNs(r, "BM_NlohmannParseLeaderBoardSeason");
});

}  // namespace
