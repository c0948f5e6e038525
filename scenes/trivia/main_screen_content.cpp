// The main screen and its leaderboard panel. Layout is on the 1080 x 1920 reference canvas.
#include <memory>
#include <string>

#include "platform/list_view.h"
#include "platform/texture.h"
#include "platform/widgets.h"
#include "scenes/trivia/content_helpers.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/screens/leaderboard_screen.h"
#include "trivia/screens/main_screen.h"

namespace kv::scenes {
namespace {

constexpr float kRowHeight = 120;
constexpr float kListHeight = 900;

Object& BuildScoreRow(Scene& scene, Object* parent) {
  Object& row = scene.CreateObject("UserScoreTableRow", parent);
  auto& cell = row.Add<trivia::UserScoreTableRow>();
  cell.standing = &AddText(scene, &row, "Standing", {0, 0, 160, kRowHeight});
  cell.playerName = &AddText(scene, &row, "PlayerName", {160, 0, 640, kRowHeight});
  cell.score = &AddText(scene, &row, "Score", {800, 0, 280, kRowHeight});
  return row;
}

RecyclingListView& BuildList(Scene& scene, Object* parent, const std::string& name) {
  auto& list = scene.CreateObject(name, parent).Add<RecyclingListView>();
  list.rect = {0, 760, kCanvasWidth, kListHeight};
  list.rowHeight = kRowHeight;
  list.rowTemplate = ObjectTemplate(BuildScoreRow);
  return list;
}

}  // namespace

trivia::LeaderBoardScreen& BuildLeaderBoardScreen(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("LeaderBoardScreen", parent);
  root.Add<FadeGroup>();
  auto& panel = root.Add<trivia::LeaderBoardScreen>();
  panel.weeklyScroll = &BuildList(scene, &root, "WeeklyScroll");
  panel.allSeasonScroll = &BuildList(scene, &root, "AllSeasonScroll");
  panel.leaderBoardRow = ObjectTemplate(BuildScoreRow);
  panel.leaderBoardRowParent = &panel.weeklyScroll->object();
  AddButton(scene, &root, "BackButton", {40, 1700, 300, 120}, panel, &trivia::LeaderBoardScreen::OnClickBack);
  AddButton(scene, &root, "PlayAgainButton", {740, 1700, 300, 120}, panel,
            &trivia::LeaderBoardScreen::OnClickPlayAgain);
  return panel;
}

trivia::MainScreen& BuildMainScreen(Scene& scene, Object* parent) {
  using trivia::MainScreen;
  Object& root = scene.CreateObject("MainScreen", parent);
  // Visible and usable from the start: nothing shows it before the user first sees it.
  auto& group = root.Add<FadeGroup>();
  group.alpha = 1;
  group.interactable = true;
  group.blocks_touches = true;
  auto& screen = root.Add<MainScreen>();

  screen.postTime = &scene.CreateObject("PostTime", &root);
  screen.postTime->SetActive(false);
  screen.gameTime = &AddText(scene, &root, "GameTime", {40, 260, 1000, 60});

  screen.quizTime = &scene.CreateObject("QuizTime", &root);
  AddButton(scene, screen.quizTime, "GoToQuestionsButton", {240, 1560, 600, 140}, screen,
            &MainScreen::OnClickGoToQuestions);
  AddText(scene, screen.quizTime, "GoToQuestionsLabel", {240, 1560, 600, 140}, "PLAY NOW");

  screen.seeYourResults = &scene.CreateObject("SeeYourResults", &root);
  AddButton(scene, screen.seeYourResults, "SeeYourResultsButton", {240, 1560, 600, 140}, screen,
            &MainScreen::OnClickSeeYourResults);
  AddText(scene, screen.seeYourResults, "SeeYourResultsLabel", {240, 1560, 600, 140}, "SEE YOUR RESULTS");
  screen.seeYourResults->SetActive(false);

  screen.lastUpdated = &AddText(scene, &root, "LastUpdated", {40, 1860, 1000, 40});

  // The round title and the round steppers belong to the weekly view only.
  screen.weekTransform = &scene.CreateObject("WeekTransform", &root);
  screen.weekText = &AddText(scene, screen.weekTransform, "WeekText", {180, 420, 720, 100});
  AddButton(scene, screen.weekTransform, "LeftButton", {40, 420, 120, 100}, screen, &MainScreen::OnClickLeft);
  AddButton(scene, screen.weekTransform, "RightButton", {920, 420, 120, 100}, screen, &MainScreen::OnClickRight);

  Object& row = scene.CreateObject("UserBoardRow", &root);
  auto& own = row.Add<trivia::LeaderBoardRow>();
  own.Rank = &AddText(scene, &row, "Rank", {0, 640, 160, kRowHeight});
  own.UserName = &AddText(scene, &row, "UserName", {160, 640, 640, kRowHeight});
  own.Score = &AddText(scene, &row, "Score", {800, 640, 280, kRowHeight});
  screen.userBoardRow = &own;

  screen.leaderBoardScreen = &BuildLeaderBoardScreen(scene, &root);

  Object& toggle = scene.CreateObject("LeaderboardToggle", &root);
  screen.toggleImage = &toggle.Add<Image>();
  screen.toggleImage->rect = {240, 540, 600, 90};
  auto& press = toggle.Add<Button>();
  press.rect = screen.toggleImage->rect;
  press.onClick.Add(&screen, [&screen] { screen.OnClickLeaderboardToggle(); });
  screen.weeklySelected = ScenePicture("weeklySelected", 25, 76, 204);
  screen.allSeasonSelected = ScenePicture("allSeasonSelected", 204, 153, 25);
  return screen;
}

}  // namespace kv::scenes
