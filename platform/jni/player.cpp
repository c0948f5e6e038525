#include "platform/jni/player.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#ifdef __ANDROID__
#include <android/log.h>
#endif

#include "platform/android.h"
#include "platform/rendering.h"
#include "platform/widgets.h"

namespace kv::jni {
namespace {

// The phone's device services: the system log and the UTC clock; sharing and the browser come with
// their own bridges.
class AndroidDevice final : public Device {
 public:
  void WriteLog(LogLevel level, std::string_view text) override {
#ifdef __ANDROID__
    static const int kPriority[] = {ANDROID_LOG_DEBUG, ANDROID_LOG_WARN, ANDROID_LOG_ERROR};
    const std::string line(text);
    __android_log_write(kPriority[static_cast<int>(level)], "Kavori", line.c_str());
#else
    static const char* kLevel[] = {"log", "warning", "error"};
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "[kavori %s] %.*s\n", kLevel[static_cast<int>(level)], static_cast<int>(text.size()),
                 text.data());
#endif
  }
  int64_t UtcNowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  bool IsAndroid() override {
    return true;
  }

 private:
  std::mutex mutex_;
};

}  // namespace

Player::Player(Options options) : options_(std::move(options)) {}

Result<std::unique_ptr<Player>> Player::Create(JNIEnv* env, jobject activity, Options options) {
  std::unique_ptr<Player> player(new Player(std::move(options)));
  Device* device = player->options_.device;
  if (!device) {
    player->own_device_ = std::make_unique<AndroidDevice>();
    device = player->own_device_.get();
  }
  SetDevice(device);
  KV_TRY_ASSIGN(player->bridge_, JniBridge::Create(env, activity));
  KV_TRY_ASSIGN(player->host_prefs_, HostPreferences::Open(env, *player->bridge_, activity, player->prefs_));
  SetAndroid(player->bridge_.get());
  SetPrefs(&player->prefs_);
  if (player->options_.http) SetHttp(player->options_.http);
  if (player->options_.frame) SetFrameSource(player->options_.frame);
  if (player->options_.surface) {
    Player* p = player.get();
    p->runtime_->hooks().render = [p] { p->options_.surface->Render(*p->runtime_); };
  }
  if (player->options_.register_scenes) player->options_.register_scenes(*player->runtime_);
  player->runtime_->SetTweenTicker(player->tweens_.get());
  player->runtime_->Boot(0);
  return player;
}

Player::~Player() {
  // The scene goes first, while everything it may still reach is installed.
  tweens_.reset();
  runtime_.reset();
  if (options_.frame) SetFrameSource(nullptr);
  SetHttp(nullptr);
  SetPrefs(nullptr);
  SetAndroid(nullptr);
  host_prefs_.reset();
  bridge_.reset();
  main_queue().Clear();
  SetDevice(nullptr);
}

void Player::Frame(int64_t frame_time_nanos) {
  if (paused_) return;
  if (!resync_ && last_frame_nanos_ >= 0 && frame_time_nanos > last_frame_nanos_) {
    module_nanos_ += frame_time_nanos - last_frame_nanos_;
  }
  resync_ = false;
  last_frame_nanos_ = frame_time_nanos;
  time_ = static_cast<double>(module_nanos_) / 1e9;
  // The host's writes since the last frame, before the dispatcher polls.
  host_prefs_->Refresh();
  runtime_->RunFrame(time_);
  input().EndFrame();
}

void Player::Pause() {
  paused_ = true;
}

void Player::Resume() {
  paused_ = false;
  resync_ = true;  // the time away is not module time
}

void Player::SurfaceCreated(void* native_window) {
  if (options_.surface) options_.surface->Created(native_window);
}
void Player::SurfaceChanged(int width, int height) {
  if (options_.surface) options_.surface->Changed(width, height);
}
void Player::SurfaceDestroyed() {
  if (options_.surface) options_.surface->Destroyed();
}

void Player::Pointer(int action, int /*pointer_id*/, float /*x*/, float /*y*/) {
  // Which widget lies under the pointer is the renderer's to tell; the press itself is known here.
  if (action == kActionDown || action == kActionPointerDown) input().pointer_went_down = true;
}

void Player::Key(int key_code, bool down) {
  int index = -1;
  // The phone's back button is the module's Escape key.
  if (key_code == kKeycodeBack || key_code == kKeycodeEscape) index = static_cast<int>(kv::Key::Escape);
  if (key_code == kKeycodeA) index = static_cast<int>(kv::Key::A);
  if (key_code == kKeycodeDel && down) TextInput("\b");
  if (index < 0) return;
  InputState& in = input();
  if (down && !in.key_held[index]) in.key_went_down[index] = true;
  in.key_held[index] = down;
}

void Player::TextInput(const std::string& text) {
  // The module's one text field (the trivia username) takes what is typed while it is live.
  for (Component* c : runtime_->FindComponents("InputField")) {
    auto* field = static_cast<InputField*>(c);
    if (!field->interactable || !field->object().active_in_hierarchy()) continue;
    std::string value = field->text();
    for (char ch : text) {
      if (ch == '\b') {
        while (!value.empty() && (static_cast<unsigned char>(value.back()) & 0xC0) == 0x80) value.pop_back();
        if (!value.empty()) value.pop_back();
      } else {
        value.push_back(ch);
      }
    }
    field->Type(std::move(value));
    return;
  }
}

}  // namespace kv::jni
