// The module inside its activity: what the entry points of libkavori.so drive. It installs the Android
// platform (the JNI bridge, the host's shared preferences, the device and the network), boots the start
// scene and runs one frame for each frame the activity's Choreographer gives it. Main thread only.
//
//   KV_TRY_ASSIGN(auto player, kv::jni::Player::Create(env, activity, {}));
//   player->Frame(frame_time_nanos);
#pragma once

#include <jni.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/jni/android_device.h"
#include "platform/jni/host_preferences.h"
#include "platform/jni/jni_bridge.h"
#include "platform/preferences.h"
#include "platform/rendering.h"
#include "platform/settings.h"
#include "platform/touch.h"
#include "platform/tween.h"
#include "platform/window_surface.h"

namespace kv::jni {

// Android's key codes the module reads (android.view.KeyEvent).
inline constexpr int kKeycodeBack = 4;
inline constexpr int kKeycodeA = 29;
inline constexpr int kKeycodeDel = 67;
inline constexpr int kKeycodeEscape = 111;
// Android's pointer actions (android.view.MotionEvent).
inline constexpr int kActionDown = 0;
inline constexpr int kActionUp = 1;
inline constexpr int kActionMove = 2;
inline constexpr int kActionCancel = 3;
inline constexpr int kActionPointerDown = 5;
inline constexpr int kActionPointerUp = 6;

class Player {
 public:
  struct Options {
    std::function<void(Runtime&)> register_scenes;  // the module's scenes, by index
    // The renderer's window, when there is one: the activity's surface goes to it, and it draws each
    // frame in the frame's rendering phase. Kept as long as the module runs.
    std::shared_ptr<WindowSurface> surface;
    FrameSource* frame = nullptr;  // the rendered frame the capture reads (the surface's, usually)
    Device* device = nullptr;      // the platform's; the default is the AndroidDevice
    HttpClient* http = nullptr;    // the network; none leaves requests failing
  };
  static Result<std::unique_ptr<Player>> Create(JNIEnv* env, jobject activity, Options options);
  ~Player();  // uninstalls what it installed

  void Frame(int64_t frame_time_nanos);
  void Pause();
  void Resume();
  void SurfaceCreated(void* native_window);
  void SurfaceChanged(int width, int height);
  void SurfaceDestroyed();
  // A touch at (x, y) in the window's pixels: the control under it gets the press and the click, as
  // hit testing finds it; elsewhere the touch goes into the world as the pointer's ray. One finger at
  // a time: others that go down while it is held are ignored.
  void Pointer(int action, int pointer_id, float x, float y);
  void Key(int key_code, bool down);
  void TextInput(const std::string& text);

  Runtime& runtime() { return *runtime_; }
  Preferences& preferences() { return prefs_; }
  double time() const { return time_; }

 private:
  explicit Player(Options options);

  Options options_;
  std::unique_ptr<AndroidDevice> own_device_;
  std::optional<Settings> saved_settings_;  // before the files folder became the data folder
  std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>();
  std::unique_ptr<TweenEngine> tweens_ = std::make_unique<TweenEngine>(*runtime_);
  Preferences prefs_;
  std::unique_ptr<JniBridge> bridge_;
  std::unique_ptr<HostPreferences> host_prefs_;
  Touch touch_;
  int touch_id_ = -1;  // the finger that touch_ follows
  // Module time: the Choreographer's clock from the first frame, without the time spent paused.
  int64_t last_frame_nanos_ = -1;
  int64_t module_nanos_ = 0;
  bool paused_ = false;
  bool resync_ = true;  // the first frame after start or resume counts no time
  double time_ = 0;
};

// Binds the activity's native methods to the entry points (JNI_OnLoad does it for libkavori.so).
Status RegisterPlayerNatives(JNIEnv* env, jclass player_class, Player::Options (*options)());

}  // namespace kv::jni
