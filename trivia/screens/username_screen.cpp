/*
 * Hands the typed name to the listeners and controls the warning line; a missing widget is
 * tolerated throughout.
 */
#include "trivia/screens/username_screen.h"

namespace kv::trivia {

void UsernameScreen::OnConfirmUsername() {
  if (ConfirmUsername.has_listeners()) ConfirmUsername(GetUserNameInput());
}

void UsernameScreen::OnClickClear() {
  if (usernameInput) usernameInput->SetTextWithoutNotify("");
}

std::string UsernameScreen::GetUserNameInput() const {
  return usernameInput ? usernameInput->text() : "";
}

void UsernameScreen::SetActiveWarningMessage(bool value, std::string message) {
  if (!warningMessage) return;
  // The text is replaced when hiding too, so the message passed with false overwrites the earlier
  // one.
  warningMessage->object().SetActive(value);
  warningMessage->SetText(std::move(message));
}

}  // namespace kv::trivia
