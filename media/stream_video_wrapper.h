// The streaming video wrapper: a fixed set of operations in front of a streaming media player, with an
// end announcement computed from the remaining time and a stepwise reverse playback.
//
//   wrapper.SetVideoURL("https://res.test/v.mp4", true);   // load watch: polls every 0.5 s until playing,
//                                                          // then schedules OnVideoComplete in
//                                                          // (duration − position) / 1000 + 2 s
//   wrapper.FrameReverse();                                // steps back 150 / duration-in-s seconds every
//   0.2 s
//
// TestControl drives one wrapper with the resource server's test video.
#pragma once

#include <string>

#include "platform/frame_loop.h"
#include "platform/video.h"

namespace kv::media {

class StreamVideoWrapper : public Component {
 public:
  static constexpr double kLoadPollSeconds = 0.5;
  static constexpr double kReverseStepSeconds = 0.2;
  static constexpr float kEndSlackSeconds = 2.f;
  static constexpr float kReverseSpan = 150.f;  // ÷ the duration in seconds: the reverse step

  MediaPlayer* mediaPlayer = nullptr;
  bool IsReversing = false;
  Callback<> VideoComplete;

  MediaPlayer* GetMediaPlayer() const { return mediaPlayer; }

  void SetVideoURL(std::string videoUrl, bool autoPlay);
  void Play();
  void Pause();
  void Stop();
  void SetSpeed(float playbackSpeed);
  void FrameReverse();
  void StopReverse();
  void OnVideoComplete();

  KV_REFLECT(StreamVideoWrapper, t.Field("mediaPlayer", &Self::mediaPlayer);
             t.Field("IsReversing", &Self::IsReversing); t.Field("interval", &Self::interval_);
             t.Computed("completePending",
                        [](const StreamVideoWrapper& w) { return w.IsInvoking("OnVideoComplete"); });
             t.Op("SetVideoURL", &Self::SetVideoURL); t.Op("Play", &Self::Play); t.Op("Pause", &Self::Pause);
             t.Op("Stop", &Self::Stop); t.Op("SetSpeed", &Self::SetSpeed);
             t.Op("FrameReverse", &Self::FrameReverse); t.Op("StopReverse", &Self::StopReverse);
             t.Op("OnVideoComplete", &Self::OnVideoComplete);)

 private:
  Routine LoadWatch();
  Routine Reverse();
  void ScheduleEnd();

  float interval_ = 0;
};

// Three test controls over one wrapper.
class TestControl : public Component {
 public:
  static constexpr const char* kTestVideoPath = "/lgq/shared/lgq_dnv/Kavori/Dnv_001.mp4";

  StreamVideoWrapper* videoWrapper = nullptr;

  void Play();
  void Pause();
  void Stop();

  KV_REFLECT(TestControl, t.Field("videoWrapper", &Self::videoWrapper); t.Op("Play", &Self::Play);
             t.Op("Pause", &Self::Pause); t.Op("Stop", &Self::Stop);)
};

}  // namespace kv::media
