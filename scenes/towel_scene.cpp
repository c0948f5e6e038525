// The towel scene: the configuration and its splash, the AR camera, the towel target with the cloth
// towel, the information towel's template and the video surface under it, the scene's controls, and
// the controllers that tie them together.
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "media/image_downloader.h"
#include "media/server_load_image.h"
#include "media/splash_screen.h"
#include "platform/ar.h"
#include "platform/cloth.h"
#include "platform/rendering.h"
#include "platform/video.h"
#include "platform/widgets.h"
#include "scenes/camera_screens.h"
#include "scenes/club_look.h"
#include "scenes/scenes.h"
#include "scenes/trivia/content_helpers.h"
#include "towel/canvas_controller.h"
#include "towel/curved_plane.h"
#include "towel/towel.h"
#include "towel/towel_controller.h"
#include "towel/video_player_controller.h"
#include "ui/camera_button.h"
#include "ui/share_facility.h"
#include "ui/share_screen.h"

namespace kv::scenes {
namespace {

constexpr const char* kTowelTarget = "ZephylTowel";
constexpr int kWavingFrames = 12;

std::shared_ptr<Material> NewMaterial(const std::string& name) {
  auto m = std::make_shared<Material>();
  m->name = name;
  m->shader = "Standard";
  return m;
}

// A cloth mesh on its object: the solver, the mesh it writes and the renderer that draws it, with a
// wind source as a child.
Cloth& AddCloth(Object& object, std::shared_ptr<Material> material, int columns, int rows, float width,
                float height) {
  auto& cloth = object.Add<Cloth>();
  cloth.columns = columns;
  cloth.rows = rows;
  cloth.width = width;
  cloth.height = height;
  object.Add<MeshHolder>();
  object.Add<Renderer>().material = std::move(material);
  return cloth;
}

// A breeze from the front left: its gusts, smaller than the towel, cross it sideways, so folds travel
// along it, and the bottom edge swings by about ten centimetres.
ClothWind& AddWind(Scene& scene, Object& parent, int32_t seed) {
  auto& wind = scene.CreateObject("Wind", &parent).Add<ClothWind>();
  wind.direction = {0.5f, 0, 1};
  wind.strength = 2;
  wind.turbulence = 0.6f;
  wind.frequency = 0.6f;
  wind.gustSize = 0.3f;
  wind.seed = seed;
  return wind;
}

// The information towel's unrolling, on each copy: shortly after the copy appears its cloth rolls
// down (and shows), and once the cloth has settled the wind stops. Both act on the towel's open copy,
// so they are skipped if that is no longer this one; the routine ends with the copy.
class InformationTowelUnroll : public Component {
 public:
  static constexpr double kRollDownAfter = 0.1;
  static constexpr double kWindStopsAfter = 0.8;

  towel::Towel* towel = nullptr;

  void Start() override { StartRoutine(Unroll()); }

  KV_REFLECT(InformationTowelUnroll, t.Field("towel", &Self::towel);)

