// The sticker camera's controller: four printed targets each bring their sticker over the camera
// picture; a short press on the controller's object takes a photo, which the share screen previews
// and shares; the back control leaves the scene.
//
//   found "Solvra1_scaled" → Birthday shows; capture control shown, back control hidden
//   any target lost         → every sticker hidden; capture control hidden, back control shown
//   press < 0.5 s, released → both controls hidden, the frame captured after rendering, share screen up
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/splash_screen.h"
#include "platform/android.h"
#include "platform/ar.h"
#include "platform/frame_loop.h"
#include "platform/texture.h"
#include "platform/video.h"
#include "platform/widgets.h"
#include "ui/camera_button.h"
#include "ui/share_screen.h"

namespace kv::sticker {

using ui::ClickMode;

class FenwaCanvasController : public Component, public PointerHandler {
 public:
  static constexpr double kPressSeconds = 0.5;
  static constexpr float kStickerFadeOutSeconds = 0.1f;
  static constexpr float kStickerFadeInSeconds = 0.5f;
  static constexpr float kPopUpFadeSeconds = 0.5f;
  static constexpr double kPopUpShowSeconds = 3.0;

  static inline InstanceSlot<FenwaCanvasController> Instance;

  ClickMode clickMode = ClickMode::Photo;
  media::SplashScreen* splashScreen = nullptr;
  ui::ShareScreen* shareScreen = nullptr;
  bool pressed = false;
  Image* redCircle = nullptr;
  FadeGroup* popUp = nullptr;
  Object* Anniversary = nullptr;
  Object* Birthday = nullptr;
  Object* FirstGame = nullptr;
  Object* iOSAnniversary = nullptr;
  Object* iOSBirthday = nullptr;
  Object* iOSFirstGame = nullptr;
  Object* STH = nullptr;  // carries its own fade group
  Button* backButton = nullptr;
  Button* cameraButton = nullptr;
  bool isStickerVisible = false;
  ar::ImageTarget* solvra1 = nullptr;
  ar::ImageTarget* solvra2 = nullptr;
  ar::ImageTarget* solvra3 = nullptr;
  ar::ImageTarget* solvra4 = nullptr;
  TexturePtr texture;
  std::string ScreenshotName = "screenshot.png";
  float videoLength = 10;

  bool Pressed() const { return pressed; }

  void Awake() override;
  void Start() override;

  void OnTrackingFound(std::string imageTarget);
  void OnTrackingLost();
  void OnPointerDown() override;
  void OnPointerUp() override;
  void OnClickCamera();
  void ShareImage();
  void ShowPopUp();
  void HidePopUp();
  void OnClickBack();
  void QuitKavori();
  AndroidObject GetCurrentActivity();

  KV_REFLECT(FenwaCanvasController, t.Field("clickMode", &Self::clickMode);
             t.Field("splashScreen", &Self::splashScreen); t.Field("shareScreen", &Self::shareScreen);
             t.Field("pressed", &Self::pressed); t.Field("redCircle", &Self::redCircle);
             t.Field("popUp", &Self::popUp); t.Field("Anniversary", &Self::Anniversary);
             t.Field("Birthday", &Self::Birthday); t.Field("FirstGame", &Self::FirstGame);
             t.Field("iOSAnniversary", &Self::iOSAnniversary); t.Field("iOSBirthday", &Self::iOSBirthday);
             t.Field("iOSFirstGame", &Self::iOSFirstGame); t.Field("STH", &Self::STH);
             t.Field("backButton", &Self::backButton); t.Field("cameraButton", &Self::cameraButton);
             t.Field("isStickerVisible", &Self::isStickerVisible); t.Field("solvra1", &Self::solvra1);
             t.Field("solvra2", &Self::solvra2); t.Field("solvra3", &Self::solvra3);
             t.Field("solvra4", &Self::solvra4); t.Computed("texture",
                                                            [](const FenwaCanvasController& c) {
                                                              return c.texture ? c.texture->name
                                                                               : std::string();
                                                            });
             t.Field("ScreenshotName", &Self::ScreenshotName); t.Field("videoLength", &Self::videoLength);
             t.Computed("Pressed", [](const FenwaCanvasController& c) { return c.Pressed(); });
             t.Op("OnTrackingFound", &Self::OnTrackingFound); t.Op("OnTrackingLost", &Self::OnTrackingLost);
             t.Op("OnClickCamera", &Self::OnClickCamera); t.Op("ShareImage", &Self::ShareImage);
             t.Op("ShowPopUp", &Self::ShowPopUp); t.Op("HidePopUp", &Self::HidePopUp);
             t.Op("OnClickBack", &Self::OnClickBack); t.Op("QuitKavori", &Self::QuitKavori);)

 private:
  Routine TakeSnapshot();
  Routine StartPressTimer();
  // The share screen's back control: the back control again, and the capture control while a
  // sticker is still in view.
  void OnClickBackFromShare();
  void FadeSTH(float to, float seconds);
  // The sticker choice, made on the live controller.
  void DoTrackingFound(const std::string& name);
  void DoTrackingLost();
};

// A simpler found and lost handler a target's object may carry: switches the renderers and colliders
// under its object and the controller's controls, without choosing a sticker.
class FenwaTrackableEventHandler : public Component {
 public:
  void OnTrackingFound();
  void OnTrackingLost();
  KV_REFLECT(FenwaTrackableEventHandler, t.Op("OnTrackingFound", &Self::OnTrackingFound);
             t.Op("OnTrackingLost", &Self::OnTrackingLost);)
};

// The player description cycler: of its operations only ChangeText and GoBack do anything.
class TargetController : public Component {
 public:
  VideoPlayer* videoPlayer = nullptr;
  Object* Oval = nullptr;
  std::vector<std::string> playerDescriptionText;
  int32_t lastIndex = 0;

  void Start() override {}
  void OnTrackingFound() {}
  void OnTrackingLost() {}
  void ChangeText();
  void GoBack();

  KV_REFLECT(TargetController, t.Field("videoPlayer", &Self::videoPlayer); t.Field("Oval", &Self::Oval);
             t.Field("playerDescriptionText", &Self::playerDescriptionText);
             t.Field("lastIndex", &Self::lastIndex); t.Op("OnTrackingFound", &Self::OnTrackingFound);
             t.Op("OnTrackingLost", &Self::OnTrackingLost); t.Op("ChangeText", &Self::ChangeText);
             t.Op("GoBack", &Self::GoBack);)
};

}  // namespace kv::sticker
