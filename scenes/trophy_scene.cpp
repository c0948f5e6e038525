// The trophy scene: the configuration and the pictures it names, the analytics bridge, the AR session
// with its image tracker, the onboarding overlay, the trophies and their video panels.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <string>

#include "analytics/native_analytics.h"
#include "config/config.h"
#include "media/image_downloader.h"
#include "platform/ar.h"
#include "platform/rendering.h"
#include "platform/video.h"
#include "platform/widgets.h"
#include "scenes/club_look.h"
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

// Sets the downloader's expected number of pictures from the configuration itself, before the
// downloads start: the distinct non-empty addresses among the splash, the instruction and every
// plaque. A fixed number would hold the scene on its loading screen for good (AR input off) once the
// content team adds or removes a plaque. It replaces any number the scene or a scenario set; with no
// addresses at all the count is 0 and loading completes at once.
class TrophyPictureCount : public Component {
 public:
  void Start() override {
    // Created before the downloader, so this listener runs before the one that starts the downloads.
    if (config::Config* config = config::Config::Instance.get()) {
      config->ConfigReady.Add(this, [this] { CountPictures(); });
    }
  }
  KV_REFLECT(TrophyPictureCount, )

 private:
  void CountPictures() {
    const config::Config* config = config::Config::Instance.get();
    media::ImageDownloader* downloader = media::ImageDownloader::Instance.get();
    if (!config || !config->ConfigModel || !downloader) return;
    const config::ConfigModel& model = *config->ConfigModel;
    std::set<std::string> addresses = {model.splash, model.instruction};
    for (const config::tromvik& entry : model.tromvik) {
      addresses.insert(entry.description_img.begin(), entry.description_img.end());
    }
    addresses.erase("");
    downloader->TotalImages = static_cast<int32_t>(addresses.size());
  }
};

constexpr const char* kTargets[] = {"tkwa", "tkwb", "tkwc", "tkwd", "tkwe", "tkwf"};

using Materials = std::array<std::shared_ptr<Material>, 6>;

// A picture drawn by code: width x height pixels from a colour function (RGBA, 0 to 255).
template <class Colour>
TexturePtr DrawnPicture(const std::string& name, int width, int height, Colour colour) {
  auto texture = std::make_shared<Texture>();
  texture->width = width;
  texture->height = height;
  texture->wrap = Texture::Wrap::Clamp;
  texture->name = name;
  texture->rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::array<uint8_t, 4> c = colour(x, y);
      std::copy(c.begin(), c.end(), texture->rgba.begin() + (static_cast<ptrdiff_t>(y) * width + x) * 4);
    }
  }
  return texture;
}

uint8_t Channel(float v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Each championship's metal, shaded round the body: the body's texture runs once round it, so the
// side that faces the camera is lit and the flanks fall dark (the renderer draws meshes unlit).
Materials MakeMaterials() {
  constexpr Color kMetals[] = {{0.95f, 0.76f, 0.25f, 1}, {0.80f, 0.82f, 0.86f, 1}, {0.98f, 0.70f, 0.18f, 1},
                               {0.80f, 0.52f, 0.28f, 1}, {0.92f, 0.80f, 0.40f, 1}, {0.70f, 0.74f, 0.80f, 1}};
  Materials out;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = std::make_shared<Material>();
    out[i]->name = std::string(kTargets[i]) + "Mat";
    out[i]->shader = "Standard";
    const Color metal = kMetals[i];
    out[i]->SetTexture("_MainTex", DrawnPicture(out[i]->name, 64, 1, [metal](int x, int) {
                         const float facing =
                             std::cos(static_cast<float>(x) / 63.0f * 2 * std::numbers::pi_v<float>);
                         const float light = 0.35f + 0.55f * std::max(0.0f, facing) +
                                             0.35f * std::pow(std::max(0.0f, facing), 24.0f);
                         return std::array<uint8_t, 4>{Channel(metal.r * light), Channel(metal.g * light),
                                                       Channel(metal.b * light), 255};
                       }));
  }
  return out;
}

