// The result and username screens. Both start invisible and let touches through; the controller
// shows them on demand. Layout is on the 1080 x 1920 reference canvas.
#include <string>

#include "platform/widgets.h"
#include "scenes/trivia/content_helpers.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/screens/result_screen.h"
#include "trivia/screens/username_screen.h"

namespace kv::scenes {
namespace {

FadeGroup& AddHiddenGroup(Object& root) {
  auto& group = root.Add<FadeGroup>();
  group.alpha = 0;
  group.interactable = false;
  group.blocks_touches = false;
  return group;
}

}  // namespace

trivia::ResultScreen& BuildResultScreen(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("ResultScreen", parent);
  AddHiddenGroup(root);
  auto& screen = root.Add<trivia::ResultScreen>();

  screen.winner = &scene.CreateObject("Winner", &root);
  AddText(scene, screen.winner, "WinnerTitle", {40, 300, 1000, 120}, "YOU WON!");
  screen.scoreWinner = &AddText(scene, screen.winner, "ScoreWinner", {40, 480, 1000, 200}, "0");
  auto& prize = scene.CreateObject("UnlockPrizeButton", screen.winner).Add<Button>();
  prize.rect = {240, 1300, 600, 140};
  prize.onClick.Add(&screen, [&screen] { screen.OnClickUnlockPrize(); });
  screen.winner->SetActive(false);

  screen.regular = &scene.CreateObject("Regular", &root);
  AddText(scene, screen.regular, "ScoreLabel", {40, 300, 1000, 100}, "YOUR POINTS");
  screen.scoreRegular = &AddText(scene, screen.regular, "ScoreRegular", {40, 400, 1000, 200}, "0");
  AddText(scene, screen.regular, "PlayerAverageLabel", {40, 700, 500, 100}, "PLAYER AVERAGE");
  screen.playerAverage = &AddText(scene, screen.regular, "PlayerAverage", {40, 800, 500, 160}, "0");
  AddText(scene, screen.regular, "HighestScoreLabel", {540, 700, 500, 100}, "HIGHEST SCORE");
  screen.highestScore = &AddText(scene, screen.regular, "HighestScore", {540, 800, 500, 160}, "0");

  auto& questions = scene.CreateObject("GoToQuestionsButton", &root).Add<Button>();
  questions.rect = {240, 1560, 600, 140};
  questions.onClick.Add(&screen, [&screen] { screen.OnClickGoToQuestions(); });
  AddText(scene, &questions.object(), "GoToQuestionsLabel", questions.rect, "SEE THE ANSWERS");
  return screen;
}

trivia::UsernameScreen& BuildUsernameScreen(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("UsernameScreen", parent);
  AddHiddenGroup(root);
  auto& screen = root.Add<trivia::UsernameScreen>();

  AddText(scene, &root, "Title", {40, 400, 1000, 120}, "CHOOSE YOUR USERNAME");
  auto& input = scene.CreateObject("UsernameInput", &root).Add<InputField>();
  input.rect = {90, 700, 900, 140};
  screen.usernameInput = &input;
  screen.warningMessage = &AddText(scene, &root, "WarningMessage", {90, 860, 900, 100});
  screen.warningMessage->color = {1, 0.2f, 0.2f, 1};
  screen.warningMessage->object().SetActive(false);

  auto& confirm = scene.CreateObject("ConfirmButton", &root).Add<Button>();
  confirm.rect = {240, 1100, 600, 140};
  confirm.onClick.Add(&screen, [&screen] { screen.OnConfirmUsername(); });
  AddText(scene, &confirm.object(), "ConfirmLabel", confirm.rect, "CONFIRM");
  auto& clear = scene.CreateObject("ClearButton", &root).Add<Button>();
  clear.rect = {870, 700, 120, 140};
  clear.onClick.Add(&screen, [&screen] { screen.OnClickClear(); });
  return screen;
}

}  // namespace kv::scenes
