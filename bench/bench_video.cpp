// Video figures, measured together in a fresh process (the HTTP client and the decoders' bound are
// module-wide):
//   video_decode_ratio     our decoder taking a 1080p H.264 clip to published frames ÷ FFmpeg's own
//                          send_packet/receive_frame loop over the same file, same codec threads,
//                          the two in turns, the fastest of five turns each
//   video_main_ms          the main thread's work for each shown 1080p frame: the mean frame (logic
//                          and drawing) of a playing 1080p clip on a 1080 × 1920 screen among those
//                          that uploaded a new frame's three planes, less the mean of the frames of
//                          the same loop that uploaded none; the GPU's work is finished untimed after
//                          each frame
//   video_first_frame_ms   from Play() to the first frame on the surface, the clip fetched from a
//                          kavori-devserver child process over TLS on 127.0.0.1, at 60 frames a
//                          second, the worst of three plays (each a new player and address) after
//                          the client's first request
//   video_stall_ms         the longest main-thread frame (work: wall time less run-queue wait) while
//                          the streaming player opens that clip, plays, seeks forward and back and
//                          plays to its end; its wall time is video_stall_wall_ms
//   video_pacing_frames    the worst lateness, in frames, of the shown frame against the player's
//                          clock over 10 s of a 30 fps clip at 60 frames a second of wall time
//   video_requests         the GETs for a faststart clip at least four times the read-ahead, played
//                          start to end
// and, in a process of their own so that the peak memory is theirs:
//   video_round_stall_ms   the longest main-thread frame (work) from the frame that gives the question
//                          screen a round of ten video questions, every card's player started at
//                          once, over 3 s of play at 60 frames a second; its wall time beside
//   video_round_peak_mb    the peak resident memory that round added to the process (VmHWM after
//                          less VmRSS before), the ten 853 × 480 clips playing under the decoders' bound
#include <GLES3/gl3.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/main_thread_time.h"
#include "bench/summary.h"
#include "platform/av/av_clip.h"
#include "platform/av/av_decoder.h"
#include "platform/av/av_player.h"
#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/gles/renderer.h"
#include "platform/http.h"
#include "platform/real/curl_http.h"
#include "platform/tween.h"
#include "platform/video.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/screens/question_screen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kv::bench::Unmeasured;

constexpr int kCodecThreads = 2;
constexpr char kVideoPath[] = "/lgq/shared/lgq_kwb/Kavori/Videos/bench.mp4";

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// FFmpeg's own decode loop over a file: every frame received. The frame count, or -1.
int64_t ReferenceDecode(const std::string& path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
  int64_t frames = -1;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVCodec* decoder = nullptr;
  const int stream = avformat_find_stream_info(format, nullptr) >= 0
                         ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)
                         : -1;
  if (stream >= 0 && (codec = avcodec_alloc_context3(decoder)) != nullptr &&
      avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0) {
    codec->thread_count = kCodecThreads;
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(codec, decoder, nullptr) >= 0) {
      frames = 0;
      auto drain = [&] {
        while (avcodec_receive_frame(codec, frame) >= 0) {
          ++frames;
          av_frame_unref(frame);
        }
      };
      while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        drain();
      }
      avcodec_send_packet(codec, nullptr);
      drain();
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return frames;
}

// Our decoder over the same file, every frame due at once, until the last is published.
bool OurDecode(const std::string& path, int64_t frames) {
  kv::av::DecoderOptions options;
  options.codec_threads = kCodecThreads;
  kv::av::Decoder decoder(path, std::make_shared<kv::StreamTexture>(), options);
  decoder.Target(std::numeric_limits<int64_t>::max() / 2);
  return decoder.WaitShown(frames - 1, 120000) == frames - 1 && !decoder.failed();
}

// The devserver as a child process: its first two lines name its origin and its CA file.
struct Server {
  pid_t pid = -1;
  std::string origin, ca_file;
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
};

bool StartServer(Server& server, const fs::path& dir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {KAVORI_DEVSERVER_BIN,
                                   "--port",
                                   "0",
                                   "--quiet",
                                   "--resources",
                                   KAVORI_SOURCE_DIR "/examples/resources",
                                   "--state",
                                   (dir / "state").string(),
                                   "--trivia",
                                   KAVORI_SOURCE_DIR "/examples/trivia"};
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const bool spawned = posix_spawn(&server.pid, raw[0], &actions, nullptr, raw.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (!spawned) {
    server.pid = -1;
    close(fds[0]);
    return false;
  }
  FILE* out = fdopen(fds[0], "r");
  if (!out) return false;
  char line[4096];
  for (int i = 0; i < 2 && std::fgets(line, sizeof line, out); ++i) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (l.starts_with("origin ")) server.origin = l.substr(7);
    if (l.starts_with("ca_file ")) server.ca_file = l.substr(8);
  }
  fclose(out);
  return !server.origin.empty() && !server.ca_file.empty();
}

