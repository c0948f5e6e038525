// The sticker camera (scene 2): the live camera behind everything, four printed targets, the sticker
// overlays, the capture and back controls, the hint, the share screen over them and the splash on
// top. A hidden test panel drives the streaming video wrapper. Layout is on the 1080 x 1920 canvas.
#include "media/server_load_image.h"
#include "media/splash_screen.h"
#include "media/stream_video_wrapper.h"
#include "platform/ar.h"
#include "platform/video.h"
#include "platform/widgets.h"
#include "scenes/bundled_pictures.h"
#include "scenes/camera_screens.h"
#include "scenes/club_look.h"
#include "scenes/scenes.h"
#include "scenes/trivia/content_helpers.h"
#include "sticker/fenwa_canvas_controller.h"
#include "ui/camera_button.h"

namespace kv::scenes {
namespace {

using sticker::FenwaCanvasController;

// A sticker over the camera picture, hidden until its target is found.
Object& BuildSticker(Scene& scene, Object* parent, const char* name, const TexturePtr& picture) {
  Object& o = scene.CreateObject(name, parent);
  auto& image = o.Add<Image>();
  image.rect = {190, 560, 700, 700};
  image.raycastTarget = false;  // a press on the sticker is a press on the camera picture
  image.SetPicture(picture);
  o.SetActive(false);
  return o;
}

media::SplashScreen& BuildSplash(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("SplashScreen", parent);
  auto& group = root.Add<FadeGroup>();  // opaque over the camera's start
  auto& splash = root.Add<media::SplashScreen>();
  splash.screenCG = &group;
  Object& picture = scene.CreateObject("Splash", &root);
  picture.Add<Image>().SetPicture(ScenePicture("Splash", 0, 40, 90));
  splash.Splash = &picture.Add<media::ServerLoadImage>();
  Object& loading = scene.CreateObject("loading", &root);
  splash.loading = &loading.Add<Image>();
  splash.loading->rect = {440, 1500, 200, 200};
  AddText(scene, &loading, "LoadingText", {240, 1720, 600, 80}, "Switching to Back Camera...");
  return splash;
}

// The streaming video wrapper's test panel: not shown, driven by invoke.
void BuildTestPanel(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("TestPanel", parent);
  auto& group = root.Add<FadeGroup>();
  group.alpha = 0;
  group.interactable = group.blocks_touches = false;
  auto& wrapper = root.Add<media::StreamVideoWrapper>();
  wrapper.mediaPlayer = AddMediaPlayer(root);
  auto& control = root.Add<media::TestControl>();
  control.videoWrapper = &wrapper;
  BuildFacedControl(scene, &root, "TestPlay", {40, 40, 200, 100}, control, &media::TestControl::Play);
  BuildFacedControl(scene, &root, "TestPause", {260, 40, 200, 100}, control, &media::TestControl::Pause);
  BuildFacedControl(scene, &root, "TestStop", {480, 40, 200, 100}, control, &media::TestControl::Stop);
}

}  // namespace

void BuildStickerScene(Scene& scene) {
  // The printed targets, each with the object it shows while tracked.
  ar::ImageTarget* targets[4] = {};
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    Object& o = scene.CreateObject("Solvra" + n);
    targets[i] = &o.Add<ar::ImageTarget>();
    targets[i]->targetName = "Solvra" + n + "_scaled";
    scene.CreateObject("Marker" + n, &o);
  }

  Object& canvas = scene.CreateObject("Canvas");
  Object& webcam = scene.CreateObject("Webcam", &canvas);
  auto& live = webcam.Add<ui::WebcamTexture>();
  live.webcam = &webcam.Add<Image>();

  // The controller's own object covers the screen: a press anywhere on the camera picture is its.
  Object& touch = scene.CreateObject("StickerCamera", &canvas);
  touch.Add<Image>().color = {1, 1, 1, 0};  // takes touches, shows nothing
  auto& controller = touch.Add<FenwaCanvasController>();

