// The result and username screens. Both start invisible and let touches through; the controller
// shows them on demand. Layout is on the 1080 x 1920 reference canvas.
#include <string>

#include "platform/widgets.h"
#include "scenes/club_look.h"
#include "scenes/trivia/content_helpers.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/screens/result_screen.h"
#include "trivia/screens/username_screen.h"

namespace kv::scenes {
namespace {

// Builds the result and username screens, each a root with a fade group that starts transparent
// and ignores touches, then the screen component, then its widgets. This helper gives both roots
// that starting state; showing a screen means changing all three values, as alpha alone would
// leave it deaf to input. Widgets are stored in the screen's fields for later updates, and button
// handlers call back into the screen, which therefore has to be added before them.
FadeGroup& AddHiddenGroup(Object& root) {
  auto& group = root.Add<FadeGroup>();
  group.alpha = 0;
  group.interactable = false;
  group.blocks_touches = false;
  return group;
}

}  // namespace

// Holds two alternative layouts under one root, Winner and Regular. Both place their heading at y
// 300, so they are meant to be shown one at a time; at the start Winner is inactive and Regular
// active.
trivia::ResultScreen& BuildResultScreen(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("ResultScreen", parent);
  AddHiddenGroup(root);
  auto& screen = root.Add<trivia::ResultScreen>();

  screen.winner = &scene.CreateObject("Winner", &root);
  look::Style(AddText(scene, screen.winner, "WinnerTitle", {40, 300, 1000, 120}, "YOU WON!"), 96,
              look::kGold);
  screen.scoreWinner = &look::Style(AddText(scene, screen.winner, "ScoreWinner", {40, 480, 1000, 200}, "0"),
                                    160, look::kWhite);
  // A child of Winner, so it vanishes with that layout and cannot be pressed from the regular one.
  auto& prize = scene.CreateObject("UnlockPrizeButton", screen.winner).Add<Button>();
  prize.rect = {240, 1300, 600, 140};
  prize.color = look::kGold;
  prize.onClick.Add(&screen, [&screen] { screen.OnClickUnlockPrize(); });
  screen.winner->SetActive(false);

  screen.regular = &scene.CreateObject("Regular", &root);
  look::Style(AddText(scene, screen.regular, "ScoreLabel", {40, 300, 1000, 100}, "YOUR POINTS"),
              look::kTitleSize, look::kGold);
  screen.scoreRegular = &look::Style(
      AddText(scene, screen.regular, "ScoreRegular", {40, 400, 1000, 200}, "0"), 180, look::kWhite);
  // The two statistics sit in equal columns, x 40 to 540 and 540 to 1040, with the caption at y
  // 700 and the number at 800.
  look::Style(AddText(scene, screen.regular, "PlayerAverageLabel", {40, 700, 500, 100}, "PLAYER AVERAGE"),
              look::kSmallSize, look::kMuted);
  screen.playerAverage = &look::Style(
      AddText(scene, screen.regular, "PlayerAverage", {40, 800, 500, 160}, "0"), 96, look::kWhite);
  look::Style(AddText(scene, screen.regular, "HighestScoreLabel", {540, 700, 500, 100}, "HIGHEST SCORE"),
              look::kSmallSize, look::kMuted);
  screen.highestScore = &look::Style(
      AddText(scene, screen.regular, "HighestScore", {540, 800, 500, 160}, "0"), 96, look::kWhite);

  // Attached to the root instead of to one of the layouts, so it stays available whichever is
  // active. At y 1560 it lies below the prize button, which ends at 1440.
  auto& questions = scene.CreateObject("GoToQuestionsButton", &root).Add<Button>();
  questions.rect = {240, 1560, 600, 140};
  questions.color = look::kGold;
  questions.onClick.Add(&screen, [&screen] { screen.OnClickGoToQuestions(); });
  look::Style(AddText(scene, &questions.object(), "GoToQuestionsLabel", questions.rect, "SEE THE ANSWERS"),
              look::kButtonSize, look::kNavy);
  return screen;
}

// The backdrop starts at y 220 and takes the remaining height, leaving the strip above it
// uncovered.
trivia::UsernameScreen& BuildUsernameScreen(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("UsernameScreen", parent);
  AddHiddenGroup(root);
  auto& screen = root.Add<trivia::UsernameScreen>();
  // Opaque: the main screen is not to show through while the player picks a name.
  look::AddBackdrop(scene, &root, "Background", look::kDeepNavy).rect = {0, 220, kCanvasWidth,
                                                                         kCanvasHeight - 220};

  look::Style(AddText(scene, &root, "Title", {40, 400, 1000, 120}, "CHOOSE YOUR USERNAME"), look::kTitleSize,
              look::kGold);
  look::Style(AddText(scene, &root, "Hint", {90, 540, 900, 120}, "This is the name the leaderboards show."),
              look::kSmallSize, look::kMuted);
  auto& input = scene.CreateObject("UsernameInput", &root).Add<InputField>();
  input.rect = {90, 700, 900, 140};
  screen.usernameInput = &input;
  // Colour and size are set directly instead of through look::Style, giving the text its own red.
  // It starts empty and inactive, in the gap between the input (ends at 840) and the confirm
  // button (starts at 1100).
  screen.warningMessage = &AddText(scene, &root, "WarningMessage", {90, 860, 900, 100});
  screen.warningMessage->color = {1, 0.2f, 0.2f, 1};
  screen.warningMessage->fontSize = look::kSmallSize;
  screen.warningMessage->object().SetActive(false);

  auto& confirm = scene.CreateObject("ConfirmButton", &root).Add<Button>();
  confirm.rect = {240, 1100, 600, 140};
  confirm.color = look::kGold;
  confirm.onClick.Add(&screen, [&screen] { screen.OnConfirmUsername(); });
  look::Style(AddText(scene, &confirm.object(), "ConfirmLabel", confirm.rect, "CONFIRM"), look::kButtonSize,
              look::kNavy);
  auto& clear = scene.CreateObject("ClearButton", &root).Add<Button>();
  // Lies over the right end of the input: both end at x 990 and share y 700 and height 140. Moving
  // or resizing the input means adjusting this rectangle too.
  clear.rect = {870, 700, 120, 140};
  clear.onClick.Add(&screen, [&screen] { screen.OnClickClear(); });
  look::Style(AddText(scene, &clear.object(), "ClearLabel", clear.rect, "x"), look::kBodySize, look::kMuted);
  return screen;
}

}  // namespace kv::scenes
