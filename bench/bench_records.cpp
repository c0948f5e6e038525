// Benchmarks: BM_ParseRecordLeaderBoardSeason and BM_NlohmannParseLeaderBoardSeason, and the turns of
// BM_LeaderboardParseTurns.
//
// All read the same 100,000-leader season leaderboard.
//   leaderboard_parse_ratio          our read into records ÷ nlohmann::json::parse of the same text,
//                                    which only builds a generic tree; target ≤ 1.0
//   leaderboard_parse_simdjson_ratio our read into records ÷ simdjson's On-Demand parse into the same
//                                    records written directly, with the same checks (the text padded as
//                                    ours pads it, values of the wrong type skipped and noted, trailing
//                                    content refused), the two taking turns; target ≤ 1.1. Ours is
//                                    On-Demand too (trivia/backend/leaderboard_reader.h) and also checks
//                                    what it does not take; this board has no such values, so the two do
//                                    the same work.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <vector>

#include "bench/simdjson_peer.h"
#include "bench/summary.h"
#include "platform/json.h"
#include "trivia/backend/leaderboard_reader.h"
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

namespace LB = kv::trivia::Leaderboard;

void BM_LeaderboardParseTurns(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = SeasonBoard();
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto board = kv::ParseRecord<LB::LeaderBoardSeason>(text);
    const auto t1 = Clock::now();
    LB::LeaderBoardSeason direct;
    std::vector<std::string> skipped;
    const bool read = kv::bench::PeerReadSeason(text, direct, skipped);
    const auto t2 = Clock::now();
    if (!board || board->Leaders.size() != kLeaders || !read || direct.Leaders.size() != kLeaders ||
        direct.Leaders[4242].Name != board->Leaders[4242].Name || !direct.Leaders[4242].CurrentUser) {
      state.SkipWithError("a parse failed or the two disagree");
      return;
    }
    benchmark::DoNotOptimize(board);
    benchmark::DoNotOptimize(direct);
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
  state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(ours).count() / state.iterations();
  state.counters["peer_ms"] = std::chrono::duration<double, std::milli>(theirs).count() / state.iterations();
  state.SetLabel(std::string("kernels: peer ") + kv::bench::PeerKernel() + ", ours " + LB::ReaderKernel());
}
BENCHMARK(BM_LeaderboardParseTurns)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

const bool kFigures =
    kv::bench::AddFigure("leaderboard_parse_ratio",
                         [](const kv::bench::Results& r) {
                           return kv::bench::TimeNs(r, "BM_ParseRecordLeaderBoardSeason") /
                                  kv::bench::TimeNs(r, "BM_NlohmannParseLeaderBoardSeason");
                         }) &&
    kv::bench::AddFigure("leaderboard_parse_simdjson_ratio", [](const kv::bench::Results& r) {
      return kv::bench::TimeNs(r, "BM_LeaderboardParseTurns/iterations:40#ratio");
    });

}  // namespace
