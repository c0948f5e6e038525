// A picture that a worker thread keeps refreshing while the main thread shows it: the camera's
// backdrop and a video's frames. The worker fills a frame from a small pool and publishes it; the
// renderer takes the newest published frame when it draws and uploads it only when its sequence
// number has moved. A frame the renderer is still reading is never handed back to the worker.
//
//   // worker
//   std::shared_ptr<kv::StreamFrame> f = stream->Acquire(1280, 720, kv::StreamFormat::Rgb8);
//   memcpy(f->planes[0].data(), ..., ...);
//   stream->Publish(std::move(f));
//   // main thread (the renderer)
//   if (auto frame = stream->Latest(); frame && frame->sequence != uploaded) ...
//
// A texture (texture.h) may carry a stream: wherever a picture can go (an image widget, a material
// slot, a render surface, the backdrop), `kv::StreamPicture(stream, name)` puts a live one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/texture.h"

namespace kv {

// Rgb8 and Rgba8: one interleaved plane, rows from the top. Yuv420: three planes (Y at full size,
// U and V at half size rounded up), limited-range BT.601 as decoders hand them out; the renderer
// converts them to colour in its shader.
enum class StreamFormat { Rgb8, Rgba8, Yuv420 };

struct StreamFrame {
  int width = 0;
  int height = 0;
  StreamFormat format = StreamFormat::Rgb8;
  std::array<PixelBuffer, 3> planes;  // only planes[0] for Rgb8 and Rgba8
  std::array<int, 3> strides{};       // bytes from one row to the next, per plane
  uint64_t sequence = 0;              // set by Publish: 1, 2, 3, ... per stream
  int64_t pts_us = 0;                 // the frame's time in its source, for pacing and tests

  int plane_count() const { return format == StreamFormat::Yuv420 ? 3 : 1; }
  int plane_width(int plane) const { return plane == 0 ? width : (width + 1) / 2; }
  int plane_height(int plane) const { return plane == 0 ? height : (height + 1) / 2; }
};

// One frame as an RGBA8 texture (a CPU copy: photos of a video surface, tests, dumps).
std::shared_ptr<Texture> ToRgbaTexture(const StreamFrame& frame, std::string name);

class StreamTexture {
 public:
  // At most this many frames exist at once: one being filled, the newest, and one being uploaded.
  static constexpr int kPoolSize = 3;

  // Worker: a frame of that size and format to fill. Reuses a pooled frame nobody else holds, so a
  // steady stream allocates nothing; allocates a new one only while the pool is not full.
  // Null when every pooled frame is still held and the pool is full (drop this frame).
  std::shared_ptr<StreamFrame> Acquire(int width, int height, StreamFormat format);
  // Worker: makes `frame` the newest and stamps its sequence.
  void Publish(std::shared_ptr<StreamFrame> frame);
  // Any thread: the newest published frame (null before the first).
  std::shared_ptr<const StreamFrame> Latest() const;
  uint64_t sequence() const;
  // Forgets the newest frame (a stopped video shows its surface's picture again).
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<StreamFrame>> pool_;
  std::shared_ptr<const StreamFrame> latest_;
  uint64_t sequence_ = 0;
};

// A texture that shows the stream: `width` and `height` are its nominal size until the first frame
// (the renderer draws the newest frame's own size), its pixels are empty, and `stream` is set.
std::shared_ptr<Texture> StreamPicture(std::shared_ptr<StreamTexture> stream, std::string name, int width = 0,
                                       int height = 0);

}  // namespace kv
