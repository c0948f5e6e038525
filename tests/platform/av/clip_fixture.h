// Numbered clips made once per test program in a temporary folder, and the index a stream shows.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/av/av_clip.h"
#include "platform/av/av_player.h"
#include "platform/stream_texture.h"

namespace kv::test {

inline std::filesystem::path ClipDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("kavori-av-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// The clip of that name, made on first use.
inline std::string Clip(const std::string& name, const av::ClipSpec& spec) {
  static std::map<std::string, std::string> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  const std::string path = (ClipDir() / name).string();
  const Status written = av::WriteNumberedClip(path, spec);
  EXPECT_TRUE(written) << written.message();
  return made[name] = path;
}

inline av::ClipSpec Spec(int width, int height, double fps, int frames, int gop) {
  av::ClipSpec s;
  s.width = width;
  s.height = height;
  s.fps = fps;
  s.frames = frames;
  s.gop = gop;
  return s;
}

// 45 frames at 30 a second, a key frame every 15.
inline std::string ShortClip() {
  return Clip("short.mp4", Spec(320, 180, 30, 45, 15));
}

// Frame-exact players, as scripted runs have them.
inline av::PlayerOptions Exact() {
  av::PlayerOptions o;
  o.exact = true;
  return o;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The index the stream's newest frame shows in its pixels (converted as the shader does); -1: none.
inline int ShownNumber(const StreamTexture& stream) {
  auto frame = stream.Latest();
  if (!frame) return -1;
  auto rgba = ToRgbaTexture(*frame, "shown");
  return av::ReadFrameNumber(*rgba, {0, 0, rgba->width, rgba->height});
}

struct ClipDirCleanup : ::testing::Environment {
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(ClipDir(), ec);
  }
};

}  // namespace kv::test
