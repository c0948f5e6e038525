/*
 * Stands in for video playback by looking an address up in a shared catalogue and moving a
 * position through virtual time. Play and Open choose between the simulated counter and a real
 * player, and until the next such choice the other calls follow real(). The frame player advances
 * only in Update, while the streaming one works out its position on demand and settles it before
 * its state changes. Set the catalogue and real players before playback starts, because the choice
 * is made at that moment.
 */
#include "platform/sim/sim_video.h"

#include <algorithm>
#include <cmath>

namespace kv::sim {
namespace {
VideoCatalog& catalog() {
  static VideoCatalog videos;
  return videos;
}
RealVideo& real_video() {
  static RealVideo real;
  return real;
}

// What a real player opens for the address: the entry's file, the address itself when unlisted
// addresses go to the network, else nothing (the simulated counter plays it).
std::optional<std::string> RealSource(const std::string& url) {
  // A "default" entry counts as listed, so while one exists unlisted_addresses has no effect.
  const RealVideo& real = real_video();
  const auto video = FindVideo(url);
  if (video && !video->file.empty()) return video->file;
  if (!video && real.unlisted_addresses) return url;
  return std::nullopt;
}
}  // namespace

void SetVideoCatalog(VideoCatalog videos) {
  catalog() = std::move(videos);
}

void SetRealVideo(RealVideo real) {
  real_video() = std::move(real);
}

// Returns a copy, so the result stays valid if the catalogue is replaced.
std::optional<SimVideo> FindVideo(std::string_view url) {
  const VideoCatalog& videos = catalog();
  if (auto it = videos.find(url); it != videos.end()) return it->second;
  if (auto it = videos.find(std::string_view("default")); it != videos.end()) return it->second;
  return std::nullopt;
}

uint64_t SimVideoPlayer::frameCount() const {
  if (real()) return real()->frameCount();
  const auto video = FindVideo(url);
  if (video && !video->file.empty()) return 0;  // a clip's count is known once it is open
  return video && video->frames > 0 ? static_cast<uint64_t>(video->frames) : 0;
}

void SimVideoPlayer::Start() {
  if (playOnAwake && !playing_) Play();
}

void SimVideoPlayer::Update() {
  // A surface given after play (a trivia card plays at layout, before its Start makes the surface)
  // reaches the real player too.
  if (real()) real_->target = target;
  if (real() && real_video().tick) return real_video().tick(*real_);
  if (!playing_ || real()) return;
  const auto video = FindVideo(url);
  // An address the catalogue does not know plays nothing: the player stays on frame 0.
  if (!video || video->frames <= 0 || video->fps <= 0) return;
  elapsed_ += runtime().delta_time();
  const auto last = video->frames - 1;
  // The small slack keeps a whole number of frame times from landing one frame short.
  const auto reached = static_cast<int64_t>(std::floor(elapsed_ * video->fps + 1e-6));
  // With 300 frames at 30 fps the last index is 299, so the end comes after about 9.97 s, not 10
  // s.
  if (reached >= last) {
    ReachEnd();
    return;
  }
  frame_ = reached;
  if (target) target->drawn = url;
}

void SimVideoPlayer::Play() {
  const RealVideo& rv = real_video();
  if (auto source = rv.video ? RealSource(url) : std::nullopt) {
    // The real player is made once and reused, so its listener is added once and each end is
    // passed on once. If the factory gives null, the simulated counter takes over.
    if (!real_) {
      real_ = rv.video(object());
      if (real_) real_->loopPointReached.Add(this, [this] { loopPointReached(); });
    }
    if (real_) {
      real_active_ = true;
      real_->url = url;
      real_->target = target;
      if (rv.set_source) rv.set_source(*real_, *source);
      real_->Play();
      return;
    }
  }
  // Must run before real_active_ is cleared, as real() is null afterwards and the old clip would
  // play on.
  if (real()) real_->Stop();
  real_active_ = false;
  // Only a finished video rewinds; a paused one keeps elapsed_ and goes on from there.
  if (ended_) {
    ended_ = false;
    elapsed_ = 0;
    frame_ = 0;
  }
  playing_ = true;
}

void SimVideoPlayer::Pause() {
  if (real()) return real()->Pause();
  playing_ = false;
}

void SimVideoPlayer::Stop() {
  if (real()) real()->Stop();
  playing_ = false;
  ended_ = false;
  elapsed_ = 0;
  frame_ = 0;
}

void SimVideoPlayer::ReachEnd() {
  // The real player's own loopPointReached arrives through the listener added in Play, so it is
  // not raised here.
  if (real()) {
    if (real_video().reach_end) real_video().reach_end(*real());
    return;
  }
  const auto count = static_cast<int64_t>(frameCount());
  frame_ = count > 0 ? count - 1 : 0;
  playing_ = false;
  // Set before the event, so a listener that calls Play restarts from frame 0.
  ended_ = true;
  loopPointReached();
}

// ---- Streaming player -----------------------------------------------------------------------

double SimMediaPlayer::Now() const {
  return runtime().time();
}

bool SimMediaPlayer::IsPlaying() const {
  if (real()) return real()->IsPlaying();
  return known_ && wants_play_ && Now() >= ready_at_ && !finished_;
}

void SimMediaPlayer::Settle() {
  const double now = Now();
  if (IsPlaying()) {
    // Start-up time does not count: opened at 10 s with starts_after 2, settling at 13 s at rate 1
    // adds 1000 ms, not 3000.
    const double from = std::max(settled_at_, ready_at_);
    position_ms_ += (now - from) * 1000.0 * rate_;
    if (position_ms_ >= static_cast<double>(duration_ms_)) {
      position_ms_ = static_cast<double>(duration_ms_);
      finished_ = true;
    }
    position_ms_ = std::max(0.0, position_ms_);
  }
  // Moves on even when nothing plays, so paused time is never added later.
  settled_at_ = now;
}

int64_t SimMediaPlayer::PositionMs() const {
  if (real()) return real()->PositionMs();
  double position = position_ms_;
  // Adds the unsettled time without storing it, since a const read cannot call Settle.
  if (IsPlaying()) position += (Now() - std::max(settled_at_, ready_at_)) * 1000.0 * rate_;
  position = std::clamp(position, 0.0, static_cast<double>(duration_ms_));
  return static_cast<int64_t>(std::floor(position + 1e-6));
}

void SimMediaPlayer::Update() {
  if (real() && real_video().tick) return real_video().tick(*real_);
  if (real() || !IsPlaying()) return;
  Settle();
  // Once finished_ is set IsPlaying is false, so later updates return early and do not raise
  // Finished again.
  if (finished_) Finished();
}

bool SimMediaPlayer::Open(const std::string& path_or_url, bool play_now) {
  url_ = path_or_url;
  const RealVideo& rv = real_video();
  if (auto source = rv.media ? RealSource(path_or_url) : std::nullopt) {
    if (!real_) {
      real_ = rv.media(object());
      if (real_) real_->Finished.Add(this, [this] { Finished(); });
    }
    if (real_) {
      real_active_ = true;
      return real_->Open(*source, play_now);
    }
  }
  if (real()) real_->Stop();
  real_active_ = false;
  const auto video = FindVideo(path_or_url);
  known_ = video && video->frames > 0 && video->fps > 0;
  // 100 frames at 29.97 fps give 3336.67 ms, rounded to 3337.
  duration_ms_ =
      known_ ? static_cast<int64_t>(std::llround(static_cast<double>(video->frames) / video->fps * 1000.0))
             : 0;
  position_ms_ = 0;
  finished_ = false;
  wants_play_ = play_now;
  settled_at_ = Now();
  ready_at_ = settled_at_ + (video ? video->starts_after : 0);
  return known_;
}

void SimMediaPlayer::Play() {
  if (real()) return real()->Play();
  // Settle may itself discover the end, so finished_ is tested after it.
  Settle();
  if (finished_) {
    finished_ = false;
    position_ms_ = 0;
  }
  wants_play_ = true;
}

void SimMediaPlayer::Pause() {
  if (real()) return real()->Pause();
  Settle();
  wants_play_ = false;
}

void SimMediaPlayer::Stop() {
  if (real()) return real()->Stop();
  Settle();
  wants_play_ = false;
  finished_ = false;
  position_ms_ = 0;
}

void SimMediaPlayer::SeekMs(int64_t position_ms) {
  if (real()) return real()->SeekMs(position_ms);
  Settle();
  // wants_play_ is untouched, so seeking back from the end resumes without another Play.
  finished_ = false;
  position_ms_ = std::clamp(static_cast<double>(position_ms), 0.0, static_cast<double>(duration_ms_));
}

void SimMediaPlayer::SetRate(float rate) {
  if (real()) return real()->SetRate(rate);
  // Time already played is folded in at the old rate: 2 s at rate 1 stays 2000 ms after switching
  // to rate 2.
  Settle();
  rate_ = rate;
}

void InstallSimVideoPlayers() {
  SetVideoPlayerFactory([](Object& object) -> VideoPlayer* { return &object.Add<SimVideoPlayer>(); });
  SetMediaPlayerFactory([](Object& object) -> MediaPlayer* { return &object.Add<SimMediaPlayer>(); });
}

}  // namespace kv::sim
