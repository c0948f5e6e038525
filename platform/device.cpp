/*
 * Keeps one global device pointer that the logging and clock calls go through, starting at a
 * stderr fallback. The pointer does not own its target, so an installed device must stay alive
 * until it is replaced. Input state is a separate object, built on first use.
 */
#include "platform/device.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kv {
namespace {

class ConsoleDevice final : public Device {
 public:
  void WriteLog(LogLevel level, std::string_view text) override {
    static const char* kPrefix[] = {"", "warning: ", "error: "};
    std::lock_guard lock(mutex_);
    // The explicit length is needed because a string_view need not end in a null byte.
    std::fprintf(stderr, "%s%.*s\n", kPrefix[static_cast<int>(level)], static_cast<int>(text.size()),
                 text.data());
  }
  int64_t UtcNowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }

 private:
  std::mutex mutex_;
};

ConsoleDevice g_console;
Device* g_device = &g_console;

}  // namespace

std::string CutLogLine(std::string_view text) {
  if (text.size() <= kMaxLogLineBytes) return std::string(text);
  // With a three-byte character starting at byte 4095 of a 5000-byte text, cut steps from 4096 to
  // 4095 and the suffix reports 905. At most three steps back are taken, even on malformed UTF-8.
  std::size_t cut = kMaxLogLineBytes;
  // Back to the start of the character the limit falls in (continuation bytes are 10xxxxxx).
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 && kMaxLogLineBytes - cut < 3)
    --cut;
  std::string out(text.substr(0, cut));
  out += " \u2026 (";
  out += std::to_string(text.size() - cut);
  out += " more bytes)";
  return out;
}

Device& device() {
  return *g_device;
}

int64_t Device::LocalNowMs() {
  const int64_t utc = UtcNowMs();
  const std::time_t seconds = static_cast<std::time_t>(utc / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return utc;
  // tm_gmtoff is in seconds east of UTC: 7200 adds 7,200,000 ms.
  return utc + static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

const char* PlatformOpName(PlatformOp op) {
  switch (op) {
    case PlatformOp::UnloadUnusedAssets:
      return "unload_unused_assets";
    case PlatformOp::CollectGarbage:
      return "collect_garbage";
    case PlatformOp::ArInputStop:
      return "ar_input_stop";
    case PlatformOp::ArInputStart:
      return "ar_input_start";
    case PlatformOp::OpenCamera:
      return "open_camera";
  }
  return "unknown";
}

InputState& input() {
  static InputState state;
  return state;
}
void SetDevice(Device* d) {
  g_device = d ? d : &g_console;
}

}  // namespace kv
