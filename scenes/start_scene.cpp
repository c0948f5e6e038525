#include "host/scene_dispatcher.h"
#include "scenes/club_look.h"
#include "scenes/scenes.h"

namespace kv::scenes {

void BuildStartScene(Scene& scene) {
  Object& canvas = scene.CreateObject("Canvas");

  Object& panel = scene.CreateObject("WarningPanel", &canvas);
  auto& warning = panel.Add<FadeGroup>();
  warning.alpha = 0;  // shown once a status needs it
  // The panel is the whole screen while it shows, in the club's navy, its message in the middle.
  look::AddBackdrop(scene, &panel, "WarningBackground", look::kDeepNavy);
  Object& text_obj = scene.CreateObject("errorText", &panel);
  auto& error_text = text_obj.Add<Text>();
  error_text.rect = {90, 660, 900, 600};
  look::Style(error_text, look::kBodySize, look::kWhite);

  Object& error_screen = scene.CreateObject("errorScreen", &canvas);
  error_screen.SetActive(false);
  look::AddBackdrop(scene, &error_screen, "ErrorBackground", look::kDeepNavy);
  Object& camera_text_obj = scene.CreateObject("errorTextCameraScreen", &error_screen);
  auto& camera_text = camera_text_obj.Add<Text>();
  camera_text.rect = {90, 660, 900, 600};
  look::Style(camera_text, look::kBodySize, look::kWhite);

  Object& input_manager = scene.CreateObject("AR Input Manager");
  Object& session = scene.CreateObject("AR Session");
  session.SetActive(false);
  Object& origin = scene.CreateObject("AR Session Origin");
  origin.SetActive(false);

  Object& dispatcher_obj = scene.CreateObject("SceneDispatcher");
  auto& dispatcher = dispatcher_obj.Add<host::SceneDispatcher>();
  dispatcher.WarningPanel = &warning;
  dispatcher.errorText = &error_text;
  dispatcher.errorScreen = &error_screen;
  dispatcher.errorTextCameraScreen = &camera_text;
  dispatcher.ARInputManager = &input_manager;
  dispatcher.ARSession = &session;
  dispatcher.ARSessionOrigin = &origin;
  dispatcher_obj.Add<host::SetTargetFramerate>();
}

void RegisterAll(Runtime& runtime) {
  runtime.RegisterScene(kStart, BuildStartScene);
  // The experience scenes are filled in by their own builders as they are built; until then they
  // load as empty scenes so that the launch contract holds end to end.
  runtime.RegisterScene(kTowel, BuildTowelScene);
  runtime.RegisterScene(kSticker, BuildStickerScene);
  runtime.RegisterScene(kTrophy, BuildTrophyScene);
  runtime.RegisterScene(kTrivia, BuildTriviaScene);
}

}  // namespace kv::scenes
