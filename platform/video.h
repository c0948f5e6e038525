// Video: a player that plays an address into a render surface and reports frames and the end of its
// video, and a streaming media player with position, duration and rate.
#pragma once

#include <cstdint>
#include <string>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv {

// A render surface of a fixed size, e.g. 853 x 480 for the trivia question videos.
struct RenderTarget {
  int width = 853;
  int height = 480;
  TexturePtr picture;  // re-initialised with a picture when the video stops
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

class MediaPlayer : public Component {
 public:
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
  Callback<> Finished;
};

}  // namespace kv
