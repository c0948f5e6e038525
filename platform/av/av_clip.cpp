/*
 * Draws frames that spell out their own index along the bottom edge, encodes them to an MP4 with
 * libav, and reads the index back from RGBA pixels. WriteNumberedClip fills a Writer step by step,
 * runs DrawFrame and Drain for each frame, then drains once more before the trailer. Writing and
 * reading share the layout through BandHeight, kCells and the bit order, so a layout change must
 * reach DrawFrame, CellOn and ReadFrameNumber together.
 */
#include "platform/av/av_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace kv::av {
namespace {

// FFmpeg's own log lines go to stderr from its threads; the players report failures themselves.
void QuietLibav() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)once;
}

// Two of the 16 cells are guards, which leaves 14 bits: indices 0 to 16383 are distinct, and frame
// 16384 would read back as 0.
constexpr int kCells = 16;
constexpr int kBits = 14;

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The bottom band: kCells square-ish cells across the width.
int BandHeight(int width, int height) {
  // Kept even so that the band covers whole chroma rows, each of which spans two luma rows. A 320
  // x 180 picture gets min(45, 20) = 20 rows.
  return std::max(2, std::min(height / 4, width / kCells)) & ~1;
}

// Cell 1 carries bit 13 and cell 14 carries bit 0. Index 5 (binary 101) lights cells 12 and 14
// besides the white guard.
bool CellOn(int index, int cell) {
  if (cell == 0) return true;
  if (cell == kCells - 1) return false;
  return ((index >> (kBits - cell)) & 1) != 0;
}

void DrawFrame(AVFrame* f, int index, int frames, bool grain) {
  const int w = f->width, h = f->height;
  // Seeding from the index gives a frame the same grain on each run, whatever was drawn before it.
  uint32_t seed = 0x9e3779b9u * static_cast<uint32_t>(index + 1);
  const int band = BandHeight(w, h);
  const int gold_x = frames > 1 ? (index * (w - w / 8)) / (frames - 1) : 0;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    for (int x = 0; x < w; ++x) {
      uint8_t luma;
      if (y >= h - band) {
        luma = CellOn(index, std::min(kCells - 1, x * kCells / w)) ? 235 : 16;
      } else if (x >= gold_x && x < gold_x + w / 8) {
        luma = 170;  // the moving gold band
      } else if (y < h / 6) {
        luma = 110;  // green top
      } else {
        luma = static_cast<uint8_t>(40 + (30 * y) / h);  // deep blue, lighter downwards
      }
      if (grain && y < h - band) {
        // The top five bits give 0 to 31, so the grain shifts luma by -16 to +15. The band is left
        // out to keep its cells readable.
        seed = seed * 1664525u + 1013904223u;
        luma = static_cast<uint8_t>(std::clamp(luma + static_cast<int>(seed >> 27) - 16, 16, 235));
      }
      row[x] = luma;
    }
  }
  // One chroma sample covers 2 x 2 luma pixels, so the same regions are tested at doubled
  // coordinates. The band gets neutral chroma, which keeps its cells pure black and white.
  for (int y = 0; y < (h + 1) / 2; ++y) {
    uint8_t* u = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
    uint8_t* v = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
    for (int x = 0; x < (w + 1) / 2; ++x) {
      const int py = y * 2, px = x * 2;
      if (py >= h - band) {
        u[x] = 128, v[x] = 128;
      } else if (px >= gold_x && px < gold_x + w / 8) {
        u[x] = 60, v[x] = 150;
      } else if (py < h / 6) {
        u[x] = 100, v[x] = 90;
      } else {
        u[x] = 170, v[x] = 115;
      }
    }
  }
}

