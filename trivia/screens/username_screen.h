// The username screen: a new player types the name the backend ranks them under. The screen does
// not judge the name; the controller asks the backend and shows a warning when it is refused.
//
//   usernameScreen->ConfirmUsername.Add(this, [this](const std::string& name) { ... });
//   usernameScreen->SetActiveWarningMessage(true, "Username already taken, ...");
#pragma once

#include <string>

#include "platform/frame_loop.h"
#include "platform/widgets.h"
#include "ui/game_screen.h"

namespace kv::trivia {

class UsernameScreen : public ui::GameScreen {
 public:
  InputField* usernameInput = nullptr;
  Text* warningMessage = nullptr;  // hidden until a warning is shown
  Callback<const std::string&> ConfirmUsername;

  // The confirm control: raises ConfirmUsername with the field's text as it is (empty included).
  void OnConfirmUsername();
  // The clear control: empties the field; a shown warning stays.
  void OnClickClear();
  std::string GetUserNameInput() const;
  // Shows (true) or hides (false) the warning, with `message` as its text.
  void SetActiveWarningMessage(bool value, std::string message);

  KV_REFLECT(UsernameScreen, t.Field("screenCG", &Self::screenCG);
             t.Field("usernameInput", &Self::usernameInput); t.Field("warningMessage", &Self::warningMessage);
             t.Op("OnConfirmUsername", &Self::OnConfirmUsername); t.Op("OnClickClear", &Self::OnClickClear);
             t.Op("SetActiveWarningMessage", &Self::SetActiveWarningMessage);)
};

}  // namespace kv::trivia
