#include "media/splash_screen.h"

#include "config/config.h"
#include "media/image_downloader.h"
#include "module/scene_index.h"
#include "platform/device.h"
#include "platform/tween.h"

namespace kv::media {
namespace {

// An image widget has no group alpha of its own: its colour's alpha is its opacity.
TweenHandle FadeImage(Image& image, float to, float duration) {
  Weak<Image> weak(&image);
  return tween::Value(image.object(), image.color.a, to, duration, [weak](float a) {
    if (Image* im = weak.get()) im->color.a = a;
  });
}

Text* FirstTextUnder(const Object& object) {
  for (Object* child : object.children()) {
    if (Text* text = child->Get<Text>()) return text;
    if (Text* text = FirstTextUnder(*child)) return text;
  }
  return nullptr;
}

}  // namespace

void SplashScreen::Awake() {
  GameScreen::Awake();
  ShowScreen.Add(this, [this] { OnScreenShow(); });
  // The scene creates its downloader first. A scene without one (the sticker camera) has no splash
  // picture to wait for: the hide sequence runs from the show, as if the picture had come with it.
  if (ImageDownloader* downloader = ImageDownloader::Instance.get()) {
    downloader->ImageDownloadingDone.Add(this,
                                         [this](const std::string& url) { OnImageDownloadingDone(url); });
  } else {
    ShowScreen.Add(this, [this] { Invoke("SplashHide", kHideDelaySeconds); });
  }
}

void SplashScreen::OnScreenShow() {
  Log("<color=green>OnScreenShow</color>");
}

void SplashScreen::OnImageDownloadingDone(const std::string& url) {
  const config::Config* config = config::Config::Instance.get();
  if (!config || !config->ConfigModel) return;
  if (url != config->ConfigModel->zephylTowel.splash) return;
  Invoke("SplashHide", kHideDelaySeconds);
}

void SplashScreen::SplashHide() {
  if (!loading) {
    OnLoadingFaded();
    return;
  }
  FadeImage(*loading, 0.f, kLoadingFadeSeconds).OnComplete(this, [this] { OnLoadingFaded(); });
}

void SplashScreen::OnLoadingFaded() {
  const int scene = runtime().scene()->index();
  if (scene == scenes::kTowel) {
    Log("CAMERA_FRONT");
  } else if (scene == scenes::kSticker) {
    Log("CAMERA_BACK");
  }
  if (loading) {
    if (Text* status = FirstTextUnder(loading->object())) status->SetText("");
  }
  Invoke("StartCamera", kStartCameraDelaySeconds);
}

void SplashScreen::StartCamera() {
  HideScreen();
}

void Splash::Start() {
  Invoke("HideSplash", kHideDelaySeconds);
}

void Splash::HideSplash() {
  // Only the opacity changes: the overlay keeps its touch switches as the scene set them.
  if (FadeGroup* group = object().Get<FadeGroup>()) tween::Alpha(*group, 0.f, kFadeSeconds);
}

void SplashController::Start() {
  Invoke("HideSplashScreen", kHideDelaySeconds);
}

void SplashController::HideSplashScreen() {
  if (splashScreen) FadeImage(*splashScreen, 0.f, kFadeSeconds);
  // Usable at once, while the splash picture is still fading.
  if (instructionScreen) {
    instructionScreen->interactable = true;
    instructionScreen->blocks_touches = true;
  }
}

void SplashController::OnClickInstructionScreenNext() {
  runtime().LoadScene(scenes::kTowel);
}

}  // namespace kv::media
