#include "platform/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_read.h"
#include "platform/texture.h"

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

constexpr const char* kBudgetKey = "picture_budget_mb";
constexpr const char* kBudgetEnv = "KAVORI_PICTURE_BUDGET_MB";
constexpr uint32_t kMaxBudgetMb = 1u << 20;  // 1 TiB: far beyond any device, small enough to multiply
// CA bundles are a few hundred KB; the bound only keeps a wrong path from being read without end.
constexpr std::size_t kMaxCaFileBytes = std::size_t{16} << 20;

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

// "line:column" of a byte offset.
std::string Place(std::string_view text, size_t offset) {
  const TextPlace place = PlaceOf(text, offset);
  return std::to_string(place.line) + ":" + std::to_string(place.column);
}

// The top-level keys of a valid JSON object text with the offset of each, in the order written (a
// settings file is one flat object, so walking its top level is enough); empty when the text is no
// object.
std::vector<std::pair<std::string, size_t>> TopLevelKeys(std::string_view t) {
  std::vector<std::pair<std::string, size_t>> keys;
  size_t p = 0;
  auto ws = [&] {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
  };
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
  if (p >= t.size() || t[p] != '{') return keys;
  ++p;
  for (;;) {
    ws();
    if (p >= t.size() || t[p] != '"') return keys;
    const size_t key_at = p;
    skip_string();
    const nlohmann::json key = nlohmann::json::parse(t.substr(key_at, p - key_at), nullptr, false);
    if (key.is_string()) keys.emplace_back(key.get<std::string>(), key_at);
    ws();
    if (p >= t.size() || t[p] != ':') return keys;
    ++p;
    ws();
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
    if (p >= t.size() || t[p] != ',') return keys;
    ++p;
  }
}

// Offset of the top-level key `name` (its first occurrence); the text's start when it is not there.
size_t KeyOffset(std::string_view t, const std::string& name) {
  for (const auto& [key, at] : TopLevelKeys(t)) {
    if (key == name) return at;
  }
  return 0;
}

std::string BudgetProblem() {
  return "must be a whole number of MiB from 0 to " + std::to_string(kMaxBudgetMb);
}

// `name` goes first in every message: "settings.json:3:5: trivia_host: must be ...".
Status Apply(const std::string& text, const std::string& name, Settings& base) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    const size_t at = e.byte > 0 ? e.byte - 1 : 0;
    std::string what = e.what();
    if (size_t colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    if (size_t colon = what.find(": "); what.rfind("syntax error", 0) == 0 && colon != std::string::npos)
      what = what.substr(colon + 2);
    return Error{name + ":" + Place(text, at) + ": not valid JSON: " + what};
  }
  if (!doc.is_object())
    return Error{name + ":" + Place(text, KeyOffset(text, "")) + ": expected a JSON object"};
  // The JSON reader takes a NUL byte for the end of the text; whatever follows one is no setting.
  if (size_t nul = text.find('\0'); nul != std::string::npos)
    return Error{name + ":" + Place(text, nul) + ": content after the JSON object"};
  // The reader keeps the last of two equal keys; a setting given twice is a mistake to point at.
  {
    std::vector<std::string> seen;
    for (const auto& [key_name, at] : TopLevelKeys(text)) {
      if (std::find(seen.begin(), seen.end(), key_name) != seen.end())
        return Error{name + ":" + Place(text, at) + ": " + key_name + ": duplicate key"};
      seen.push_back(key_name);
    }
  }
  for (auto& [key_name, value] : doc.items()) {
    const std::string where = name + ":" + Place(text, KeyOffset(text, key_name)) + ": " + key_name + ": ";
    if (key_name == kBudgetKey) {
      if (!value.is_number_unsigned() || value.get<uint64_t>() > kMaxBudgetMb)
        return Error{where + BudgetProblem()};
      base.picture_budget_mb = static_cast<uint32_t>(value.get<uint64_t>());
      continue;
    }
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

Status CheckCaFile(const std::string& path, const std::string& setting) {
  if (path.empty()) return {};
  FileRead read = ReadBoundedFile(path, kMaxCaFileBytes);
  if (read.outcome == FileRead::Outcome::Read) return {};
  return Error{"settings: " + setting + ": the CA file " + path + " cannot be used: " + read.reason};
}

Status LoadSettings(const std::string& program_dir, Settings& out) {
  std::filesystem::path path;
  // Set but empty counts as unset, as for a shell that exported KAVORI_SETTINGS= to clear it.
  const char* named = std::getenv("KAVORI_SETTINGS");
  const bool given = named != nullptr && *named != '\0';
  path = given ? std::filesystem::path(named) : std::filesystem::path(program_dir) / "settings.json";
  std::string ca_setting;
  const FileRead read = ReadBoundedFile(path.string(), kMaxSmallFileBytes);
  switch (read.outcome) {
    case FileRead::Outcome::Read: {
      const std::string ca_before = out.ca_file;
      if (Status applied = Apply(read.text, path.string(), out); !applied) return applied;
      if (out.ca_file != ca_before)
        ca_setting = path.string() + ":" + Place(read.text, KeyOffset(read.text, "ca_file")) + ": ca_file";
      break;
    }
    case FileRead::Outcome::Missing:
      if (given) return Error{"settings: " + path.string() + " (KAVORI_SETTINGS) does not exist"};
      break;
    case FileRead::Outcome::Folder:
      return Error{"settings: " + path.string() + " is a folder, not a settings file"};
    case FileRead::Outcome::NotRegular:
    case FileRead::Outcome::TooLarge:
      return Error{"settings: " + path.string() + " is " + read.reason +
                   "; a settings file is a regular file of at most " +
                   std::to_string(kMaxSmallFileBytes >> 20) + " MiB"};
    case FileRead::Outcome::Unreadable:
      return Error{"settings: cannot read " + path.string() + ": " + read.reason};
  }
  for (const Key& k : kKeys) {
    const char* env = std::getenv(k.env);
    if (env == nullptr) continue;
    if (IsHostKey(k) && !IsHostAndPort(env))
      return Error{std::string("settings: ") + k.env + ": " + HostProblem(env)};
    out.*(k.field) = env;
    if (k.field == &Settings::ca_file) ca_setting = k.env;
  }
  if (const char* env = std::getenv(kBudgetEnv); env != nullptr) {
    const std::string_view v = env;
    uint64_t mb = 0;
    bool ok = !v.empty() && v.size() <= 7;
    for (char c : v) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) mb = mb * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || mb > kMaxBudgetMb)
      return Error{std::string("settings: ") + kBudgetEnv + ": " + BudgetProblem()};
    out.picture_budget_mb = static_cast<uint32_t>(mb);
  }
  return CheckCaFile(out.ca_file, ca_setting.empty() ? "ca_file" : ca_setting);
}

const Settings& settings() {
  return g_settings;
}
void SetSettings(Settings s) {
  SetDecodedPictureBudget(uint64_t{s.picture_budget_mb} << 20);
  g_settings = std::move(s);
}

}  // namespace kv