// A scene of one full-screen surface that a frame player of `address` draws into.
struct Screen {
  kv::Runtime runtime;
  kv::av::AvVideoPlayer* player = nullptr;
  std::shared_ptr<kv::RenderTarget> surface = std::make_shared<kv::RenderTarget>();
  explicit Screen(const std::string& address) {
    runtime.RegisterScene(0, [this, address](kv::Scene& s) {
      auto& image = s.CreateObject("Surface").Add<kv::SurfaceImage>();
      image.rect = {0, 0, 1080, 1920};
      image.surface = surface;
      player = &s.CreateObject("Player").Add<kv::av::AvVideoPlayer>();
      player->options.exact = false;
      player->options.decoder.codec_threads = kCodecThreads;
      player->url = address;
      player->target = surface.get();
    });
    runtime.Boot(0);
  }
};

struct Figures {
  std::map<std::string, double> values;
  void Set(const std::string& key, double v) { values[key] = v; }
};

void DecodeRatio(const std::string& clip, int64_t frames, Figures& f) {
  double ours = 1e300, theirs = 1e300;
  for (int turn = 0; turn < 5; ++turn) {
    auto t0 = Clock::now();
    if (!OurDecode(clip, frames)) return (void)Unmeasured("our decoder did not reach the last frame");
    ours = std::min(ours, Ms(Clock::now() - t0));
    t0 = Clock::now();
    if (ReferenceDecode(clip) != frames) return (void)Unmeasured("FFmpeg's loop gave another frame count");
    theirs = std::min(theirs, Ms(Clock::now() - t0));
  }
  f.Set("video_decode_ratio", ours / theirs);
}

void MainThread(const std::string& clip, Figures& f) {
  auto renderer = kv::gles::GlesRenderer::Create(1080, 1920);
  if (!renderer.ok()) return (void)Unmeasured("no renderer: " + renderer.message());
  Screen screen(clip);
  screen.player->Play();
  const auto start = Clock::now();
  double shown_ms = 0, still_ms = 0;
  int shown = 0, still = 0;
  while (!screen.player->decoder() || !screen.player->decoder()->ended()) {
    if (Clock::now() - start > std::chrono::seconds(30))
      return (void)Unmeasured("the clip did not end in 30 s");
    const auto t0 = Clock::now();
    kv::bench::MainThreadTimer timer;
    screen.runtime.RunFrame(std::chrono::duration<double>(t0 - start).count());
    const bool drew = (*renderer)->Draw(screen.runtime.scene()).ok();
    const double work = timer.Stop().work_ms;
    if (!drew) return (void)Unmeasured("the renderer failed");
    // The GPU's own work, apart from the main thread on a phone: llvmpipe would otherwise make the
    // next upload wait for the rasterising of the frame before.
    glFinish();
    // The first frames are the player's start, which the stall figure covers.
    if (screen.player->frame() > 3) {
      const bool uploaded = (*renderer)->stats().uploads > 0;
      (uploaded ? shown_ms : still_ms) += work;
      ++(uploaded ? shown : still);
    }
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
  }
  if (shown < 10 || still < 10) return (void)Unmeasured("too few frames shown or still");
  f.Set("video_main_ms", shown_ms / shown - still_ms / still);
}

void Pacing(const std::string& clip, Figures& f) {
  Screen screen(clip);
  screen.player->Play();
  const auto start = Clock::now();
  int64_t worst = 0;
  bool started = false;
  while (Clock::now() - start < std::chrono::seconds(11)) {
    const auto t0 = Clock::now();
    screen.runtime.RunFrame(std::chrono::duration<double>(t0 - start).count());
    if (screen.player->isPlaying()) started = true;
    if (started && screen.player->decoder()) {
      const int64_t due = screen.player->frame();
      worst = std::max(worst, due - screen.player->decoder()->shown());
    }
    if (started && !screen.player->isPlaying()) break;  // the end
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
  }
  if (!started) return (void)Unmeasured("the clip did not start");
  f.Set("video_pacing_frames", static_cast<double>(worst));
}

