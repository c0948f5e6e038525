// The press-and-hold camera control: a press shorter than 1 s plays the shutter sound of its object
// when released; a longer one ends in Video mode and is silent. WebcamTexture shows the device
// camera's live picture; SoundSource is the sound an object carries.
#pragma once

#include <string>

#include "platform/frame_loop.h"
#include "platform/texture.h"
#include "platform/widgets.h"
#include "ui/share_screen.h"

namespace kv::ui {

// Photo = 0, Video = 1: what a press that ends now would do.
enum class ClickMode : int32_t { Photo = 0, Video = 1 };

// A sound an object carries; played through the device.
class SoundSource : public Component {
 public:
  std::string clip = "shutter";
  void Play();
  KV_REFLECT(SoundSource, t.Field("clip", &Self::clip); t.Op("Play", &Self::Play);)
};

class CameraButton : public Component, public PointerHandler {
 public:
  static constexpr double kPressSeconds = 1.0;
  static constexpr float kPopUpFadeSeconds = 0.5f;
  static constexpr double kPopUpShowSeconds = 3.0;

  bool pressed = false;
  Image* redCircle = nullptr;
  FadeGroup* popUp = nullptr;
  Image* back = nullptr;
  ShareScreen* shareScreen = nullptr;
  Image* halosOnLogo = nullptr;
  Image* halosOnLogoBlack = nullptr;
  ShareFacility* shareFacility = nullptr;
  Object* colorPicker = nullptr;
  Object* halo3D = nullptr;
  ClickMode clickMode = ClickMode::Photo;
  float videoLength = 5;
  TexturePtr texture;
  std::string ScreenshotName = "screenshot.png";

  bool Pressed() const { return pressed; }

  // Has the photos' destinations paged in ahead (rendering.h), so the press that takes the first
  // photo of the process does not wait for fresh memory.
  void Start() override;
  void OnPointerDown() override;
  void OnPointerUp() override;
  void ShowPopUp();
  void HidePopUp();

  KV_REFLECT(CameraButton, t.Field("pressed", &Self::pressed); t.Field("redCircle", &Self::redCircle);
             t.Field("popUp", &Self::popUp); t.Field("back", &Self::back);
             t.Field("shareScreen", &Self::shareScreen); t.Field("halosOnLogo", &Self::halosOnLogo);
             t.Field("halosOnLogoBlack", &Self::halosOnLogoBlack);
             t.Field("shareFacility", &Self::shareFacility); t.Field("colorPicker", &Self::colorPicker);
             t.Field("halo3D", &Self::halo3D); t.Field("clickMode", &Self::clickMode);
             t.Field("videoLength", &Self::videoLength); t.Field("ScreenshotName", &Self::ScreenshotName);
             t.Computed("Pressed", [](const CameraButton& b) { return b.Pressed(); });
             t.Op("ShowPopUp", &Self::ShowPopUp); t.Op("HidePopUp", &Self::HidePopUp);)

 private:
  Routine StartPressTimer();
};

class WebcamTexture : public Component {
 public:
  Image* webcam = nullptr;
  void Start() override;
  KV_REFLECT(WebcamTexture, t.Field("webcam", &Self::webcam);)
};

}  // namespace kv::ui

KV_ENUM_NAMES(kv::ui::ClickMode, "Photo", "Video")
