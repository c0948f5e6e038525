/*
 * Turns events from the towel, video and share-screen controllers into which on-screen controls
 * are visible and which take touches. Start attaches the handlers, and they work through small
 * helpers that switch the camera button, tween the alpha of towelNavigation and set whether it
 * reacts to touch. Update polls the marker flag every frame and so overrules a handler that showed
 * the camera button with no target in view. A snapshot runs as a coroutine and leaves
 * towelNavigation inactive until the share screen's back control comes round through
 * ShowNavigation.
 */
#include "towel/canvas_controller.h"

#include "config/config.h"
#include "host/host_bridge.h"
#include "media/image_downloader.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "platform/reflect_json.h"
#include "platform/tween.h"
#include "towel/towel_controller.h"
#include "towel/video_player_controller.h"
#include "ui/capture.h"

namespace kv::towel {

void CanvasController::Awake() {
  // The share screen names no scene; here its back control brings the towel controls back through
  // the video controller's ShowNavigation.
  if (shareScreen) {
    // The video controller is looked up at the click, not here, so it need not exist yet when this
    // runs.
    shareScreen->BackClicked.Add(this, [] {
      if (VideoPlayerController* v = VideoPlayerController::Instance.get()) v->ShowNavigation();
    });
  }
}

// A controller whose Instance is still empty here is skipped and its events stay unattached, so
// both must have claimed Instance before this runs. The camera button and the towel controls start
// hidden and wait for the first found target.
void CanvasController::Start() {
  if (TowelController* c = TowelController::Instance.get()) {
    c->IsInformationTowelActive.Add(this, [this](bool active) { OnInformationTowelActive(active); });
    c->AllTowelsTextureDownloaded.Add(this, [this] { OnTowelTextureDownloaded(); });
    c->ResetInformationTowel.Add(this, [this] { OnResetInformationtowel(); });
    c->TrackingLost.Add(this, [this] { OnTrackingLost(); });
    c->TrackingFound.Add(this, [this](const std::string& name) { OnTrackingFound(name); });
  }
  if (VideoPlayerController* v = VideoPlayerController::Instance.get()) {
    v->PlayVideo.Add(this, [this] { OnVideoPlay(); });
    v->VideoHide.Add(this, [this] { OnVideoHide(); });
    v->ShowNavigation.Add(this, [this] { OnClickBackFromShare(); });
  }
  ShowCamera(false);
  if (towelNavigation) towelNavigation->alpha = 0;
  if (config::Config* config = config::Config::Instance.get()) {
    config->ConfigReady.Add(this, [this] { OnConfigReady(); });
  }
}

void CanvasController::OnConfigReady() {
  const config::Config* config = config::Config::Instance.get();
  // The model is checked as well as the config object, because the splash address is read through
  // it.
  if (!config || !config->ConfigModel) return;
  const std::string& splash = config->ConfigModel->zephylTowel.splash;
  // The address is set before ShowScreen below, so the splash has it by the time it is shown.
  // Without a downloader the screen is still shown.
  if (splashScreen && splashScreen->Splash) splashScreen->Splash->ImageURL = splash;
  if (media::ImageDownloader* downloader = media::ImageDownloader::Instance.get()) {
    StartRoutine(downloader->GetTexture2DFromURL(splash));
  }
  if (splashScreen) splashScreen->ShowScreen();
}

void CanvasController::Update() {
  // Runs every frame, so a ShowCamera(true) from a handler lasts only until the next Update if the
  // target is out of view.
  if (!TargetInView()) ShowCamera(false);
  // Held, not pressed: the host may take a few frames to end the activity, and each one quits again.
  if (GetKey(Key::Escape)) QuitKavori();
}

bool CanvasController::TargetInView() const {
  const TowelController* c = TowelController::Instance.get();
  return c && c->isTowelMarkerVisible;
}

void CanvasController::ShowCamera(bool shown) {
  if (cameraButton) cameraButton->object().SetActive(shown);
}

void CanvasController::FadeTowelControls(float to, float seconds) {
  if (towelNavigation) tween::Alpha(*towelNavigation, to, seconds);
}

// Separate from the fade: alpha changes only what is seen, so a group at alpha 0 still takes
// touches until this turns them off.
void CanvasController::EnableTowelControls(bool on) {
  if (!towelNavigation) return;
  towelNavigation->interactable = on;
  towelNavigation->blocks_touches = on;
}

void CanvasController::OnTrackingFound(std::string /*targetName*/) {
  ShowCamera(true);
  const TowelController* c = TowelController::Instance.get();
  const VideoPlayerController* v = VideoPlayerController::Instance.get();
  // Downloads and tracking may finish in either order. If the target is found first, the flag is
  // still false and OnTowelTextureDownloaded does the fade later; if the pictures come first, this
  // line does it. An open information towel or a showing video keeps the controls faded out.
  if (isTowelTextureDownloaded && c && !c->isInformationTowelVisible && !(v && v->isVideoActive)) {
    FadeTowelControls(1, kQuickFadeSeconds);
  }
  EnableTowelControls(true);
}

void CanvasController::OnTrackingLost() {
  FadeTowelControls(0, kQuickFadeSeconds);
  ShowCamera(false);
}

void CanvasController::OnTowelTextureDownloaded() {
  // Set even with no target in view, so that the next OnTrackingFound can fade the controls in.
  isTowelTextureDownloaded = true;
  if (TargetInView()) FadeTowelControls(1, kQuickFadeSeconds);
}

// Also called with false on every SetTowelTexture, so the closing branch must be harmless when
// nothing was open: it sets globalNavigation to its normal state again.
void CanvasController::OnInformationTowelActive(bool active) {
  if (active) {
    if (globalNavigation) {
      tween::Alpha(*globalNavigation, 0, kFadeSeconds);
      globalNavigation->interactable = false;
      globalNavigation->blocks_touches = false;
    }
    // Touch is cut at once while the fade takes half a second, so the controls cannot be pressed
    // on their way out.
    FadeTowelControls(0, kFadeSeconds);
    EnableTowelControls(false);
    ShowCamera(true);
    return;
  }
  // Only globalNavigation comes back here. The towel controls are restored by
  // OnResetInformationtowel, which Towel::ResetTowel raises just before this event.
  if (globalNavigation) {
    tween::Alpha(*globalNavigation, 1, kFadeSeconds);
    globalNavigation->interactable = true;
    globalNavigation->blocks_touches = true;
  }
  if (TargetInView() && isTowelTextureDownloaded) ShowCamera(true);
}

void CanvasController::OnResetInformationtowel() {
  // With the target out of view the controls stay off; the next OnTrackingFound enables them and
  // fades them in.
  if (!TargetInView()) return;
  FadeTowelControls(1, kQuickFadeSeconds);
  EnableTowelControls(true);
}

void CanvasController::OnVideoPlay() {
  FadeTowelControls(0, kFadeSeconds);
  EnableTowelControls(false);
}

void CanvasController::OnVideoHide() {
  FadeTowelControls(1, kFadeSeconds);
  EnableTowelControls(true);
}

void CanvasController::OnClickBackFromShare() {
  if (towelNavigation) towelNavigation->object().SetActive(true);
}

void CanvasController::OnClickBack() {
  VideoPlayerController* v = VideoPlayerController::Instance.get();
  // A showing video takes the first press and returns early; a later press, once isVideoActive is
  // false, reaches the quit below.
  if (v && v->isVideoActive) {
    if (TowelController* c = TowelController::Instance.get(); c && c->TowelRenderer)
      c->TowelRenderer->SetEnabled(true);
    Log("Closing Video");
    FadeTowelControls(1, kFadeSeconds);
    EnableTowelControls(true);
    v->HideVideo();
    return;
  }
  Log("Quiting Kavori");
  // Written only on this path: the Escape key in Update calls QuitKavori directly and leaves
  // scene_id as it was.
  prefs().SetInt("scene_id", -2);
  QuitKavori();
}

void CanvasController::OnClickCamera() {
  StartRoutine(TakeSnapshot());
}

Routine CanvasController::TakeSnapshot() {
  // The picture shows the towel and the camera image, not the controls that took it.
  if (backButton) backButton->SetEnabled(false);
  // Deactivates the whole object instead of fading it, so no half-faded control can be in the
  // picture. It is not switched back on below; OnClickBackFromShare does that when the user leaves
  // the share screen.
  if (towelNavigation) towelNavigation->object().SetActive(false);
  ShowCamera(false);
  // The hidden controls leave the screen only with the next rendered frame. Capturing before this
  // wait would still show them.
  co_await EndOfFrame();
  // Held in the member as well as handed to the share screen, so it stays referenced until the
  // next snapshot replaces it.
  texture = ui::CaptureScreen();
  if (shareScreen) {
    shareScreen->SetCapturedTexture(texture);
    shareScreen->SetActive(true);
  }
  if (backButton) backButton->SetEnabled(true);
  // Update hides the button again on the next frame if the target was lost meanwhile.
  ShowCamera(true);
}

void CanvasController::ShareImage() {
  if (shareScreen) shareScreen->OnClickShareButton();
}

void CanvasController::QuitKavori() {
  host::QuitKavori();
}

AndroidObject CanvasController::GetCurrentActivity() {
  return host::GetCurrentActivity();
}

// The table is built by the lambda on the first call and then shared by all instances. The texture
// is reported by name, or as null before the first snapshot.
const ReflectionTable& CanvasController::StaticReflection() {
  static const ReflectionTable table = [] {
    ReflectionTable table("CanvasController");
    TableBuilder<CanvasController> t(table);
    using Self = CanvasController;
    t.Field("globalNavigation", &Self::globalNavigation);
    t.Field("splashScreen", &Self::splashScreen);
    t.Field("cameraButton", &Self::cameraButton);
    t.Field("backButton", &Self::backButton);
    t.Field("shareScreen", &Self::shareScreen);
    t.Field("towelNavigation", &Self::towelNavigation);
    t.Computed("texture",
               [](const CanvasController& c) { return c.texture ? Json(c.texture->name) : Json(nullptr); });
    t.Field("ScreenshotName", &Self::ScreenshotName);
    t.Field("isTowelTextureDownloaded", &Self::isTowelTextureDownloaded);
    t.Op("OnClickBack", &Self::OnClickBack);
    t.Op("OnClickCamera", &Self::OnClickCamera);
    t.Op("ShareImage", &Self::ShareImage);
    t.Op("OnTrackingFound", &Self::OnTrackingFound);
    t.Op("OnTrackingLost", &Self::OnTrackingLost);
    t.Op("OnTowelTextureDownloaded", &Self::OnTowelTextureDownloaded);
    t.Op("OnInformationTowelActive", &Self::OnInformationTowelActive);
    t.Op("OnResetInformationtowel", &Self::OnResetInformationtowel);
    t.Op("OnVideoPlay", &Self::OnVideoPlay);
    t.Op("OnVideoHide", &Self::OnVideoHide);
    t.Op("OnClickBackFromShare", &Self::OnClickBackFromShare);
    t.Op("QuitKavori", &Self::QuitKavori);
    return table;
  }();
  return table;
}

}  // namespace kv::towel
