#include "platform/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/device.h"
#include "platform/file_read.h"

namespace kv {

int32_t Preferences::GetInt(std::string_view key, int32_t fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  const int32_t* v = std::get_if<int32_t>(&it->second);
  return v ? *v : fallback;
}

std::string Preferences::GetString(std::string_view key, const std::string& fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  const std::string* v = std::get_if<std::string>(&it->second);
  return v ? *v : fallback;
}

bool Preferences::HasKey(std::string_view key) const {
  return values_.find(key) != values_.end();
}

void Preferences::SetInt(std::string_view key, int32_t value) {
  Write(key, value, true);
}
void Preferences::SetString(std::string_view key, std::string value) {
  Write(key, std::move(value), true);
}
void Preferences::HostSet(std::string_view key, Value value) {
  Write(key, std::move(value), false);
}

void Preferences::HostErase(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  SaveIfBound();
}

std::vector<std::string> Preferences::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (const auto& [k, v] : values_) keys.push_back(k);
  return keys;
}

void Preferences::Write(std::string_view key, Value value, bool from_module) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    it = values_.emplace(std::string(key), std::move(value)).first;
  } else {
    it->second = std::move(value);
  }
  SaveIfBound();
  if (from_module && sink_) (void)sink_->Store(it->first, it->second);
  if (from_module && observer_) observer_(it->first, it->second);
}

std::string Preferences::ToJsonText() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Sorted keys keep the file stable from one save to the next.
  std::map<std::string_view, const Value*> sorted;
  for (const auto& [k, v] : values_) sorted[k] = &v;
  for (const auto& [k, v] : sorted) {
    if (const auto* i = std::get_if<int32_t>(v)) {
      out[std::string(k)] = *i;
    } else {
      out[std::string(k)] = std::get<std::string>(*v);
    }
  }
  return out.dump(1);
}

namespace {

// "line 2, column 5" (columns in characters) of a byte offset.
std::string LineAndColumn(std::string_view text, size_t offset) {
  const TextPlace place = PlaceOf(text, offset);
  return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
}

}  // namespace

Status Preferences::FromJsonText(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Error("not a JSON object");
  // The JSON reader takes a NUL byte for the end of the text, so whatever follows one would be
  // dropped unseen at the next save.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Error("content after the JSON object at " + LineAndColumn(text, nul));
  decltype(values_) parsed;
  for (auto& [k, v] : doc.items()) {
    if (v.is_number_integer() && v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX) {
      parsed.emplace(k, static_cast<int32_t>(v.get<int64_t>()));
    } else if (v.is_string()) {
      parsed.emplace(k, v.get<std::string>());
    } else {
      return Error("key \"" + k + "\" is neither a 32-bit integer nor a text");
    }
  }
  values_ = std::move(parsed);
  return {};
}

namespace {

// Renames the file to the first free "PATH.corrupt-N", never over an existing one; the name it got.
Result<std::string> SetAside(const std::string& path) {
  for (int n = 1; n <= 1000; ++n) {
    const std::string candidate = path + ".corrupt-" + std::to_string(n);
    // link() refuses an existing name, where rename() would replace it.
    if (::link(path.c_str(), candidate.c_str()) == 0) {
      ::unlink(path.c_str());
      return candidate;
    }
    if (errno != EEXIST) return Error(std::strerror(errno));
  }
  return Error("too many earlier copies");
}

}  // namespace

Status Preferences::BindFile(std::string path) {
  path_.clear();
  values_.clear();
  // The file behind a link is the store; the link stays as it is.
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    if (!ec) path = target.string();
  }
  FileRead read = ReadBoundedFile(path, kMaxSmallFileBytes);
  switch (read.outcome) {
    case FileRead::Outcome::Missing:
      path_ = std::move(path);
      return {};
    case FileRead::Outcome::Folder:
    case FileRead::Outcome::NotRegular:
    case FileRead::Outcome::TooLarge:
      return Error("preferences file " + path + ": " + read.reason + "; name a regular file of at most " +
                   std::to_string(kMaxSmallFileBytes >> 20) + " MiB");
    case FileRead::Outcome::Read:
    case FileRead::Outcome::Unreadable:
      break;
  }
  path_ = std::move(path);
  Status parsed = read.outcome == FileRead::Outcome::Read
                      ? FromJsonText(read.text)
                      : Status(Error("cannot read the file: " + read.reason));
  if (!parsed) {
    const std::string& error = parsed.message();
    values_.clear();
    // The first write would replace the file, and with it whatever of it a person could still read
    // ("scene_id", the tickets): it is set aside under a name of its own first.
    Result<std::string> kept_as = SetAside(path_);
    if (!kept_as) {
      LogError("Preferences file " + path_ + " is unreadable (" + error + ") and could not be kept (" +
               kept_as.message() + "); starting empty, and changes are not saved over it");
      path_.clear();
      return {};
    }
    LogError("Preferences file " + path_ + " is unreadable (" + error + "); kept as " + *kept_as +
             ", starting empty");
  }
  return {};
}

Status Preferences::Save() const {
  if (path_.empty()) return Error("Preferences are not bound to a file");
  // Write a temporary file beside the real one, flush it to disk, then rename over the old file, so a
  // crash at any point leaves either the old or the new store whole.
  // Only ever a regular file (or none) is replaced: what took its place since is left alone.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Error("Preferences could not be saved to " + path_ + ": it is no longer a regular file");
  const std::string tmp = path_ + ".tmp";
  const std::string text = ToJsonText();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (fd >= 0) ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    // Taken before the clean-up below can overwrite errno.
    const std::string reason = std::strerror(errno);
    ::unlink(tmp.c_str());
    return Error("Preferences could not be saved to " + path_ + ": " + reason);
  }
  std::filesystem::path dir = std::filesystem::path(path_).parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

void Preferences::SaveIfBound() const {
  if (path_.empty()) return;
  // Memory keeps the value either way; the failed write is the store's to report.
  if (Status saved = Save(); !saved) LogError(saved.message());
}

namespace {
Preferences g_default_prefs;
Preferences* g_prefs = &g_default_prefs;
}  // namespace

Preferences& prefs() {
  return *g_prefs;
}
void SetPrefs(Preferences* p) {
  g_prefs = p ? p : &g_default_prefs;
}

}  // namespace kv
