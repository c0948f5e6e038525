/*
 * Opens a path, inspects the open descriptor and reads its bytes into a buffer that never holds
 * more than one byte past the caller's bound. Once the open has succeeded, every branch reaches
 * the same close, and the outcome set on the way decides whether the text or a reason is filled
 * in. A second function turns a byte offset into a line and column by scanning the text from its
 * start.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv {
namespace {

// Picks the largest unit that divides the number exactly, so nothing is rounded: 1048576 gives "1
// MiB", 1536 gives "1536 bytes".
std::string SizeWords(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

FileRead ReadBoundedFile(const std::string& path, std::size_t max_bytes) {
  FileRead out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    out.outcome =
        errno == ENOENT || errno == ENOTDIR ? FileRead::Outcome::Missing : FileRead::Outcome::Unreadable;
    out.reason = std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.outcome = FileRead::Outcome::Unreadable;
    out.reason = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    out.outcome = FileRead::Outcome::Folder;
    out.reason = "a folder";
  } else if (!S_ISREG(st.st_mode)) {
    out.outcome = FileRead::Outcome::NotRegular;
    out.reason = "not a regular file";
  } else if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    out.outcome = FileRead::Outcome::TooLarge;
  } else {
    // One byte past the bound tells a file that grew meanwhile.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      // With a bound of 10 and a reported size of 4, the buffer goes from 5 to 10 to 11 bytes as
      // the file grows; filling all 11 proves it too large.
      if (got == text.size()) {
        if (text.size() > max_bytes) break;
        text.resize(std::min(max_bytes + 1, text.size() * 2));
      }
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.outcome = FileRead::Outcome::Unreadable;
        out.reason = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (out.outcome == FileRead::Outcome::Read) {
      if (got > max_bytes) {
        out.outcome = FileRead::Outcome::TooLarge;
      } else {
        text.resize(got);
        out.text = std::move(text);
      }
    }
  }
  if (out.outcome == FileRead::Outcome::TooLarge) out.reason = "larger than " + SizeWords(max_bytes);
  ::close(fd);
  return out;
}

// UTF-8 continuation bytes (10xxxxxx) add no column: in "é!" the "!" is at offset 2 but column 2.
// An offset past the end gives the place of the end.
TextPlace PlaceOf(std::string_view text, std::size_t offset) {
  TextPlace place;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++place.line;
      place.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++place.column;
    }
  }
  return place;
}

}  // namespace kv
