/*
 * Carries out the device services by calling Android's framework classes through JNI. A service
 * takes the mutex, gets the thread's environment and works through a short-lived `Java` helper,
 * which looks classes and members up once, keeps them in the device's maps and checks for a Java
 * exception after its calls. `Create` must come first, and `Attach` must supply a bridge before a
 * class can be looked up for the first time. Logging stays outside that lock, so a service may log
 * while holding it. Frame pacing has its own mutex and makes no Java calls.
 */
#include "platform/jni/android_device.h"

#include <chrono>
#include <cstdio>

#ifdef __ANDROID__
#include <android/log.h>
#endif

#include "platform/preferences.h"

namespace kv::jni {
namespace {

constexpr const char* kContext = "android.content.Context";
constexpr const char* kIntent = "android.content.Intent";
constexpr const char* kMediaPlayer = "android.media.MediaPlayer";
constexpr const char* kAssetManager = "android.content.res.AssetManager";
constexpr const char* kAssetFd = "android.content.res.AssetFileDescriptor";
constexpr jint kFlagGrantReadUriPermission = 0x00000001;  // Intent.FLAG_GRANT_READ_URI_PERMISSION

// An error of the device's own (no Java call failed): logged once, here, like the bridge's.
Error Refuse(std::string line) {
  // This also runs with `mutex_` held, as in `ShareFile`, which works because `WriteLog` takes
  // neither of the device's mutexes.
  LogError(line);
  return Error(std::move(line));
}

// http or https with a host; nothing else reaches the browser (no javascript:, file: or intent:
// addresses, which could act inside the app or on its files).
bool IsWebAddress(std::string_view url) {
  // Control characters are refused before any parsing, so a line break or NUL cannot hide in an
  // address that otherwise looks normal.
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  return !rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#';
}

// A sound is named, not pathed: the name becomes part of an asset path.
bool IsSoundName(std::string_view name) {
  // Dots and slashes fall outside the accepted set below, so a name such as "../x" cannot leave
  // the sound folder.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Turns a missing environment into one logged line, so the services can pass the error on without
// logging it again.
Result<JNIEnv*> LoggedEnv() {
  Result<JNIEnv*> env = Env();
  if (!env) return Refuse("[Kavori] device services: " + env.message());
  return env;
}

#ifndef __ANDROID__
// The flag is per thread: one thread in the middle of a log line does not push another thread's
// lines to standard error.
thread_local bool t_logging = false;  // a log line that fails must not log its own failure
#endif

}  // namespace

// Calls into the platform's classes by exact signature, with the device's caches. With the device's
// mutex held.
class AndroidDevice::Java {
 public:
  // Keeps the raw environment pointer, which JNI ties to the current thread, so a helper lives on
  // the stack of one service call and is not stored.
  Java(JNIEnv* env, AndroidDevice& device) : env_(env), d_(device) {}

  Result<Local<jstring>> Text(std::string_view text) {
    Local<jstring> out = NewText(env_, text);
    // Checked before the reference is handed out, so a failed conversion ends the service here and
    // no further JNI call is made with an exception pending.
    KV_TRY(Check(env_, "java.lang.String", "<init>"));
    return out;
  }

