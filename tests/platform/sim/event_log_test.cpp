// The event stream's two formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sim/event_log.h"

namespace kv::sim {
namespace {

// A reader splits the text format at line breaks, so a text with its own must not make more lines.
TEST(EventLogText, KeepsOneEventALine) {
  std::ostringstream out;
  EventLog log(out, EventLog::Format::Text);
  Json logged = Json::object();
  logged["event"] = "log";
  logged["level"] = "log";
  logged["text"] = "Response: {\n  \"a\": 1\r\n}\x01";
  log.Emit(logged);
  log.Emit(Json::parse(
      R"({"event": "end", "reason": "step failed", "step": 3, "error": "invoke A.b: no\nlive A"})"));
  const std::string text = out.str();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find(R"(Response: {\n  "a": 1\r\n}\x01)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(step failed (step 3: invoke A.b: no\nlive A))"), std::string::npos) << text;

  std::ostringstream lines;
  EventLog jsonl(lines, EventLog::Format::Jsonl);
  jsonl.Emit(Json::parse(R"({"event": "log", "level": "log", "text": "a\nb"})"));
  EXPECT_EQ(lines.str(),
            "{\"t\":0.000,\"frame\":0,\"event\":\"log\",\"level\":\"log\",\"text\":\"a\\nb\"}\n");
}

}  // namespace
}  // namespace kv::sim
