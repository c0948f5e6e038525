// Reading a small file the program is pointed at (preferences, settings) without trusting what the
// path names: only a regular file is read, and only up to a bound, so that a device, a FIFO or a
// growing file can neither block the program nor fill its memory.
//
//   kv::FileRead read = kv::ReadBoundedFile(path, kv::kMaxSmallFileBytes);
//   if (read.outcome == kv::FileRead::Outcome::Missing) ...   // no such file
//   else if (read.outcome != kv::FileRead::Outcome::Read) ... // read.reason says why
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// The bound on preferences and settings files: a few dozen short keys take a few KB.
inline constexpr std::size_t kMaxSmallFileBytes = std::size_t{1} << 20;

struct FileRead {
  enum class Outcome { Read, Missing, Folder, NotRegular, TooLarge, Unreadable };
  Outcome outcome = Outcome::Read;
  std::string text;    // the whole file, when read
  std::string reason;  // otherwise, in words: "not a regular file", "larger than 1 MiB", ...
};

// Follows symbolic links; opens without blocking (a FIFO with no writer) and checks what was opened, so
// that nothing swapped in after a check is read.
FileRead ReadBoundedFile(const std::string& path, std::size_t max_bytes);

// The 1-based line and column (in characters, not bytes) of a byte offset in a file's text, for
// messages that point into it.
struct TextPlace {
  int line = 1;
  int column = 1;
};
TextPlace PlaceOf(std::string_view text, std::size_t offset);

}  // namespace kv
