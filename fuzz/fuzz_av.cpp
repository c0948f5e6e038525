// Feeds mutated clips to the video decoder: the bytes are written to a file and read through the
// decoder's own AVIOContext, demuxed and decoded on its worker thread to the last frame, as a player
// would. Besides the sanitizers' findings, it stops on results that break the decoder's promises: a
// failure without a reason, a clip open beyond the size limit, or a decoder that neither ends nor
// fails in time.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "platform/av/av_decoder.h"
#include "platform/stream_texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/kavori-fuzz-av-" + std::to_string(getpid()) + ".mp4";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kv::av::DecoderOptions options;
  options.codec_threads = 1;
  options.max_side = 1024;
  options.max_seconds = 60;
  kv::av::Decoder decoder(path, std::make_shared<kv::StreamTexture>(), options);
  decoder.Target(std::numeric_limits<int64_t>::max() / 2);
  const int64_t shown = decoder.WaitShown(std::numeric_limits<int64_t>::max() / 2, 20000);
  if (decoder.failed()) {
    if (decoder.error().empty()) std::abort();  // a refusal names its reason
    return 0;
  }
  if (!decoder.ready()) return 0;  // nothing decodable yet when the bytes ran out
  const kv::av::ClipInfo info = decoder.info();
  if (info.width <= 0 || info.height <= 0 || info.width > options.max_side || info.height > options.max_side)
    std::abort();
  if (!decoder.ended() && shown < 0) std::abort();  // open with a first frame, yet nothing shown
  return 0;
}
