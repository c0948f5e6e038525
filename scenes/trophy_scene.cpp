// The trophy scene: the configuration and the pictures it names, the analytics bridge, the AR session
// with its image tracker, the onboarding overlay, the trophies and their video panels.
#include <array>
#include <memory>
#include <string>

#include "analytics/native_analytics.h"
#include "config/config.h"
#include "media/image_downloader.h"
#include "platform/ar.h"
#include "platform/rendering.h"
#include "platform/video.h"
#include "platform/widgets.h"
#include "scenes/scenes.h"
#include "scenes/trivia/content_helpers.h"
#include "trophy/mediator.h"
#include "trophy/onboarding.h"
#include "trophy/tracked_image_info_manager.h"
#include "trophy/tromvik_controller.h"
#include "trophy/trophy.h"
#include "trophy/ui_debug.h"
#include "trophy/video_player_trophy.h"

namespace kv::scenes {
namespace {

using trophy::VirtualRoom::VideoPlayerTrophy;

// The example configuration's pictures: splash, instruction and 17 plaques of six trophies.
constexpr int32_t kTrophyPictures = 19;

constexpr const char* kTargets[] = {"tkwa", "tkwb", "tkwc", "tkwd", "tkwe", "tkwf"};

using Materials = std::array<std::shared_ptr<Material>, 6>;

Materials MakeMaterials() {
  Materials out;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = std::make_shared<Material>();
    out[i]->name = std::string(kTargets[i]) + "Mat";
    out[i]->shader = "Standard";
  }
  return out;
}

// One video panel: a world-space canvas that is tapped to play, the player drawing into the panel's
// surface, the play icon and the description text below.
VideoPlayerTrophy& BuildPanel(Scene& scene, Object& trophy, int number, Vec3 place) {
  const std::string n = std::to_string(number);
  Object& panel = scene.CreateObject("video" + n, &trophy);
  panel.SetActive(false);
  panel.transform().position = place;
  panel.Add<Canvas>().rect = {0, 0, 160, 90};

  auto surface = std::make_shared<RenderTarget>();
  auto black = ScenePicture("blackPixelTex", 0, 0, 0);
  surface->Reinitialise(black);
  VideoPlayer* player = AddVideoPlayer(panel);
  if (player) player->target = surface.get();

  auto& video = panel.Add<VideoPlayerTrophy>();
  video.videoPlayer = player;
  video.videoRenderTexture = std::move(surface);
  video.blackPixelTex = std::move(black);
  video.loadingVideoTex = ScenePicture("loadingVideoTex", 40, 40, 40);

  Object& icon = scene.CreateObject("play", &panel);
  auto& play = icon.Add<Image>();
  play.rect = {60, 25, 40, 40};
  play.SetPicture(ScenePicture("play", 255, 255, 255));
  video.play = &play;

  Object& text = scene.CreateObject("text", &panel);
  text.SetActive(false);
  text.transform().position = {0, -0.8f, 0};
  text.transform().scale = {0.017f, 0.017f, 0.017f};
  AddText(scene, &text, "label", {0, 0, 400, 80});
  video.text = &text;

  auto& tap = panel.Add<Button>();
  tap.onClick.Add(&video, [&video] { video.OnClickPlay(); });
  return video;
}

// A whole trophy: body, six per-target parts, three panels and three plaques.
trophy::Trophy& BuildTrophy(Scene& scene, Object* parent, const std::string& name, bool tracked_copy) {
  Object& root = scene.CreateObject(name, parent);
  auto& t = root.Add<trophy::Trophy>();
  t.trackedCopy = tracked_copy;

  Object& body = scene.CreateObject("Body", &root);
  t.trophyRenderer = &body.Add<Renderer>();
  std::array<Object**, 6> parts = {&t.tkwa, &t.tkwb, &t.tkwc, &t.tkwd, &t.tkwe, &t.tkwf};
  for (size_t i = 0; i < parts.size(); ++i) {
    Object& part = scene.CreateObject(kTargets[i], &root);
    part.SetActive(false);
    *parts[i] = &part;
  }

  const Vec3 places[] = {{-0.6f, 0.5f, 0}, {0, 0.9f, 0}, {0.6f, 0.5f, 0}};
  std::array<VideoPlayerTrophy**, 3> players = {&t.videoPlayer1, &t.videoPlayer2, &t.videoPlayer3};
  std::array<Object**, 3> panels = {&t.video1, &t.video2, &t.video3};
  std::array<Canvas**, 3> canvases = {&t.canvas1, &t.canvas2, &t.canvas3};
  std::array<Image**, 3> plaques = {&t.description1, &t.description2, &t.description3};
  for (int i = 0; i < 3; ++i) {
    VideoPlayerTrophy& video = BuildPanel(scene, root, i + 1, places[i]);
    *players[i] = &video;
    *panels[i] = &video.object();
    *canvases[i] = video.object().Get<Canvas>();
    Object& plaque = scene.CreateObject("description" + std::to_string(i + 1), &root);
    plaque.transform().position = {static_cast<float>(i - 1) * 0.3f, -0.2f, 0.1f};
    auto& image = plaque.Add<Image>();
    image.rect = {0, 0, 128, 64};
    *plaques[i] = &image;
  }
  return t;
}

template <class C, class Op>
void AddControl(Scene& scene, Object* parent, const std::string& name, Rect rect, C& target, Op op) {
  AddButton(scene, parent, name, rect, target, op);
}

}  // namespace

