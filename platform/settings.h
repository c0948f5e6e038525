// The module's settings: host names, the fallback SSO ticket and an extra CA file. Read from a
// settings file (path in KAVORI_SETTINGS, else settings.json beside the program) with KAVORI_*
// environment overrides (KAVORI_RESOURCE_HOST, KAVORI_TRIVIA_HOST, KAVORI_DATA_DIR, ...). Secrets are never
// logged.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv {

struct Settings {
  std::string resource_host = "res.test";
  std::string trivia_host = "trivia.test";
  std::string video_redirect_host = "video.test";
  std::string fallback_sso_ticket;
  std::string ca_file;   // extra CA bundle trusted besides the system store; empty for none
  std::string data_dir;  // the app's persistent data folder (shared photos go under it); empty: none
};

// Applies a JSON object of settings onto `base`; unknown keys, non-string values and host settings
// that are not "host" or "host:port" are errors, which give the line and column in the text.
Status ApplySettingsJson(const std::string& json_text, Settings& base);
// Loads the file (a missing file is fine; an unreadable or malformed one, or a folder, is an error;
// KAVORI_SETTINGS set but empty counts as unset), then the environment overrides, checked the same way.
Status LoadSettings(const std::string& program_dir, Settings& out);

const Settings& settings();
void SetSettings(Settings s);

}  // namespace kv
