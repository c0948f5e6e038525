/*
 * Runs the sticker camera's controls: it shows the sticker that belongs to a recognised image
 * target, captures the screen on a short press or a camera click, and hands the picture to the
 * share screen. Target events go through Instance to the claimed controller, which switches the
 * stickers and sets isStickerVisible. That flag then decides whether a press counts and whether
 * the camera button returns after sharing. FenwaTrackableEventHandler changes the same flag and
 * controls from its own found and lost events, and also switches the renderers and colliders
 * beneath it.
 */
#include "sticker/fenwa_canvas_controller.h"

#include "host/host_bridge.h"
#include "host/scene_dispatcher.h"
#include "module/scene_index.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "platform/rendering.h"
#include "platform/tween.h"
#include "ui/capture.h"

namespace kv::sticker {
namespace {

void Show(Object* o) {
  if (o) o->SetActive(true);
}
void Hide(Object* o) {
  if (o) o->SetActive(false);
}
// Passes null through, so Show and Hide can be given a control that was never assigned.
Object* ObjectOf(Component* c) {
  return c ? &c->object() : nullptr;
}

}  // namespace

void FenwaCanvasController::Awake() {
  // Tracking events act on whatever Instance holds, so they are dropped until this claim is made.
  Instance.Claim(this);
  if (shareScreen) shareScreen->BackClicked.Add(this, [this] { OnClickBackFromShare(); });
}

void FenwaCanvasController::Start() {
  if (splashScreen) splashScreen->ShowScreen();
  for (ar::ImageTarget* target : {solvra1, solvra2, solvra3, solvra4}) {
    if (!target) continue;
    target->TargetFound.Add(this, [this](const std::string& name) { OnTrackingFound(name); });
    target->TargetLost.Add(this, [this] { OnTrackingLost(); });
  }
}

// Changes only the alpha and never activates STH, so a caller that wants it seen must show it as
// well. Does nothing if STH has no FadeGroup.
void FenwaCanvasController::FadeSTH(float to, float seconds) {
  if (!STH) return;
  if (FadeGroup* group = STH->Get<FadeGroup>()) tween::Alpha(*group, to, seconds);
}

void FenwaCanvasController::OnTrackingFound(std::string imageTarget) {
  FenwaCanvasController* live = Instance.get();
  if (!live) return;
  live->DoTrackingFound(imageTarget);
}

void FenwaCanvasController::OnTrackingLost() {
  FenwaCanvasController* live = Instance.get();
  if (!live) return;
  live->DoTrackingLost();
}

void FenwaCanvasController::DoTrackingFound(const std::string& name) {
  Log("Trackable " + name + " found");
  if (name.empty()) Show(STH);
  Show(ObjectOf(cameraButton));
  Hide(ObjectOf(backButton));
  isStickerVisible = true;
  // Each of the first three targets shows one sticker, hides the other two and fades STH out,
  // leaving its object active. A name that matches no branch still brings up the camera button and
  // sets the flag, but leaves these three stickers as they were.
  if (name == "Solvra1_scaled") {
    Show(Birthday);
    Hide(Anniversary);
    Hide(FirstGame);
    FadeSTH(0.f, kStickerFadeOutSeconds);
  } else if (name == "Solvra2_scaled") {
    Show(FirstGame);
    Hide(Anniversary);
    FadeSTH(0.f, kStickerFadeOutSeconds);
    Hide(Birthday);
  } else if (name == "Solvra3_scaled") {
    Show(Anniversary);
    FadeSTH(0.f, kStickerFadeOutSeconds);
    Hide(FirstGame);
    Hide(Birthday);
  } else if (name == "Solvra4_scaled") {
    // DoTrackingLost deactivates STH, so it has to be switched on again here; the fade alone would
    // not bring it back.
    Show(STH);
    FadeSTH(1.f, kStickerFadeInSeconds);
    Hide(Anniversary);
    Hide(FirstGame);
    Hide(Birthday);
  }
}

// Stickers vanish at once, without a fade. STH keeps whatever alpha it had, and its next fade
// starts from there.
void FenwaCanvasController::DoTrackingLost() {
  Hide(ObjectOf(cameraButton));
  Show(ObjectOf(backButton));
  for (Object* sticker : {STH, FirstGame, Birthday, Anniversary, iOSFirstGame, iOSBirthday, iOSAnniversary})
    Hide(sticker);
  isStickerVisible = false;
}

void FenwaCanvasController::OnPointerDown() {
  pressed = true;
  Log(object().name());
  // With no sticker in view the timer does not start, and clickMode keeps its value from the
  // previous press.
  if (isStickerVisible) StartRoutine(StartPressTimer());
}

void FenwaCanvasController::OnPointerUp() {
  // Stopping the press timer freezes clickMode at what the press has reached. This must come
  // before TakeSnapshot is started, or the snapshot would be stopped too.
  StopAllRoutines();
  // A release in Photo mode with no sticker in view changes nothing: the back control is the only
  // way out of the searching camera and must stay.
  if (clickMode == ClickMode::Photo && isStickerVisible) {
    Hide(ObjectOf(backButton));
    Hide(ObjectOf(cameraButton));
    StartRoutine(TakeSnapshot());
  }
  pressed = false;
}

// Tells a tap from a hold: a release before kPressSeconds finds Photo and takes a picture, while a
// later one finds Video and takes none.
Routine FenwaCanvasController::StartPressTimer() {
  clickMode = ClickMode::Photo;
  co_await Seconds(kPressSeconds);
  clickMode = ClickMode::Video;
}

void FenwaCanvasController::OnClickCamera() {
  // The controls are hidden before the capture so that they do not appear in the picture;
  // OnClickBackFromShare brings them back.
  Hide(ObjectOf(backButton));
  Hide(ObjectOf(cameraButton));
  StartRoutine(TakeSnapshot());
}

Routine FenwaCanvasController::TakeSnapshot() {
  // Waits until the frame has been drawn with the controls already hidden, so the capture holds a
  // finished picture.
  co_await EndOfFrame();
  texture = ui::CaptureScreen();
  if (shareScreen) {
    shareScreen->SetCapturedTexture(texture);
    shareScreen->SetActive(true);
  }
}

void FenwaCanvasController::OnClickBackFromShare() {
  Show(ObjectOf(backButton));
  // The sticker may have been lost while the share screen was open, so the flag is read again
  // here.
  if (isStickerVisible) Show(ObjectOf(cameraButton));
}

void FenwaCanvasController::ShareImage() {
  if (shareScreen) shareScreen->OnClickShareButton();
}

void FenwaCanvasController::ShowPopUp() {
  if (popUp) tween::Alpha(*popUp, 1.f, kPopUpFadeSeconds);
  // The delay counts from this call, so the fade-in is part of the time shown. The method is found
  // by its name as text, so renaming HidePopUp means changing this string too.
  Invoke("HidePopUp", kPopUpShowSeconds);
}

void FenwaCanvasController::HidePopUp() {
  if (popUp) tween::Alpha(*popUp, 0.f, kPopUpFadeSeconds);
}

void FenwaCanvasController::OnClickBack() {
  Log("Quiting Kavori");
  // Stored before quitting, since nothing after the quit call is sure to run.
  prefs().SetInt(host::kSceneIdKey, -2);
  QuitKavori();
}

void FenwaCanvasController::QuitKavori() {
  host::QuitKavori();
}
AndroidObject FenwaCanvasController::GetCurrentActivity() {
  return host::GetCurrentActivity();
}

// ---- FenwaTrackableEventHandler ----

namespace {

// Every renderer and collider under the object, inactive ones included.
void SwitchUnder(Object& object, bool on) {
  // Switches components rather than objects, so the objects stay active and this handler's own
  // object is not turned off. The casts also match classes derived from Renderer or Collider.
  for (const auto& c : object.components()) {
    if (dynamic_cast<Renderer*>(c.get()) || dynamic_cast<Collider*>(c.get())) c->SetEnabled(on);
  }
  for (Object* child : object.children()) SwitchUnder(*child, on);
}

}  // namespace

void FenwaTrackableEventHandler::OnTrackingFound() {
  SwitchUnder(object(), true);
  FenwaCanvasController* c = FenwaCanvasController::Instance.get();
  if (!c) return;
  Show(ObjectOf(c->cameraButton));
  Hide(ObjectOf(c->backButton));
  c->isStickerVisible = true;
}

void FenwaTrackableEventHandler::OnTrackingLost() {
  SwitchUnder(object(), false);
  FenwaCanvasController* c = FenwaCanvasController::Instance.get();
  if (!c) return;
  Hide(ObjectOf(c->cameraButton));
  Show(ObjectOf(c->backButton));
  // Here STH fades out and stays active, while the other stickers are hidden at once.
  if (c->STH) {
    if (FadeGroup* group = c->STH->Get<FadeGroup>())
      tween::Alpha(*group, 0.f, FenwaCanvasController::kStickerFadeOutSeconds);
  }
  for (Object* sticker :
       {c->FirstGame, c->Birthday, c->Anniversary, c->iOSFirstGame, c->iOSBirthday, c->iOSAnniversary}) {
    Hide(sticker);
  }
  c->isStickerVisible = false;
}

// ---- TargetController ----

void TargetController::ChangeText() {
  // Cycles 0, 1, 2 and back to 0. The wrap tests for exactly 3, so lastIndex must start at 2 or
  // below.
  ++lastIndex;
  if (lastIndex == 3) lastIndex = 0;
}

void TargetController::GoBack() {
  runtime().LoadScene(scenes::kStart);
}

}  // namespace kv::sticker
