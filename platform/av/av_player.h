// The video players of video.h on FFmpeg (av_decoder.h): the frame player of the trophy panels, the
// towel video and the trivia cards, and the streaming player behind StreamVideoWrapper. No sound.
//
//   kv::av::InstallAvPlayers({.exact = false});   // kv::AddVideoPlayer / AddMediaPlayer make these
//   player->url = "https://res.test/clip.mp4";    // or a local path
//   player->target = &surface;                    // its picture becomes the live frames
//   player->Play();
//
// Clock: a player's position moves with the frame loop's delta time while it plays (from the frame
// its first picture is decoded: isPlaying() is false until then). Frame n of a clip at f frames a
// second is shown n ÷ f seconds after that. With `exact` (scripted runs) each frame waits on the
// main thread for exactly frame floor(t × f) before anything reads or draws it, so a run shows the
// same pictures every time; without it (live runs) the newest decoded frame that is due is shown
// and frames that come too late are dropped, and nothing waits.
//
// The frame count is the container's, else duration × rate, and 0 until the clip is open. The end
// comes at the last frame: the player stops there and raises loopPointReached (Finished for the
// streaming player at its duration). A failure is one error line naming the address, on the main
// thread; the player then stays as it is, not playing.
//
// Decoders across players are bounded: at most `max_decoding` players decode at a time; any other
// playing player shows its first frame and waits, its clock held, until one of them pauses, stops,
// ends or goes (in start order). A round of video questions starts every card at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/av/av_decoder.h"
#include "platform/stream_texture.h"
#include "platform/video.h"

namespace kv::av {

struct PlayerOptions {
  bool exact = false;    // scripted runs: frame-exact, waiting for each frame
  int wait_ms = 10000;   // exact runs: the longest wait for a frame before the clip counts as stalled
  int max_decoding = 4;  // players decoding at once
  DecoderOptions decoder;
};

class AvVideoPlayer final : public VideoPlayer {
 public:
  // What to open when it differs from `url` (a scenario's file for an address); empty: `url`.
  std::string source;
  PlayerOptions options;
  // Run by its owner's Update through Tick() rather than by its own (a player it stands behind, so
  // that the frame moves where that player's would).
  bool driven = false;

  ~AvVideoPlayer() override;
  void Tick();
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void Play() override;
  void Pause() override;
  void Stop() override;
  bool isPlaying() const override { return playing_; }
  int64_t frame() const override { return frame_; }
  uint64_t frameCount() const override;
  // The clip reaches its end now: its last frame, not playing, loopPointReached raised.
  void ReachEnd();

  const Decoder* decoder() const { return decoder_.get(); }
  const std::shared_ptr<StreamTexture>& stream() const { return stream_; }

  KV_REFLECT(AvVideoPlayer, t.Field("url", &Self::url); t.Field("playOnAwake", &Self::playOnAwake);
             t.Computed("isPlaying", [](const AvVideoPlayer& p) { return p.isPlaying(); });
             t.Computed("frame", [](const AvVideoPlayer& p) { return p.frame(); });
             t.Computed("frameCount", [](const AvVideoPlayer& p) { return p.frameCount(); });
             t.Computed("target", [](const AvVideoPlayer& p) { return p.target != nullptr; });
             t.Op("Play", &Self::Play); t.Op("Pause", &Self::Pause); t.Op("Stop", &Self::Stop);
             t.Op("ReachEnd", &Self::ReachEnd);)

 private:
  void EnsureDecoder();
  bool TakeFirstFrame();  // playing from the decoded first frame; false while loading or failed
  void Fail();
  void Show(int64_t shown);
  void ReleaseSlot();

  std::unique_ptr<Decoder> decoder_;
  std::shared_ptr<StreamTexture> stream_ = std::make_shared<StreamTexture>();
  TexturePtr picture_;
  std::string opened_;  // the address the decoder plays
  bool wants_ = false;
  bool playing_ = false;
  bool ended_ = false;
  bool reported_ = false;
  bool slot_ = false;
  double elapsed_ = 0;
  int64_t frame_ = 0;
  int64_t count_ = 0;
  double fps_ = 0;
};

class AvMediaPlayer final : public MediaPlayer {
 public:
  PlayerOptions options;
  bool driven = false;  // as the frame player's

  ~AvMediaPlayer() override;
  void Tick();
  void Update() override;
  void OnDestroy() override;

  bool Open(const std::string& path_or_url, bool play_now) override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  void SeekMs(int64_t position_ms) override;
  int64_t PositionMs() const override;
  int64_t DurationMs() const override;
  bool IsPlaying() const override;
  // Rates below 0 hold the position: backwards play is the wrapper's, by seeks.
  void SetRate(float rate) override {
    Settle();
    rate_ = rate;
  }
  float Rate() const override { return rate_; }

  const Decoder* decoder() const { return decoder_.get(); }
  const std::shared_ptr<StreamTexture>& stream() const { return stream_; }
  // A picture carrying the live frames (a surface or a material may show it).
  const TexturePtr& picture() const { return picture_; }

  KV_REFLECT(AvMediaPlayer, t.Field("url", &Self::url_);
             t.Computed("isPlaying", [](const AvMediaPlayer& p) { return p.IsPlaying(); });
             t.Computed("positionMs", [](const AvMediaPlayer& p) { return p.PositionMs(); });
             t.Computed("durationMs", [](const AvMediaPlayer& p) { return p.DurationMs(); });
             t.Computed("rate", [](const AvMediaPlayer& p) { return p.Rate(); });)

 private:
  void ShowPosition();
  bool TakeInfo();  // open with its first frame: duration and rate taken; false while loading
  void Settle();    // folds the time played since the last settle into the position

  std::string url_;
  std::unique_ptr<Decoder> decoder_;
  std::shared_ptr<StreamTexture> stream_ = std::make_shared<StreamTexture>();
  TexturePtr picture_;
  bool wants_ = false;
  bool ready_ = false;  // open, first frame decoded, duration taken (in Update)
  bool finished_ = false;
  bool reported_ = false;
  double position_ms_ = 0;
  double settled_at_ = 0;
  int64_t duration_ms_ = 0;
  double fps_ = 0;
  int64_t frames_ = 0;
  float rate_ = 1;
};

// Makes kv::AddVideoPlayer add an AvVideoPlayer and kv::AddMediaPlayer an AvMediaPlayer.
void InstallAvPlayers(PlayerOptions options);

// Players decoding now, of all (for tests and benchmarks).
int DecodingPlayers();

}  // namespace kv::av
