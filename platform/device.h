// Device services: the debug, warning and error logs, the UTC clock, the share sheet, the browser,
// the camera and sound. The app installs a Device; components only call the free functions.
//
//   kv::Log("Getting Config");
//   kv::LogError("SSO Ticket is not set!");
//   int64_t now = kv::UtcNowMs();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

struct Texture;

enum class LogLevel { Log, Warning, Error };

// Requests to the platform that have no other home; testers check them.
enum class PlatformOp { UnloadUnusedAssets, CollectGarbage, ArInputStop, ArInputStart, OpenCamera };
const char* PlatformOpName(PlatformOp op);  // "unload_unused_assets", ...

class Device {
 public:
  virtual ~Device() = default;
  // May be called from any thread; implementations serialise their output.
  virtual void WriteLog(LogLevel level, std::string_view text) = 0;
  virtual int64_t UtcNowMs() = 0;
  // The local wall-clock time as milliseconds since 1970 read in local time (UTC plus the zone's
  // offset): what a file named by date and time shows.
  virtual int64_t LocalNowMs();
  // What a device without these services does: nothing.
  virtual void OpenUrl(const std::string& /*url*/) {}
  virtual void Share(const std::string& /*file*/, const std::string& /*type*/, const std::string& /*subject*/,
                     const std::string& /*text*/) {}
  virtual void PlaySound(const std::string& /*name*/) {}
  // Opens the default camera at its default resolution and starts it: its live picture, or null on a
  // device without a camera.
  virtual std::shared_ptr<const Texture> OpenCamera() {
    Request(PlatformOp::OpenCamera);
    return nullptr;
  }
  virtual bool IsAndroid() { return false; }
  virtual void Request(PlatformOp /*op*/) {}
  virtual void SetTargetFrameRate(int /*fps*/) {}
};

// The installed device; a stderr logger with the system clock until an app installs one.
Device& device();
void SetDevice(Device* device);

// A log line carries at most this many bytes of its text: a longer one (a quoted response body or
// address) is cut before the first UTF-8 character that would go past it, and ends with
// " … (N more bytes)", N the bytes left out.
inline constexpr std::size_t kMaxLogLineBytes = 4096;
std::string CutLogLine(std::string_view text);

inline void WriteLogLine(LogLevel level, std::string_view text) {
  if (text.size() > kMaxLogLineBytes) {
    device().WriteLog(level, CutLogLine(text));
  } else {
    device().WriteLog(level, text);
  }
}
inline void Log(std::string_view text) {
  WriteLogLine(LogLevel::Log, text);
}
inline void LogWarning(std::string_view text) {
  WriteLogLine(LogLevel::Warning, text);
}
inline void LogError(std::string_view text) {
  WriteLogLine(LogLevel::Error, text);
}
inline int64_t UtcNowMs() {
  return device().UtcNowMs();
}
inline int64_t LocalNowMs() {
  return device().LocalNowMs();
}

// Keys and the primary pointer, as the frame sees them. The platform (or a script) writes the state
// at the start of a frame; components read it.
enum class Key { Escape, A };
struct RayHit {
  bool hit = false;
  std::string tag;
  float distance = 0;  // from the camera, when the platform's ray cast found it
};
struct InputState {
  bool key_held[2] = {false, false};
  bool key_went_down[2] = {false, false};  // this frame only
  bool pointer_went_down = false;          // this frame only
  bool pointer_over_control = false;
  RayHit pointer_ray;        // what a ray through the pointer hits
  bool screen_input = true;  // off: the module takes no touches (a share being prepared)
  void EndFrame() {
    key_went_down[0] = key_went_down[1] = false;
    pointer_went_down = false;
  }
};
InputState& input();
inline bool GetKey(Key k) {
  return input().key_held[static_cast<int>(k)];
}
inline bool GetKeyDown(Key k) {
  return input().key_went_down[static_cast<int>(k)];
}
// The module's screen input as a whole: off, no control or pointer handler takes a touch.
inline void SetScreenInput(bool on) {
  input().screen_input = on;
}
inline bool ScreenInputEnabled() {
  return input().screen_input;
}

// "True"/"False", the way the module prints flags in its log lines.
inline const char* BoolText(bool value) {
  return value ? "True" : "False";
}

}  // namespace kv
