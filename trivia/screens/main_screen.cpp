/*
 * Draws the trivia home screen from two inputs: the model handed to SetModel, which supplies the
 * title and leaderboard data, and the view published in the shared slot, by which UpdateView picks
 * the visible list. The two can differ: a weekly board received while the all-season view is on
 * fills the hidden weekly list. SetModel does not store its argument, so callers change the model
 * from GetModel in place for UpdateView to see the same data.
 */
#include "trivia/screens/main_screen.h"

#include <string>

namespace kv::trivia {

void LeaderBoardRow::Show(const UserRanking::Ranking& ranking) {
  if (Rank) Rank->SetText(std::to_string(ranking.Rank));
  if (UserName) UserName->SetText(ranking.Name);
  if (Score) Score->SetText(std::to_string(ranking.Points));
}

void MainScreen::Awake() {
  GameScreen::Awake();
  Model = MainScreenModel();
}

void MainScreen::Start() {
  // Holds only while no live controller has published a view; UpdateView replaces it otherwise,
  // and sets the toggle picture again in either case.
  currentLeaderboardViewState = LeaderboardViewState::AllSeason;
  if (toggleImage) toggleImage->SetPicture(weeklySelected);
  UpdateView();
}

void MainScreen::ShowStateControls(GameState state) {
  // Everything is hidden first, so a change of state cannot leave the previous state's control
  // visible.
  if (postTime) postTime->SetActive(false);
  if (quizTime) quizTime->SetActive(false);
  if (seeYourResults) seeYourResults->SetActive(false);
  switch (state) {
    case GameState::PreGame:
    case GameState::OnGoing:
      if (quizTime) quizTime->SetActive(true);
      break;
    case GameState::PostGame:
      if (seeYourResults) seeYourResults->SetActive(true);
      break;
    case GameState::PostGameBeforeAnswerReveal:
      break;
  }
}

void MainScreen::SetModel(MainScreenModel& model) {
  // State controls and title come before the early returns below, so they change even when no
  // leaderboard has arrived yet.
  ShowStateControls(model.CurrentGameState);
  LeaderBoardModel board;
  if (weekText) weekText->SetText(model.WeekTitle);

  const UserRanking::Ranking* ranking = nullptr;
  if (model.CurrentLeaderboardView == LeaderboardViewState::AllSeason) {
    // Without a board, the list and the user's row keep what they showed.
    if (!model.LeaderBoardSeason) return;
    // An aliasing pointer: the list views the record's leaders and keeps the record alive.
    board.LeaderDatas.AppendLeaders({model.LeaderBoardSeason, &model.LeaderBoardSeason->Leaders});
    board.CurrentLeaderboardViewState = LeaderboardViewState::AllSeason;
    if (model.UserSeasonRanking) ranking = &model.UserSeasonRanking->Ranking;
  } else {
    if (!model.LeaderBoardRound) return;
    board.LeaderDatas.AppendLeaders({model.LeaderBoardRound, &model.LeaderBoardRound->Leaders});
    board.CurrentLeaderboardViewState = LeaderboardViewState::Weekly;
    if (model.UserRoundRanking) ranking = &model.UserRoundRanking->Ranking;
  }
  if (leaderBoardScreen) leaderBoardScreen->SetLeaderBoardScreen(board);

  // A missing ranking leaves the row's earlier text in place, after the list has already been
  // updated.
  if (!ranking || !userBoardRow) return;
  userBoardRow->Show(*ranking);
}

void MainScreen::UpdateView() {
  ShowStateControls(Model.CurrentGameState);
  // The slot gives null once its owner is destroyed; the last view copied then stays in force.
  if (const LeaderboardViewState* view = LeaderboardView.get()) currentLeaderboardViewState = *view;
  if (currentLeaderboardViewState == LeaderboardViewState::AllSeason) {
    if (toggleImage) toggleImage->SetPicture(allSeasonSelected);
    if (leaderBoardScreen) leaderBoardScreen->SetActiveAllSeason(true);
    if (weekTransform) weekTransform->SetActive(false);
  } else {
    if (toggleImage) toggleImage->SetPicture(weeklySelected);
    if (leaderBoardScreen) leaderBoardScreen->SetActiveWeekly(true);
    if (weekTransform) weekTransform->SetActive(true);
  }
  if (Model.UserSeasonRanking && userBoardRow) userBoardRow->Show(Model.UserSeasonRanking->Ranking);
}

void MainScreen::OnClickLeaderboardToggle() {
  if (LeaderboardToggle.has_listeners()) LeaderboardToggle();
}
void MainScreen::OnClickLeft() {
  if (LeftClick.has_listeners()) LeftClick();
}
void MainScreen::OnClickRight() {
  if (RightClick.has_listeners()) RightClick();
}
void MainScreen::OnClickGoToQuestions() {
  if (GoToQuestions.has_listeners()) GoToQuestions();
}
void MainScreen::OnClickSeeYourResults() {
  if (SeeYourResult.has_listeners()) SeeYourResult();
}

}  // namespace kv::trivia
