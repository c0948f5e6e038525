// The share facility: writes the picture it holds as a PNG under the app's persistent data folder and
// opens the system share sheet for that file.
//
//   facility.SetPicture(texture);
//   facility.Share();   // screen input off; encode and write on a worker; then, on a later main-thread
//                       // turn, input on again and the share sheet (or an error line)
//
// The file is "Image_yyyy-MM-dd_HH-mm-ss.png" (local date and time of the press) in the folder
// "SharedPhotos" of the data folder, created when missing. A file of that name already there is kept:
// the new one takes "_2", "_3", ... before ".png". The bytes go to a temporary name first and are
// renamed into place, so a failure never leaves a half-written file under the final name.
#pragma once

#include <filesystem>
#include <string>

#include "platform/frame_loop.h"
#include "platform/result.h"
#include "platform/texture.h"

namespace kv::ui {

inline constexpr const char* kSharedPhotosFolder = "SharedPhotos";
inline constexpr const char* kShareType = "image/*";

class ShareFacility : public Component {
 public:
  void SetPicture(TexturePtr picture) { picture_ = std::move(picture); }
  const TexturePtr& picture() const { return picture_; }
  bool preparing() const { return preparing_; }

  // Ignored while a preparation is under way (the screen takes no input then anyway).
  void Share();

  KV_REFLECT(ShareFacility,
             t.Computed("picture",
                        [](const ShareFacility& f) { return f.picture_ ? f.picture_->name : std::string(); });
             t.Computed("preparing", [](const ShareFacility& f) { return f.preparing(); });
             t.Op("Share", &Self::Share);)

 private:
  void Prepared(const Result<std::string>& file);

  TexturePtr picture_;
  bool preparing_ = false;
};

// "Image_2026-01-01_00-00-03" for that moment (milliseconds since 1970, read as local time).
std::string PhotoStem(int64_t local_ms);

// Encodes and writes the picture as <folder>/<stem>.png (or the first free <stem>_N.png); the full
// path of the file written. Thread-safe; logs nothing.
Result<std::string> SavePhoto(const Texture& picture, const std::filesystem::path& folder,
                              const std::string& stem);

}  // namespace kv::ui
