// The simulated video player: nothing is decoded; a catalogue says how many frames each address has
// and at what rate, and the player counts them in virtual time.
//
//   kv::sim::SetVideoCatalog({{"default", {300, 30}}});   // address (or "default") → frames, fps
//   kv::sim::InstallSimVideoPlayers();                    // kv::AddVideoPlayer now makes these
//   player->url = "https://res.test/q.mp4";
//   player->Play();                                       // frame() advances at 30 per second
//
// A player's frame index starts at 0, advances at its entry's own rate while it plays, holds while
// paused, goes on when played again and returns to 0 when stopped. On reaching the last frame it
// stops there and raises loopPointReached once; playing again starts from 0.
//
// An entry with a `file` is a real clip: the player hands the address to the real player installed
// with SetRealVideo (a sibling component on its object, platform/av) and reports what that one does.
// So does an address without an entry when the real players take unlisted addresses (live runs).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/video.h"

namespace kv::sim {

struct SimVideo {
  int64_t frames = 0;
  double fps = 0;
  double starts_after = 0;  // streaming players: seconds from opening until playing is reported
  std::string file{};       // a real clip to play instead (frames and fps are then the clip's)
};

// The real players behind file entries. `video` and `media` add one to an object; `reach_end` makes a
// real frame player reach its end (the `video_end` step).
struct RealVideo {
  std::function<VideoPlayer*(Object&)> video;
  std::function<MediaPlayer*(Object&)> media;
  std::function<void(VideoPlayer&)> reach_end;
  std::function<void(VideoPlayer&, const std::string& source)> set_source;
  // One frame of a real player, run from the simulated one's Update (where its own frame would move).
  std::function<void(Component&)> tick;
  bool unlisted_addresses = false;  // an address without an entry is played from the network
};
void SetRealVideo(RealVideo real);
using VideoCatalog = std::map<std::string, SimVideo, std::less<>>;

// The catalogue that every simulated player reads; replaced whole.
void SetVideoCatalog(VideoCatalog catalog);
// The entry of the address, else the "default" entry, else none (such a player stays on frame 0).
std::optional<SimVideo> FindVideo(std::string_view url);

class SimVideoPlayer final : public VideoPlayer {
 public:
  void Start() override;
  void Update() override;

  void Play() override;
  void Pause() override;
  void Stop() override;
  bool isPlaying() const override { return real() ? real()->isPlaying() : playing_; }
  int64_t frame() const override { return real() ? real()->frame() : frame_; }
  uint64_t frameCount() const override;

  // The video reaches its end now: the last frame, not playing, loopPointReached raised.
  void ReachEnd();
  // The real player this one hands a file entry to; null while it counts frames itself.
  VideoPlayer* real() const { return real_active_ ? real_ : nullptr; }

  KV_REFLECT(SimVideoPlayer, t.Field("url", &Self::url); t.Field("playOnAwake", &Self::playOnAwake);
             t.Computed("isPlaying", [](const SimVideoPlayer& p) { return p.isPlaying(); });
             t.Computed("frame", [](const SimVideoPlayer& p) { return p.frame(); });
             t.Computed("frameCount", [](const SimVideoPlayer& p) { return p.frameCount(); });
             t.Computed("target", [](const SimVideoPlayer& p) { return p.target != nullptr; });
             t.Op("Play", &Self::Play); t.Op("Pause", &Self::Pause); t.Op("Stop", &Self::Stop);
             t.Op("ReachEnd", &Self::ReachEnd);)

 private:
  bool playing_ = false;
  bool ended_ = false;
  double elapsed_ = 0;  // seconds played since frame 0
  int64_t frame_ = 0;
  VideoPlayer* real_ = nullptr;  // made on the first play of a file entry, kept with the object
  bool real_active_ = false;
};

// The simulated streaming player: its duration is the catalogue entry's frames ÷ fps; once asked to
// play it reports playing from `starts_after` seconds after opening, and its position then advances
// with the rate in virtual time. An address the catalogue does not know never starts.
class SimMediaPlayer final : public MediaPlayer {
 public:
  void Update() override;

  bool Open(const std::string& path_or_url, bool play_now) override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  void SeekMs(int64_t position_ms) override;
  int64_t PositionMs() const override;
  int64_t DurationMs() const override { return real() ? real()->DurationMs() : duration_ms_; }
  bool IsPlaying() const override;
  void SetRate(float rate) override;
  float Rate() const override { return real() ? real()->Rate() : rate_; }
  MediaPlayer* real() const { return real_active_ ? real_ : nullptr; }

  KV_REFLECT(SimMediaPlayer, t.Field("url", &Self::url_);
             t.Computed("isPlaying", [](const SimMediaPlayer& p) { return p.IsPlaying(); });
             t.Computed("positionMs", [](const SimMediaPlayer& p) { return p.PositionMs(); });
             t.Computed("durationMs", [](const SimMediaPlayer& p) { return p.DurationMs(); });
             t.Computed("rate", [](const SimMediaPlayer& p) { return p.Rate(); });)

 private:
  double Now() const;
  // Folds the time played so far into the stored position.
  void Settle();

  std::string url_;
  bool known_ = false;
  bool wants_play_ = false;
  bool finished_ = false;
  int64_t duration_ms_ = 0;
  double position_ms_ = 0;
  double ready_at_ = 0;  // virtual time from which a wanted play is reported
  double settled_at_ = 0;
  float rate_ = 1;
  MediaPlayer* real_ = nullptr;
  bool real_active_ = false;
};

// Makes kv::AddVideoPlayer add a SimVideoPlayer and kv::AddMediaPlayer a SimMediaPlayer.
void InstallSimVideoPlayers();

}  // namespace kv::sim
