/*
 * Plays a clip from a file or an HTTPS stream on a worker thread that decodes ahead into a short
 * queue and publishes the newest frame due to a StreamTexture. Bytes flow from a Source through
 * libav's demuxer and decoder into the queue, then into a pooled frame of the texture. Callers
 * steer through Target, Seek, Hold and Resume, which change fields under the mutex and leave the
 * work to Run. The libav objects and the queue belong to the worker, while callers see copies such
 * as queued_ and shown_.
 */
#include "platform/av/av_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

namespace kv::av {
namespace {

// FFmpeg's own log lines go to stderr from its threads; the players report failures themselves.
void QuietLibav() {
  // A static initialiser runs once even when several decoders start together. The level it sets
  // applies to the whole process.
  static const bool once = [] {
    av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)once;
}

constexpr int kIoBufferBytes = 64 * 1024;
// Probing reads at most this much before the first frame: enough for a faststart clip's header.
constexpr int64_t kProbeBytes = 4 << 20;
// Packets in a row that the decoder refuses before the clip counts as broken.
constexpr int kMaxBadPackets = 64;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool IsAddress(const std::string& s) {
  return s.rfind("https://", 0) == 0 || s.rfind("http://", 0) == 0 || s.find("://") != std::string::npos;
}

// Where the bytes come from: a file or the HTTP client's stream.
class Source {
 public:
  virtual ~Source() = default;
  virtual int Read(uint8_t* buf, int size) = 0;  // bytes, AVERROR_EOF or an error
  // Returns the new position, or the total size for AVSEEK_SIZE; a negative value means failed or
  // unknown.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
  // Called from the destroying thread while the worker may be blocked in Read.
  virtual void Cancel() {}
  virtual int requests() const { return 0; }
  // The libav callbacks can return just a number, so the readable reason for a failure is kept
  // here for Run to report.
  std::string error;
};

class FileSource final : public Source {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  ~FileSource() override { std::fclose(f_); }
  int Read(uint8_t* buf, int size) override {
    const size_t n = std::fread(buf, 1, static_cast<size_t>(size), f_);
    // libav expects AVERROR_EOF at the end of the data, not a count of zero.
    if (n == 0) return std::ferror(f_) ? AVERROR(EIO) : AVERROR_EOF;
    return static_cast<int>(n);
  }
  int64_t Seek(int64_t offset, int whence) override {
    // A size query must leave the read position where it was, so it goes to the end and back.
    if (whence == AVSEEK_SIZE) {
      const int64_t here = ftello(f_);
      if (fseeko(f_, 0, SEEK_END) != 0) return -1;
      const int64_t size = ftello(f_);
      fseeko(f_, here, SEEK_SET);
      return size;
    }
    // AVSEEK_FORCE is a flag mixed into whence, which fseeko would not understand.
    if (fseeko(f_, offset, whence & ~AVSEEK_FORCE) != 0) return -1;
    return ftello(f_);
  }

 private:
  std::FILE* f_;
};

class StreamSource final : public Source {
 public:
  explicit StreamSource(std::unique_ptr<HttpStream> s) : s_(std::move(s)) {}
  int Read(uint8_t* buf, int size) override {
    Result<size_t> n = s_->Read(buf, static_cast<size_t>(size));
    if (!n) {
      error = n.message();
      return AVERROR(EIO);
    }
    return *n == 0 ? AVERROR_EOF : static_cast<int>(*n);
  }
  int64_t Seek(int64_t offset, int whence) override {
    const int64_t size = s_->size();
    // A negative size means the length is unknown; seeking from the end is then refused below.
    // With a size of 1000, an offset of -100 from the end goes to 900.
    if (whence == AVSEEK_SIZE) return size;
    int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_CUR:
        to = s_->position() + offset;
        break;
      case SEEK_END:
        if (size < 0) return -1;
        to = size + offset;
        break;
      default:
        break;
    }
    if (Status ok = s_->Seek(to); !ok) {
      error = ok.message();
      return -1;
    }
    return to;
  }
  void Cancel() override { s_->Cancel(); }
  int requests() const override { return s_->requests(); }

