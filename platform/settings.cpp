/*
 * Fills a Settings value from a JSON file and then from environment variables, checking each host
 * on the way. The kKeys table drives both sources, and the environment is applied second, so it
 * wins. Errors in the JSON carry a line and column, which KeyOffset and Place work out by scanning
 * the text again, since the parsed document keeps no positions. LoadSettings only fills the object
 * it is given; SetSettings must be called for settings() to return it.
 */
#include "platform/settings.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv {
namespace {

struct Key {
  const char* name;
  const char* env;
  std::string Settings::*field;
};

// A new setting needs a row here to be accepted from either source. Host checking hangs on the
// "_host" suffix of the name, so a host setting must keep that ending.
constexpr Key kKeys[] = {
    {"resource_host", "KAVORI_RESOURCE_HOST", &Settings::resource_host},
    {"trivia_host", "KAVORI_TRIVIA_HOST", &Settings::trivia_host},
    {"video_redirect_host", "KAVORI_VIDEO_REDIRECT_HOST", &Settings::video_redirect_host},
    {"fallback_sso_ticket", "KAVORI_FALLBACK_SSO_TICKET", &Settings::fallback_sso_ticket},
    {"ca_file", "KAVORI_CA_FILE", &Settings::ca_file},
    {"data_dir", "KAVORI_DATA_DIR", &Settings::data_dir},
};

// Shared without a lock, and settings() hands out a reference to it, so SetSettings changes what
// holders of that reference see.
Settings g_settings;

}  // namespace

namespace {

bool IsHostKey(const Key& k) {
  return std::string_view(k.name).ends_with("_host");
}

// "host" or "host:port": a DNS name or an IPv4 address, or an IPv6 address in brackets, and a port
// of 1..65535. Nothing else (a scheme, a path, user information) may ride along into the addresses
// built from it.
bool IsHostAndPort(std::string_view v) {
  std::string_view host = v;
  std::string_view port;
  if (!v.empty() && v.front() == '[') {
    const size_t close = v.find(']');
    // At least two characters must stand between the brackets: "[::]" has its bracket at 3 and
    // passes, "[1]" has it at 2 and fails.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : v.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    host = {};
    const std::string_view rest = v.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // Splitting at the first colon leaves later ones in the port, where the digit test refuses
    // them. An IPv6 address without brackets therefore fails, "::1" because its host part is
    // empty.
    const size_t colon = v.find(':');
    if (colon != std::string_view::npos) {
      host = v.substr(0, colon);
      port = v.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
    for (char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    }
  }
  if (!port.empty()) {
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    if (port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) return false;
  }
  return true;
}

std::string HostProblem(const std::string& value) {
  return "must be host or host:port (no scheme, path or user), found \"" + value + "\"";
}

// 1-based line and column (in characters) of a byte offset.
std::string Place(std::string_view text, size_t offset) {
  int line = 1;
  int column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      // The newline itself is not counted as a column. In "{", newline, two spaces, "x", the
      // offset 4 of the x gives 2:3.
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      // UTF-8 continuation bytes are skipped, so a character of several bytes advances the column
      // once.
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

// Offset of the top-level key `name` of a valid JSON object text (a settings file is one flat
// object, so walking its top level is enough); the text's start when it cannot be found.
size_t KeyOffset(std::string_view t, const std::string& name) {
  size_t p = 0;
  auto ws = [&] {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
  };
  // Expects p on the opening quote and leaves it just past the closing one. A backslash skips the
  // character after it, so an escaped quote does not end the string.
  auto skip_string = [&] {
    for (++p; p < t.size(); ++p) {
      if (t[p] == '\\') {
        ++p;
      } else if (t[p] == '"') {
        ++p;
        return;
      }
    }
  };
  ws();
  if (p >= t.size() || t[p] != '{') return 0;
  ++p;
  for (;;) {
    ws();
    if (p >= t.size() || t[p] != '"') return 0;
    const size_t key_at = p;
    skip_string();
    // The key is decoded by the parser so that one written with escapes still compares equal to
    // its plain name. With exceptions off, a bad key is simply not a string.
    const nlohmann::json key = nlohmann::json::parse(t.substr(key_at, p - key_at), nullptr, false);
    if (key.is_string() && key.get<std::string>() == name) return key_at;
    ws();
    if (p >= t.size() || t[p] != ':') return 0;
    ++p;
    ws();
    // Stops at the comma or brace that ends the value. In [1,2], the inner comma is seen at depth
    // 1 and passed over, the one after the bracket at depth 0. Strings are jumped whole, so
    // brackets inside them do not count.
    for (int depth = 0; p < t.size();) {  // the value
      const char c = t[p];
      if (c == '"') {
        skip_string();
        if (depth == 0) break;
        continue;
      }
      if (depth == 0 && (c == ',' || c == '}')) break;
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++p;
    }
    ws();
    if (p >= t.size() || t[p] != ',') return 0;
    ++p;
  }
}

// `name` goes first in every message: "settings.json:3:5: trivia_host: must be ...".
Status Apply(const std::string& text, const std::string& name, Settings& base) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser counts bytes from 1 while Place takes an offset from 0; the guard keeps a zero
    // from wrapping around.
    const size_t at = e.byte > 0 ? e.byte - 1 : 0;
    std::string what = e.what();
    // Drops the library's own prefix, whose position would repeat the one given by Place.
    if (size_t colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    if (size_t colon = what.find(": "); what.rfind("syntax error", 0) == 0 && colon != std::string::npos)
      what = what.substr(colon + 2);
    return Error{name + ":" + Place(text, at) + ": not valid JSON: " + what};
  }
  if (!doc.is_object())
    return Error{name + ":" + Place(text, KeyOffset(text, "")) + ": expected a JSON object"};
  // Keys come in the document's sorted order, not the text's, so with several mistakes the one
  // reported is the first by name. Fields set before an error keep their new values in base.
  for (auto& [key_name, value] : doc.items()) {
    const std::string where = name + ":" + Place(text, KeyOffset(text, key_name)) + ": " + key_name + ": ";
    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (key_name == k.name) key = &k;
    }
    if (!key) return Error{where + "unknown key"};
    if (!value.is_string()) return Error{where + "must be a string"};
    const std::string v = value.get<std::string>();
    if (IsHostKey(*key) && !IsHostAndPort(v)) return Error{where + HostProblem(v)};
    base.*(key->field) = v;
  }
  return {};
}

}  // namespace

