// Video: a player that plays an address into a render surface and reports frames and the end of its
// video, and a streaming media player with position, duration and rate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv {

// A render surface of a fixed size, e.g. 853 x 480 for the trivia question videos.
struct RenderTarget {
  int width = 853;
  int height = 480;
  TexturePtr picture;  // re-initialised with a picture when the video stops
  std::string drawn;   // the address whose frame the player drew last; empty while `picture` shows

  // Shows the picture until the player draws its next frame.
  void Reinitialise(TexturePtr with) {
    picture = std::move(with);
    drawn.clear();
  }
  // What the surface shows, by name: the video's address once drawn, else the picture's name (null
  // without one). Out of line, so that this header needs only the JSON library's declarations.
  Json Showing() const;
};

// An image widget that shows a render surface: its picture until a player draws, then the frames.
class SurfaceImage : public Image {
 public:
  std::shared_ptr<const RenderTarget> surface;
  // What to draw: the surface's picture, or the image's own when it has no surface.
  const TexturePtr& shown() const { return surface && surface->picture ? surface->picture : picture(); }
  KV_REFLECT(SurfaceImage, t.Field("fill", &Self::fill_amount);)

 protected:
  void Properties(Json& out) const override;
};

class VideoPlayer : public Component {
 public:
  std::string url;
  bool playOnAwake = false;
  RenderTarget* target = nullptr;
  Callback<> loopPointReached;  // the end of the video

  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual bool isPlaying() const = 0;
  virtual int64_t frame() const = 0;
  virtual uint64_t frameCount() const = 0;
};

// The platform's kind of video player, chosen by the app as it chooses the HTTP client: scenes add
// players through AddVideoPlayer and never name an implementation. kavori-sim and the tests install
// the simulated player (platform/sim/sim_video.h).
using VideoPlayerFactory = std::function<VideoPlayer*(Object& object)>;
inline VideoPlayerFactory& video_player_factory() {
  static VideoPlayerFactory factory;
  return factory;
}
inline void SetVideoPlayerFactory(VideoPlayerFactory factory) {
  video_player_factory() = std::move(factory);
}
// Adds the installed kind of player to the object; null when the app installed none.
inline VideoPlayer* AddVideoPlayer(Object& object) {
  const VideoPlayerFactory& factory = video_player_factory();
  return factory ? factory(object) : nullptr;
}

// A streaming media player: opens a video from an absolute path or an address, and reports its
// position and duration in milliseconds. Seeks are clamped to the video; position advances with the
// rate while the player is playing, and a player that has been asked to play may report that it is
// not playing yet while the video loads.
class MediaPlayer : public Component {
 public:
  // Starts playing at once when `play_now`; false when the address cannot be opened at all.
  virtual bool Open(const std::string& path_or_url, bool play_now) = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual void SeekMs(int64_t position_ms) = 0;
  virtual int64_t PositionMs() const = 0;
  virtual int64_t DurationMs() const = 0;
  virtual bool IsPlaying() const = 0;
  virtual void SetRate(float rate) = 0;
  virtual float Rate() const = 0;
  Callback<> Finished;  // the position reached the end while playing
};

// The platform's kind of streaming player, installed like the video player's.
using MediaPlayerFactory = std::function<MediaPlayer*(Object& object)>;
inline MediaPlayerFactory& media_player_factory() {
  static MediaPlayerFactory factory;
  return factory;
}
inline void SetMediaPlayerFactory(MediaPlayerFactory factory) {
  media_player_factory() = std::move(factory);
}
// Adds the installed kind of streaming player to the object; null when the app installed none.
inline MediaPlayer* AddMediaPlayer(Object& object) {
  const MediaPlayerFactory& factory = media_player_factory();
  return factory ? factory(object) : nullptr;
}

}  // namespace kv
