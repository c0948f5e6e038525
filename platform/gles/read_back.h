// The renderer's frame read back into a texture (the capture, screenshots): in bands of about 128 KB
// of RGBA rows, each read and written out in the destination's format while it is in the reading
// thread's cache, by the GL thread and by helper threads that read the same frame through contexts
// of their own sharing the renderer's (band_pipeline.h). The GL thread never waits on a helper's
// band: what a helper has not written when every band is taken, the GL thread reads itself. A read
// of a phone's frame is quicker alone (kAloneBytes).
//
// Memory kept: one band buffer for each reading thread (128 KB each) and each helper's context (about
// 3 MB on llvmpipe), nothing of the frame's size. A driver that cannot make a context current without
// a surface gets no helpers, and the GL thread reads alone; so does a process started with
// KAVORI_READ_BACK_HELPERS=0 (the sanitised suite: GCC 12's LeakSanitizer tracer crashes at exit in
// processes whose helper threads made GL contexts and ended).
//
//   FrameReadBack read_back;
//   read_back.Prepare(fbo, color_texture, width, height);   // on the GL thread, its context current
//   read_back.Read(fbo, x, y, w, h, into, dest_x, dest_y);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gles/band_pipeline.h"
#include "platform/texture.h"

namespace kv::gles {

class FrameReadBack {
 public:
  // Helper threads that read beside the GL thread, where the machine has the cores.
  static constexpr int kHelpers = 3;
  // About 128 KB a band of RGBA rows: read and written out while it is in the cache.
  static constexpr size_t kBandBytes = 128 << 10;
  // Reads of up to this much RGBA (a 1080 x 1920 frame is 8 MB) the GL thread makes alone, in about
  // half a millisecond: helpers would save a tenth of it, and a helper preempted while it writes a
  // row holds the GL thread up until it runs again.
  static constexpr size_t kAloneBytes = 16 << 20;

  explicit FrameReadBack(std::function<void(const std::string&)> report);

  // False when the environment asks for no helpers (KAVORI_READ_BACK_HELPERS=0).
  static bool HelpersWanted();
  ~FrameReadBack();
  FrameReadBack(const FrameReadBack&) = delete;
  FrameReadBack& operator=(const FrameReadBack&) = delete;

  // Starts the helpers, each making its own context (sharing the one current here) and reading
  // `color` (the texture of framebuffer `fbo`, `width` x `height`) through a framebuffer of its own,
  // pages in the band buffers and reads a row on each context, so that the first capture pays for
  // none of it. Without a context to share or a second core, the GL thread reads alone.
  void Prepare(unsigned fbo, unsigned color, int width, int height);

  // Copies the rectangle (x, y, w, h) of the frame drawn into framebuffer `fbo` (rows counted from the
  // top, already clipped) into `into` at (dest_x, dest_y), in the texture's format (alpha set to
  // opaque for RGBA). The frame must have been drawn on this thread's context.
  void Read(unsigned fbo, int x, int y, int w, int h, Texture& into, int dest_x, int dest_y);

  // Of the last read: rows helpers wrote, rows the GL thread took back from them (tests, diagnostics).
  int helper_rows() const { return pipeline_.helper_rows(); }
  int taken_back_rows() const { return pipeline_.taken_back_rows(); }
  int ready_helpers() const { return pipeline_.ready_helpers(); }
  // For tests: reads on the GL thread alone, shares reads of more than `bytes` of RGBA, or holds
  // each helper for that long in every band it reads, as a busy machine would.
  void SetAloneForTesting(bool alone) { alone_ = alone; }
  void SetAloneBytesForTesting(size_t bytes) { alone_bytes_ = bytes; }
  void SetHelperDelayForTesting(int microseconds) { helper_delay_us_.store(microseconds); }

  // Rows in a band for a read `w` pixels wide.
  static int BandRows(int w);

 private:
  std::function<void(const std::string&)> report_;
  int frame_height_ = 0;
  bool alone_ = false;
  size_t alone_bytes_ = kAloneBytes;
  std::atomic<int> helper_delay_us_{0};
  BandPipeline pipeline_;  // last: its helpers stop before the rest goes
};

}  // namespace kv::gles
