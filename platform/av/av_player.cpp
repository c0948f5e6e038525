/*
 * Two players turn frame-loop time into a frame index and ask a Decoder for it; the decoder
 * publishes into a stream texture that the player's picture shows. The frame player adds up delta
 * time in Tick and needs a decoding slot before its clock runs, so Play only states the wish and
 * Tick carries it out. The streaming player keeps a position in milliseconds, brought up to date
 * by Settle before its playing state changes, and takes no slot. Both end by setting their own
 * state first and raising their callback last.
 */
#include "platform/av/av_player.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>

#include "platform/device.h"

namespace kv::av {
namespace {

// Decoding slots, shared by every frame player of the process (main thread only).
struct Slots {
  int active = 0;
  // Used only to compare identities; the pointers are never followed.
  std::deque<const void*> waiting;  // in the order they asked
};
Slots& slots() {
  static Slots s;
  return s;
}

// Asked again on each tick until it returns true; a player queues once however often it asks. Only
// the head of the queue may take a free slot: with max 4 and four active, a fifth and a sixth
// player wait, and the fifth goes first even if the sixth asks earlier in the frame. A max below 1
// counts as 1, so the queue can still move.
bool AcquireSlot(const void* who, int max) {
  Slots& s = slots();
  if (std::find(s.waiting.begin(), s.waiting.end(), who) == s.waiting.end()) s.waiting.push_back(who);
  if (s.active >= std::max(1, max) || s.waiting.front() != who) return false;
  s.waiting.pop_front();
  ++s.active;
  return true;
}

// Also leaves the queue, since a departed player at its head would block everyone behind it. Pass
// held as true once per successful AcquireSlot, or the count drifts.
void ForgetSlot(const void* who, bool held) {
  Slots& s = slots();
  s.waiting.erase(std::remove(s.waiting.begin(), s.waiting.end(), who), s.waiting.end());
  if (held) --s.active;
}

DecoderOptions WithHold(DecoderOptions o, bool hold) {
  o.hold_after_first = hold;
  return o;
}

}  // namespace

int DecodingPlayers() {
  return slots().active;
}

// ---- The frame player ----------------------------------------------------------------------------

AvVideoPlayer::~AvVideoPlayer() {
  ReleaseSlot();
}

void AvVideoPlayer::OnDestroy() {
  ReleaseSlot();
  decoder_.reset();
}

// May be called repeatedly: slot_ is cleared, so OnDestroy followed by the destructor gives the
// slot back once.
void AvVideoPlayer::ReleaseSlot() {
  ForgetSlot(this, slot_);
  slot_ = false;
  if (decoder_) decoder_->Hold();
}

void AvVideoPlayer::Start() {
  if (playOnAwake && !wants_) Play();
}

uint64_t AvVideoPlayer::frameCount() const {
  // Taken from the decoder in Update only, so that a scripted run sees it change on the same frame
  // every time.
  return static_cast<uint64_t>(std::max<int64_t>(0, count_));
}

void AvVideoPlayer::EnsureDecoder() {
  const std::string& address = source.empty() ? url : source;
  if (address.empty()) return;
  // The same address keeps its decoder, so Play after Pause goes on from elapsed_ instead of
  // opening the clip again.
  if (decoder_ && opened_ == address) return;
  decoder_ = std::make_unique<Decoder>(address, stream_, WithHold(options.decoder, true));
  opened_ = address;
  reported_ = false;
  picture_.reset();
  elapsed_ = 0;
  frame_ = 0;
  count_ = 0;
  fps_ = 0;
}

void AvVideoPlayer::Fail() {
  wants_ = false;
  playing_ = false;
  ReleaseSlot();
  if (reported_) return;
  reported_ = true;
  LogError("video: cannot play " + url + (source.empty() || source == url ? "" : " (" + source + ")") + ": " +
           (decoder_ ? decoder_->error() : std::string("no decoder")));
}

void AvVideoPlayer::Show(int64_t shown) {
  // -1 means nothing is published yet; the previous frame and picture stay.
  if (shown < 0) return;
  frame_ = shown;
  if (!target) return;
  if (!picture_) picture_ = StreamPicture(stream_, url, target->width, target->height);
  target->picture = picture_;
  target->drawn = url;
}

bool AvVideoPlayer::TakeFirstFrame() {
  if (options.exact) decoder_->WaitReady(options.wait_ms);
  if (decoder_->failed()) return Fail(), false;
  if (!decoder_->ready()) {
    if (options.exact) {
      LogError("video: cannot play " + url + ": no frame within " + std::to_string(options.wait_ms) + " ms");
      reported_ = true;
      wants_ = false;
    }
    return false;  // still loading
  }
  const ClipInfo info = decoder_->info();
  count_ = info.frames;
  fps_ = info.fps;
  playing_ = true;
  return true;
}

void AvVideoPlayer::Update() {
  if (!driven) Tick();
}

// The clock moves only after the first frame is decoded and a slot is held, so neither loading nor
// queueing skips any of the clip.
void AvVideoPlayer::Tick() {
  if (!decoder_ || !wants_) return;
  if (decoder_->failed()) return Fail();
  if (!playing_ && !TakeFirstFrame()) return;
  if (!slot_) {
    slot_ = AcquireSlot(this, options.max_decoding);
    if (!slot_) {
      // Waits with its first frame; its clock holds.
      Show(options.exact ? decoder_->WaitShown(0, options.wait_ms) : decoder_->shown());
      return;
    }
    decoder_->Resume();
  }
  elapsed_ += runtime().delta_time();
  const int64_t last = count_ - 1;
  // The small slack keeps a whole number of frame times from landing one frame short.
  int64_t n = static_cast<int64_t>(std::floor(elapsed_ * fps_ + 1e-6));
  if (count_ > 0) n = std::min(n, last);
  int64_t shown;
  if (options.exact) {
    shown = decoder_->WaitShown(n, options.wait_ms);
    if (decoder_->failed()) return Fail();
    // Falling short of n is no stall if the decoder has ended: the clip simply held fewer frames
    // than its count said, and the end is handled below.
    if (shown < n && !decoder_->ended()) {
      LogError("video: cannot play " + url + ": frame " + std::to_string(n) + " did not come within " +
               std::to_string(options.wait_ms) + " ms");
      reported_ = true;
      wants_ = false;
      playing_ = false;
      ReleaseSlot();
      return;
    }
  } else {
    decoder_->Target(n);
    shown = decoder_->shown();
  }
  Show(shown);
  // The second test ends clips whose count is 0 or larger than what could be decoded.
  if ((count_ > 0 && frame_ >= last) || decoder_->ended()) ReachEnd();
}

void AvVideoPlayer::Play() {
  EnsureDecoder();
  if (!decoder_) return;
  if (ended_) {
    ended_ = false;
    elapsed_ = 0;
    frame_ = 0;
    decoder_->Seek(0);
  }
  if (decoder_->failed()) reported_ = false;  // played again: say again why not
  wants_ = true;
  // Frame-exact runs have the first frame (and the count) from the call on, as a counter would.
  if (options.exact && !playing_) TakeFirstFrame();
}

// Gives up the slot but keeps elapsed_ and the decoder; a later Play queues again behind players
// already waiting.
void AvVideoPlayer::Pause() {
  wants_ = false;
  playing_ = false;
  ReleaseSlot();
}

void AvVideoPlayer::Stop() {
  // Read before the fields are cleared; a clip still at its start needs no seek.
  const bool moved = elapsed_ > 0 || ended_;
  wants_ = false;
  playing_ = false;
  ended_ = false;
  elapsed_ = 0;
  frame_ = 0;
  ReleaseSlot();
  if (decoder_ && moved) decoder_->Seek(0);
  stream_->Clear();
}

void AvVideoPlayer::ReachEnd() {
  if (decoder_ && count_ > 0) {
    const int64_t last = count_ - 1;
    const int64_t shown = options.exact ? decoder_->WaitShown(last, options.wait_ms) : decoder_->shown();
    if (shown >= 0) Show(std::max(shown, frame_));
    // Reports the last index even when the live decoder has not shown that frame yet.
    frame_ = last;
  }
  wants_ = false;
  playing_ = false;
  ended_ = true;
  ReleaseSlot();
  // Raised last, so a listener that calls Play finds ended_ set and starts again from frame 0.
  loopPointReached();
}

// ---- The streaming player ------------------------------------------------------------------------

AvMediaPlayer::~AvMediaPlayer() = default;

void AvMediaPlayer::OnDestroy() {
  decoder_.reset();
}

bool AvMediaPlayer::Open(const std::string& path_or_url, bool play_now) {
  url_ = path_or_url;
  decoder_.reset();
  wants_ = play_now;
  ready_ = false;
  finished_ = false;
  reported_ = false;
  position_ms_ = 0;
  duration_ms_ = 0;
  std::error_code ec;
  const bool address = path_or_url.rfind("https://", 0) == 0;
  // The error_code overload reports a bad path as false instead of throwing.
  if (path_or_url.empty() || (!address && !std::filesystem::is_regular_file(path_or_url, ec))) {
    LogError("video: cannot open " + path_or_url +
             (path_or_url.find("://") != std::string::npos ? ": only HTTPS addresses are played"
                                                           : ": no such file"));
    reported_ = true;
    wants_ = false;
    return false;
  }
  decoder_ = std::make_unique<Decoder>(path_or_url, stream_, WithHold(options.decoder, false));
  picture_ = StreamPicture(stream_, path_or_url);
  settled_at_ = runtime().time();
  if (options.exact) TakeInfo();
  return true;
}

bool AvMediaPlayer::TakeInfo() {
  if (options.exact) decoder_->WaitReady(options.wait_ms);
  if (!decoder_->ready()) return false;
  const ClipInfo info = decoder_->info();
  duration_ms_ = info.duration_ms;
  fps_ = info.fps;
  frames_ = info.frames;
  ready_ = true;
  // Restarts the clock here so that loading time is not counted as played.
  settled_at_ = runtime().time();
  return true;
}

// Call it before changing wants_, finished_ or rate_, since the time since the last call is
// counted under their current values. Two seconds at rate 1, then two at 0.5, give 2000 + 1000 =
// 3000 ms. The time mark moves while paused too, which keeps the pause out of the position.
void AvMediaPlayer::Settle() {
  const double now = runtime().time();
  if (IsPlaying()) position_ms_ += (now - settled_at_) * 1000.0 * std::max(0.0f, rate_);
  settled_at_ = now;
}

bool AvMediaPlayer::IsPlaying() const {
  return ready_ && wants_ && !finished_;
}

// Adds the unsettled time without storing it, so reading never changes the state. Before the clip
// is open the duration is 0 and so is the result.
int64_t AvMediaPlayer::PositionMs() const {
  double position = position_ms_;
  if (IsPlaying()) position += (runtime().time() - settled_at_) * 1000.0 * std::max(0.0f, rate_);
  return static_cast<int64_t>(
      std::floor(std::clamp(position, 0.0, static_cast<double>(duration_ms_)) + 1e-6));
}

int64_t AvMediaPlayer::DurationMs() const {
  return duration_ms_;
}

void AvMediaPlayer::ShowPosition() {
  if (!decoder_ || fps_ <= 0) return;
  int64_t n = static_cast<int64_t>(std::floor(position_ms_ / 1000.0 * fps_ + 1e-6));
  // A position at the very end lies one past the last index: 10 s at 25 frames a second gives 250,
  // capped to 249 for 250 frames.
  if (frames_ > 0) n = std::min(n, frames_ - 1);
  if (options.exact) {
    decoder_->WaitShown(n, options.wait_ms);
  } else {
    decoder_->Target(n);
  }
}

void AvMediaPlayer::Update() {
  if (!driven) Tick();
}

void AvMediaPlayer::Tick() {
  if (!decoder_) return;
  if (decoder_->failed()) {
    if (!reported_) LogError("video: cannot play " + url_ + ": " + decoder_->error());
    reported_ = true;
    return;
  }
  if (!ready_) {
    if (TakeInfo()) ShowPosition();
    return;
  }
  if (!IsPlaying()) {
    // Keeps asking while paused, so the frame of a seek made during a pause still appears.
    ShowPosition();
    return;
  }
  Settle();
  if (position_ms_ >= static_cast<double>(duration_ms_)) {
    position_ms_ = static_cast<double>(duration_ms_);
    finished_ = true;
    ShowPosition();
    // Raised after finished_ is set, so a listener's Play restarts from 0.
    Finished();
    return;
  }
  ShowPosition();
}

void AvMediaPlayer::Play() {
  Settle();
  if (finished_) {
    finished_ = false;
    position_ms_ = 0;
    if (decoder_) decoder_->Seek(0);
  }
  wants_ = true;
}

void AvMediaPlayer::Pause() {
  Settle();
  wants_ = false;
}

void AvMediaPlayer::Stop() {
  Settle();
  wants_ = false;
  finished_ = false;
  if (position_ms_ > 0 && decoder_) decoder_->Seek(0);
  position_ms_ = 0;
}

// Leaves wants_ alone: a paused clip stays paused, while one that ran to its end plays on from the
// new position, because the end sets only finished_.
void AvMediaPlayer::SeekMs(int64_t position_ms) {
  Settle();
  finished_ = false;
  const double to = std::clamp(static_cast<double>(position_ms), 0.0, static_cast<double>(duration_ms_));
  if (decoder_ && fps_ > 0) decoder_->Seek(static_cast<int64_t>(std::floor(to / 1000.0 * fps_ + 1e-6)));
  position_ms_ = to;
}

void InstallAvPlayers(PlayerOptions options) {
  // The options are captured by value because the factory outlives this call; each player gets its
  // own copy.
  SetVideoPlayerFactory([options](Object& object) -> VideoPlayer* {
    auto& p = object.Add<AvVideoPlayer>();
    p.options = options;
    return &p;
  });
  SetMediaPlayerFactory([options](Object& object) -> MediaPlayer* {
    auto& p = object.Add<AvMediaPlayer>();
    p.options = options;
    return &p;
  });
}

}  // namespace kv::av
