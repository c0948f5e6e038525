// Video decoding on FFmpeg (libavformat, libavcodec, libswscale) for the desktop tools: the
// simulator, the viewer, the devserver's clips. The phone library never links it; on a phone the
// platform's own decoder stands behind the same video.h interfaces (docs/android.md). Debian's
// FFmpeg is a GPL build, which is one more reason it stays on the desktop. Sound is not decoded: the
// players have no audio.
//
//   auto out = std::make_shared<kv::StreamTexture>();
//   kv::av::Decoder decoder("https://res.test/clip.mp4", out, {});   // opens on its own thread
//   decoder.Target(12);        // show frame 12 once it is decoded; earlier ones are dropped
//   decoder.WaitShown(12, 5000);   // scripted runs: block until it is the shown frame
//
// Input: a local path is read from its file; an "https://" address through kv::http().OpenStream,
// so video follows the client's rules (HTTPS only, its CA file, its redirect rules) and never
// FFmpeg's own network layer. Either way the bytes reach libavformat through a custom AVIOContext.
//
// One worker thread per decoder demuxes and decodes ahead into a queue of `queue_frames` frames, then
// waits; each frame whose index the main thread's target has reached is converted (only when it is
// not 4:2:0 already, with libswscale) and published into the stream texture as three 4:2:0 planes,
// which the renderer uploads as R8 textures and converts in its shader. When several queued frames
// are due at once (a late worker), all but the newest are dropped.
//
// Refused with an error: a picture wider or taller than `max_side`, a clip longer than `max_seconds`,
// anything that is not a video FFmpeg can decode, a failed or stalled transfer.
//
// Memory per decoder, whatever the clip's length or the rate of seeks: `queue_frames` decoded frames,
// the codec's own reference frames (at most 16 for H.264, plus one per codec thread), the stream
// texture's three frames, and for an address the stream's read-ahead and keep-behind buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/http.h"
#include "platform/stream_texture.h"

namespace kv::av {

struct DecoderOptions {
  int codec_threads = 2;
  int queue_frames = 3;
  int max_side = 4096;
  double max_seconds = 1800;  // half an hour: far beyond any club clip
  HttpStreamOptions stream;
  // Decode nothing past the first frame until Resume(): a player that is not to decode yet.
  bool hold_after_first = false;
};

struct ClipInfo {
  int width = 0;
  int height = 0;
  double fps = 0;
  int64_t frames = 0;  // the container's count, else duration × rate
  int64_t duration_ms = 0;
};

class Decoder {
 public:
  Decoder(std::string address, std::shared_ptr<StreamTexture> out, DecoderOptions options = {});
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  const std::string& address() const { return address_; }
  // True once the clip is open and its first frame decoded.
  bool ready() const { return ready_.load(); }
  bool failed() const { return failed_.load(); }
  std::string error() const;
  ClipInfo info() const;

  // Frames up to index n are due: the newest decoded one at or below n is published.
  void Target(int64_t n);
  // Starts again at frame n: the demuxer seeks to the key frame before it and decodes up to it.
  void Seek(int64_t n);
  // Blocks until the frame shown is n or later, the clip has no more frames, it failed, or the time
  // is up. Returns the index shown (-1: none yet).
  int64_t WaitShown(int64_t n, int timeout_ms);
  // Blocks until ready() or failed() or the time is up.
  bool WaitReady(int timeout_ms);
  // The index of the frame published last; -1 before the first.
  int64_t shown() const { return shown_.load(); }
  // The last frame of the clip has been published (every frame decoded, nothing left queued).
  bool ended() const;
  // Lets a decoder made with hold_after_first go on; Hold() stops it again after the frame it has.
  void Resume();
  void Hold();
  // Frames dropped because a later one was already due.
  int64_t dropped() const { return dropped_.load(); }
  // The input's GETs so far (0 for a file).
  int requests() const;
  // Decoded frames waiting in the queue, at most queue_frames.
  int queued() const;

 private:
  struct Impl;
  void Run();

  const std::string address_;
  std::shared_ptr<StreamTexture> out_;
  const DecoderOptions options_;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> shown_{-1};
  std::atomic<int64_t> dropped_{0};
  std::string error_;
  ClipInfo info_;
  int64_t target_ = 0;
  std::optional<int64_t> seek_;
  bool held_ = false;
  bool quit_ = false;
  std::atomic<bool> stop_{false};  // quit_ for FFmpeg's interrupt callback, which takes no lock
  bool eof_ = false;               // the decoder gave its last frame; with an empty queue the clip has ended
  int queued_ = 0;
  std::thread thread_;
};

}  // namespace kv::av