// One ordinary GET through the client, as the module makes before any video plays (its
// configuration and pictures come from the same host): the process's first request starts libcurl
// and OpenSSL and reads the CA file, which no play pays in the app.
bool FirstRequest(const std::string& url) {
  kv::HttpRequest request;
  request.url = url;
  auto op = kv::http().Start(request);
  const auto start = Clock::now();
  while (!op->done()) {
    if (Clock::now() - start > std::chrono::seconds(10)) return false;
    kv::main_queue().Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void FirstFrame(const std::string& address, Figures& f) {
  double worst = 0;
  for (int run = 0; run < 3; ++run) {
    Screen screen(address + "?run=" + std::to_string(run));
    screen.runtime.RunFrame(0);
    const auto start = Clock::now();
    screen.player->Play();
    while (!screen.player->stream()->Latest()) {
      if (Clock::now() - start > std::chrono::seconds(10)) return (void)Unmeasured("no first frame in 10 s");
      const auto t0 = Clock::now();
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
      screen.runtime.RunFrame(std::chrono::duration<double>(Clock::now() - start).count());
    }
    worst = std::max(worst, Ms(Clock::now() - start));
  }
  f.Set("video_first_frame_ms", worst);
}

void Stall(const std::string& address, Figures& f) {
  kv::Runtime runtime;
  kv::av::AvMediaPlayer* media = nullptr;
  runtime.RegisterScene(0, [&](kv::Scene& s) {
    media = &s.CreateObject("Media").Add<kv::av::AvMediaPlayer>();
    media->options.exact = false;
  });
  runtime.Boot(0);
  bool finished = false;
  media->Finished.Add(nullptr, [&] { finished = true; });
  const auto start = Clock::now();
  kv::bench::StallMax worst;
  bool forward = false, back = false;
  for (int frame = 0; !finished; ++frame) {
    const auto t0 = Clock::now();
    const double t = std::chrono::duration<double>(t0 - start).count();
    if (t > 30) return (void)Unmeasured("the clip did not finish in 30 s");
    kv::bench::MainThreadTimer timer;
    if (frame == 0) media->Open(address, true);
    if (!forward && media->PositionMs() >= 500) {
      media->SeekMs(media->DurationMs() * 3 / 4);
      forward = true;
    } else if (forward && !back && media->PositionMs() >= media->DurationMs() * 3 / 4 + 300) {
      media->SeekMs(media->DurationMs() / 4);
      back = true;
    }
    runtime.RunFrame(t);
    worst.Add(timer.Stop());
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
  }
  f.Set("video_stall_ms", worst.worst.work_ms);
  f.Set("video_stall_wall_ms", worst.worst.wall_ms);
}

std::map<std::string, double> Measure() {
  Figures f;
  const fs::path dir = fs::temp_directory_path() / ("kavori-bench-video-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "state" / "clips", ec);
  // 1080p with film grain, a real bit rate; the devserver serves it for every video address.
  const std::string big = (dir / "state" / "clips" / "club.mp4").string();
  kv::av::ClipSpec hd{.width = 1920, .height = 1080, .fps = 30, .frames = 120, .gop = 30, .grain = true};
  const std::string small = (dir / "pacing.mp4").string();
  kv::av::ClipSpec paced{.width = 640, .height = 360, .fps = 30, .frames = 320, .gop = 30};
  if (!kv::av::WriteNumberedClip(big, hd) || !kv::av::WriteNumberedClip(small, paced)) {
    fs::remove_all(dir, ec);
    Unmeasured("could not make the clips");
    return {};
  }
  kv::bench::QuietDevice device;
  kv::SetDevice(&device);
  kv::bench::HeadlessContext();

  DecodeRatio(big, hd.frames, f);
  MainThread(big, f);
  Pacing(small, f);

  Server server;
  if (StartServer(server, dir)) {
    kv::CurlHttpClient::Options options;
    options.ca_file = server.ca_file;
    kv::CurlHttpClient curl(options);
    kv::SetHttp(&curl);
    const std::string address = server.origin + kVideoPath;
    if (FirstRequest(server.origin + "/lgq/shared/lgq_kwb/Kavori/config.json"))
      FirstFrame(address, f);
    else
      Unmeasured("the devserver did not answer its configuration");
    Stall(address, f);
    // Played start to end: every frame due, as fast as the decoder goes.
    const uintmax_t size = fs::file_size(big, ec);
    kv::av::DecoderOptions options_hd;
    if (size < 4 * options_hd.stream.read_ahead) {
      Unmeasured("the clip is smaller than four read-aheads");
    } else {
      kv::av::Decoder decoder(address, std::make_shared<kv::StreamTexture>(), options_hd);
      decoder.Target(std::numeric_limits<int64_t>::max() / 2);
      if (decoder.WaitShown(hd.frames - 1, 60000) == hd.frames - 1)
        f.Set("video_requests", decoder.requests());
      else
        Unmeasured("the clip did not play to its end: " + decoder.error());
    }
    kv::SetHttp(nullptr);
  } else {
    Unmeasured("could not start kavori-devserver");
  }
  kv::SetDevice(nullptr);
  fs::remove_all(dir, ec);
  return f.values;
}

// A /proc/self/status field in KiB; -1 when absent.
double StatusKib(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  double value = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::strtod(line + n + 1, nullptr);
  }
  std::fclose(f);
  return value;
}

std::map<std::string, double> MeasureRound() {
  Figures f;
  const fs::path dir = fs::temp_directory_path() / ("kavori-bench-round-" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string clip = (dir / "question.mp4").string();
  if (!kv::av::WriteNumberedClip(clip,
                                 {.width = 854, .height = 480, .fps = 30, .frames = 150, .grain = true})) {
    fs::remove_all(dir, ec);
    Unmeasured("could not make the clip");
    return {};
  }
  kv::bench::QuietDevice device(1767225600000, /*android=*/true);
  kv::SetDevice(&device);
  kv::av::PlayerOptions options;
  options.exact = false;
  kv::av::InstallAvPlayers(options);
  {
    kv::Runtime runtime;
    kv::TweenEngine tweens(runtime);
    kv::trivia::QuestionScreen* screen = nullptr;
    runtime.RegisterScene(0,
                          [&screen](kv::Scene& scene) { screen = &kv::scenes::BuildQuestionScreen(scene); });
    runtime.Boot(0);
    runtime.RunFrame(0);
    std::vector<kv::trivia::QuestionCardModel> round;
    for (int i = 0; i < 10; ++i) {
      kv::trivia::QuestionCardModel m;
      m.QuestionUUID = "video-" + std::to_string(i);
      m.QuestionText = "Who scored in clip " + std::to_string(i) + "?";
      m.QuestionType = kv::trivia::QuestionType::Video;
      m.VideoURL = clip;
      for (int c = 0; c < 4; ++c)
        m.Options.push_back({"key-" + std::to_string(c), "Player " + std::to_string(c), "", 0, c == 1});
      round.push_back(std::move(m));
    }
    const double rss_before = StatusKib("VmRSS");
    const auto start = Clock::now();
    kv::bench::StallMax worst;
    int max_decoding = 0;
    for (int frame = 0; Clock::now() - start < std::chrono::seconds(3); ++frame) {
      const auto t0 = Clock::now();
      kv::bench::MainThreadTimer timer;
      if (frame == 0) {
        kv::trivia::QuestionsScreenModel& model = screen->GetModel();
        model.IsRoundOver = false;
        model.QuestionsData = round;
        screen->SetModel(model);
      }
      runtime.RunFrame(std::chrono::duration<double>(t0 - start).count() + 1.0 / 60);
      worst.Add(timer.Stop());
      max_decoding = std::max(max_decoding, kv::av::DecodingPlayers());
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
    }
    const double peak = StatusKib("VmHWM");
    if (max_decoding == 0) {
      Unmeasured("no card's player decoded");
    } else {
      f.Set("video_round_stall_ms", worst.worst.work_ms);
      f.Set("video_round_stall_wall_ms", worst.worst.wall_ms);
      if (rss_before > 0 && peak > 0) f.Set("video_round_peak_mb", (peak - rss_before) / 1024);
    }
  }
  kv::SetVideoPlayerFactory(nullptr);
  kv::SetMediaPlayerFactory(nullptr);
  kv::SetDevice(nullptr);
  fs::remove_all(dir, ec);
  return f.values;
}

const bool round_registered = kv::bench::AddIsolatedFigures(
    "video_round", {"video_round_stall_ms", "video_round_stall_wall_ms", "video_round_peak_mb"},
    MeasureRound);

const bool registered = kv::bench::AddIsolatedFigures(
    "video",
    {"video_decode_ratio", "video_main_ms", "video_first_frame_ms", "video_stall_ms", "video_stall_wall_ms",
     "video_pacing_frames", "video_requests"},
    Measure);

}  // namespace
