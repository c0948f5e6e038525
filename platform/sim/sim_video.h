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
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/video.h"

namespace kv::sim {

struct SimVideo {
  int64_t frames = 0;
  double fps = 0;
};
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
  bool isPlaying() const override { return playing_; }
  int64_t frame() const override { return frame_; }
  uint64_t frameCount() const override;

  // The video reaches its end now: the last frame, not playing, loopPointReached raised.
  void ReachEnd();

  KV_REFLECT(SimVideoPlayer,
             t.Field("url", &Self::url);
             t.Field("playOnAwake", &Self::playOnAwake);
             t.Computed("isPlaying", [](const SimVideoPlayer& p) { return p.isPlaying(); });
             t.Computed("frame", [](const SimVideoPlayer& p) { return p.frame(); });
             t.Computed("frameCount", [](const SimVideoPlayer& p) { return p.frameCount(); });
             t.Computed("target", [](const SimVideoPlayer& p) { return p.target != nullptr; });
             t.Op("Play", &Self::Play);
             t.Op("Pause", &Self::Pause);
             t.Op("Stop", &Self::Stop);
             t.Op("ReachEnd", &Self::ReachEnd);)

 private:
  bool playing_ = false;
  bool ended_ = false;
  double elapsed_ = 0;  // seconds played since frame 0
  int64_t frame_ = 0;
};

// Makes kv::AddVideoPlayer add a SimVideoPlayer.
void InstallSimVideoPlayers();

}  // namespace kv::sim
