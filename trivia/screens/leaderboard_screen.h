// The leaderboard panel inside the main screen: a weekly and an all-season list, one visible at a
// time, each a recycling list whose rows are UserScoreTableRows.
//
//   panel->SetLeaderBoardScreen(model);   // resets the list of model.CurrentLeaderboardViewState
//   panel->SetActiveWeekly(true);         // weekly list shown, all-season list hidden
#pragma once

#include <string>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/list_view.h"
#include "platform/widgets.h"
#include "trivia/screens/models.h"
#include "ui/game_screen.h"

namespace kv::trivia {

// One row of a leaderboard list.
class UserScoreTableRow : public Component {
 public:
  Callback<const UserScoreTableRowModel&> SetDataModel;
  Text* playerName = nullptr;
  Text* standing = nullptr;
  Text* score = nullptr;
  Color highlight;  // not used

  // Adds the row's display step to its own SetDataModel at creation, not on its first frame: a list
  // keeps its unused rows hidden and the all-season list starts hidden, and a hidden row has no first
  // frame until it is shown, which is after it has been filled.
  void Awake() override;

  KV_REFLECT(UserScoreTableRow, t.Field("playerName", &Self::playerName);
             t.Field("standing", &Self::standing); t.Field("score", &Self::score);
             t.Computed("highlight", [](const Self& s) {
               return std::vector<float>{s.highlight.r, s.highlight.g, s.highlight.b, s.highlight.a};
             });)

 private:
  void Show(const UserScoreTableRowModel& row);
};

class LeaderBoardScreen : public ui::GameScreen {
 public:
  Callback<> Back;
  Callback<> PlayAgain;
  Callback<const LeaderBoardModel&> SetLeaderBoardScreen;
  std::vector<LeaderData> weeklyLeaderDatas;  // not used beyond their creation
  std::vector<LeaderData> allSeasonLeaderDatas;
  ObjectTemplate leaderBoardRow;           // not used: the lists build their own rows
  Object* leaderBoardRowParent = nullptr;  // not used
  RecyclingListView* weeklyScroll = nullptr;
  RecyclingListView* allSeasonScroll = nullptr;
  LeaderBoardModel model;  // the last leaderboard received

  // Adds the display step to SetLeaderBoardScreen and the fill step to both lists.
  void Start() override;

  // true: the weekly list visible, the all-season list hidden; false: the reverse.
  void SetActiveWeekly(bool value);
  // true: the all-season list visible, the weekly list hidden; false: the reverse.
  void SetActiveAllSeason(bool value);
  void OnClickBack();
  void OnClickPlayAgain();

  KV_REFLECT(LeaderBoardScreen, t.Field("screenCG", &Self::screenCG);
             t.Field("weeklyLeaderDatas", &Self::weeklyLeaderDatas);
             t.Field("allSeasonLeaderDatas", &Self::allSeasonLeaderDatas);
             t.Field("leaderBoardRowParent", &Self::leaderBoardRowParent);
             t.Field("weeklyScroll", &Self::weeklyScroll); t.Field("allSeasonScroll", &Self::allSeasonScroll);
             t.Field("model", &Self::model); t.Op("OnClickBack", &Self::OnClickBack);
             t.Op("OnClickPlayAgain", &Self::OnClickPlayAgain);
             t.Op("SetActiveWeekly", &Self::SetActiveWeekly);
             t.Op("SetActiveAllSeason", &Self::SetActiveAllSeason);)

 private:
  void OnSetLeaderBoardScreen(const LeaderBoardModel& board);
  void FillRow(const LeaderDataList& entries, int index, Object& row);

  // Each list keeps the entries it was last reset with, so scrolling one list after the other
  // leaderboard has arrived still shows its own leaderboard (and never reads past its entries).
  LeaderDataList weeklyEntries_;
  LeaderDataList allSeasonEntries_;
};

}  // namespace kv::trivia
