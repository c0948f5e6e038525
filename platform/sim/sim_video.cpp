#include "platform/sim/sim_video.h"

#include <cmath>

namespace kv::sim {
namespace {
VideoCatalog& catalog() {
  static VideoCatalog videos;
  return videos;
}
}  // namespace

void SetVideoCatalog(VideoCatalog videos) { catalog() = std::move(videos); }

std::optional<SimVideo> FindVideo(std::string_view url) {
  const VideoCatalog& videos = catalog();
  if (auto it = videos.find(url); it != videos.end()) return it->second;
  if (auto it = videos.find(std::string_view("default")); it != videos.end()) return it->second;
  return std::nullopt;
}

uint64_t SimVideoPlayer::frameCount() const {
  const auto video = FindVideo(url);
  return video && video->frames > 0 ? static_cast<uint64_t>(video->frames) : 0;
}

void SimVideoPlayer::Start() {
  if (playOnAwake && !playing_) Play();
}

void SimVideoPlayer::Update() {
  if (!playing_) return;
  const auto video = FindVideo(url);
  // An address the catalogue does not know plays nothing: the player stays on frame 0.
  if (!video || video->frames <= 0 || video->fps <= 0) return;
  elapsed_ += runtime().delta_time();
  const auto last = video->frames - 1;
  // The small slack keeps a whole number of frame times from landing one frame short.
  const auto reached = static_cast<int64_t>(std::floor(elapsed_ * video->fps + 1e-6));
  if (reached >= last) {
    ReachEnd();
    return;
  }
  frame_ = reached;
}

void SimVideoPlayer::Play() {
  if (ended_) {
    ended_ = false;
    elapsed_ = 0;
    frame_ = 0;
  }
  playing_ = true;
}

void SimVideoPlayer::Pause() { playing_ = false; }

void SimVideoPlayer::Stop() {
  playing_ = false;
  ended_ = false;
  elapsed_ = 0;
  frame_ = 0;
}

void SimVideoPlayer::ReachEnd() {
  const auto count = static_cast<int64_t>(frameCount());
  frame_ = count > 0 ? count - 1 : 0;
  playing_ = false;
  ended_ = true;
  loopPointReached();
}

void InstallSimVideoPlayers() {
  SetVideoPlayerFactory([](Object& object) -> VideoPlayer* { return &object.Add<SimVideoPlayer>(); });
}

}  // namespace kv::sim