void BuildTrophyScene(Scene& scene) {
  scene.CreateObject("Config").Add<config::Config>();
  scene.CreateObject("ImageDownloader").Add<media::ImageDownloader>().TotalImages = kTrophyPictures;
  // Before the controller: the bridge's set-up comes first on the shared first frame.
  scene.CreateObject("NativeAnalytics").Add<analytics::NativeAnalytics>();

  scene.CreateObject("AR Session");
  Object& input_manager = scene.CreateObject("AR Input Manager");
  Object& origin = scene.CreateObject("AR Session Origin");
  auto& camera = scene.CreateObject("AR Camera", &origin).Add<ar::ARCamera>();

  Object& canvas = scene.CreateObject("Canvas");
  Object& crosshair = scene.CreateObject("crosshair", &canvas);
  auto& aim = crosshair.Add<Image>();
  aim.rect = {490, 910, 100, 100};
  aim.color = {1, 1, 1, 0.35f};  // a light aiming square over the camera picture

  // The onboarding overlay, topmost: instructions under the splash, the loading indicator on top.
  Object& overlay = scene.CreateObject("Onboarding", &canvas);
  overlay.Add<FadeGroup>();
  auto& onboarding = overlay.Add<trophy::Onboarding>();
  auto& instructions = scene.CreateObject("instructions", &overlay).Add<Image>();
  instructions.SetPicture(ScenePicture("instructions", 20, 30, 60));
  onboarding.instructions = &instructions;
  AddControl(scene, &instructions.object(), "NextButton", {340, 1700, 400, 140}, onboarding,
             &trophy::Onboarding::OnClickNext);
  auto& splash = scene.CreateObject("splash", &overlay).Add<Image>();
  splash.SetPicture(ScenePicture("splash", 20, 30, 60));
  onboarding.splash = &splash;
  Object& loading = scene.CreateObject("loading", &overlay);
  onboarding.loadingCg = &loading.Add<FadeGroup>();
  auto& indicator = scene.CreateObject("loadingIndicator", &loading).Add<Image>();
  indicator.rect = {240, 1720, 600, 16};  // a gold bar filling from the left as the pictures arrive
  indicator.color = {0.902f, 0.706f, 0.157f, 1};
  indicator.fill_amount = 0;
  onboarding.loadingIndicator = &indicator;
  auto& warning = AddText(scene, &overlay, "warningMessage", {90, 1300, 900, 160},
                          "Taking a while? Check your connection and try again.");
  warning.color.a = 0;
  onboarding.warningMessage = &warning;

  // Trophies: one placed per target for the keyboard test (hidden), and the content that tracking
  // copies for each recognised image.
  const Materials materials = MakeMaterials();
  Object& controller_obj = scene.CreateObject("TromvikController");
  auto& controller = controller_obj.Add<trophy::TromvikController>();
  std::array<trophy::Trophy**, 6> placed = {&controller.tkwa, &controller.tkwb, &controller.tkwc,
                                            &controller.tkwd, &controller.tkwe, &controller.tkwf};
  for (size_t i = 0; i < placed.size(); ++i) {
    trophy::Trophy& t = BuildTrophy(scene, &controller_obj, kTargets[i], false);
    t.object().SetActive(false);
    *placed[i] = &t;
  }
  controller.tkwaMat = materials[0];
  controller.tkwbMat = materials[1];
  controller.tkwcMat = materials[2];
  controller.tkwdMat = materials[3];
  controller.tkweMat = materials[4];
  controller.tkwfMat = materials[5];

  auto& tracker = origin.Add<ar::TrackedImageManager>();
  tracker.referenceLibrary.assign(std::begin(kTargets), std::end(kTargets));
  tracker.content = ObjectTemplate(
      [](Scene& s, Object* parent) -> Object& { return BuildTrophy(s, parent, "Trophy", true).object(); });
  origin.Add<trophy::TrackedImageInfoManager>();

  Object& mediator_obj = scene.CreateObject("Mediator");
  auto& mediator = mediator_obj.Add<trophy::Mediator>();
  mediator.onboarding = &onboarding;
  mediator.ARInputManager = &input_manager;
  mediator.crosshair = &crosshair;
  mediator.ARCamera = &camera;
  AddControl(scene, &canvas, "BackButton", {20, 60, 160, 100}, mediator, &trophy::Mediator::OnClickBack);

  // The debug panel, hidden until its toggle is used.
  Object& debug_obj = scene.CreateObject("UIDebug", &canvas);
  auto& debug = debug_obj.Add<trophy::UIDebug>();
  debug.rotation = &AddText(scene, &debug_obj, "rotation", {20, 1500, 500, 60});
  debug.scale = &AddText(scene, &debug_obj, "scale", {20, 1570, 500, 60});
  debug.position = &AddText(scene, &debug_obj, "position", {20, 1640, 500, 60});
  const std::pair<const char*, void (trophy::UIDebug::*)()> nudges[] = {
      {"RotationPlus", &trophy::UIDebug::OnRotationPlus},
      {"RotationMinus", &trophy::UIDebug::OnRotationMinus},
      {"ScalePlus", &trophy::UIDebug::OnScalePlus},
      {"ScaleMinus", &trophy::UIDebug::OnScaleMinus},
      {"PositionPlus", &trophy::UIDebug::OnPositionPlus},
      {"PositionMinus", &trophy::UIDebug::OnPositionMinus}};
  float x = 540;
  for (const auto& [name, op] : nudges) {
    AddControl(scene, &debug_obj, name, {x, 1500, 80, 80}, debug, op);
    x += 90;
  }
  debug_obj.SetActive(false);
  AddControl(scene, &canvas, "DebugToggle", {900, 60, 160, 100}, debug, &trophy::UIDebug::ToggleDebug);
}

}  // namespace kv::scenes
