// The video over the towel target, and the first receiver of the target's found and lost events:
// while no video is showing it passes them on to the towel controller; while one is, it keeps them and
// resumes or pauses the video instead.
//
//   no video ── PlayARVideo ──► playing ── target lost ──► paused by loss (ResetVideo scheduled in 3 s)
//   paused by loss ── target found ──► playing (from the paused frame)
//   playing ── frame ≥ 0.97 × frames (once the count is known), or HideVideo (back control) ──► no video
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ar.h"
#include "platform/frame_loop.h"
#include "platform/rendering.h"
#include "platform/video.h"

namespace kv::towel {

inline constexpr const char* kTowelVideoPath = "/1/871043";
// "https://" + the video redirect host setting + the towel video's path.
std::string DefaultTowelVideoUrl();

class VideoPlayerController : public Component {
 public:
  static constexpr double kEndShare = 0.97;  // the last 3 % of the video is not shown
  static constexpr double kResetSeconds = 3;

  static inline InstanceSlot<VideoPlayerController> Instance;
  VideoPlayer* videoPlayer = nullptr;
  Object* videoPlayerGO = nullptr;
  ar::ImageTarget* imageTargetController = nullptr;
  Object* cloth = nullptr;
  bool isVideoActive = false;
  Callback<const std::string&> TargetFound;  // declared; nothing raises or hears them
  Callback<> TargetLost;
  Callback<> PauseVideoPlayer;
  Callback<> ResumeVideoPlayer;
  Callback<> PlayVideo;
  Callback<> VideoHide;
  Callback<> ShowNavigation;
  std::string videoURL = DefaultTowelVideoUrl();
  int32_t resetVideoTime = 3;
  std::shared_ptr<RenderTarget> videoSurface;  // scene content: what the player draws into
  // The curved plane's material: its "_MainTex" follows the surface's picture, the live frames once
  // the player draws and the surface's own picture again when it is reinitialised.
  std::shared_ptr<Material> videoMaterial;

  void Awake() override;
  void Start() override;
  void Update() override;

  void PlayARVideo();
  void HideVideo();
  void ResetVideo();
  void CheckVideoProgress();
  void OnTargetFound(std::string targetName);
  void OnTargetLost();
  void OnPauseVideoPlayer();
  void OnResumeVideoPlayer();

  KV_REFLECT_DECLARE(VideoPlayerController)
};

}  // namespace kv::towel
