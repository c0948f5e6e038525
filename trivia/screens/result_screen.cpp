/*
 * Stores the round's results, switches between the winner and regular layouts, and turns the two
 * controls into a callback and a browser request. The prize control reads the stored model, so
 * SetModel has to come first.
 */
#include "trivia/screens/result_screen.h"

#include <string>

#include "platform/device.h"

namespace kv::trivia {

void ResultScreen::SetModel(ResultsScreenModel& next) {
  Log(std::to_string(next.Score));
  // The controller hands back this screen's own model; copying it onto itself is harmless.
  if (&next != &model) model = next;
  if (model.IsWinner) {
    if (winner) winner->SetActive(true);
    if (regular) regular->SetActive(false);
    if (scoreWinner) scoreWinner->SetText(std::to_string(model.Score));
  } else {
    // Both branches set both layouts, so a screen reused for a later round never shows the two
    // together.
    if (winner) winner->SetActive(false);
    if (regular) regular->SetActive(true);
    if (scoreRegular) scoreRegular->SetText(std::to_string(model.Score));
    if (highestScore) highestScore->SetText(std::to_string(model.HighestScore));
    if (playerAverage) playerAverage->SetText(std::to_string(model.PlayerAverage));
  }
}

void ResultScreen::OnClickGoToQuestions() {
  if (GoToQuestions.has_listeners()) GoToQuestions();
}

void ResultScreen::OnClickUnlockPrize() {
  // The address is tested for presence before it is dereferenced; a missing or empty one makes the
  // click do nothing.
  if (model.PrizeURL && !model.PrizeURL->empty()) device().OpenUrl(*model.PrizeURL);
}

}  // namespace kv::trivia