 private:
  std::unique_ptr<HttpStream> s_;
};

// Plain functions for libav's C callbacks; opaque is the Source handed to avio_alloc_context.
int ReadPacket(void* opaque, uint8_t* buf, int size) {
  return static_cast<Source*>(opaque)->Read(buf, size);
}
int64_t SeekInput(void* opaque, int64_t offset, int whence) {
  return static_cast<Source*>(opaque)->Seek(offset, whence);
}

// Holds its frame as a bare pointer without a destructor, so whoever takes an entry off the queue
// must free the frame.
struct Queued {
  AVFrame* frame = nullptr;
  int64_t index = 0;
};

}  // namespace

struct Decoder::Impl {
  std::unique_ptr<Source> source;
  // The pointer other threads use to cancel or count requests. It stays null until the source is
  // open.
  std::atomic<Source*> live_source{nullptr};
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* scratch = nullptr;  // a converted frame, for sources that are not 4:2:0
  int stream = -1;
  AVRational time_base{1, 1};
  double fps = 0;
  // Timestamp of the first decoded frame, which counts as index 0, so a clip whose timestamps
  // start elsewhere is still numbered from zero.
  int64_t first_ts = AV_NOPTS_VALUE;
  int64_t skip_below = 0;  // after a seek: frames before this index are dropped undecoded-to-screen
  // Set once the decoder has been told that no more packets follow; it takes input again after
  // avcodec_flush_buffers.
  bool sent_flush = false;
  std::deque<Queued> queue;

  // The format goes before io because it reads through it, and custom I/O is left for its owner to
  // free. The buffer is freed through io since libav may have replaced the original. The source is
  // a member, so it outlives this body.
  ~Impl() {
    for (Queued& q : queue) av_frame_free(&q.frame);
    av_frame_free(&scratch);
    av_packet_free(&packet);
    sws_freeContext(sws);
    avcodec_free_context(&codec);
    if (format != nullptr) avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

namespace {
std::atomic<bool>& QuitOf(void* opaque) {
  return *static_cast<std::atomic<bool>*>(opaque);
}
// libav polls this during blocking work, and a nonzero answer makes it give up with AVERROR_EXIT.
int Interrupted(void* opaque) {
  return QuitOf(opaque).load() ? 1 : 0;
}
}  // namespace

Decoder::Decoder(std::string address, std::shared_ptr<StreamTexture> out, DecoderOptions options)
    : address_(std::move(address)), out_(std::move(out)), options_(options), impl_(std::make_unique<Impl>()) {
  QuietLibav();
  held_ = options_.hold_after_first;
  // Started last, because Run uses held_ and impl_ at once.
  thread_ = std::thread([this] { Run(); });
}

Decoder::~Decoder() {
  {
    // Setting quit_ and cancelling under one lock pairs with Run's registration of the source:
    // either the source is registered and gets cancelled here, or Run sees quit_ and returns.
    // stop_ is the flag libav polls.
    std::lock_guard lock(mutex_);
    quit_ = true;
    stop_ = true;
    if (Source* s = impl_->live_source.load()) s->Cancel();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string Decoder::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

ClipInfo Decoder::info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

void Decoder::Target(int64_t n) {
  {
    std::lock_guard lock(mutex_);
    // Repeating the same target does not wake the worker. A lower target does not rewind the clip;
    // that takes a Seek.
    if (n == target_) return;
    target_ = n;
  }
  cv_.notify_all();
}

void Decoder::Seek(int64_t n) {
  {
    std::lock_guard lock(mutex_);
    // Forgetting shown_ and eof_ along with the old position stops WaitShown and ended from
    // answering for it. It also lets a held decoder decode the one frame at the new place.
    seek_ = std::max<int64_t>(0, n);
    target_ = *seek_;
    eof_ = false;
    shown_ = -1;
  }
  cv_.notify_all();
}

void Decoder::Resume() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

void Decoder::Hold() {
  std::lock_guard lock(mutex_);
  // Needs no notification, since holding only takes away a reason for the worker to wake.
  held_ = true;
}

int64_t Decoder::WaitShown(int64_t n, int timeout_ms) {
  // Makes frame n due before waiting for it. The result can be below n after a timeout, a failure
  // or the end of the clip, so callers must compare it.
  Target(n);
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return (!seek_ && shown_.load() >= n) || failed_.load() || (eof_ && queued_ == 0 && !seek_) || quit_;
  });
  return shown_.load();
}

bool Decoder::WaitReady(int timeout_ms) {
  std::unique_lock lock(mutex_);
  // Ready means the first frame has been decoded into the queue, which can be before it is
  // published.
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ready_.load() || failed_.load(); });
  return ready_.load();
}

