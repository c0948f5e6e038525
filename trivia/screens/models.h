// The view models of the main, leaderboard and result screens. The controller changes a screen's
// model in place (GetModel) and hands it back (SetModel); the screens only read them.
//
// The leaderboards are held as shared, read-only records: the season's can have 100,000 leaders, and
// the one copy made when the controller stores the board it was handed is the only one. The list
// model built from it (LeaderDataList) views that same record instead of copying its leaders:
//
//   model.LeaderBoardSeason = std::make_shared<const Leaderboard::LeaderBoardSeason>(board);
//   model.CurrentLeaderboardView = LeaderboardViewState::AllSeason;
//   mainScreen->SetModel(model);   // fills only the rows in view
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/reflect.h"
#include "trivia/backend/records.h"
#include "trivia/screens/game_state.h"

namespace kv::trivia {

class MainScreenModel {
 public:
  GameState CurrentGameState = GameState::PreGame;
  std::string GameStartTime;  // not used
  std::string WeekTitle;      // the selected round's Title
  // Absent until the backend has answered.
  std::optional<UserRanking::UserRankingRound> UserRoundRanking;
  std::optional<UserRanking::UserRankingSeason> UserSeasonRanking;
  std::shared_ptr<const Leaderboard::LeaderBoardRound> LeaderBoardRound;
  std::shared_ptr<const Leaderboard::LeaderBoardSeason> LeaderBoardSeason;
  // Which leaderboard the most recent leaderboard answer was.
  LeaderboardViewState CurrentLeaderboardView = LeaderboardViewState::Weekly;

  KV_REFLECT_MODEL(MainScreenModel, t.Field("CurrentGameState", &Self::CurrentGameState);
                   t.Field("GameStartTime", &Self::GameStartTime); t.Field("WeekTitle", &Self::WeekTitle);
                   t.Field("UserRoundRanking", &Self::UserRoundRanking);
                   t.Field("UserSeasonRanking", &Self::UserSeasonRanking);
                   t.Field("LeaderBoardRound", &Self::LeaderBoardRound);
                   t.Field("LeaderBoardSeason", &Self::LeaderBoardSeason);
                   t.Field("CurrentLeaderboardView", &Self::CurrentLeaderboardView);)
};

// What one leaderboard list row shows.
class UserScoreTableRowModel {
 public:
  std::string PlayerName;
  std::string Standing;
  bool IsBold = false;  // always false, not displayed
  std::string Score;

  KV_REFLECT_MODEL(UserScoreTableRowModel, t.Field("PlayerName", &Self::PlayerName);
                   t.Field("Standing", &Self::Standing); t.Field("IsBold", &Self::IsBold);
                   t.Field("Score", &Self::Score);)
};

class LeaderData {
 public:
  int32_t Rank = 0;
  std::string Name;
  int32_t Score = 0;

  KV_REFLECT_MODEL(LeaderData, t.Field("Rank", &Self::Rank); t.Field("Name", &Self::Name);
                   t.Field("Score", &Self::Score);)
};

// The entries of a leaderboard list. Appending a record's leaders views them in place (a shared
// reference to the record, no copy); entries appended one by one are kept here. Reads as a list of
// LeaderData in either case, also in dumps.
class LeaderDataList : public Inspectable {
 public:
  using Leaders = std::vector<Leaderboard::Leader>;

  size_t size() const { return (viewed_ ? viewed_->size() : 0) + own_.size(); }
  bool empty() const { return size() == 0; }
  // Entry i: a viewed leader's Name, Rank and Points, or an appended entry. i must be below size().
  LeaderData operator[](size_t i) const;
  LeaderData at(size_t i) const;  // std::out_of_range when i >= size()

  void push_back(LeaderData entry) { own_.push_back(std::move(entry)); }
  // Appends one entry per leader, in list order. `leaders` keeps its owner alive (an aliasing
  // shared_ptr into the record); null appends nothing.
  void AppendLeaders(std::shared_ptr<const Leaders> leaders);

  Inspector MakeInspector() const override;

 private:
  std::shared_ptr<const Leaders> viewed_;  // the first entries, when a record is viewed
  std::vector<LeaderData> own_;            // the entries after them
};

class LeaderBoardModel {
 public:
  LeaderDataList LeaderDatas;
  LeaderboardViewState CurrentLeaderboardViewState = LeaderboardViewState::Weekly;

  KV_REFLECT_MODEL(LeaderBoardModel, t.Field("LeaderDatas", &Self::LeaderDatas);
                   t.Field("CurrentLeaderboardViewState", &Self::CurrentLeaderboardViewState);)
};

class ResultsScreenModel {
 public:
  bool IsWinner = false;                // never set by the flow
  int32_t Score = 0;                    // the user's points in the round
  int32_t PlayerAverage = 0;            // the community's average points
  int32_t HighestScore = 0;             // the community's highest streak points
  std::optional<std::string> PrizeURL;  // never set by the flow

  KV_REFLECT_MODEL(ResultsScreenModel, t.Field("IsWinner", &Self::IsWinner); t.Field("Score", &Self::Score);
                   t.Field("PlayerAverage", &Self::PlayerAverage);
                   t.Field("HighestScore", &Self::HighestScore); t.Field("PrizeURL", &Self::PrizeURL);)
};

}  // namespace kv::trivia
