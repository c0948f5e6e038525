/*
 * Times a press to settle on photo or video, fades a pop-up in and out, and shows the live camera
 * picture. OnPointerDown starts the timer and OnPointerUp stops it, so the mode reached by then
 * decides the sound.
 */
#include "ui/camera_button.h"

#include "platform/device.h"
#include "platform/rendering.h"
#include "platform/tween.h"

namespace kv::ui {

void SoundSource::Play() {
  device().PlaySound(clip);
}

void CameraButton::Start() {
  PrepareCaptures();
}

void CameraButton::OnPointerDown() {
  PrepareCaptures();  // a destination the last photo still holds is made up for while the finger is down
  pressed = true;
  StartRoutine(StartPressTimer());
}

void CameraButton::OnPointerUp() {
  // Stopping the timer first freezes the mode: released after 0.4 s, it stays Photo.
  StopAllRoutines();
  if (clickMode == ClickMode::Photo) {
    if (SoundSource* sound = object().Get<SoundSource>()) sound->Play();
  }
  pressed = false;
}

Routine CameraButton::StartPressTimer() {
  clickMode = ClickMode::Photo;
  co_await Seconds(kPressSeconds);
  clickMode = ClickMode::Video;
}

void CameraButton::ShowPopUp() {
  if (popUp) tween::Alpha(*popUp, 1.f, kPopUpFadeSeconds);
  // Counted from the start of the fade-in, so full visibility lasts about 2.5 s.
  Invoke("HidePopUp", kPopUpShowSeconds);
}

void CameraButton::HidePopUp() {
  if (popUp) tween::Alpha(*popUp, 0.f, kPopUpFadeSeconds);
}

void WebcamTexture::Start() {
  TexturePtr live = device().OpenCamera();
  if (webcam) webcam->SetPicture(std::move(live));
}

}  // namespace kv::ui
