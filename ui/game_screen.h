// The common screen base of the trivia screens and the splash screens: a screen appears and disappears
// by fading the fade group on its own object, started by raising its ShowScreen or HideScreen callback.
//
//   mainScreen->ShowScreen();    // fades in over 0.5 s, takes touches at once
//   mainScreen->HideScreen();    // fades out over 0.4 s, stops taking touches at once
#pragma once

#include "platform/frame_loop.h"
#include "platform/tween.h"
#include "platform/widgets.h"

namespace kv::ui {

class GameScreen : public Component {
 public:
  static constexpr float kShowSeconds = 0.5f;
  static constexpr float kHideSeconds = 0.4f;

  FadeGroup* screenCG = nullptr;
  Callback<> ShowScreen;
  Callback<> HideScreen;
  Callback<> ShowScreenComplete;
  Callback<> HideScreenComplete;

  // Subclasses call this first from their own Awake.
  void Awake() override;

 protected:
  void OnShowScreen();
  void OnHideScreen();
};

// A screen drawn from a model object that the controller changes in place and hands back.
template <class Model>
class TriviaGameScreenInterface {
 public:
  virtual ~TriviaGameScreenInterface() = default;
  virtual Model& GetModel() = 0;
  virtual void SetModel(Model& model) = 0;
};

}  // namespace kv::ui
