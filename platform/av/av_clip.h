// Clips made here with libavcodec: the devserver's videos, the test clips and the benchmarks'. Every
// frame carries its own index in its pixels, a row of 16 square cells along the bottom (white 1,
// black 0: a white guard cell, 14 bits of the index from the highest, a black guard cell), above a
// club look (deep blue, a gold band that moves with the frames, the club's green at the top), so a
// test reads the index back off whatever surface showed the frame.
//
//   kv::av::ClipSpec spec{.width = 320, .height = 180, .fps = 30, .frames = 90};
//   KV_TRY(kv::av::WriteNumberedClip("clip.mp4", spec));   // H.264 in an MP4, moov first
//   int n = kv::av::ReadFrameNumber(texture, {0, 0, texture.width, texture.height});
#pragma once

#include <string>

#include "platform/result.h"
#include "platform/texture.h"

namespace kv::av {

struct ClipSpec {
  int width = 320;
  int height = 180;
  double fps = 30;
  int frames = 90;
  int gop = 30;                   // frames from one key frame to the next
  bool faststart = true;          // the index (moov) before the media data
  std::string codec = "libx264";  // an encoder name of libavcodec
  int crf = 23;
  bool grain = false;  // film grain over the picture: a clip of a real bit rate, for sizes and speeds
};

Status WriteNumberedClip(const std::string& path, const ClipSpec& spec);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The index a numbered frame shows inside `area` of an RGBA texture (the frame stretched over the
// area, rows from the top); -1 when its guard cells are not there.
int ReadFrameNumber(const Texture& rgba, Rect area);

}  // namespace kv::av
