// The towel scene's screen controls: the splash while the configuration and its picture arrive, the
// towel controls and the camera control following the target, the downloads, the information towel
// and the video, the photo handed to the share screen, and the way out.
//
//   found ── camera control shown; towel controls faded in (0.25 s) once every design is in
//   lost ── towel controls faded out (still pressable), camera control hidden
//   information towel open ── both groups out (0.5 s) and disabled, camera control shown
//   camera control ── controls off, the rendered frame captured into the share screen, back and camera on
//   share screen's back ── the video controller's ShowNavigation, which brings the controls back
//   back control ── closes a showing video first; otherwise "scene_id" = -2 and quit
//   back key held ── quit on every such frame
#pragma once

#include <string>

#include "media/splash_screen.h"
#include "platform/android.h"
#include "platform/frame_loop.h"
#include "platform/texture.h"
#include "platform/widgets.h"
#include "ui/share_screen.h"

namespace kv::towel {

class CanvasController : public Component {
 public:
  static constexpr float kQuickFadeSeconds = 0.25f;
  static constexpr float kFadeSeconds = 0.5f;

  FadeGroup* globalNavigation = nullptr;
  media::SplashScreen* splashScreen = nullptr;
  Image* cameraButton = nullptr;
  Image* backButton = nullptr;
  ui::ShareScreen* shareScreen = nullptr;
  FadeGroup* towelNavigation = nullptr;
  TexturePtr texture;
  std::string ScreenshotName = "screenshot.png";
  bool isTowelTextureDownloaded = false;

  void Awake() override;
  void Start() override;
  void Update() override;

  void OnClickBack();
  void OnClickCamera();
  void ShareImage();
  void OnTrackingFound(std::string targetName);
  void OnTrackingLost();
  void OnTowelTextureDownloaded();
  void OnInformationTowelActive(bool active);
  void OnResetInformationtowel();
  void OnVideoPlay();
  void OnVideoHide();
  void OnClickBackFromShare();
  void QuitKavori();
  AndroidObject GetCurrentActivity();

  KV_REFLECT_DECLARE(CanvasController)

 private:
  Routine TakeSnapshot();
  void OnConfigReady();
  void ShowCamera(bool shown);
  void FadeTowelControls(float to, float seconds);
  void EnableTowelControls(bool on);
  bool TargetInView() const;
};

}  // namespace kv::towel
