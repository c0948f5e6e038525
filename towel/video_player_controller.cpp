/*
 * Switches the target between showing the towel and showing a video. The handlers added in Awake
 * look at isVideoActive on each event, so PlayARVideo and HideVideo decide by that flag who
 * receives found and lost. Update keeps the material on the surface's current picture and ends the
 * video near its last frames. Pause and resume arrive as callbacks, the pause from the towel when
 * its information opens.
 */
#include "towel/video_player_controller.h"

#include "platform/device.h"
#include "platform/reflect_json.h"
#include "platform/rendering.h"
#include "platform/settings.h"
#include "towel/towel_controller.h"

namespace kv::towel {
namespace {

void SetRenderer(bool on) {
  if (TowelController* c = TowelController::Instance.get(); c && c->TowelRenderer)
    c->TowelRenderer->SetEnabled(on);
}
void Show(Object* o, bool on) {
  if (o) o->SetActive(on);
}

}  // namespace

std::string DefaultTowelVideoUrl() {
  return "https://" + settings().video_redirect_host + kTowelVideoPath;
}

void VideoPlayerController::Awake() {
  Instance.Claim(this);
  // Without an image target no tracking events reach this class or, through it, the towel
  // controller; pause and resume still work.
  if (imageTargetController) {
    imageTargetController->TargetFound.Add(this, [this](const std::string& name) {
      if (isVideoActive) {
        OnTargetFound(name);
      } else if (TowelController* c = TowelController::Instance.get()) {
        c->TrackingFound(name);
      }
    });
    imageTargetController->TargetLost.Add(this, [this] {
      if (isVideoActive) {
        OnTargetLost();
      } else if (TowelController* c = TowelController::Instance.get()) {
        c->TrackingLost();
      }
    });
  }
  PauseVideoPlayer.Add(this, [this] { OnPauseVideoPlayer(); });
  ResumeVideoPlayer.Add(this, [this] { OnResumeVideoPlayer(); });
}

void VideoPlayerController::Start() {
  Show(videoPlayerGO, false);
}

void VideoPlayerController::Update() {
  // The picture can be replaced while the scene runs, so it is compared each frame and set only
  // when it differs.
  if (videoMaterial && videoSurface && videoMaterial->mainTexture() != videoSurface->picture)
    videoMaterial->SetTexture("_MainTex", videoSurface->picture);
  if (videoPlayer && videoPlayer->isPlaying()) CheckVideoProgress();
}

void VideoPlayerController::CheckVideoProgress() {
  // No frame count yet: the video is still loading (or has no entry), and 0.97 × 0 would end it on
  // its first frame.
  if (!videoPlayer || videoPlayer->frameCount() == 0) return;
  // With 1000 frames the limit is 970: frame 969 plays on and frame 970 ends the video.
  if (static_cast<double>(videoPlayer->frame()) >=
      kEndShare * static_cast<double>(videoPlayer->frameCount())) {
    SetRenderer(true);
    // Raised before HideVideo, so its receivers run while isVideoActive is still true.
    VideoHide();
    HideVideo();
  }
}

void VideoPlayerController::PlayARVideo() {
  PlayVideo();
  // From here on the handlers in Awake send found and lost to this class instead of the towel
  // controller.
  isVideoActive = true;
  SetRenderer(false);
  // A target loss may have scheduled ResetVideo less than 3 s ago; left pending, it would stop the
  // playback started below.
  CancelInvoke("ResetVideo");
  Show(videoPlayerGO, true);
  if (videoPlayer) videoPlayer->Play();
  Show(cloth, false);
}

void VideoPlayerController::HideVideo() {
  // Cleared first, so that tracking events go to the towel controller again.
  isVideoActive = false;
  SetRenderer(true);
  Show(videoPlayerGO, false);
  ResetVideo();
  if (TowelController* c = TowelController::Instance.get(); c && c->isTowelMarkerVisible) Show(cloth, true);
}

void VideoPlayerController::ResetVideo() {
  if (videoPlayer && videoPlayer->isPlaying()) videoPlayer->Stop();
}

void VideoPlayerController::OnTargetFound(std::string targetName) {
  Log("targetName: " + targetName);
  CancelInvoke("ResetVideo");
  Show(videoPlayerGO, true);
  if (videoPlayer) videoPlayer->Play();
}

void VideoPlayerController::OnTargetLost() {
  // The name is the key by which PlayARVideo and OnTargetFound withdraw this call if they run
  // within the 3 s.
  Invoke("ResetVideo", kResetSeconds);
  if (videoPlayer) videoPlayer->Pause();
}

void VideoPlayerController::OnPauseVideoPlayer() {
  Log("In Pause Player");
  if (videoPlayer) videoPlayer->Pause();
  // Hides the object but leaves isVideoActive as it is, so pausing does not change who receives
  // the tracking events.
  if (videoPlayerGO && videoPlayerGO->active()) videoPlayerGO->SetActive(false);
  Log("In Pause Player Over");
}

void VideoPlayerController::OnResumeVideoPlayer() {
  TowelController* c = TowelController::Instance.get();
  // With the target out of view there is nothing to play over, so the request is dropped, not kept
  // for later.
  if (!c || !c->isTowelMarkerVisible) return;
  Show(videoPlayerGO, true);
  if (videoPlayer) videoPlayer->Play();
}

const ReflectionTable& VideoPlayerController::StaticReflection() {
  static const ReflectionTable table = [] {
    ReflectionTable table("VideoPlayerController");
    TableBuilder<VideoPlayerController> t(table);
    using Self = VideoPlayerController;
    t.Field("videoPlayer", &Self::videoPlayer);
    t.Field("videoPlayerGO", &Self::videoPlayerGO);
    t.Field("imageTargetController", &Self::imageTargetController);
    t.Field("cloth", &Self::cloth);
    t.Field("isVideoActive", &Self::isVideoActive);
    t.Field("videoURL", &Self::videoURL);
    t.Field("resetVideoTime", &Self::resetVideoTime);
    t.Computed("videoSurface",
               [](const Self& v) { return v.videoSurface ? v.videoSurface->Showing() : Json(nullptr); });
    t.Op("PlayARVideo", &Self::PlayARVideo);
    t.Op("HideVideo", &Self::HideVideo);
    t.Op("ResetVideo", &Self::ResetVideo);
    t.Op("OnPauseVideoPlayer", &Self::OnPauseVideoPlayer);
    t.Op("OnResumeVideoPlayer", &Self::OnResumeVideoPlayer);
    t.Op("OnTargetFound", &Self::OnTargetFound);
    t.Op("OnTargetLost", &Self::OnTargetLost);
    return table;
  }();
  return table;
}

}  // namespace kv::towel
