/*
 * Drives a media player and works out by timer when a video ends. Opening or playing starts
 * LoadWatch, which polls until the player runs and then has ScheduleEnd set a delayed
 * OnVideoComplete. Reverse playback is a separate routine of repeated seeks; StopAllRoutines ends
 * both kinds.
 */
#include "media/stream_video_wrapper.h"

#include <charconv>
#include <cmath>

#include "platform/device.h"
#include "platform/settings.h"

namespace kv::media {
namespace {

// A float as the module prints numbers in its log: the shortest text that reads back the same.
std::string FloatText(float value) {
  char digits[32];
  // to_chars writes no terminating zero, so the string is built from the range up to end.
  auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), value);
  return ec == std::errc() ? std::string(digits, end) : std::string("NaN");
}

}  // namespace

void StreamVideoWrapper::SetVideoURL(std::string videoUrl, bool autoPlay) {
  if (!mediaPlayer) return;
  mediaPlayer->Open(videoUrl, autoPlay);
  // Ends an earlier watch, so that two of them don't each schedule an end.
  StopAllRoutines();
  StartRoutine(LoadWatch());
}

void StreamVideoWrapper::Play() {
  if (!mediaPlayer) return;
  mediaPlayer->Play();
  // The pending end was computed from an older position; the new watch schedules a fresh one.
  CancelInvoke("OnVideoComplete");
  StopAllRoutines();
  StartRoutine(LoadWatch());
}

void StreamVideoWrapper::Pause() {
  if (!mediaPlayer) return;
  mediaPlayer->Pause();
  CancelInvoke("OnVideoComplete");
}

void StreamVideoWrapper::Stop() {
  if (!mediaPlayer) return;
  // A pending end announcement stays: only Play, Pause and StopReverse cancel it.
  mediaPlayer->Stop();
  mediaPlayer->SeekMs(0);
}

void StreamVideoWrapper::SetSpeed(float playbackSpeed) {
  if (mediaPlayer) mediaPlayer->SetRate(playbackSpeed);
}

void StreamVideoWrapper::FrameReverse() {
  if (mediaPlayer) StartRoutine(Reverse());
}

void StreamVideoWrapper::StopReverse() {
  // Play also stops routines, but returns early without a player; stopping here covers that case.
  StopAllRoutines();
  Play();
}

void StreamVideoWrapper::OnVideoComplete() {
  if (VideoComplete.has_listeners()) VideoComplete();
}

// A player that is already running gets its end scheduled without any wait.
Routine StreamVideoWrapper::LoadWatch() {
  Log(std::string("<color=green> Is Playing? </color>") + BoolText(mediaPlayer->IsPlaying()));
  while (!mediaPlayer->IsPlaying()) co_await Seconds(kLoadPollSeconds);
  ScheduleEnd();
}

void StreamVideoWrapper::ScheduleEnd() {
  // At 15000 ms of a 60000 ms video, 45000 ms remain, giving 45 + 2 = 47 s.
  const float remaining_ms = static_cast<float>(mediaPlayer->DurationMs() - mediaPlayer->PositionMs());
  const float t = remaining_ms / 1000.f + kEndSlackSeconds;
  Log("<color=green>Calling video complete in </color>" + FloatText(t));
  Invoke("OnVideoComplete", t);
}

// Steps backwards by seeking while paused, reading the position afresh each time. A 60 s video
// gives a step of 150 / 60 = 2.5 s, so from 10 s the first seek goes to 7500 ms. The routine ends
// once the position reads 0 or less.
Routine StreamVideoWrapper::Reverse() {
  interval_ = kReverseSpan / (static_cast<float>(mediaPlayer->DurationMs()) / 1000.f);
  if (IsReversing) co_return;
  mediaPlayer->Pause();
  for (;;) {
    const float p = static_cast<float>(mediaPlayer->PositionMs()) / 1000.f;
    if (!(p > 0)) {
      mediaPlayer->Pause();
      co_return;
    }
    // A video without a duration gives an infinite step: that goes to the start, not to an
    // undefined conversion.
    const float target_ms = (p - interval_) * 1000.f;
    mediaPlayer->SeekMs(std::isfinite(target_ms) ? static_cast<int64_t>(target_ms) : 0);
    co_await Seconds(kReverseStepSeconds);
  }
}

void TestControl::Play() {
  // Autoplay is on, so the load watch can see playback begin without a separate Play.
  if (videoWrapper) videoWrapper->SetVideoURL("https://" + settings().resource_host + kTestVideoPath, true);
}

void TestControl::Pause() {
  if (videoWrapper) videoWrapper->Pause();
}

void TestControl::Stop() {
  if (videoWrapper) videoWrapper->Stop();
}

}  // namespace kv::media
