// Splash screens of the camera scenes.
//
// SplashScreen: a screen over the camera start-up that shows the towel splash picture (through a
// ServerLoadImage) above a loading picture, and hides itself in timed steps once the downloader has
// announced that picture (in a scene without a downloader, once the screen is shown):
//
//   announcement ─0.2 s→ SplashHide: loading fades out (1 s) ─→ camera log line ─2 s→ StartCamera:
//   HideScreen (fades out over 0.4 s, stops taking touches at once)
//
// Splash fades its own overlay out 1 s after its first frame. SplashController fades a splash picture
// out after 3 s and makes the instruction screen behind it usable; its control opens the towel scene.
#pragma once

#include <string>

#include "media/server_load_image.h"
#include "platform/frame_loop.h"
#include "platform/widgets.h"
#include "ui/game_screen.h"

namespace kv::media {

class SplashScreen : public ui::GameScreen {
 public:
  static constexpr double kHideDelaySeconds = 0.2;
  static constexpr float kLoadingFadeSeconds = 1.f;
  static constexpr double kStartCameraDelaySeconds = 2.0;

  Image* loading = nullptr;  // a Text among its descendants carries the status text
  ServerLoadImage* Splash = nullptr;

  void Awake() override;

  void OnScreenShow();
  void OnImageDownloadingDone(const std::string& url);
  void SplashHide();
  void StartCamera();

  KV_REFLECT(SplashScreen, t.Field("screenCG", &Self::screenCG); t.Field("loading", &Self::loading);
             t.Field("Splash", &Self::Splash); t.Op("OnScreenShow", &Self::OnScreenShow);
             t.Op("OnImageDownloadingDone", &Self::OnImageDownloadingDone);
             t.Op("SplashHide", &Self::SplashHide); t.Op("StartCamera", &Self::StartCamera);)

 private:
  void OnLoadingFaded();
};

class Splash : public Component {
 public:
  static constexpr double kHideDelaySeconds = 1.0;
  static constexpr float kFadeSeconds = 0.25f;

  void Start() override;
  void HideSplash();

  KV_REFLECT(Splash, t.Op("HideSplash", &Self::HideSplash);)
};

class SplashController : public Component {
 public:
  static constexpr double kHideDelaySeconds = 3.0;
  static constexpr float kFadeSeconds = 0.5f;

  Image* splashScreen = nullptr;
  FadeGroup* instructionScreen = nullptr;

  void Start() override;
  void HideSplashScreen();
  void OnClickInstructionScreenNext();

  KV_REFLECT(SplashController, t.Field("splashScreen", &Self::splashScreen);
             t.Field("instructionScreen", &Self::instructionScreen);
             t.Op("HideSplashScreen", &Self::HideSplashScreen);
             t.Op("OnClickInstructionScreenNext", &Self::OnClickInstructionScreenNext);)
};

}  // namespace kv::media
