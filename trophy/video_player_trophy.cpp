/*
 * Drives one panel from tap to shrink-back, with isPlay deciding whether a tap starts or ends
 * playback and whether Update checks progress. OnClickPlay first clears up after the player the
 * controller remembers, then either shuts this panel down or starts it and records its player for
 * the next tap. The ways back in this code all go through ResetScale, which restores size, play
 * icon and blank picture and rearms the progress flags. It leaves isPlay alone, so its callers set
 * that themselves.
 */
#include "trophy/video_player_trophy.h"

#include "analytics/analytics_resources.h"
#include "analytics/native_analytics.h"
#include "platform/device.h"
#include "platform/reflect_json.h"
#include "platform/tween.h"
#include "trophy/tromvik_controller.h"

namespace kv::trophy::VirtualRoom {

using analytics::AnalyticsResources;
using analytics::NativeAnalytics;

namespace {
// A missing texture becomes JSON null, so the table's readers below never dereference one.
Json PictureName(const TexturePtr& texture) {
  return texture ? Json(texture->name) : Json(nullptr);
}
}  // namespace

void VideoPlayerTrophy::Awake() {
  if (videoPlayer) videoPlayer->playOnAwake = false;
}

void VideoPlayerTrophy::Start() {
  // The end of the video shrinks the panel; the player has stopped by itself.
  if (videoPlayer) {
    videoPlayer->loopPointReached.Add(this, [this] {
      ResetScale();
      isPlay = false;
    });
  }
}

void VideoPlayerTrophy::Update() {
  if (isPlay) CheckVideoProgressForAnalytics();
}

void VideoPlayerTrophy::OnClickPlay() {
  TromvikController* controller = TromvikController::Instance.get();
  VideoPlayer* previous = controller ? controller->previousVideoPlayer : nullptr;
  if (previous) {
    previous->Stop();
    if (auto* panel = previous->object().Get<VideoPlayerTrophy>()) {
      panel->Reinitialise(loadingVideoTex);
      if (panel->play) panel->play->object().SetActive(true);
      panel->ResetScale();
      // When the remembered player is this panel's own, isPlay keeps its value for the test below:
      // true means a second tap and shuts the panel down, false means its video had ended and it
      // plays again.
      if (panel != this) panel->isPlay = false;
    }
  }
  if (isPlay) {
    DelayedScaleDown();
    return;
  }
  isPlay = true;
  if (videoPlayer) videoPlayer->Play();
  Reinitialise(loadingVideoTex);
  Log(std::string("Playing: ") + BoolText(isPlay));
  if (controller) controller->previousVideoPlayer = videoPlayer;
  if (play) play->object().SetActive(false);

  // On a replay, ResetScale above has just started shrinking this very panel. Those moves must go
  // first, or they would compete with the growth for the same size and place.
  StopMoves();
  Object& panel = object();
  // With the defaults, adjScale 0.5 gives a size of 1.5 by 1.2 by 1, and adjMoveY 0.55 takes the
  // text to y = -1.1.
  tween::Scale(panel, {3 * adjScale, 2.4f * adjScale, 2 * adjScale}, kGrowSeconds);
  if (text) {
    tween::LocalMove(*text, tween::Axis::Y, -2 * adjMoveY, kTextSeconds);
    tween::Scale(*text, {0.025f, 0.025f, 0.025f}, kTextSeconds);
  }
  tween::LocalMove(panel, tween::Axis::Z, 0.4f, kMoveSeconds);
}

void VideoPlayerTrophy::SetVideoUrl(const std::string& videoURL) {
  if (videoPlayer) videoPlayer->url = videoURL;
}

void VideoPlayerTrophy::SetText(const std::string& videoText) {
  if (!text) return;
  text->SetActive(true);
  // The front child is read next, so a text object without children has to leave here; it has
  // already been made active.
  if (text->children().empty()) return;
  if (auto* label = text->children().front()->Get<Text>()) label->SetText(videoText);
}

void VideoPlayerTrophy::ResetVideoTexture() {
  Reinitialise(blackPixelTex);
}

void VideoPlayerTrophy::ResetScale() {
  if (play) play->object().SetActive(true);
  StopMoves();
  tween::Scale(object(), {1, 1, 1}, kShrinkSeconds);
  if (text) {
    tween::LocalMove(*text, tween::Axis::Y, -0.8f, kTextSeconds);
    tween::Scale(*text, {0.017f, 0.017f, 0.017f}, kTextSeconds);
  }
  tween::LocalMove(object(), tween::Axis::Z, 0, kMoveSeconds);
  // Cleared flags let the next playback report its quarters again.
  ResetVideoPlayerFlags();
  Reinitialise(blackPixelTex);
}

void VideoPlayerTrophy::DelayedScaleDown() {
  if (videoPlayer) videoPlayer->Stop();
  ResetScale();
  isPlay = false;
}

void VideoPlayerTrophy::ResetVideoPlayerFlags() {
  VOD_25 = false;
  VOD_50 = false;
  VOD_75 = false;
  VOD_100 = false;
}

void VideoPlayerTrophy::CheckVideoProgressForAnalytics() {
  // A player reports no frame count until its video has loaded; checking then would report a full
  // view at the tap (and for a video that never loads).
  if (!videoPlayer || videoPlayer->frameCount() == 0) return;
  const auto f = static_cast<float>(videoPlayer->frame());
  const auto n = static_cast<float>(videoPlayer->frameCount());
  // The flag goes up even when no analytics instance exists, so the log line still appears once
  // per playback rather than on each frame.
  auto send = [this](bool& flag, const char* event, const char* line) {
    flag = true;
    if (NativeAnalytics* analytics = NativeAnalytics::Instance.get()) {
      analytics->TrackCustomWithResource(event, "", AnalyticsResources::ResourceMajor::KAVORI_AR_CAMERA,
                                         videoPlayer->url);
    }
    Log(line);
  };
  // With 200 frames the ranges are 50 to 99, 100 to 149, 150 to 189, and 190 onwards. One call
  // reports at most one range, and a range that playback jumps over entirely is not made up for
  // later.
  if (n * 0.25f <= f && f < n * 0.5f && !VOD_25) {
    send(VOD_25, "VOD_25", "25% complete");
  } else if (n * 0.5f <= f && f < n * 0.75f && !VOD_50) {
    send(VOD_50, "VOD_50", "50% complete");
  } else if (n * 0.75f <= f && f < n * 0.95f && !VOD_75) {
    send(VOD_75, "VOD_75", "75% complete");
  } else if (f >= n * 0.95f && !VOD_100) {
    send(VOD_100, "VOD_100", "100% complete");
  }
}

void VideoPlayerTrophy::Reinitialise(const TexturePtr& picture) {
  if (videoRenderTexture) videoRenderTexture->Reinitialise(picture);
}

void VideoPlayerTrophy::StopMoves() {
  tween::Kill(object());
  if (text) tween::Kill(*text);
}

// Built once, on the first call, and shared by all panels. Textures and the render target appear
// as picture names or null through computed entries.
const ReflectionTable& VideoPlayerTrophy::StaticReflection() {
  static const ReflectionTable table = [] {
    ReflectionTable table("VideoPlayerTrophy");
    TableBuilder<VideoPlayerTrophy> t(table);
    using Self = VideoPlayerTrophy;
    t.Field("adjScale", &Self::adjScale);
    t.Field("adjMoveY", &Self::adjMoveY);
    t.Field("videoPlayer", &Self::videoPlayer);
    t.Field("play", &Self::play);
    t.Field("text", &Self::text);
    t.Computed("videoRenderTexture", [](const Self& p) {
      return p.videoRenderTexture ? Json{{"picture", p.videoRenderTexture->Showing()}} : Json(nullptr);
    });
    t.Computed("blackPixelTex", [](const Self& p) { return PictureName(p.blackPixelTex); });
    t.Computed("loadingVideoTex", [](const Self& p) { return PictureName(p.loadingVideoTex); });
    t.Field("isPlay", &Self::isPlay);
    t.Field("VOD_25", &Self::VOD_25);
    t.Field("VOD_50", &Self::VOD_50);
    t.Field("VOD_75", &Self::VOD_75);
    t.Field("VOD_100", &Self::VOD_100);
    t.Op("OnClickPlay", &Self::OnClickPlay);
    t.Op("SetVideoUrl", &Self::SetVideoUrl);
    t.Op("SetText", &Self::SetText);
    t.Op("ResetVideoTexture", &Self::ResetVideoTexture);
    t.Op("ResetScale", &Self::ResetScale);
    t.Op("DelayedScaleDown", &Self::DelayedScaleDown);
    t.Op("ResetVideoPlayerFlags", &Self::ResetVideoPlayerFlags);
    t.Op("CheckVideoProgressForAnalytics", &Self::CheckVideoProgressForAnalytics);
    return table;
  }();
  return table;
}

}  // namespace kv::trophy::VirtualRoom
