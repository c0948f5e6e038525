// One video panel of a trophy: a small screen with a play icon and a description text. A tap plays
// its video and enlarges the panel towards the viewer; a second tap, a tap on another panel or the end
// of the video shrinks it back. Only one panel of the whole scene plays at a time (the controller's
// `previousVideoPlayer`). While it plays, the panel reports once per quarter how far the user has
// watched ("VOD_25" … "VOD_100", the last at 95 % of the frames); before its video has loaded (no
// frame count yet) it reports nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/frame_loop.h"
#include "platform/texture.h"
#include "platform/video.h"
#include "platform/widgets.h"

namespace kv::trophy::VirtualRoom {

class VideoPlayerTrophy : public Component {
 public:
  static constexpr float kGrowSeconds = 0.5f;
  static constexpr float kShrinkSeconds = 0.25f;
  static constexpr float kTextSeconds = 0.5f;
  static constexpr float kMoveSeconds = 0.25f;

  float adjScale = 0.5f;
  float adjMoveY = 0.55f;
  VideoPlayer* videoPlayer = nullptr;  // on the panel's own object, drawing into videoRenderTexture
  Image* play = nullptr;
  Object* text = nullptr;  // its first child carries the text widget
  std::shared_ptr<RenderTarget> videoRenderTexture;
  TexturePtr blackPixelTex;
  TexturePtr loadingVideoTex;
  bool isPlay = false;
  bool VOD_25 = false;
  bool VOD_50 = false;
  bool VOD_75 = false;
  bool VOD_100 = false;

  void Awake() override;
  void Start() override;
  void Update() override;

  void OnClickPlay();
  void SetVideoUrl(const std::string& videoURL);
  void SetText(const std::string& videoText);
  void ResetVideoTexture();
  void ResetScale();
  void DelayedScaleDown();
  void ResetVideoPlayerFlags();
  void CheckVideoProgressForAnalytics();

  KV_REFLECT_DECLARE(VideoPlayerTrophy)

 private:
  void Reinitialise(const TexturePtr& picture);
  // A new size or place starts from where the panel is, not after a move still under way.
  void StopMoves();
};

}  // namespace kv::trophy::VirtualRoom