Status ApplySettingsJson(const std::string& json_text, Settings& base) {
  return Apply(json_text, "settings", base);
}

Status LoadSettings(const std::string& program_dir, Settings& out) {
  std::filesystem::path path;
  // Set but empty counts as unset, as for a shell that exported KAVORI_SETTINGS= to clear it.
  const char* named = std::getenv("KAVORI_SETTINGS");
  const bool given = named != nullptr && *named != '\0';
  path = given ? std::filesystem::path(named) : std::filesystem::path(program_dir) / "settings.json";
  std::error_code ec;
  // Tested before exists, which is also true for a folder. The error_code overloads report failure
  // as false instead of throwing.
  if (std::filesystem::is_directory(path, ec)) {
    return Error{"settings: " + path.string() + " is a folder, not a settings file"};
  }
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{"settings: cannot read " + path.string()};
    std::stringstream text;
    text << in.rdbuf();
    if (Status applied = Apply(text.str(), path.string(), out); !applied) return applied;
  } else if (given) {
    return Error{"settings: " + path.string() + " (KAVORI_SETTINGS) does not exist"};
  }
  for (const Key& k : kKeys) {
    const char* env = std::getenv(k.env);
    // Unlike KAVORI_SETTINGS, a variable that is set but empty takes effect: it clears a plain
    // setting, and for a host it is an error because an empty host is refused.
    if (env == nullptr) continue;
    if (IsHostKey(k) && !IsHostAndPort(env))
      return Error{std::string("settings: ") + k.env + ": " + HostProblem(env)};
    out.*(k.field) = env;
  }
  return {};
}

const Settings& settings() {
  return g_settings;
}
void SetSettings(Settings s) {
  g_settings = std::move(s);
}

}  // namespace kv
