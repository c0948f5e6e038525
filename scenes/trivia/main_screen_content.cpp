// The main screen and its leaderboard panel. Layout is on the 1080 x 1920 reference canvas.
#include <memory>
#include <string>

#include "platform/list_view.h"
#include "platform/texture.h"
#include "platform/widgets.h"
#include "scenes/club_look.h"
#include "scenes/trivia/content_helpers.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/screens/leaderboard_screen.h"
#include "trivia/screens/main_screen.h"

namespace kv::scenes {
namespace {

// Builds the object trees of the main screen and of the leaderboard panel nested in it, storing
// pointers to the created widgets in the screen components and tying button presses to their
// methods. BuildMainScreen calls BuildLeaderBoardScreen, which makes two lists through BuildList,
// and both lists take BuildScoreRow as their row template. Each screen component is added to its
// root before its controls, because the press handlers capture it by reference. Several controls
// share one place on the canvas, so their active state decides which of them is seen.
constexpr float kRowHeight = 120;
// Six whole rows, so the list ends above the PLAY NOW and SEE YOUR RESULTS controls (from y 1560).
constexpr float kListHeight = 6 * kRowHeight;

// Coordinates are local to the row, so y is 0 here. The x positions and widths repeat those of the
// player's own row in BuildMainScreen (40, 180 and 800), which keeps the columns aligned; change
// both together.
Object& BuildScoreRow(Scene& scene, Object* parent) {
  Object& row = scene.CreateObject("UserScoreTableRow", parent);
  auto& cell = row.Add<trivia::UserScoreTableRow>();
  cell.standing =
      &look::Style(AddText(scene, &row, "Standing", {40, 0, 120, kRowHeight}), look::kBodySize, look::kGold);
  cell.playerName = &look::Style(AddText(scene, &row, "PlayerName", {180, 0, 600, kRowHeight}),
                                 look::kBodySize, look::kWhite, TextAlign::Left);
  cell.score = &look::Style(AddText(scene, &row, "Score", {800, 0, 240, kRowHeight}), look::kBodySize,
                            look::kWhite, TextAlign::Right);
  return row;
}

// The list starts at y 760, where the player's own row ends (640 + 120), and reaches 760 + 720 =
// 1480. Called twice with different names, it gives both lists the same rectangle, so they lie on
// top of each other.
RecyclingListView& BuildList(Scene& scene, Object* parent, const std::string& name) {
  auto& list = scene.CreateObject(name, parent).Add<RecyclingListView>();
  list.rect = {0, 760, kCanvasWidth, kListHeight};
  // Has to equal the height of the texts in BuildScoreRow; both come from kRowHeight, so changing
  // the constant keeps them in step.
  list.rowHeight = kRowHeight;
  list.rowTemplate = ObjectTemplate(BuildScoreRow);
  return list;
}

// The toggle's picture: gold on the chosen half, pale on the other.
TexturePtr TwoHalves(const std::string& field, bool left_chosen) {
  // Even, so the halves are equal: x 0 to 31 is left, 32 to 63 is right.
  constexpr int kWidth = 64;
  auto texture = std::make_shared<Texture>();
  texture->width = kWidth;
  texture->height = 1;
  texture->name = field;
  texture->rgba.reserve(kWidth * 4);
  for (int x = 0; x < kWidth; ++x) {
    // Comparing the two booleans covers both cases. With left_chosen true, x = 10 gives true ==
    // true, gold, and x = 40 gives false == true, pale. With left_chosen false, x = 40 gives false
    // == false, gold.
    const bool chosen = (x < kWidth / 2) == left_chosen;
    const uint8_t rgb[3] = {static_cast<uint8_t>(chosen ? 230 : 180),
                            static_cast<uint8_t>(chosen ? 180 : 190),
                            static_cast<uint8_t>(chosen ? 40 : 215)};
    texture->rgba.insert(texture->rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
  }
  return texture;
}

}  // namespace

trivia::LeaderBoardScreen& BuildLeaderBoardScreen(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("LeaderBoardScreen", parent);
  root.Add<FadeGroup>();
  auto& panel = root.Add<trivia::LeaderBoardScreen>();
  panel.weeklyScroll = &BuildList(scene, &root, "WeeklyScroll");
  panel.allSeasonScroll = &BuildList(scene, &root, "AllSeasonScroll");
  // The same row builder the two lists use, kept on the panel together with a parent for such
  // rows: the object that carries the weekly list. The weekly list must therefore be built first.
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
  screen.gameTime =
      &look::Style(AddText(scene, &root, "GameTime", {40, 250, 1000, 70}), look::kSmallSize, look::kMuted);

  // Button and label both hang under this object, so switching it on or off moves the pair
  // together.
  screen.quizTime = &scene.CreateObject("QuizTime", &root);
  AddButton(scene, screen.quizTime, "GoToQuestionsButton", {240, 1560, 600, 140}, screen,
            &MainScreen::OnClickGoToQuestions)
      .color = look::kGold;
  look::Style(AddText(scene, screen.quizTime, "GoToQuestionsLabel", {240, 1560, 600, 140}, "PLAY NOW"),
              look::kTitleSize, look::kNavy);

  screen.seeYourResults = &scene.CreateObject("SeeYourResults", &root);
  AddButton(scene, screen.seeYourResults, "SeeYourResultsButton", {190, 1560, 700, 140}, screen,
            &MainScreen::OnClickSeeYourResults)
      .color = look::kGold;
  look::Style(
      AddText(scene, screen.seeYourResults, "SeeYourResultsLabel", {190, 1560, 700, 140}, "SEE YOUR RESULTS"),
      look::kButtonSize, look::kNavy);
  // SEE YOUR RESULTS overlaps PLAY NOW at y 1560 to 1700, so it starts inactive and leaves the
  // place to the other.
  screen.seeYourResults->SetActive(false);

  screen.lastUpdated =
      &look::Style(AddText(scene, &root, "LastUpdated", {40, 1830, 1000, 60}), 30, look::kMuted);

  // The round title and the round steppers belong to the weekly view only.
  screen.weekTransform = &scene.CreateObject("WeekTransform", &root);
  screen.weekText = &look::Style(AddText(scene, screen.weekTransform, "WeekText", {180, 420, 720, 100}),
                                 look::kTitleSize, look::kWhite);
  // Capturing by reference is fine because the lambda runs only inside this function. The lasting
  // press handler is made by AddButton, which copies op. The arrow text takes the button's name
  // plus a suffix, as in "LeftButtonArrow", and the button's own rectangle.
  auto stepper = [&](const char* name, float x, const char* arrow, void (MainScreen::*op)()) {
    Button& button = AddButton(scene, screen.weekTransform, name, {x, 420, 120, 100}, screen, op);
    button.color = look::kNavy;
    look::Style(AddText(scene, &button.object(), std::string(name) + "Arrow", button.rect, arrow),
                look::kTitleSize, look::kGold);
  };
  stepper("LeftButton", 40, "<", &MainScreen::OnClickLeft);
  stepper("RightButton", 920, ">", &MainScreen::OnClickRight);

  Object& row = scene.CreateObject("UserBoardRow", &root);
  auto& own = row.Add<trivia::LeaderBoardRow>();
  // The player's own row stands out on a royal band above the list.
  auto& band = row.Add<Image>();
  // Inset by 5 above and below: the row spans y 640 to 760, the band 645 to 755.
  band.rect = {24, 645, 1032, kRowHeight - 10};
  band.color = look::kRoyal;
  band.raycastTarget = false;
  own.Rank =
      &look::Style(AddText(scene, &row, "Rank", {40, 640, 120, kRowHeight}), look::kBodySize, look::kGold);
  own.UserName = &look::Style(AddText(scene, &row, "UserName", {180, 640, 600, kRowHeight}), look::kBodySize,
                              look::kWhite, TextAlign::Left);
  own.Score = &look::Style(AddText(scene, &row, "Score", {800, 640, 240, kRowHeight}), look::kBodySize,
                           look::kWhite, TextAlign::Right);
  screen.userBoardRow = &own;

  screen.leaderBoardScreen = &BuildLeaderBoardScreen(scene, &root);

  Object& toggle = scene.CreateObject("LeaderboardToggle", &root);
  screen.toggleImage = &toggle.Add<Image>();
  // Spans x 190 to 890 with its middle at 540, where the WEEKLY label ends and SEASON begins, so
  // the colour change of the two-half pictures falls between the names.
  screen.toggleImage->rect = {190, 540, 700, 90};
  auto& press = toggle.Add<Button>();
  press.rect = screen.toggleImage->rect;
  // One button covers both halves, so a press on either name runs the same toggle; the pressed
  // side is not passed on.
  press.onClick.Add(&screen, [&screen] { screen.OnClickLeaderboardToggle(); });
  // A two-way switch: the chosen half in gold under its name.
  screen.weeklySelected = TwoHalves("weeklySelected", true);
  screen.allSeasonSelected = TwoHalves("allSeasonSelected", false);
  look::Style(AddText(scene, &toggle, "WeeklyLabel", {190, 540, 350, 90}, "WEEKLY"), look::kButtonSize,
              look::kNavy);
  look::Style(AddText(scene, &toggle, "SeasonLabel", {540, 540, 350, 90}, "SEASON"), look::kButtonSize,
              look::kNavy);
  return screen;
}

}  // namespace kv::scenes