  Object& stickers = scene.CreateObject("Stickers", &canvas);
  const TexturePtr anniversary = BundledPicture("sticker_anniversary.png", "Anniversary");
  const TexturePtr birthday = BundledPicture("sticker_birthday.png", "Birthday");
  const TexturePtr first_game = BundledPicture("sticker_first_game.png", "FirstGame");
  controller.Anniversary = &BuildSticker(scene, &stickers, "Anniversary", anniversary);
  controller.Birthday = &BuildSticker(scene, &stickers, "Birthday", birthday);
  controller.FirstGame = &BuildSticker(scene, &stickers, "FirstGame", first_game);
  controller.iOSAnniversary = &BuildSticker(scene, &stickers, "iOSAnniversary", anniversary);
  controller.iOSBirthday = &BuildSticker(scene, &stickers, "iOSBirthday", birthday);
  controller.iOSFirstGame = &BuildSticker(scene, &stickers, "iOSFirstGame", first_game);
  controller.STH = &BuildSticker(scene, &stickers, "STH", BundledPicture("sticker_season_ticket.png", "STH"));
  auto& sth_group = controller.STH->Add<FadeGroup>();
  sth_group.alpha = 0;  // faded in by its own target
  sth_group.interactable = sth_group.blocks_touches = false;

  controller.backButton =
      &BuildFacedControl(scene, &canvas, "BackButton", {40, 60, 140, 140}, controller,
                         &FenwaCanvasController::OnClickBack, "<", look::kNavy, look::kGold);
  // The capture control: a round gold shutter in a red recording ring, which belongs to the control
  // so that it hides with it and never shows in the photo.
  controller.cameraButton =
      &BuildFacedControl(scene, &canvas, "CameraButton", {450, 1630, 180, 180}, controller,
                         &FenwaCanvasController::OnClickCamera, "PHOTO", look::kGold, look::kNavy);
  Object& shutter = controller.cameraButton->object();
  shutter.Get<Image>()->SetPicture(look::RoundPicture("cameraButton"));
  controller.redCircle = &scene.CreateObject("redCircle", &shutter).Add<Image>();
  controller.redCircle->rect = {425, 1605, 230, 230};
  controller.redCircle->color = {0.85f, 0.15f, 0.15f, 1};
  controller.redCircle->raycastTarget = false;
  controller.redCircle->SetPicture(look::RoundPicture("redCircle", 0.86f));
  shutter.SetActive(false);  // shown once a target is found
  auto& camera_button = shutter.Add<ui::CameraButton>();
  shutter.Add<ui::SoundSource>();
  Button& hint_button = BuildFacedControl(scene, &canvas, "HintButton", {920, 60, 120, 120}, controller,
                                          &FenwaCanvasController::ShowPopUp, "?", look::kNavy, look::kGold);
  hint_button.object().Get<Image>()->SetPicture(look::RoundPicture("hintButton"));

  // What to do until a sticker shows; the "?" hint above it is the controller's own.
  BuildScanningHint(scene, &canvas, {targets[0], targets[1], targets[2], targets[3]},
                    "Point at a sticker target.");

  Object& hint = scene.CreateObject("PopUp", &canvas);
  controller.popUp = &hint.Add<FadeGroup>();
  controller.popUp->alpha = 0;
  controller.popUp->interactable = controller.popUp->blocks_touches = false;
  auto& panel = scene.CreateObject("PopUpPanel", &hint).Add<Image>();  // reads on any camera picture
  panel.rect = {120, 1370, 840, 200};
  panel.color = {look::kNavy.r, look::kNavy.g, look::kNavy.b, 0.92f};
  panel.raycastTarget = false;
  look::Style(AddText(scene, &hint, "PopUpText", {160, 1390, 760, 160},
                      "Point at a sticker target, then tap to take a photo"),
              look::kBodySize, look::kWhite);

  controller.shareScreen = &BuildShareScreen(scene, &canvas);
  camera_button.shareScreen = controller.shareScreen;
  camera_button.shareFacility = controller.shareScreen->shareFacility;
  camera_button.popUp = controller.popUp;
  BuildTestPanel(scene, &canvas);
  controller.splashScreen = &BuildSplash(scene, &canvas);

  controller.solvra1 = targets[0];
  controller.solvra2 = targets[1];
  controller.solvra3 = targets[2];
  controller.solvra4 = targets[3];

  Object& cycler = scene.CreateObject("TargetController");
  auto& descriptions = cycler.Add<sticker::TargetController>();
  descriptions.Oval = &scene.CreateObject("Oval", &cycler);
  descriptions.videoPlayer = AddVideoPlayer(cycler);
  descriptions.playerDescriptionText = {"Captain since 2019", "Top scorer of the season", "Fan favourite"};
}

}  // namespace kv::scenes
