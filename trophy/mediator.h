// The trophy scene's controller. It keeps the camera's AR input off until every picture of the scene
// has arrived, starts the onboarding then, registers the trophy that is shown, and leads the user back
// to the host.
//
//   scene start ── AR input stopped, page start "AR_LANDING"
//   all pictures downloaded ── onboarding starts, AR input starts ("Strating subsystem")
//   SetTrophy(trophy) ── crosshair hidden, instructions dismissed, previous trophy hidden
//   back control or back key ── AR input stopped, page end, lookup emptied, "scene_id" = -2, quit;
//                               then the onboarding's pending steps cancelled and the playing video
//                               stopped, so no analytics follow the page end
//
// The trophies reach it through `Instance`; the scene creates the analytics bridge before it, so the
// bridge's set-up runs first on the shared first frame.
#pragma once

#include <cstdint>
#include <string>

#include "platform/android.h"
#include "platform/ar.h"
#include "platform/frame_loop.h"
#include "platform/video.h"

namespace kv::trophy {

class Onboarding;

// The placeholder video's path on the resource server; the address is plain HTTP.
inline constexpr const char* kPlaceholderVideoPath =
    "/lgq/shared/lgq_jzt/Kavori/Videos/Placeholder_Video.mp4";
// "http://" + the resource host setting + the placeholder's path.
std::string PlaceholderVideoUrl();

class Mediator : public Component {
 public:
  static inline InstanceSlot<Mediator> Instance;
  Onboarding* onboarding = nullptr;
  Object* Trophy = nullptr;  // the registered trophy's object
  Object* ARInputManager = nullptr;
  Object* crosshair = nullptr;
  std::string SessionKey;
  ar::ARCamera* ARCamera = nullptr;
  std::string videoURL1 = PlaceholderVideoUrl();
  std::string videoURL2 = PlaceholderVideoUrl();
  std::string videoURL3 = PlaceholderVideoUrl();
  VideoPlayer* previousVideoPlayer = nullptr;

  void Awake() override;
  void Start() override;
  void Update() override;

  void SetTrophy(Object* trophy);
  void PlayVideo(int32_t videoID, VideoPlayer* videoPlayer);
  void OnClickBack();
  void QuitKavori();
  AndroidObject GetCurrentActivity();

  // The table lives in the source file, where the referenced component types are complete.
  KV_REFLECT_DECLARE(Mediator)

 private:
  static Json PlayerName(const VideoPlayer* player);
};

}  // namespace kv::trophy
