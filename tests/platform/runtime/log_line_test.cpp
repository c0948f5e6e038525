// Log lines past kMaxLogLineBytes: cut on a character boundary, with the count of what was left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"

namespace kv {
namespace {

class KeptLines final : public Device {
 public:
  void WriteLog(LogLevel, std::string_view text) override { lines.emplace_back(text); }
  int64_t UtcNowMs() override { return 0; }
  std::vector<std::string> lines;
};

TEST(LogLine, LongLinesAreCutOnACharacterBoundary) {
  const std::string a(kMaxLogLineBytes, 'a');
  const std::string euro = "\xe2\x82\xac";  // three bytes
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"at the limit", a, a},
      {"one byte over", a + "b", a + " \u2026 (1 more bytes)"},
      {"far over", a + std::string(100'000, 'c'), a + " \u2026 (100000 more bytes)"},
      // The limit falls inside the euro sign: it goes whole to the cut-off part.
      {"inside a character", std::string(kMaxLogLineBytes - 1, 'a') + euro + "z",
       std::string(kMaxLogLineBytes - 1, 'a') + " \u2026 (4 more bytes)"},
      {"right after a character", std::string(kMaxLogLineBytes - 3, 'a') + euro + "z",
       std::string(kMaxLogLineBytes - 3, 'a') + euro + " \u2026 (1 more bytes)"},
  };
  KeptLines device;
  SetDevice(&device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.lines.clear();
    Log(c.text);
    LogWarning(c.text);
    LogError(c.text);
    EXPECT_EQ(device.lines, (std::vector<std::string>(3, c.expected)));
  }
  SetDevice(nullptr);
}

}  // namespace
}  // namespace kv