 private:
  bool IsTheOpenCopy() const { return towel && towel->cloth.get() == &object(); }
  Routine Unroll() {
    co_await Seconds(kRollDownAfter);
    if (IsTheOpenCopy()) towel->RollDownCloth();
    co_await Seconds(kWindStopsAfter - kRollDownAfter);
    if (IsTheOpenCopy()) towel->StopWind();
  }
};

// The information towel as each opening copies it: the cloth with its picture (drawn once rolled
// down), its unrolling, its close control on a world-space canvas, a title, and the wind as the third
// child.
Object& BuildInformationTowel(Scene& scene, Object* parent, std::shared_ptr<Material> material,
                              towel::Towel& towel) {
  Object& root = scene.CreateObject("InformationTowel", parent);
  // Where the towel hung, over the printed towel.
  root.transform().position = {0, 0, 0};
  AddCloth(root, std::move(material), 16, 16, kTowelWidth, kTowelHeight);
  root.Get<Renderer>()->SetEnabled(false);
  root.Add<InformationTowelUnroll>().towel = &towel;
  auto& info = root.Add<towel::InformationTowel>();

  // The canvas is a strip as wide as the cloth (400 reference pixels) just inside its pinned top
  // edge, a little in front of it, with the close control inset from the right corner.
  constexpr float kCanvasWidth = 400, kCanvasHeight = 120, kUnit = kTowelWidth / kCanvasWidth;
  Object& canvas_obj = scene.CreateObject("Canvas", &root);
  canvas_obj.transform().position = {0, kTowelHeight / 2 - kCanvasHeight * kUnit / 2 - 0.01f, -0.01f};
  canvas_obj.transform().scale = {kUnit, kUnit, kUnit};
  info.canvas = &canvas_obj.Add<Canvas>();
  info.canvas->rect = {0, 0, kCanvasWidth, kCanvasHeight};
  // Gold on the navy cloth, so that it reads as the way out.
  auto& close = AddButton(scene, &canvas_obj, "CloseButton", {250, 20, 100, 100}, info,
                          &towel::InformationTowel::OnClickClose);
  close.color = look::kGold;
  look::Style(AddText(scene, &close.object(), "Label", close.rect, "X"), 56, look::kNavy);
  AddText(scene, &root, "Title", {0, 0, 400, 80});
  AddWind(scene, root, 11);
  return root;
}

}  // namespace

void BuildTowelScene(Scene& scene) {
  scene.CreateObject("Config").Add<config::Config>();
  // Only the splash is fetched through the downloader here.
  scene.CreateObject("ImageDownloader").Add<media::ImageDownloader>().TotalImages = 1;

  scene.CreateObject("AR Session");
  Object& origin = scene.CreateObject("AR Session Origin");
  Object& camera = scene.CreateObject("AR Camera", &origin);
  camera.set_tag("MainCamera");
  camera.Add<ar::ARCamera>();

  // The printed towel and what appears over it.
  Object& target_obj = scene.CreateObject(kTowelTarget);
  auto& target = target_obj.Add<ar::ImageTarget>();
  target.targetName = kTowelTarget;

  auto towel_material = NewMaterial("towelMaterial");
  auto info_material = NewMaterial("informationTowel");
  Object& towel_obj = scene.CreateObject("Towel", &target_obj);
  towel_obj.set_tag("towel");
  // Enabled once a design is on the towel; without a size of its own, its box fits the cloth under it.
  towel_obj.Add<Collider>().SetEnabled(false);
  // The cloth is a child, so that a video can hide it while the towel's tap check keeps running.
  Object& towel_cloth = scene.CreateObject("TowelCloth", &towel_obj);
  AddCloth(towel_cloth, towel_material, 16, 16, kTowelWidth, kTowelHeight);
  AddWind(scene, towel_cloth, 7);
  auto& towel = towel_obj.Add<towel::Towel>();
  towel.towelMaterial = towel_material;
  towel.informationTowel = info_material;
  towel.towelRenderer = towel_cloth.Get<Renderer>();
  towel.towelRenderer->SetEnabled(false);
  towel.camera = &camera;
  towel.clothSolver = &towel_cloth;
  Object& info_parent = scene.CreateObject("InfoTowelParent", &target_obj);
  towel.infoTowelParent = &info_parent;
  // The copies live in this scene, so the towel outlasts each of them.
  towel.infoTowel = ObjectTemplate([info_material, &towel](Scene& s, Object* parent) -> Object& {
    return BuildInformationTowel(s, parent, info_material, towel);
  });

  // The video surface over the target: a curved plane the player draws into.
  Object& video_obj = scene.CreateObject("VideoPlayer", &target_obj);
  auto surface = std::make_shared<RenderTarget>();
  surface->Reinitialise(ScenePicture("videoSurface", 0, 0, 0));
  VideoPlayer* player = AddVideoPlayer(video_obj);
  if (player) {
    player->url = towel::DefaultTowelVideoUrl();
    player->target = surface.get();
  }
  auto& plane = video_obj.Add<towel::CurvedPlane>();
  plane.CustomMaterial = NewMaterial("videoMaterial");
  // The plane shows the picture of the surface the player draws into.
  plane.CustomMaterial->SetTexture("_MainTex", surface->picture);
  // A 16:9 picture a little wider than the towel it plays over.
  plane.width = 0.48f;
  plane.height = 0.27f;

  // Decorations over the towel: the flip-book waving towel and the halo.
  Object& waving = scene.CreateObject("WavingTowel", &target_obj);
  auto& waving_renderer = waving.Add<Renderer>();
  waving_renderer.material = NewMaterial("wavingTowel");
  auto& animator = waving.Add<towel::WavingTowelAnimator>();
  for (int i = 0; i < kWavingFrames; ++i) {
    animator.wavingTowelImages.push_back(ScenePicture("wavingTowel" + std::to_string(i), 200, 20, 40));
  }
  scene.CreateObject("Halo", &target_obj).Add<towel::HaloRotation>().speed = 30;

  // Screen controls.
  Object& canvas = scene.CreateObject("Canvas");
  Object& global_obj = scene.CreateObject("GlobalNavigation", &canvas);
  auto& global = global_obj.Add<FadeGroup>();
  Object& towel_nav_obj = scene.CreateObject("TowelNavigation", &canvas);
  auto& towel_nav = towel_nav_obj.Add<FadeGroup>();
  towel_nav.alpha = 0;
  // Round-cornerless club controls: a navy face with a gold mark, over the camera picture.
  look::Face(scene,
             AddButton(scene, &towel_nav_obj, "PrevButton", {40, 1500, 200, 200}, towel,
                       &towel::Towel::OnPrevTowelClick),
             "<", look::kNavy, look::kGold, 96);
  look::Face(scene,
             AddButton(scene, &towel_nav_obj, "NextButton", {840, 1500, 200, 200}, towel,
                       &towel::Towel::OnNextTowelClick),
             ">", look::kNavy, look::kGold, 96);

  Object& info_panel_obj = scene.CreateObject("UIInfoPanel", &canvas);
  towel.UIInfoPanel = &info_panel_obj.Add<FadeGroup>();
  AddButton(scene, &info_panel_obj, "PhotoButton", {440, 1700, 200, 120}, towel, &towel::Towel::ClickPhoto);

  Object& controllers = scene.CreateObject("TowelController");
  auto& controller = controllers.Add<towel::TowelController>();
  controller.TowelRenderer = towel.towelRenderer;
  controller.towel = &towel;
  controller.zephylTowelInstance = &towel_obj;

  Object& video_ctl_obj = scene.CreateObject("VideoPlayerController");
  auto& video = video_ctl_obj.Add<towel::VideoPlayerController>();
  video.videoPlayer = player;
  video.videoPlayerGO = &video_obj;
  video.imageTargetController = &target;
  video.cloth = &towel_cloth;
  video.videoMaterial = plane.CustomMaterial;
  video.videoSurface = std::move(surface);

  look::Face(scene,
             AddButton(scene, &towel_nav_obj, "VideoButton", {440, 1500, 200, 200}, video,
                       &towel::VideoPlayerController::PlayARVideo),
             "VIDEO", look::kNavy, look::kWhite, look::kSmallSize);

  // Under the splash and the share screen; gone whenever the towel is in view.
  BuildScanningHint(scene, &canvas, {&target},
                    "Point at the fan towel.\nStill loading? Check your connection.");

  // The splash over everything while the camera starts.
  Object& splash_obj = scene.CreateObject("SplashScreen", &canvas);
  auto& splash_group = splash_obj.Add<FadeGroup>();
  splash_group.alpha = 0;
  auto& splash = splash_obj.Add<media::SplashScreen>();
  splash.screenCG = &splash_group;
  Object& splash_picture = scene.CreateObject("Splash", &splash_obj);
  splash_picture.Add<Image>();
  splash.Splash = &splash_picture.Add<media::ServerLoadImage>();
  Object& loading_obj = scene.CreateObject("loading", &splash_obj);
  splash.loading = &loading_obj.Add<Image>();
  splash.loading->rect = {390, 1580, 300, 10};
  splash.loading->color = look::kGold;
  look::Style(AddText(scene, &loading_obj, "status", {90, 1600, 900, 100}, "Loading..."), look::kBodySize,
              look::kWhite);

  Object& canvas_ctl_obj = scene.CreateObject("CanvasController", &canvas);
  auto& controls = canvas_ctl_obj.Add<towel::CanvasController>();
  controls.globalNavigation = &global;
  controls.splashScreen = &splash;
  controls.towelNavigation = &towel_nav;
  // The back control's arrow is its picture: a capture switches the image off, and nothing of the
  // control stays in the photo.
  Button& back = AddButton(scene, &global_obj, "BackButton", {40, 60, 140, 140}, controls,
                           &towel::CanvasController::OnClickBack);
  controls.backButton = &back.object().Add<Image>();
  controls.backButton->rect = back.rect;
  controls.backButton->SetPicture(look::BackArrowPicture("backButton", look::kNavy, look::kGold));
  Button& shutter = AddButton(scene, &global_obj, "CameraButton", {440, 1700, 200, 200}, controls,
                              &towel::CanvasController::OnClickCamera);
  controls.cameraButton = &shutter.object().Add<Image>();
  controls.cameraButton->rect = shutter.rect;
  controls.cameraButton->color = look::kGold;
  look::Style(AddText(scene, &shutter.object(), "CameraLabel", shutter.rect, "PHOTO"), look::kButtonSize,
              look::kNavy);
  towel.CameraButton = &shutter.object();
  shutter.object().Add<ui::SoundSource>();
  auto& press = shutter.object().Add<ui::CameraButton>();
  controls.shareScreen = &BuildShareScreen(scene, &canvas);
  press.shareScreen = controls.shareScreen;
  press.shareFacility = controls.shareScreen->shareFacility;
}

}  // namespace kv::scenes
