// The phone's device services over JNI: the Android log, the clocks, the browser, the share sheet and
// the module's sounds. The Player installs it; components reach it through kv::device().
//
//   KV_TRY_ASSIGN(auto device, kv::jni::AndroidDevice::Create(env, activity));
//   kv::SetDevice(device.get());
//   device->Attach(&bridge);   // from here on the share sheet, the browser and sound work
//
// The platform's own classes (Intent, Uri, MediaPlayer, ...) have fixed signatures, so each member is
// looked up by its exact JNI signature once and kept; only the class is found through the bridge
// (the app's loader: FileProvider ships with the app, not with the system). Every call is checked: a
// missing class or member, or a method that throws, is one error line and the service does nothing.
#pragma once

#include <jni.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/device.h"
#include "platform/jni/jni_bridge.h"
#include "platform/jni/jni_support.h"

namespace kv::jni {

inline constexpr const char* kLogTag = "Kavori";
// The stored preference that names the host's FileProvider authority; absent or empty, the app's
// package name followed by kFileProviderSuffix.
inline constexpr const char* kFileProviderAuthorityKey = "kavori_file_provider_authority";
inline constexpr const char* kFileProviderSuffix = ".fileprovider";
inline constexpr const char* kFileProviderClass = "androidx.core.content.FileProvider";
// The module's sounds in the app's assets: "<folder>/<name>.wav", stored uncompressed.
inline constexpr const char* kSoundAssetFolder = "kavori/sounds";

class AndroidDevice final : public Device {
 public:
  // Logging works at once; `activity` is kept for the folders, the assets and starting intents.
  static Result<std::unique_ptr<AndroidDevice>> Create(JNIEnv* env, jobject activity);
  ~AndroidDevice() override;  // releases its sound players

  // The bridge whose loader finds the classes; null detaches (before the bridge goes).
  void Attach(JniBridge* bridge);

  void WriteLog(LogLevel level, std::string_view text) override;
  int64_t UtcNowMs() override;
  void OpenUrl(const std::string& url) override { (void)Browse(url); }
  void Share(const std::string& file, const std::string& type, const std::string& subject,
             const std::string& text) override {
    (void)ShareFile(file, type, subject, text);
  }
  void PlaySound(const std::string& name) override { (void)Play(name); }
  // The AR session owns the camera on a phone: the module opens none of its own.
  std::shared_ptr<const Texture> OpenCamera() override { return nullptr; }
  bool IsAndroid() override { return true; }
  void SetTargetFrameRate(int fps) override;

  // The same services with their outcome; an error has been logged already, as one line.
  // Only http and https addresses open, in a browsable activity.
  Status Browse(const std::string& url);
  // An ACTION_SEND chooser for `file`, offered as a content address of the host's FileProvider with
  // read access granted.
  Status ShareFile(const std::string& file, const std::string& type, const std::string& subject,
                   const std::string& text);
  // `name` is letters, digits, '_' and '-'; each sound keeps one prepared player, restarted on replay.
  Status Play(const std::string& name);

  // The app's private files folder (Context.getFilesDir), where shared photos are written; empty when
  // the activity gave none.
  const std::string& files_dir() const { return files_dir_; }
  // Whether the frame of that Choreographer time should run at the target frame rate (always, without
  // one); frames in between are skipped.
  bool FrameDue(int64_t frame_time_nanos);

 private:
  class Java;
  AndroidDevice() = default;

  std::mutex mutex_;  // the services' caches below; logging takes none of them
  JniBridge* bridge_ = nullptr;
  Global activity_;
  std::map<std::string, Global, std::less<>> classes_;
  std::map<std::string, jmethodID, std::less<>> methods_;
  std::map<std::string, Global, std::less<>> players_;  // MediaPlayer by sound name
  std::string files_dir_;
  std::string package_;

  Global log_class_;  // android.util.Log, when the log goes through Java
  jmethodID log_methods_[3] = {};

  std::mutex frame_mutex_;
  int target_fps_ = 0;
  int64_t next_frame_nanos_ = -1;
};

}  // namespace kv::jni