bool Decoder::ended() const {
  std::lock_guard lock(mutex_);
  // A shown frame is required too, so a decoder that has just been sent elsewhere does not count
  // as ended.
  return eof_ && queued_ == 0 && !seek_ && shown_.load() >= 0;
}

int Decoder::requests() const {
  Source* s = impl_->live_source.load();
  return s != nullptr ? s->requests() : 0;
}

int Decoder::queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

void Decoder::Run() {
  Impl& m = *impl_;
  // Records the reason and wakes the waiting callers; the worker leaves Run afterwards.
  const auto fail = [&](std::string why) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(why);
      failed_ = true;
    }
    cv_.notify_all();
  };
  const auto stopping = [&] { return stop_.load(); };

  // ---- Open the input ----
  if (IsAddress(address_)) {
    if (address_.rfind("https://", 0) != 0) return fail("only HTTPS addresses are played");
    Result<std::unique_ptr<HttpStream>> stream = http().OpenStream(address_, options_.stream);
    if (!stream) return fail(stream.message());
    m.source = std::make_unique<StreamSource>(std::move(stream).value());
  } else {
    std::FILE* f = std::fopen(address_.c_str(), "rb");
    if (f == nullptr) return fail("cannot open the file");
    m.source = std::make_unique<FileSource>(f);
  }
  {
    std::lock_guard lock(mutex_);
    m.live_source = m.source.get();
    if (quit_) return;
  }
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  m.io = avio_alloc_context(buffer, kIoBufferBytes, 0, m.source.get(), &ReadPacket, nullptr, &SeekInput);
  m.format = avformat_alloc_context();
  if (m.io == nullptr || m.format == nullptr) return fail("out of memory");
  m.format->pb = m.io;
  // Tells libav that pb belongs to the caller, so closing the format leaves it for ~Impl.
  m.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  m.format->probesize = kProbeBytes;
  m.format->interrupt_callback = {&Interrupted, &stop_};
  const auto source_error = [&](const std::string& what, int code) {
    // The source's own message is preferred, as libav would report a failed download as a general
    // I/O error.
    return m.source->error.empty() ? what + ": " + AvError(code) : m.source->error;
  };
  if (int r = avformat_open_input(&m.format, nullptr, nullptr, nullptr); r < 0) {
    m.format = nullptr;  // freed by the failed open
    return fail(source_error("not a video", r));
  }
  // A container that already describes its video (an MP4's index: size, rate, frame count) needs no
  // probing; probing would decode the first frames once more before the decoder does, which is most
  // of the time to the first frame of a large picture.
  const auto described = [&] {
    for (unsigned i = 0; i < m.format->nb_streams; ++i) {
      const AVStream* s = m.format->streams[i];
      if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && s->codecpar->codec_id != AV_CODEC_ID_NONE &&
          s->codecpar->width > 0 && s->codecpar->height > 0 && s->avg_frame_rate.num > 0 &&
          s->avg_frame_rate.den > 0 && s->nb_frames > 0)
        return true;
    }
    return false;
  };
  if (!described()) {
    if (int r = avformat_find_stream_info(m.format, nullptr); r < 0)
      return fail(source_error("not a video", r));
  }
  const AVCodec* codec = nullptr;
  m.stream = av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (m.stream < 0 || codec == nullptr) return fail("no video stream FFmpeg can decode");
  for (unsigned i = 0; i < m.format->nb_streams; ++i) {
    // Packets of the other streams, such as sound, are dropped by the demuxer.
    if (static_cast<int>(i) != m.stream) m.format->streams[i]->discard = AVDISCARD_ALL;
  }
  AVStream* st = m.format->streams[m.stream];
  const int w = st->codecpar->width, h = st->codecpar->height;
  if (w <= 0 || h <= 0) return fail("the video has no picture size");
  // Checked before the decoder opens, so an oversized picture costs no frame memory.
  if (w > options_.max_side || h > options_.max_side)
    return fail("picture of " + std::to_string(w) + " x " + std::to_string(h) + " is larger than " +
                std::to_string(options_.max_side) + " x " + std::to_string(options_.max_side));
  const AVRational rate = av_guess_frame_rate(m.format, st, nullptr);
  m.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
  if (!(m.fps > 0) || m.fps > 240) return fail("the video has no usable frame rate");
  m.time_base = st->time_base;
  double seconds = 0;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
  } else if (m.format->duration != AV_NOPTS_VALUE && m.format->duration > 0) {
    seconds = static_cast<double>(m.format->duration) / AV_TIME_BASE;
  }
  if (seconds > options_.max_seconds)
    return fail("longer than " + std::to_string(static_cast<int>(options_.max_seconds)) + " s");
  // Without a stored count it is estimated: 3 s at 29.97 fps gives 89.91, so 90 frames. The next
  // line derives the duration from the count when that is what is known.
  int64_t frames = st->nb_frames > 0 ? st->nb_frames : static_cast<int64_t>(std::llround(seconds * m.fps));
  if (seconds <= 0 && frames > 0) seconds = static_cast<double>(frames) / m.fps;
  // Catches a clip whose frame count outruns its stated duration. The extra frame allows for
  // rounding: a limit of 60 s at 30 fps admits 1801 frames.
  if (static_cast<double>(frames) > options_.max_seconds * m.fps + 1)
    return fail("longer than " + std::to_string(static_cast<int>(options_.max_seconds)) + " s");

  m.codec = avcodec_alloc_context3(codec);
  if (m.codec == nullptr) return fail("out of memory");
  if (avcodec_parameters_to_context(m.codec, st->codecpar) < 0)
    return fail("the codec's parameters are unusable");
  // At least 1, because libav reads 0 as a request to choose the number itself.
  m.codec->thread_count = std::max(1, options_.codec_threads);
  m.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (int r = avcodec_open2(m.codec, codec, nullptr); r < 0)
    return fail("cannot open the decoder: " + AvError(r));
  m.packet = av_packet_alloc();
  if (m.packet == nullptr) return fail("out of memory");
  {
    std::lock_guard lock(mutex_);
    info_ = {w, h, m.fps, frames, static_cast<int64_t>(std::llround(seconds * 1000))};
  }

  int bad_packets = 0;
  // One decoded frame into the queue; false at the end of the clip or on a failure (failed_ set).
  const auto decode_one = [&]() -> bool {
    // Takes finished frames out first and reads a packet only when the decoder asks for input, so
    // a packet that yields several frames loses none.
    for (;;) {
      AVFrame* frame = av_frame_alloc();
      if (frame == nullptr) return fail("out of memory"), false;
      int r = avcodec_receive_frame(m.codec, frame);
      if (r == 0) {
        // The size can change in mid-stream, so the limit from opening is applied to each frame as
        // well.
        if (frame->width > options_.max_side || frame->height > options_.max_side || frame->width <= 0 ||
            frame->height <= 0) {
          av_frame_free(&frame);
          return fail("a frame is larger than " + std::to_string(options_.max_side) + " x " +
                      std::to_string(options_.max_side)),
                 false;
        }
        int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame->pts;
        if (m.first_ts == AV_NOPTS_VALUE) m.first_ts = ts == AV_NOPTS_VALUE ? 0 : ts;
        // Turns the timestamp into a frame number: at 30 fps with a 1/15360 time base, 1536 ticks
        // after the first frame is index 3. A frame without a timestamp counts on from the last
        // queued or shown one.
        const int64_t index = ts == AV_NOPTS_VALUE
                                  ? (m.queue.empty() ? shown_.load() + 1 : m.queue.back().index + 1)
                                  : std::max<int64_t>(0, std::llround(static_cast<double>(ts - m.first_ts) *
                                                                      av_q2d(m.time_base) * m.fps));
        // A seek lands on a key frame at or before its goal. With key frames every 30, a seek to
        // 40 decodes 30 to 39 just to reach it.
        if (index < m.skip_below) {
          av_frame_free(&frame);
          continue;
        }
        m.queue.push_back({frame, index});
        {
          std::lock_guard lock(mutex_);
          queued_ = static_cast<int>(m.queue.size());
        }
        return true;
      }
      av_frame_free(&frame);
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) {
        // A packet the decoder accepts resets the count, so scattered damage is tolerated while an
        // unbroken run of refusals ends the clip.
        if (++bad_packets > kMaxBadPackets) return fail("the video does not decode: " + AvError(r)), false;
        continue;
      }
      if (m.sent_flush) return false;
      r = av_read_frame(m.format, m.packet);
      // Comes before the error check, so a read cancelled by the destructor is not reported as a
      // failure.
      if (r == AVERROR_EXIT || stopping()) return false;
      if (r < 0) {
        if (r != AVERROR_EOF && !m.source->error.empty()) return fail(m.source->error), false;
        // The null packet makes the decoder give up the frames it still holds. A read error
        // without a message from the source is treated as the end of the clip as well.
        avcodec_send_packet(m.codec, nullptr);
        m.sent_flush = true;
        continue;
      }
      if (m.packet->stream_index == m.stream) {
        const int sent = avcodec_send_packet(m.codec, m.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
          if (++bad_packets > kMaxBadPackets) {
            av_packet_unref(m.packet);
            return fail("the video does not decode: " + AvError(sent)), false;
          }
        } else {
          bad_packets = 0;
        }
      }
      av_packet_unref(m.packet);
    }
  };

  // Publishes one queued frame: its planes copied (or converted) into a pooled frame of the stream.
  const auto publish = [&](Queued& q) -> bool {
    AVFrame* f = q.frame;
    const AVFrame* src = f;
    // These two formats share the plane layout of the texture's frames and can be copied as they
    // are; others are converted first.
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) {
      m.sws =
          sws_getCachedContext(m.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                               f->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (m.sws == nullptr) return fail("the video's pixel format cannot be converted"), false;
      if (m.scratch == nullptr || m.scratch->width != f->width || m.scratch->height != f->height) {
        av_frame_free(&m.scratch);
        m.scratch = av_frame_alloc();
        if (m.scratch == nullptr) return fail("out of memory"), false;
        m.scratch->format = AV_PIX_FMT_YUV420P;
        m.scratch->width = f->width;
        m.scratch->height = f->height;
        if (av_frame_get_buffer(m.scratch, 0) < 0) return fail("out of memory"), false;
      }
      sws_scale(m.sws, f->data, f->linesize, 0, f->height, m.scratch->data, m.scratch->linesize);
      src = m.scratch;
    }
    std::shared_ptr<StreamFrame> out = out_->Acquire(src->width, src->height, StreamFormat::Yuv420);
    // Returning true still lets shown_ advance, so callers waiting for this index are not held up.
    if (!out) return true;  // every pooled frame is still being shown: this one is skipped
    for (int p = 0; p < 3; ++p) {
      const int rows = out->plane_height(p);
      const int bytes = out->plane_width(p);
      for (int y = 0; y < rows; ++y) {
        // Copied row by row because the two sides may pad their rows differently.
        std::memcpy(out->planes[p].data() + static_cast<size_t>(y) * out->strides[p],
                    src->data[p] + static_cast<ptrdiff_t>(y) * src->linesize[p], static_cast<size_t>(bytes));
      }
    }
    // Derived from the index, so the stream's time starts at zero: index 45 at 30 fps is 1500000.
    out->pts_us = static_cast<int64_t>(std::llround(static_cast<double>(q.index) * 1e6 / m.fps));
    out_->Publish(std::move(out));
    return true;
  };

  for (;;) {
    std::optional<int64_t> seek;
    int64_t target = 0;
    {
      std::unique_lock lock(mutex_);
      const auto due = [&] { return !m.queue.empty() && m.queue.front().index <= target_; };
      const auto can_decode = [&] {
        // A held decoder still decodes the one frame it shows after opening or a seek.
        return !eof_ && static_cast<int>(m.queue.size()) < std::max(1, options_.queue_frames) &&
               !(held_ && (!m.queue.empty() || shown_.load() >= 0));
      };
      // Sleeps until there is something to do. The order below is quit, seek, publish, then decode
      // a single frame, so new requests are noticed between frames.
      cv_.wait(lock, [&] { return quit_ || seek_ || due() || can_decode(); });
      if (quit_) break;
      // Copied so that decoding and publishing run without the lock and callers are not blocked by
      // them.
      seek = seek_;
      target = target_;
    }
    if (seek) {
      for (Queued& q : m.queue) av_frame_free(&q.frame);
      m.queue.clear();
      // The reverse of the index calculation: frame 40 at 30 fps and 1/15360 is 20480 ticks after
      // first_ts. Rounding down keeps the goal from passing the wanted frame.
      const int64_t ts =
          m.first_ts +
          static_cast<int64_t>(std::floor(static_cast<double>(*seek) / m.fps / av_q2d(m.time_base)));
      if (av_seek_frame(m.format, m.stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(m.format, m.stream, m.first_ts, AVSEEK_FLAG_BACKWARD);
      // Drops the reference pictures of the old position and ends the drained state, without which
      // no new packets would be accepted.
      avcodec_flush_buffers(m.codec);
      m.sent_flush = false;
      m.skip_below = *seek;
      {
        std::lock_guard lock(mutex_);
        // A newer Seek may have arrived meanwhile; it stays pending and is handled on the next
        // pass.
        if (seek_ == seek) seek_.reset();
        queued_ = 0;
        // Cleared again because a decode under way when Seek was called may have set it
        // afterwards.
        eof_ = false;
      }
      cv_.notify_all();
      continue;
    }
    // Due frames: all but the newest due one are dropped.
    if (!m.queue.empty() && m.queue.front().index <= target) {
      // With 10, 11 and 12 queued and a target of 11, frame 10 is dropped, 11 is published and 12
      // waits.
      while (m.queue.size() > 1 && m.queue[1].index <= target) {
        av_frame_free(&m.queue.front().frame);
        m.queue.pop_front();
        dropped_.fetch_add(1);
      }
      Queued q = m.queue.front();
      m.queue.pop_front();
      const bool ok = publish(q);
      av_frame_free(&q.frame);
      {
        std::lock_guard lock(mutex_);
        queued_ = static_cast<int>(m.queue.size());
        // With a seek pending, the old position must not overwrite the -1 that Seek stored.
        if (ok && !seek_) shown_ = q.index;
      }
      cv_.notify_all();
      if (!ok) break;
      continue;
    }
    if (!decode_one()) {
      if (failed_.load() || stopping()) break;
      std::lock_guard lock(mutex_);
      // The worker stays alive at the end of the clip: it still publishes what is queued and then
      // sleeps until a seek or the destructor wakes it.
      eof_ = true;
      // Reaching the end before any frame was decoded is a failure, which releases callers in
      // WaitReady.
      if (!ready_.load()) {
        error_ = "the video has no frames";
        failed_ = true;
      }
    } else if (!ready_.load()) {
      ready_ = true;
    }
    cv_.notify_all();
  }
  cv_.notify_all();
}

}  // namespace kv::av