  // The arguments of this and the other call templates travel through JNI's C varargs, where
  // nothing compares them with `sig`. Each must already have the exact JNI type the signature
  // names, which is why callers write `jint{0}` rather than rely on a conversion.
  template <class... A>
  Result<Local<jobject>> New(const char* cls, const char* sig, A... args) {
    KV_TRY_ASSIGN(jclass c, Class(cls));
    KV_TRY_ASSIGN(jmethodID m, Method(cls, "<init>", sig, false));
    Local<jobject> out(env_, env_->NewObject(c, m, args...));
    KV_TRY(Check(env_, cls, "<init>"));
    return out;
  }
  // A method whose object result the device needs: a null answer is a failure too.
  template <class... A>
  Result<Local<jobject>> Object(jobject target, const char* cls, const char* name, const char* sig,
                                A... args) {
    KV_TRY_ASSIGN(jmethodID m, Method(cls, name, sig, false));
    Local<jobject> out(env_, env_->CallObjectMethod(target, m, args...));
    KV_TRY(Check(env_, cls, name));
    if (!out) return Fail(cls, name, "returned null");
    return out;
  }
  // Takes no target: the class itself receives the call, and the member is looked up among static
  // methods. As in `Object`, null counts as a failure.
  template <class... A>
  Result<Local<jobject>> Static(const char* cls, const char* name, const char* sig, A... args) {
    KV_TRY_ASSIGN(jclass c, Class(cls));
    KV_TRY_ASSIGN(jmethodID m, Method(cls, name, sig, true));
    Local<jobject> out(env_, env_->CallStaticObjectMethod(c, m, args...));
    KV_TRY(Check(env_, cls, name));
    if (!out) return Fail(cls, name, "returned null");
    return out;
  }
  template <class... A>
  Status Void(jobject target, const char* cls, const char* name, const char* sig, A... args) {
    KV_TRY_ASSIGN(jmethodID m, Method(cls, name, sig, false));
    env_->CallVoidMethod(target, m, args...);
    return Check(env_, cls, name);
  }
  // Fits only getters without arguments that return a Java long, since the signature is fixed to
  // "()J".
  Result<jlong> Long(jobject target, const char* cls, const char* name) {
    KV_TRY_ASSIGN(jmethodID m, Method(cls, name, "()J", false));
    const jlong out = env_->CallLongMethod(target, m);
    KV_TRY(Check(env_, cls, name));
    return out;
  }
  // Goes through `Object`, so a null string is reported as an error and does not turn into empty
  // text.
  Result<std::string> String(jobject target, const char* cls, const char* name) {
    KV_TRY_ASSIGN(Local<jobject> text, Object(target, cls, name, "()Ljava/lang/String;"));
    return ToUtf8(env_, static_cast<jstring>(text.get()));
  }
  // An intent method that answers the intent itself (Intent's builders).
  template <class... A>
  Status Build(jobject intent, const char* name, const char* sig, A... args) {
    // The answer is a second local reference to the same intent. It is dropped here, and the
    // caller goes on with the reference it already has.
    KV_TRY_ASSIGN(Local<jobject> same, Object(intent, kIntent, name, sig, args...));
    return {};
  }

 private:
  // The cache is consulted before the bridge, so a class used once stays usable after
  // `Attach(nullptr)`. Only a first lookup needs the bridge.
  Result<jclass> Class(const char* name) {
    auto it = d_.classes_.find(name);
    if (it != d_.classes_.end()) return it->second.cls();
    if (!d_.bridge_) return Fail(name, "<class>", "the Android bridge is not attached");
    KV_TRY_ASSIGN(jclass found, d_.bridge_->FindClass(env_, name));
    // The global reference keeps the class loaded, and with it the method ids cached for it: JNI
    // ids are valid only while their class is.
    return d_.classes_.emplace(name, Global(env_, found)).first->second.cls();
  }
  Result<jmethodID> Method(const char* cls, const char* name, const char* sig, bool is_static) {
    // The signature is part of the key because overloads share a name: `ShareFile` uses two forms
    // of putExtra. The mark separates static from instance members, as in
    // "android.net.Uri!parse(Ljava/lang/String;)Landroid/net/Uri;".
    std::string key = std::string(cls) + (is_static ? "!" : ".") + name + sig;
    auto it = d_.methods_.find(key);
    if (it != d_.methods_.end()) return it->second;
    KV_TRY_ASSIGN(jclass c, Class(cls));
    const jmethodID m = is_static ? env_->GetStaticMethodID(c, name, sig) : env_->GetMethodID(c, name, sig);
    // A failed lookup leaves a Java exception pending and returns here, so a null id never enters
    // the cache.
    KV_TRY(Check(env_, cls, name));
    d_.methods_.emplace(std::move(key), m);
    return m;
  }

