/*
 * Writes simulation events to one stream, a line per event, as JSON or as readable text. Emit
 * stamps an event with the clock's time and frame, formats it, flushes and counts it, all under
 * one mutex, so events from several threads do not mix. Text builds the readable form, which
 * OneLine then escapes.
 */
#include "platform/sim/event_log.h"

#include <cstdio>

#include "platform/reflect_json.h"

namespace kv::sim {
namespace {

// A text with line breaks (a logged answer body, say) would spread one event over several lines, and
// a reader could take the rest for events of their own: control characters print escaped.
std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a signed char would make bytes from 0x80 up negative and escape them as
  // control characters, breaking UTF-8 text.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 && c != '\t') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void EventLog::Emit(const Json& fields) {
  std::lock_guard lock(mutex_);
  // The clock callbacks run with the mutex held, so they must not call Emit or count.
  const double t = time_();
  const int64_t frame = frame_();
  if (format_ == Format::Jsonl) {
    char stamp[64];
    // The stamp leaves its object open and the fields' own opening brace is cut off below:
    // {"event":"end"} becomes {"t":1.500,"frame":90,"event":"end"}. Empty fields dump as two
    // characters, and then only the closing brace is added.
    std::snprintf(stamp, sizeof stamp, "{\"t\":%.3f,\"frame\":%lld", t, static_cast<long long>(frame));
    // Invalid UTF-8 is replaced here; the default handler would throw.
    std::string rest = fields.dump(-1, ' ', false, Json::error_handler_t::replace);
    out_ << stamp;
    if (rest.size() > 2)
      out_ << ',' << rest.substr(1);
    else
      out_ << '}';
    out_ << '\n';
  } else {
    out_ << OneLine(Text(t, frame, fields)) << '\n';
  }
  out_.flush();
  ++count_;
}

size_t EventLog::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::string EventLog::Text(double t, int64_t frame, const Json& f) const {
  char stamp[64];
  const std::string event = f.value("event", "");
  std::snprintf(stamp, sizeof stamp, "%8.3f %6lld  %-10s ", t, static_cast<long long>(frame), event.c_str());
  std::string line = stamp;
  // A missing or non-string field prints as empty, so an incomplete event still gets its line.
  auto str = [&](const char* key) {
    return f.contains(key) && f[key].is_string() ? f[key].get<std::string>() : "";
  };
  auto dump = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  if (event == "log") {
    const std::string level = str("level");
    if (level != "log") line += "[" + level + "] ";
    line += str("text");
  } else if (event == "http") {
    line += str("method") + " " + str("url");
    if (f.contains("headers") && !f["headers"].empty()) line += " " + dump(f["headers"]);
    if (f.contains("body") && f["body"].is_string()) line += " body=" + f["body"].get<std::string>();
  } else if (event == "android") {
    line += str("op") + " " + str("class");
    if (f.contains("method")) line += "." + str("method");
    if (f.contains("field")) line += "." + str("field");
    if (f.contains("args")) line += dump(f["args"]);
  } else if (event == "pref") {
    // Indexing a const Json requires the key to exist, so a pref event must carry "value"; the
    // same goes for "index" and "fps" below.
    line += str("key") + " = " + dump(f["value"]);
  } else if (event == "scene") {
    line += "loaded " + dump(f["index"]);
  } else if (event == "frame_rate") {
    line += dump(f["fps"]) + " fps";
  } else if (event == "platform") {
    line += str("op");
  } else if (event == "dump") {
    line += str("path") + " = " + (f.contains("error") ? "error: " + str("error") : dump(f["value"]));
  } else if (event == "end") {
    line += str("reason");
    if (f.contains("error")) {
      line +=
          " (" + (f.contains("step") ? "step " + dump(f["step"]) + ": " : std::string()) + str("error") + ")";
    }
  } else {
    Json rest = f;
    // The name already stands in the stamp.
    rest.erase("event");
    line += dump(rest);
  }
  return line;
}

}  // namespace kv::sim