// The trophy's body, turned about its upright axis from a profile: foot, stem, cup and rim, 4.3
// units tall, standing on y = -2.2. Texture coordinates run once round (u) and up the profile (v).
// Each segment of the profile has rings of its own at both ends, with normals square to it, blended
// with the neighbour's where the profile bends gently, so the lighting shows the foot's edge and the
// rim as edges and the cup as a curve.
void BuildBodyMesh(Mesh& mesh) {
  constexpr std::array<std::array<float, 2>, 12> kProfile = {{{0.0f, -2.2f},
                                                              {1.0f, -2.2f},
                                                              {1.0f, -1.95f},
                                                              {0.55f, -1.75f},
                                                              {0.25f, -1.4f},
                                                              {0.18f, -0.7f},
                                                              {0.35f, -0.35f},
                                                              {0.85f, 0.0f},
                                                              {1.1f, 0.7f},
                                                              {1.25f, 1.55f},
                                                              {1.35f, 1.7f},
                                                              {1.1f, 1.7f}}};
  constexpr int kSegments = 32;
  constexpr size_t kSides = kProfile.size() - 1;
  // Outward normal (r, y) of each profile segment: its direction turned a quarter clockwise.
  std::array<std::array<float, 2>, kSides> side_normal{};
  for (size_t k = 0; k < kSides; ++k) {
    const float dr = kProfile[k + 1][0] - kProfile[k][0], dy = kProfile[k + 1][1] - kProfile[k][1];
    const float len = std::hypot(dr, dy);
    side_normal[k] = {dy / len, -dr / len};
  }
  // The normal at one end of a segment: shared with the neighbour across a bend under about 35°.
  auto end_normal = [&](size_t k, size_t neighbour) {
    const auto& a = side_normal[k];
    if (neighbour >= kSides) return a;
    const auto& b = side_normal[neighbour];
    if (a[0] * b[0] + a[1] * b[1] < 0.82f) return a;
    const float r = a[0] + b[0], y = a[1] + b[1], len = std::hypot(r, y);
    return std::array<float, 2>{r / len, y / len};
  };
  mesh.Clear();
  for (int i = 0; i <= kSegments; ++i) {
    const float u = static_cast<float>(i) / kSegments;
    const float angle = u * 2 * std::numbers::pi_v<float>;
    const float sin = std::sin(angle), cos = std::cos(angle);
    for (size_t k = 0; k < kSides; ++k) {
      for (size_t end = 0; end < 2; ++end) {
        const auto [r, y] = kProfile[k + end];
        const auto n = end_normal(k, end == 0 ? k - 1 : k + 1);
        mesh.vertices.push_back({r * sin, y, r * cos});
        mesh.normals.push_back({n[0] * sin, n[1], n[0] * cos});
        mesh.uv.push_back({u, static_cast<float>(k + end) / kSides});
      }
    }
  }
  constexpr auto kRing = static_cast<int32_t>(2 * kSides);
  for (int32_t i = 0; i < kSegments; ++i) {
    for (int32_t k = 0; k < static_cast<int32_t>(kSides); ++k) {
      const int32_t a = i * kRing + 2 * k, b = a + kRing;
      mesh.triangles.insert(mesh.triangles.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  mesh.RecalculateBounds();
}

// A white play triangle on a round dark badge.
TexturePtr PlayIcon() {
  constexpr int kSide = 48;
  return DrawnPicture("play", kSide, kSide, [](int x, int y) {
    const float cx = static_cast<float>(x) + 0.5f - kSide / 2.0f,
                cy = static_cast<float>(y) + 0.5f - kSide / 2.0f;
    if (std::hypot(cx, cy) > kSide / 2.0f) return std::array<uint8_t, 4>{0, 0, 0, 0};
    const bool triangle = cx > -7 && cx < 11 && std::abs(cy) < (11 - cx) * 0.62f;
    return triangle ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{6, 14, 40, 200};
  });
}

// A world-space canvas on its own object: its rectangle of reference pixels at `units_per_pixel`
// of its parent's units.
Canvas& AddWorldCanvas(Object& object, Rect rect, float units_per_pixel) {
  object.transform().scale = {units_per_pixel, units_per_pixel, units_per_pixel};
  auto& canvas = object.Add<Canvas>();
  canvas.rect = rect;
  return canvas;
}

// One video panel: a 16:9 screen (a world-space canvas, 1.6 x 0.9 units) framed in gold that is
// tapped to play, the player drawing into its surface, the play icon over it, and the description
// text below on a canvas of its own (its object's scale is the panel's text size).
VideoPlayerTrophy& BuildPanel(Scene& scene, Object& trophy, int number, Vec3 place) {
  const std::string n = std::to_string(number);
  Object& panel = scene.CreateObject("video" + n, &trophy);
  panel.SetActive(false);
  panel.transform().position = place;

  auto surface = std::make_shared<RenderTarget>();
  auto black = ScenePicture("blackPixelTex", 0, 0, 0);
  surface->Reinitialise(black);
  VideoPlayer* player = AddVideoPlayer(panel);
  if (player) player->target = surface.get();

  auto& video = panel.Add<VideoPlayerTrophy>();
  video.videoPlayer = player;
  video.videoRenderTexture = surface;
  video.blackPixelTex = std::move(black);
  video.loadingVideoTex = ScenePicture("loadingVideoTex", 40, 40, 40);

  Object& screen = scene.CreateObject("screen", &panel);
  AddWorldCanvas(screen, {0, 0, 160, 90}, 0.01f);
  auto& frame = screen.Add<Image>();
  frame.rect = {-4, -4, 168, 98};
  frame.color = look::kGold;
  auto& shown = screen.Add<SurfaceImage>();
  shown.rect = {0, 0, 160, 90};
  shown.surface = std::move(surface);
  auto& tap = screen.Add<Button>();
  tap.rect = {0, 0, 160, 90};
  tap.onClick.Add(&video, [&video] { video.OnClickPlay(); });

  Object& icon = scene.CreateObject("play", &screen);
  auto& play = icon.Add<Image>();
  play.rect = {56, 21, 48, 48};
  play.SetPicture(PlayIcon());
  play.raycastTarget = false;
  video.play = &play;

  Object& text = scene.CreateObject("text", &panel);
  text.SetActive(false);
  text.transform().position = {0, -0.8f, 0};
  AddWorldCanvas(text, {0, 0, 110, 28}, 0.017f);
  auto& backing = text.Add<Image>();
  backing.rect = {0, 0, 110, 28};
  backing.color = {look::kDeepNavy.r, look::kDeepNavy.g, look::kDeepNavy.b, 0.8f};
  backing.raycastTarget = false;
  look::Style(AddText(scene, &text, "label", {4, 2, 102, 24}), 10, look::kWhite);
  video.text = &text;
  return video;
}

// A whole trophy: body, six per-target parts, three panels in an arc above it and three plaques
// below. The content stands on a mirror in depth so that its +z, towards which an enlarged panel
// moves, points at the camera (which looks along +z).
trophy::Trophy& BuildTrophy(Scene& scene, Object* parent, const std::string& name, bool tracked_copy) {
  Object& root = scene.CreateObject(name, parent);
  auto& t = root.Add<trophy::Trophy>();
  t.trackedCopy = tracked_copy;
  Object& stand = scene.CreateObject("Stand", &root);
  stand.transform().scale = {1, 1, -1};

  Object& body = scene.CreateObject("Body", &stand);
  BuildBodyMesh(body.Add<MeshHolder>().mesh);
  t.trophyRenderer = &body.Add<Renderer>();
  std::array<Object**, 6> parts = {&t.tkwa, &t.tkwb, &t.tkwc, &t.tkwd, &t.tkwe, &t.tkwf};
  for (size_t i = 0; i < parts.size(); ++i) {
    Object& part = scene.CreateObject(kTargets[i], &stand);
    part.SetActive(false);
    *parts[i] = &part;
  }

  const Vec3 places[] = {{-2.05f, 2.9f, 0}, {0, 3.9f, 0}, {2.05f, 2.9f, 0}};
  std::array<VideoPlayerTrophy**, 3> players = {&t.videoPlayer1, &t.videoPlayer2, &t.videoPlayer3};
  std::array<Object**, 3> panels = {&t.video1, &t.video2, &t.video3};
  std::array<Canvas**, 3> canvases = {&t.canvas1, &t.canvas2, &t.canvas3};
  std::array<Image**, 3> plaques = {&t.description1, &t.description2, &t.description3};
  for (int i = 0; i < 3; ++i) {
    VideoPlayerTrophy& video = BuildPanel(scene, stand, i + 1, places[i]);
    *players[i] = &video;
    *panels[i] = &video.object();
    *canvases[i] = video.object().children().front()->Get<Canvas>();
    Object& plaque = scene.CreateObject("description" + std::to_string(i + 1), &stand);
    plaque.transform().position = {static_cast<float>(i - 1) * 2.05f, -3.1f, 0};
    AddWorldCanvas(plaque, {0, 0, 160, 80}, 0.01f);
    auto& image = plaque.Add<Image>();
    image.rect = {0, 0, 160, 80};
    *plaques[i] = &image;
  }
  return t;
}

}  // namespace

void BuildTrophyScene(Scene& scene) {
  scene.CreateObject("Config").Add<config::Config>();
  scene.CreateObject("PictureCount").Add<TrophyPictureCount>();
  scene.CreateObject("ImageDownloader").Add<media::ImageDownloader>();
  // Before the controller: the bridge's set-up comes first on the shared first frame.
  scene.CreateObject("NativeAnalytics").Add<analytics::NativeAnalytics>();

  scene.CreateObject("AR Session");
  Object& input_manager = scene.CreateObject("AR Input Manager");
  Object& origin = scene.CreateObject("AR Session Origin");
  auto& camera = scene.CreateObject("AR Camera", &origin).Add<ar::ARCamera>();

  Object& canvas = scene.CreateObject("Canvas");
  // The aiming mark: four light strokes round a gap and a dot, over the centre of the camera picture.
  Object& crosshair = scene.CreateObject("crosshair", &canvas);
  const Rect strokes[] = {
      {460, 957, 56, 6}, {564, 957, 56, 6}, {537, 880, 6, 56}, {537, 984, 6, 56}, {536, 956, 8, 8}};
  for (const Rect& stroke : strokes) {
    auto& mark = scene.CreateObject("mark", &crosshair).Add<Image>();
    mark.rect = stroke;
    mark.color = {1, 1, 1, 0.8f};
    mark.raycastTarget = false;
  }

  // The onboarding overlay, topmost: instructions under the splash, the loading indicator on top.
  Object& overlay = scene.CreateObject("Onboarding", &canvas);
  overlay.Add<FadeGroup>();
  auto& onboarding = overlay.Add<trophy::Onboarding>();
  auto& instructions = scene.CreateObject("instructions", &overlay).Add<Image>();
  instructions.SetPicture(ScenePicture("instructions", 20, 30, 60));
  onboarding.instructions = &instructions;
  AddButton(scene, &instructions.object(), "NextButton", {340, 1700, 400, 140}, onboarding,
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
  // The line fades in at 10 s whether or not loading is done, so it must hold in both cases.
  auto& warning = AddText(scene, &overlay, "warningMessage", {90, 1300, 900, 160},
                          "Point at the trophy picture. Still loading? Check your connection.");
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
    // Where a tracked copy stands: half a metre in front of the camera, at a twentieth of its size.
    t.object().transform().position = {0, 0, 0.5f};
    t.object().transform().scale = {0.05f, 0.05f, 0.05f};
    // A tracked copy gives its panels the AR camera on its first frame; these are shown without one.
    for (Canvas* c : {t.canvas1, t.canvas2, t.canvas3}) c->worldCamera = &camera;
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
  look::Face(
      scene,
      AddButton(scene, &canvas, "BackButton", {20, 60, 160, 100}, mediator, &trophy::Mediator::OnClickBack),
      "BACK", look::kNavy, look::kWhite, look::kButtonSize);

  // The debug panel, hidden until its toggle is used.
  Object& debug_obj = scene.CreateObject("UIDebug", &canvas);
  auto& debug = debug_obj.Add<trophy::UIDebug>();
  // A tuning aid for whoever places the trophies, not for fans: its toggle has no face, and the panel
  // it opens is small print and small controls over the camera picture.
  auto readout = [&](const char* name, float y) {
    return &look::Style(AddText(scene, &debug_obj, name, {20, y, 500, 60}), look::kSmallSize, look::kWhite,
                        TextAlign::Left);
  };
  debug.rotation = readout("rotation", 1500);
  debug.scale = readout("scale", 1570);
  debug.position = readout("position", 1640);
  struct Nudge {
    const char* name;
    const char* mark;
    void (trophy::UIDebug::*op)();
  };
  const Nudge nudges[] = {{"RotationPlus", "R+", &trophy::UIDebug::OnRotationPlus},
                          {"RotationMinus", "R-", &trophy::UIDebug::OnRotationMinus},
                          {"ScalePlus", "S+", &trophy::UIDebug::OnScalePlus},
                          {"ScaleMinus", "S-", &trophy::UIDebug::OnScaleMinus},
                          {"PositionPlus", "Y+", &trophy::UIDebug::OnPositionPlus},
                          {"PositionMinus", "Y-", &trophy::UIDebug::OnPositionMinus}};
  float x = 540;
  for (const Nudge& nudge : nudges) {
    look::Face(scene, AddButton(scene, &debug_obj, nudge.name, {x, 1500, 80, 80}, debug, nudge.op),
               nudge.mark, look::kNavy, look::kGold, look::kSmallSize);
    x += 90;
  }
  debug_obj.SetActive(false);
  AddButton(scene, &canvas, "DebugToggle", {900, 60, 160, 100}, debug, &trophy::UIDebug::ToggleDebug);
}

}  // namespace kv::scenes
