// The module's settings: host names, the fallback SSO ticket and an extra CA file. Read from a
// settings file (path in KAVORI_SETTINGS, else settings.json beside the program) with KAVORI_*
// environment overrides (KAVORI_RESOURCE_HOST, KAVORI_TRIVIA_HOST, KAVORI_DATA_DIR, ...). Secrets are never
// logged.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace kv {

inline constexpr uint32_t kDefaultPictureBudgetMb = 512;

struct Settings {
  std::string resource_host = "res.test";
  std::string trivia_host = "trivia.test";
  std::string video_redirect_host = "video.test";
  std::string fallback_sso_ticket;
  std::string ca_file;   // extra CA bundle trusted besides the system store; empty for none
  std::string data_dir;  // the app's persistent data folder (shared photos go under it); empty: none
  // The decoded pictures of texture GETs alive at once, in MiB (texture.h). The default holds the
  // towel's 25 designs at 2048 x 2048 (400 MiB) with the information pictures of the same size that a
  // quick flip has in flight beside them (16 MiB each), or the trophy scene's pictures. Key
  // picture_budget_mb (a whole number in the file), KAVORI_PICTURE_BUDGET_MB.
  uint32_t picture_budget_mb = kDefaultPictureBudgetMb;
};

// Applies a JSON object of settings onto `base`; unknown or repeated keys, values of the wrong type
// (text, or a whole number for picture_budget_mb), host settings that are not "host" or "host:port",
// and anything after the object are errors, which give the line and column in the text.
Status ApplySettingsJson(const std::string& json_text, Settings& base);
// Loads the file (a missing file is fine; a malformed one, or anything but a regular file of at most
// kMaxSmallFileBytes (file_read.h), is an error; KAVORI_SETTINGS set but empty counts as unset), then
// the environment overrides, checked the same way. A CA file that cannot be read is an error naming
// the setting that gave it.
Status LoadSettings(const std::string& program_dir, Settings& out);
// Success when `path` is empty or a readable regular file; otherwise an error naming `setting`.
Status CheckCaFile(const std::string& path, const std::string& setting);

const Settings& settings();
void SetSettings(Settings s);

}  // namespace kv
