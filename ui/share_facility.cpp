/*
 * Turns the held picture into a PNG file on a worker and hands its path to the system share sheet
 * on the main thread. Share checks its preconditions, sets preparing_ and switches input off;
 * SavePhoto encodes, writes a temporary file and names it; the posted continuation switches input
 * on and calls Prepared, which clears preparing_. The worker uses only copies, so the component's
 * fields stay with the main thread.
 */
#include "ui/share_facility.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/device.h"
#include "platform/http.h"
#include "platform/settings.h"

namespace kv::ui {
namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

Status WriteAll(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Error("cannot write " + path.string() + ": " + ErrnoText(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write may be partial, so the loop goes on after the bytes already written. A result of 0
    // counts as an I/O error, since retrying it could loop forever.
    if (n <= 0) {
      // Saved before close, which may change errno.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return Error("cannot write " + path.string() + ": " + ErrnoText(error));
    }
    written += static_cast<size_t>(n);
  }
  // On disk before it takes its final name: a photo the sheet is handed must be whole.
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    return Error("cannot write " + path.string() + ": " + ErrnoText(errno));
  return {};
}

// Gives the temporary file `name` unless a file of that name exists; false when it exists.
Result<bool> RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // EINVAL and ENOSYS can mean that the flag or the call is not supported, which the link below
  // works around; other errors are final.
  if (errno != EINVAL && errno != ENOSYS)
    return Error("cannot name " + to.string() + ": " + ErrnoText(errno));
  // A file system without the no-replace rename: a hard link fails the same way when the name is taken.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  return Error("cannot name " + to.string() + ": " + ErrnoText(errno));
}

}  // namespace

std::string PhotoStem(int64_t local_ms) {
  // Rounds down before 1970 as well: -1 ms gives (-1 - 999) / 1000 = -1 s, where plain division
  // would give 0.
  const std::time_t seconds =
      static_cast<std::time_t>(local_ms >= 0 ? local_ms / 1000 : (local_ms - 999) / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);  // the value is local time already
  char text[40];
  std::strftime(text, sizeof text, "Image_%Y-%m-%d_%H-%M-%S", &tm);
  return text;
}

Result<std::string> SavePhoto(const Texture& picture, const fs::path& folder, const std::string& stem) {
  KV_TRY_ASSIGN(std::string png, EncodePng(picture));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error("cannot create the folder " + folder.string() + ": " + ec.message());

  // The process id and the counter keep the temporaries of concurrent calls apart; lying in the
  // target folder lets the file be renamed without crossing file systems.
  static std::atomic<uint64_t> counter{0};
  const fs::path temporary =
      folder / ("." + stem + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  if (auto written = WriteAll(temporary, png); !written) {
    ::unlink(temporary.c_str());
    return std::move(written).error();
  }
  // Tries stem.png, then stem_2.png up to stem_9999.png. The rename itself is the test, so no
  // other writer can take the name between a check and the move.
  for (int n = 1; n < 10000; ++n) {
    const fs::path file = folder / (stem + (n == 1 ? "" : "_" + std::to_string(n)) + ".png");
    Result<bool> named = RenameNoReplace(temporary, file);
    if (!named) {
      ::unlink(temporary.c_str());
      return std::move(named).error();
    }
    if (*named) return file.string();
  }
  ::unlink(temporary.c_str());
  return Error("no free name for " + stem + ".png in " + folder.string());
}

void ShareFacility::Share() {
  if (preparing_) return;
  if (!picture_) {
    LogError("Share failed: there is no picture to share");
    return;
  }
  const std::string data_dir = settings().data_dir;
  if (data_dir.empty()) {
    LogError("Share failed: the app has no data folder");
    return;
  }
  preparing_ = true;
  SetScreenInput(false);
  const fs::path folder = fs::path(data_dir) / kSharedPhotosFolder;
  const std::string stem = PhotoStem(LocalNowMs());
  // The component may be destroyed while the worker runs, so only a weak reference goes along; the
  // closure holds its own pointer to the picture.
  Weak<ShareFacility> self(this);
  StartWorker([self, picture = picture_, folder, stem] {
    Result<std::string> file = [&]() -> Result<std::string> {
      // An exception becomes an ordinary error result, so the post below still runs and gives the
      // input back.
      try {
        return SavePhoto(*picture, folder, stem);
      } catch (const std::exception& e) {
        return Error(std::string("cannot write the photo: ") + e.what());
      }
    }();
    main_queue().Post([self, file = std::move(file)] {
      // The input comes back even when the scene has gone meanwhile.
      SetScreenInput(true);
      if (ShareFacility* facility = self.get()) facility->Prepared(file);
    });
  });
}

void ShareFacility::Prepared(const Result<std::string>& file) {
  // Cleared on failure too, so that a later press can try again.
  preparing_ = false;
  if (!file) {
    LogError("Share failed: " + file.message());
    return;
  }
  device().Share(*file, kShareType, "", "");
}

}  // namespace kv::ui