  JNIEnv* env_;
  AndroidDevice& d_;
};

// Makes a device that can log but has no bridge yet. The activity is held by a global reference
// because the `activity` argument is valid only during the current native call.
Result<std::unique_ptr<AndroidDevice>> AndroidDevice::Create(JNIEnv* env, jobject activity) {
  if (!activity) return Error("[Kavori] the device services need the activity");
  std::unique_ptr<AndroidDevice> device(new AndroidDevice());
  device->activity_ = Global(env, activity);
#ifndef __ANDROID__
  // Off the phone the log is android.util.Log of whatever stands in for the framework; without one,
  // standard error.
  Local<jclass> log(env, env->FindClass("android/util/Log"));
  if (log) {
    // The order matches the numeric values of `LogLevel`, which `WriteLog` uses as the index, as
    // it does for its own tables.
    static const char* kNames[] = {"d", "w", "e"};
    bool found = true;
    for (int i = 0; found && i < 3; ++i) {
      device->log_methods_[i] =
          env->GetStaticMethodID(log.get(), kNames[i], "(Ljava/lang/String;Ljava/lang/String;)I");
      // Stops at the first missing method, since looking up another with an exception pending is
      // not allowed in JNI.
      found = !env->ExceptionCheck();
    }
    // Set only when all three methods were found. `WriteLog` tests this one reference and can then
    // use any of the ids.
    if (found) device->log_class_ = Global(env, log.get());
  }
  // A missing class or method leaves an exception behind. That is an accepted outcome here, so it
  // is cleared before the caller makes its next JNI call.
  env->ExceptionClear();
#endif
  return device;
}

// Works after the bridge was detached too: creating a player cached the MediaPlayer class, so
// finding "release" needs no loader. Without an environment the Java calls are skipped.
AndroidDevice::~AndroidDevice() {
  std::lock_guard lock(mutex_);
  Result<JNIEnv*> env = Env();
  if (!env) return;
  Java java(*env, *this);
  for (auto& [name, player] : players_) (void)java.Void(player.get(), kMediaPlayer, "release", "()V");
  players_.clear();
}

void AndroidDevice::Attach(JniBridge* bridge) {
  std::lock_guard lock(mutex_);
  bridge_ = bridge;
  // The folder and the package name are read on the first attach that succeeds. While `files_dir_`
  // is still empty, a later attach tries again.
  if (!bridge_ || !files_dir_.empty()) return;
  Result<JNIEnv*> env = LoggedEnv();
  if (!env) return;
  Java java(*env, *this);
  // Shared photos are written here; the host's FileProvider serves this folder.
  if (auto dir = java.Object(activity_.get(), kContext, "getFilesDir", "()Ljava/io/File;")) {
    if (auto path = java.String(dir->get(), "java.io.File", "getAbsolutePath")) files_dir_ = *path;
  }
  if (auto package = java.String(activity_.get(), kContext, "getPackageName")) package_ = *package;
}

void AndroidDevice::WriteLog(LogLevel level, std::string_view text) {
#ifdef __ANDROID__
  static const int kPriority[] = {ANDROID_LOG_DEBUG, ANDROID_LOG_WARN, ANDROID_LOG_ERROR};
  // A string view need not end in a NUL, which the C logging call requires, hence the copy.
  const std::string line(text);
  __android_log_write(kPriority[static_cast<int>(level)], kLogTag, line.c_str());
#else
  bool written = false;
  if (log_class_ && !t_logging) {
    Result<JNIEnv*> env = Env();
    // A pending exception belongs to a call in progress; Java cannot be called until it is handled.
    if (env && !(*env)->ExceptionCheck()) {
      JNIEnv* e = *env;
      t_logging = true;
      Local<jstring> tag = NewText(e, kLogTag);
      Local<jstring> message = NewText(e, text);
      // Either conversion above may have thrown, and Java must not be called with that exception
      // pending.
      if (!e->ExceptionCheck()) {
        e->CallStaticIntMethod(log_class_.cls(), log_methods_[static_cast<int>(level)], tag.get(),
                               message.get());
      }
      // Read before the exception is cleared, because afterwards a failed call would look written
      // and the line would miss standard error.
      written = !e->ExceptionCheck();
      e->ExceptionClear();
      t_logging = false;
    }
  }
  if (!written) {
    static const char* kLevel[] = {"log", "warning", "error"};
    std::fprintf(stderr, "[kavori %s] %.*s\n", kLevel[static_cast<int>(level)], static_cast<int>(text.size()),
                 text.data());
  }
#endif
}

int64_t AndroidDevice::UtcNowMs() {
  using namespace std::chrono;
  // Wall-clock time, which jumps when the clock is set, so differences between two readings are
  // not reliable durations.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The address is judged before the lock and before any Java call. The text then becomes a Uri, the
// Uri a VIEW intent, and the intent goes to the activity; the first step that fails ends the
// chain.
Status AndroidDevice::Browse(const std::string& url) {
  if (!IsWebAddress(url))
    return Refuse("[Kavori] OpenUrl: only http and https addresses open in the browser");
  std::lock_guard lock(mutex_);
  KV_TRY_ASSIGN(JNIEnv * env, LoggedEnv());
  Java java(env, *this);
  KV_TRY_ASSIGN(Local<jstring> text, java.Text(url));
  KV_TRY_ASSIGN(Local<jobject> uri,
                java.Static("android.net.Uri", "parse", "(Ljava/lang/String;)Landroid/net/Uri;", text.get()));
  KV_TRY_ASSIGN(Local<jstring> action, java.Text("android.intent.action.VIEW"));
  KV_TRY_ASSIGN(Local<jobject> intent,
                java.New(kIntent, "(Ljava/lang/String;Landroid/net/Uri;)V", action.get(), uri.get()));
  // Only activities that declare themselves safe for links from outside (browsers) take it.
  KV_TRY_ASSIGN(Local<jstring> browsable, java.Text("android.intent.category.BROWSABLE"));
  KV_TRY(java.Build(intent.get(), "addCategory", "(Ljava/lang/String;)Landroid/content/Intent;",
                    browsable.get()));
  // If no installed app takes the intent, Android throws, and the check inside `Void` returns that
  // as the error.
  return java.Void(activity_.get(), kContext, "startActivity", "(Landroid/content/Intent;)V", intent.get());
}

// Wraps the file in a content address, puts it in a SEND intent with both texts, and starts a
// chooser around that intent. `subject` and `text` are added even when empty.
Status AndroidDevice::ShareFile(const std::string& file, const std::string& type, const std::string& subject,
                                const std::string& text) {
  std::lock_guard lock(mutex_);
  // Read at every share, so a changed preference applies to the next one without a new `Attach`.
  std::string authority = prefs().GetString(kFileProviderAuthorityKey, "");
  if (authority.empty()) {
    if (package_.empty())
      return Refuse("[Kavori] Share: the app's package name is unknown, so is its FileProvider");
    // With the package "com.example.app" this gives "com.example.app.fileprovider", which has to
    // match the authority in the host's manifest.
    authority = package_ + kFileProviderSuffix;
  }
  KV_TRY_ASSIGN(JNIEnv * env, LoggedEnv());
  Java java(env, *this);
  KV_TRY_ASSIGN(Local<jstring> path, java.Text(file));
  KV_TRY_ASSIGN(Local<jobject> java_file, java.New("java.io.File", "(Ljava/lang/String;)V", path.get()));
  KV_TRY_ASSIGN(Local<jstring> java_authority, java.Text(authority));
  // FileProvider throws for a file outside the folders its configuration lists, so such a share
  // ends here, before any intent exists.
  KV_TRY_ASSIGN(Local<jobject> uri,
                java.Static(kFileProviderClass, "getUriForFile",
                            "(Landroid/content/Context;Ljava/lang/String;Ljava/io/File;)Landroid/net/Uri;",
                            activity_.get(), java_authority.get(), java_file.get()));

  KV_TRY_ASSIGN(Local<jstring> action, java.Text("android.intent.action.SEND"));
  KV_TRY_ASSIGN(Local<jobject> intent, java.New(kIntent, "(Ljava/lang/String;)V", action.get()));
  KV_TRY_ASSIGN(Local<jstring> java_type, java.Text(type));
  KV_TRY(
      java.Build(intent.get(), "setType", "(Ljava/lang/String;)Landroid/content/Intent;", java_type.get()));
  KV_TRY_ASSIGN(Local<jstring> stream, java.Text("android.intent.extra.STREAM"));
  // The Parcelable overload is named explicitly because the stream extra must carry the Uri
  // object, not its text.
  KV_TRY(java.Build(intent.get(), "putExtra",
                    "(Ljava/lang/String;Landroid/os/Parcelable;)Landroid/content/Intent;", stream.get(),
                    uri.get()));
  const std::pair<const char*, const std::string*> texts[] = {{"android.intent.extra.SUBJECT", &subject},
                                                              {"android.intent.extra.TEXT", &text}};
  for (const auto& [key, value] : texts) {
    KV_TRY_ASSIGN(Local<jstring> java_key, java.Text(key));
    KV_TRY_ASSIGN(Local<jstring> java_value, java.Text(*value));
    KV_TRY(java.Build(intent.get(), "putExtra",
                      "(Ljava/lang/String;Ljava/lang/String;)Landroid/content/Intent;", java_key.get(),
                      java_value.get()));
  }
  // The app receiving the share may read this one file, and nothing else of ours.
  KV_TRY(java.Build(intent.get(), "addFlags", "(I)Landroid/content/Intent;", kFlagGrantReadUriPermission));
  // The null title leaves the chooser its default one.
  KV_TRY_ASSIGN(Local<jobject> chooser,
                java.Static(kIntent, "createChooser",
                            "(Landroid/content/Intent;Ljava/lang/CharSequence;)Landroid/content/Intent;",
                            intent.get(), static_cast<jobject>(nullptr)));
  return java.Void(activity_.get(), kContext, "startActivity", "(Landroid/content/Intent;)V", chooser.get());
}

// A known sound is rewound and restarted; a new one is opened, prepared, started and only then
// kept. The lock is held throughout, so two threads cannot create players for the same name.
Status AndroidDevice::Play(const std::string& name) {
  if (!IsSoundName(name)) return Refuse("[Kavori] PlaySound: not a sound name: \"" + name + "\"");
  std::lock_guard lock(mutex_);
  KV_TRY_ASSIGN(JNIEnv * env, LoggedEnv());
  Java java(env, *this);
  if (auto it = players_.find(name); it != players_.end()) {
    const jobject player = it->second.get();
    // Without the rewind, start would not restart a sound that is still playing. A replay
    // therefore cuts the earlier one short, and one name never overlaps itself.
    Status replayed = java.Void(player, kMediaPlayer, "seekTo", "(I)V", jint{0});
    if (replayed) replayed = java.Void(player, kMediaPlayer, "start", "()V");
    if (replayed) return replayed;
    // A player in its error state stays there: the next play prepares a new one.
    (void)java.Void(player, kMediaPlayer, "release", "()V");
    players_.erase(it);
    // Returns the failure and leaves this play silent; with the entry gone, the next one takes the
    // path below.
    return replayed;
  }

  KV_TRY_ASSIGN(Local<jobject> assets,
                java.Object(activity_.get(), kContext, "getAssets", "()Landroid/content/res/AssetManager;"));
  // For "click" the asset is "kavori/sounds/click.wav".
  KV_TRY_ASSIGN(Local<jstring> asset, java.Text(std::string(kSoundAssetFolder) + "/" + name + ".wav"));
  // openFd only works for assets stored uncompressed and throws for others. From here on the
  // descriptor is open and has to be closed on every path.
  KV_TRY_ASSIGN(Local<jobject> fd,
                java.Object(assets.get(), kAssetManager, "openFd",
                            "(Ljava/lang/String;)Landroid/content/res/AssetFileDescriptor;", asset.get()));
  // Kept as a `Result` instead of returning on failure, because the descriptor opened above must
  // still be closed.
  Result<Local<jobject>> player = java.New(kMediaPlayer, "()V");
  Status ready = player ? Status() : Status(player.error());
  if (ready) {
    // KV_TRY returns from the enclosing function. Inside this lambda that leaves only the lambda,
    // so the close and release below still run after any failed step.
    ready = [&]() -> Status {
      KV_TRY_ASSIGN(Local<jobject> descriptor,
                    java.Object(fd.get(), kAssetFd, "getFileDescriptor", "()Ljava/io/FileDescriptor;"));
      // The descriptor may stand for the whole app package, so offset and length mark the part of
      // it that is the sound.
      KV_TRY_ASSIGN(jlong offset, java.Long(fd.get(), kAssetFd, "getStartOffset"));
      KV_TRY_ASSIGN(jlong length, java.Long(fd.get(), kAssetFd, "getLength"));
      KV_TRY(java.Void(player->get(), kMediaPlayer, "setDataSource", "(Ljava/io/FileDescriptor;JJ)V",
                       descriptor.get(), offset, length));
      // Blocks until the player is ready, with `mutex_` held, so other services wait for it.
      KV_TRY(java.Void(player->get(), kMediaPlayer, "prepare", "()V"));
      return java.Void(player->get(), kMediaPlayer, "start", "()V");
    }();
  }
  // The player holds its own copy of the descriptor once the source is set.
  (void)java.Void(fd.get(), kAssetFd, "close", "()V");
  if (!ready) {
    // A player that failed is released at once instead of waiting for the garbage collector, and
    // does not enter the cache.
    if (player) (void)java.Void(player->get(), kMediaPlayer, "release", "()V");
    return ready;
  }
  players_.emplace(name, Global(env, player->get()));
  return {};
}

// Zero or a negative rate removes the target. The separate mutex keeps the frame callback from
// waiting for a slow service such as a sound being prepared.
void AndroidDevice::SetTargetFrameRate(int fps) {
  std::lock_guard lock(frame_mutex_);
  target_fps_ = fps > 0 ? fps : 0;
  // Forgets the old schedule, so the next frame runs and starts the count at the new period.
  next_frame_nanos_ = -1;
}

// At 30 fps on a 60 Hz display the period is 33.3 ms. The frame at 0 runs and sets the next to
// 33.3; at 16.7 the test compares 16.7 + 8.3 = 25 with 33.3 and skips; the frame at 33.3 runs.
bool AndroidDevice::FrameDue(int64_t t) {
  std::lock_guard lock(frame_mutex_);
  if (target_fps_ <= 0) return true;
  const int64_t period = 1'000'000'000 / target_fps_;
  // Start, a clock that jumped, or a long gap (a pause): count from this frame.
  if (next_frame_nanos_ < 0 || t < next_frame_nanos_ - 2 * period || t >= next_frame_nanos_ + 2 * period) {
    next_frame_nanos_ = t + period;
    return true;
  }
  // Frames fall on the display's vsync, which seldom divides the period: up to a quarter early is on time.
  if (t + period / 4 < next_frame_nanos_) return false;
  // Advances from the planned time, not from `t`, so lateness does not add up. At 40 fps on 60 Hz,
  // frames run at 0, 33.3, 50, 83.3 and 100 ms, two in three; counting from `t` would run only
  // every second one.
  next_frame_nanos_ += period;
  return true;
}

}  // namespace kv::jni
