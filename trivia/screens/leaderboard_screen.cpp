/*
 * Shows leaderboards in two recycling lists, weekly and all-season. A board delivered through the
 * screen's callback replaces the entries of the one list it names and resets that list to the new
 * count; the list then has its rows filled one by one, each entry becoming text that is passed to
 * the row's own callback. Visibility is switched separately, so a board can arrive for the hidden
 * list. Start adds the listeners and must run before a board is delivered.
 */
#include "trivia/screens/leaderboard_screen.h"

#include "platform/device.h"

namespace kv::trivia {

void UserScoreTableRow::Awake() {
  SetDataModel.Add(this, [this](const UserScoreTableRowModel& row) { Show(row); });
}

void UserScoreTableRow::Show(const UserScoreTableRowModel& row) {
  if (playerName) playerName->SetText(row.PlayerName);
  if (standing) standing->SetText(row.Standing);
  if (score) score->SetText(row.Score);
}

void LeaderBoardScreen::Start() {
  weeklyLeaderDatas.clear();
  allSeasonLeaderDatas.clear();
  SetLeaderBoardScreen.Add(this, [this](const LeaderBoardModel& board) { OnSetLeaderBoardScreen(board); });
  if (weeklyScroll) {
    weeklyScroll->onFill.Add(this, [this](int index, Object& row) { FillRow(weeklyEntries_, index, row); });
  }
  if (allSeasonScroll) {
    allSeasonScroll->onFill.Add(this,
                                [this](int index, Object& row) { FillRow(allSeasonEntries_, index, row); });
  }
}

void LeaderBoardScreen::OnSetLeaderBoardScreen(const LeaderBoardModel& board) {
  // Cheap: the entries view the leaderboard record, they are not copied.
  model = board;
  const bool all_season = model.CurrentLeaderboardViewState == LeaderboardViewState::AllSeason;
  Log(all_season ? "AllSeason" : "Weekly");
  const int count = static_cast<int>(model.LeaderDatas.size());
  if (all_season) {
    Log("Setting data for All Season Data");
    // The entries are replaced before the reset, so a row filled from then on reads the new board
    // and the count matches it.
    allSeasonEntries_ = model.LeaderDatas;
    if (allSeasonScroll) allSeasonScroll->Reset(count);
  } else {
    Log("Setting data for Weekly Data");
    weeklyEntries_ = model.LeaderDatas;
    if (weeklyScroll) weeklyScroll->Reset(count);
  }
}

void LeaderBoardScreen::FillRow(const LeaderDataList& entries, int index, Object& row) {
  auto* cell = row.Get<UserScoreTableRow>();
  // The list's operator[] does no range check, so a bad index must stop here. With 3 entries,
  // index 3 returns and leaves the row as it was.
  if (!cell || index < 0 || static_cast<size_t>(index) >= entries.size()) return;
  const LeaderData entry = entries[static_cast<size_t>(index)];
  UserScoreTableRowModel shown;
  shown.PlayerName = entry.Name;
  shown.Score = std::to_string(entry.Score);
  // The standing is the row's place in the list, not the entry's rank.
  shown.Standing = std::to_string(index + 1);
  shown.IsBold = false;
  cell->SetDataModel(shown);
  // Activated last, so a hidden row appears with its new text.
  row.SetActive(true);
}

void LeaderBoardScreen::SetActiveWeekly(bool value) {
  if (weeklyScroll) weeklyScroll->object().SetActive(value);
  if (allSeasonScroll) allSeasonScroll->object().SetActive(!value);
}

void LeaderBoardScreen::SetActiveAllSeason(bool value) {
  if (allSeasonScroll) allSeasonScroll->object().SetActive(value);
  if (weeklyScroll) weeklyScroll->object().SetActive(!value);
}

void LeaderBoardScreen::OnClickBack() {
  if (Back.has_listeners()) Back();
}

void LeaderBoardScreen::OnClickPlayAgain() {
  if (PlayAgain.has_listeners()) PlayAgain();
}

}  // namespace kv::trivia
