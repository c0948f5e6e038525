// Stored preferences shared with the host: integers and texts by key, read from memory.
//
//   int id = kv::prefs().GetInt("scene_id", -1);
//   kv::prefs().SetString("kavori_username", name);
//
// Reads are cheap enough to poll every frame. Writes by the module are reported to an observer (the
// scenario runner prints them) and persisted when a file backs the store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace kv {

class Preferences {
 public:
  using Value = std::variant<int32_t, std::string>;
  using WriteObserver = std::function<void(std::string_view key, const Value& value)>;

  int32_t GetInt(std::string_view key, int32_t fallback) const;
  std::string GetString(std::string_view key, const std::string& fallback = {}) const;
  bool HasKey(std::string_view key) const;

  // The module's own writes.
  void SetInt(std::string_view key, int32_t value);
  void SetString(std::string_view key, std::string value);
  // A write that comes from the host; not reported as the module's.
  void HostSet(std::string_view key, Value value);
  // A key the host removed.
  void HostErase(std::string_view key);
  std::vector<std::string> Keys() const;

  // Where the module's writes go besides memory: the host's own store on Android. A failed write has
  // been logged by the sink; memory keeps the value.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual Result<void> Store(std::string_view key, const Value& value) = 0;
  };
  void BindSink(Sink* sink) { sink_ = sink; }
  Sink* sink() const { return sink_; }

  void SetWriteObserver(WriteObserver observer) { observer_ = std::move(observer); }

  // Backs the store by a file: loads it now (a missing file is an empty store; an unreadable or
  // corrupt one, trailing content included, is renamed to the first free "FILE.corrupt-N", logged with
  // that name and treated as empty) and rewrites it after every write by atomic replace (temporary
  // file, fsync, rename, fsync of the folder). A symbolic link stands for the file it names. Anything
  // but a regular file of at most kMaxSmallFileBytes (file_read.h) is an error naming the file and
  // why, and the store is left unbound and empty: such a thing is never renamed or written over.
  Status BindFile(std::string path);
  // Writes the file now: an error naming the file and the reason when it could not be written (the
  // writes above log that error themselves).
  Status Save() const;
  const std::string& file() const { return path_; }

  // The whole store as a JSON object text: integers as numbers, texts as strings.
  std::string ToJsonText() const;
  // Replaces the store from such a text; an error (the store untouched) when it is not a JSON object
  // of those types.
  Status FromJsonText(std::string_view text);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void Write(std::string_view key, Value value, bool from_module);
  void SaveIfBound() const;

  std::unordered_map<std::string, Value, Hash, std::equal_to<>> values_;
  std::string path_;
  WriteObserver observer_;
  Sink* sink_ = nullptr;
};

Preferences& prefs();
void SetPrefs(Preferences* p);

}  // namespace kv