// Owns the libav objects of one clip, so an early return from any step frees what exists by then.
// The file is closed before the format context that holds its pointer.
struct Writer {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool header = false;
  ~Writer() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

// Sends one frame, or null to flush, then writes packets until the encoder wants more input
// (EAGAIN) or is finished (EOF). Emptying it each time leaves it ready for the next frame.
Status Drain(Writer& w, AVStream* st, bool flush) {
  int r = avcodec_send_frame(w.codec, flush ? nullptr : w.frame);
  if (r < 0) return Error("encoding failed: " + AvText(r));
  for (;;) {
    r = avcodec_receive_packet(w.codec, w.packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return Error("encoding failed: " + AvText(r));
    // The muxer may have replaced the stream's time base when the header was written. From 1/30 to
    // 1/15360, for instance, timestamp 3 becomes 1536.
    av_packet_rescale_ts(w.packet, w.codec->time_base, st->time_base);
    w.packet->stream_index = st->index;
    r = av_interleaved_write_frame(w.format, w.packet);
    if (r < 0) return Error("writing failed: " + AvText(r));
  }
}

}  // namespace

Status WriteNumberedClip(const std::string& path, const ClipSpec& spec) {
  QuietLibav();
  if (spec.width < kCells || spec.height < 8 || spec.fps <= 0 || spec.frames <= 0)
    return Error("clip size, rate or length out of range");
  Writer w;
  int r = avformat_alloc_output_context2(&w.format, nullptr, "mp4", path.c_str());
  if (r < 0 || w.format == nullptr) return Error("cannot make an MP4: " + AvText(r));
  const AVCodec* encoder = avcodec_find_encoder_by_name(spec.codec.c_str());
  if (encoder == nullptr) return Error("no encoder " + spec.codec);
  AVStream* st = avformat_new_stream(w.format, nullptr);
  w.codec = avcodec_alloc_context3(encoder);
  if (st == nullptr || w.codec == nullptr) return Error("out of memory");
  const AVRational rate = av_d2q(spec.fps, 100000);
  w.codec->width = spec.width;
  w.codec->height = spec.height;
  w.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick lasts one frame, which is why the frame number itself serves as the timestamp below.
  w.codec->time_base = av_inv_q(rate);
  w.codec->framerate = rate;
  w.codec->gop_size = spec.gop;
  w.codec->thread_count = 0;
  // MP4 stores the codec's parameter sets in its header, so the encoder has to be told before it
  // is opened.
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (spec.codec == "libx264") {
    av_opt_set(w.codec->priv_data, "preset", "veryfast", 0);
    av_opt_set(w.codec->priv_data, "crf", std::to_string(spec.crf).c_str(), 0);
  }
  if (r = avcodec_open2(w.codec, encoder, nullptr); r < 0)
    return Error("cannot open " + spec.codec + ": " + AvText(r));
  if (r = avcodec_parameters_from_context(st->codecpar, w.codec); r < 0)
    return Error("codec parameters: " + AvText(r));
  st->time_base = w.codec->time_base;
  st->avg_frame_rate = rate;
  if (r = avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0)
    return Error("cannot write " + path + ": " + AvText(r));
  AVDictionary* opts = nullptr;
  if (spec.faststart) av_dict_set(&opts, "movflags", "+faststart", 0);
  r = avformat_write_header(w.format, &opts);
  av_dict_free(&opts);
  if (r < 0) return Error("cannot write the header: " + AvText(r));
  w.frame = av_frame_alloc();
  w.packet = av_packet_alloc();
  if (w.frame == nullptr || w.packet == nullptr) return Error("out of memory");
  w.frame->format = AV_PIX_FMT_YUV420P;
  w.frame->width = spec.width;
  w.frame->height = spec.height;
  if (r = av_frame_get_buffer(w.frame, 0); r < 0) return Error("out of memory");
  for (int i = 0; i < spec.frames; ++i) {
    // The encoder may still hold a reference to the previous picture; drawing into that buffer
    // would change a frame waiting to be encoded.
    if (r = av_frame_make_writable(w.frame); r < 0) return Error("out of memory");
    DrawFrame(w.frame, i, spec.frames, spec.grain);
    w.frame->pts = i;
    KV_TRY(Drain(w, st, false));
  }
  // Encoders hold frames back for reordering. Without this flush, the last ones would be absent
  // from the file.
  KV_TRY(Drain(w, st, true));
  if (r = av_write_trailer(w.format); r < 0) return Error("cannot finish " + path + ": " + AvText(r));
  return {};
}

int ReadFrameNumber(const Texture& rgba, Rect area) {
  if (area.width < kCells || area.height < 4 || rgba.rgba.empty()) return -1;
  const int band = BandHeight(area.width, area.height);
  // The middle row of the band: for a 180-row area at y 0 the band is rows 160 to 179 and this is
  // 169.
  const int cy = area.y + area.height - band / 2 - 1;
  int index = 0;
  for (int cell = 0; cell < kCells; ++cell) {
    const int cx = area.x + (2 * cell + 1) * area.width / (2 * kCells);
    // The middle of the cell, a small square averaged against compression noise.
    int sum = 0, count = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = std::clamp(cx + dx, 0, rgba.width - 1), y = std::clamp(cy + dy, 0, rgba.height - 1);
        const uint8_t* p = rgba.rgba.data() + (static_cast<size_t>(y) * rgba.width + x) * 4;
        sum += (p[0] + p[1] + p[2]) / 3;
        ++count;
      }
    }
    const bool on = sum / count > 128;
    if (cell == 0 && !on) return -1;
    if (cell == kCells - 1) return on ? -1 : index;
    // Bits arrive highest first, so each cell shifts the earlier ones up. The black guard ends the
    // loop with the result.
    if (cell > 0) index = (index << 1) | (on ? 1 : 0);
  }
  return index;
}

}  // namespace kv::av
