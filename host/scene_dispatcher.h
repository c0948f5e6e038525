// The start scene's only logic: reads the host's launch key every frame, shows the waiting or
// connection message, switches on the AR session for the camera experiences and loads the chosen
// experience's scene after a short delay.
#pragma once

#include "platform/android.h"
#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv::host {

inline constexpr const char* kSceneIdKey = "scene_id";
inline constexpr const char* kLoadingText = "LOADING...";
inline constexpr const char* kConnectionText = "[9001]CHECK YOUR CONNECTION\nAND TRY AGAIN.";
inline constexpr const char* kPermissionText =
    "Seems like we don\u2019t have permission to access your camera.Please go to your device settings to "
    "enable camera access to enjoy this augmented reality experience! Go to Settings > Apps > Torvane > "
    "Permissions > Camera.";

class SceneDispatcher : public Component {
 public:
  FadeGroup* WarningPanel = nullptr;
  Text* errorText = nullptr;
  Object* errorScreen = nullptr;
  Text* errorTextCameraScreen = nullptr;
  Object* ARInputManager = nullptr;
  Object* ARSession = nullptr;
  Object* ARSessionOrigin = nullptr;

  void Start() override;
  void Update() override;

  void dispatchSceneTo(int32_t id);
  void EnableARComponents();
  void OnPermissionError(bool setActive);
  void LoadZephylTowelScene();
  void LoadFenwaScene();
  void LoadTrophyScene();
  void LoadTriviaGameScene();
  void LoadScene(int32_t sceneID);
  void Back();
  void QuitKavori();
  AndroidObject GetCurrentActivity();

 private:
  bool started_first_frame_ = false;

 public:
  KV_REFLECT(SceneDispatcher, t.Field("WarningPanel", &Self::WarningPanel);
             t.Field("errorText", &Self::errorText); t.Field("errorScreen", &Self::errorScreen);
             t.Field("errorTextCameraScreen", &Self::errorTextCameraScreen);
             t.Field("ARInputManager", &Self::ARInputManager); t.Field("ARSession", &Self::ARSession);
             t.Field("ARSessionOrigin", &Self::ARSessionOrigin);
             t.Op("dispatchSceneTo", &Self::dispatchSceneTo);
             t.Op("EnableARComponents", &Self::EnableARComponents);
             t.Op("OnPermissionError", &Self::OnPermissionError);
             t.Op("LoadZephylTowelScene", &Self::LoadZephylTowelScene);
             t.Op("LoadFenwaScene", &Self::LoadFenwaScene); t.Op("LoadTrophyScene", &Self::LoadTrophyScene);
             t.Op("LoadTriviaGameScene", &Self::LoadTriviaGameScene); t.Op("LoadScene", &Self::LoadScene);
             t.Op("Back", &Self::Back); t.Op("QuitKavori", &Self::QuitKavori);)
};

// Applies a frame rate to the platform on its first frame, and whenever the property is written.
class SetTargetFramerate : public Component {
 public:
  int32_t m_TargetFrameRate = 60;

  void Start() override { SetFrameRate(); }
  int32_t targetFrameRate() const { return m_TargetFrameRate; }
  void set_targetFrameRate(int32_t fps);
  void SetFrameRate();

  KV_REFLECT(SetTargetFramerate, t.Field("m_TargetFrameRate", &Self::m_TargetFrameRate);
             t.Op("SetFrameRate", &Self::SetFrameRate);)
};

}  // namespace kv::host
