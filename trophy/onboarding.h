// The trophy scene's overlay: a splash picture over a loading indicator that fills as pictures
// arrive, then the instruction picture, which stays until the first trophy is shown, and a warning
// line that fades in after ten seconds whatever the progress.
//
//   StartOnboarding ─2 s→ DelayedHideLoading (indicator fades out) ─2 s→ HideSplash
//   first frame ─10 s→ ShowWarningMessage
//
// The component's own object carries the overlay's fade group; OnClickNext lets touches through it.
#pragma once

#include <string>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv::trophy {

class Onboarding : public Component {
 public:
  static constexpr double kWarningDelaySeconds = 10;
  static constexpr double kHideLoadingDelaySeconds = 2;
  static constexpr double kHideSplashDelaySeconds = 2;
  static constexpr float kFadeSeconds = 0.25f;
  static constexpr float kFillSeconds = 0.15f;

  Image* splash = nullptr;
  Image* instructions = nullptr;
  FadeGroup* loadingCg = nullptr;
  Image* loadingIndicator = nullptr;
  Text* warningMessage = nullptr;
  bool is25 = false;
  bool is50 = false;
  bool is75 = false;
  bool is100 = false;

  void Start() override;
  void Update() override;

  void StartOnboarding(const std::string& splashURL, const std::string& instructionURL);
  void OnClickNext();
  void HideLoading();
  void DelayedHideLoading();
  void HideSplash();
  void ShowWarningMessage();

  // The progress steps for a downloaded share p: each fires once, strictly inside its band.
  void ShowProgress(float p);

  KV_REFLECT(Onboarding, t.Field("splash", &Self::splash); t.Field("instructions", &Self::instructions);
             t.Field("loadingCg", &Self::loadingCg); t.Field("loadingIndicator", &Self::loadingIndicator);
             t.Field("warningMessage", &Self::warningMessage); t.Field("is25", &Self::is25);
             t.Field("is50", &Self::is50); t.Field("is75", &Self::is75); t.Field("is100", &Self::is100);
             t.Op("StartOnboarding", &Self::StartOnboarding); t.Op("OnClickNext", &Self::OnClickNext);
             t.Op("HideLoading", &Self::HideLoading); t.Op("DelayedHideLoading", &Self::DelayedHideLoading);
             t.Op("HideSplash", &Self::HideSplash); t.Op("ShowWarningMessage", &Self::ShowWarningMessage);)
};

}  // namespace kv::trophy
