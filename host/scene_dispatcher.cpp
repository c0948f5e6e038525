/*
 * Turns the launch id stored in the preferences into a scene load or an on-screen message. Start
 * and Update both read the id and hand it to dispatchSceneTo, which either schedules one of the
 * Load methods by name or sets the text and shows the warning panel. The remaining methods pass
 * quitting, activity lookup and frame rate on to the host bridge and the device.
 */
#include "host/scene_dispatcher.h"

#include "host/host_bridge.h"
#include "module/scene_index.h"
#include "platform/device.h"
#include "platform/preferences.h"

namespace kv::host {

namespace {
struct LaunchEntry {
  // A method name held as text, so the compiler can't catch a renamed method.
  const char* routine;
  double delay;
};
// Launch identifiers 0..3 and the scene loads they schedule.
constexpr LaunchEntry kLaunch[] = {
    {"LoadZephylTowelScene", 2.0},
    {"LoadFenwaScene", 2.0},
    {"LoadTrophyScene", 2.0},
    {"LoadTriviaGameScene", 3.0},
};
}  // namespace

void SceneDispatcher::Start() {
  // A missing key reads as -1, which ends in the connection message.
  const int32_t id = prefs().GetInt(kSceneIdKey, -1);
  // Unsigned on purpose: every negative id counts as above 2.
  if (static_cast<uint32_t>(id) <= 2) {
    EnableARComponents();
  } else {
    dispatchSceneTo(id);
  }
  dispatchSceneTo(id);
}

void SceneDispatcher::Update() {
  if (!started_first_frame_) {
    // The start-up step already dispatched on this frame.
    started_first_frame_ = true;
    return;
  }
  dispatchSceneTo(prefs().GetInt(kSceneIdKey, -1));
}

// Launch ids are not scene indices: id 0 picks kLaunch[0], which loads scenes::kTowel (1) after 2
// s. Outside 0..3, -2 shows the loading text and any other value, such as -1 or 4, the connection
// text.
void SceneDispatcher::dispatchSceneTo(int32_t id) {
  if (id >= 0 && id <= 3) {
    OnPermissionError(false);
    Invoke(kLaunch[id].routine, kLaunch[id].delay);
    return;
  }
  if (errorText) errorText->SetText(id == -2 ? kLoadingText : kConnectionText);
  if (WarningPanel) WarningPanel->alpha = 1;
}

void SceneDispatcher::EnableARComponents() {
  if (ARSession) ARSession->SetActive(true);
  if (ARSessionOrigin) ARSessionOrigin->SetActive(true);
}

void SceneDispatcher::OnPermissionError(bool setActive) {
  if (errorText) errorText->SetText(kPermissionText);
  if (errorScreen) errorScreen->SetActive(setActive);
}

void SceneDispatcher::LoadZephylTowelScene() {
  runtime().LoadScene(scenes::kTowel);
}
void SceneDispatcher::LoadFenwaScene() {
  runtime().LoadScene(scenes::kSticker);
}
void SceneDispatcher::LoadTrophyScene() {
  runtime().LoadScene(scenes::kTrophy);
}
void SceneDispatcher::LoadTriviaGameScene() {
  runtime().LoadScene(scenes::kTrivia);
}

// Loads nothing itself: it stores the id, and a later Update reads it back and dispatches it.
void SceneDispatcher::LoadScene(int32_t sceneID) {
  prefs().SetInt(kSceneIdKey, sceneID);
}

void SceneDispatcher::Back() {
  device().Request(PlatformOp::UnloadUnusedAssets);
  device().Request(PlatformOp::CollectGarbage);
  QuitKavori();
}

void SceneDispatcher::QuitKavori() {
  // The qualifier is needed: an unqualified call would find this member again and recurse without
  // end.
  host::QuitKavori();
}
AndroidObject SceneDispatcher::GetCurrentActivity() {
  return host::GetCurrentActivity();
}

// Assigning m_TargetFrameRate directly would not reach the device until SetFrameRate runs.
void SetTargetFramerate::set_targetFrameRate(int32_t fps) {
  m_TargetFrameRate = fps;
  SetFrameRate();
}

void SetTargetFramerate::SetFrameRate() {
  device().SetTargetFrameRate(m_TargetFrameRate);
}

}  // namespace kv::host
