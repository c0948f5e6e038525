#include "platform/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kv {
namespace {

struct Key {
  const char* name;
  const char* env;
  std::string Settings::*field;
};

constexpr Key kKeys[] = {
    {"resource_host", "KAVORI_RESOURCE_HOST", &Settings::resource_host},
    {"trivia_host", "KAVORI_TRIVIA_HOST", &Settings::trivia_host},
    {"video_redirect_host", "KAVORI_VIDEO_REDIRECT_HOST", &Settings::video_redirect_host},
    {"fallback_sso_ticket", "KAVORI_FALLBACK_SSO_TICKET", &Settings::fallback_sso_ticket},
    {"ca_file", "KAVORI_CA_FILE", &Settings::ca_file},
    {"data_dir", "KAVORI_DATA_DIR", &Settings::data_dir},
};

Settings g_settings;

}  // namespace

Status ApplySettingsJson(const std::string& json_text, Settings& base) {
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error{"settings: not valid JSON"};
  if (!doc.is_object()) return Error{"settings: expected a JSON object"};
  for (auto& [name, value] : doc.items()) {
    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (name == k.name) key = &k;
    }
    if (!key) return Error{"settings: unknown key \"" + name + "\""};
    if (!value.is_string()) return Error{"settings: \"" + name + "\" must be a string"};
    base.*(key->field) = value.get<std::string>();
  }
  return {};
}

Status LoadSettings(const std::string& program_dir, Settings& out) {
  std::filesystem::path path;
  if (const char* env = std::getenv("KAVORI_SETTINGS"); env && *env) {
    path = env;
  } else {
    path = std::filesystem::path(program_dir) / "settings.json";
  }
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{"settings: cannot read " + path.string()};
    std::stringstream text;
    text << in.rdbuf();
    if (Status applied = ApplySettingsJson(text.str(), out); !applied) {
      return std::move(applied).error().Prefix(path.string() + ": ");
    }
  } else if (std::getenv("KAVORI_SETTINGS")) {
    return Error{"settings: " + path.string() + " does not exist"};
  }
  for (const Key& k : kKeys) {
    if (const char* env = std::getenv(k.env)) out.*(k.field) = env;
  }
  return {};
}

const Settings& settings() { return g_settings; }
void SetSettings(Settings s) { g_settings = std::move(s); }

}  // namespace kv
