#include "platform/jni/player.h"

#include "platform/android.h"
#include "platform/rendering.h"
#include "platform/settings.h"
#include "platform/widgets.h"

namespace kv::jni {

Player::Player(Options options) : options_(std::move(options)) {}

Result<std::unique_ptr<Player>> Player::Create(JNIEnv* env, jobject activity, Options options) {
  std::unique_ptr<Player> player(new Player(std::move(options)));
  Device* device = player->options_.device;
  if (!device) {
    KV_TRY_ASSIGN(player->own_device_, AndroidDevice::Create(env, activity));
    device = player->own_device_.get();
  }
  SetDevice(device);
  KV_TRY_ASSIGN(player->bridge_, JniBridge::Create(env, activity));
  if (player->own_device_) {
    player->own_device_->Attach(player->bridge_.get());
    // Shared photos go under the app's files folder, which the host's FileProvider serves.
    if (settings().data_dir.empty() && !player->own_device_->files_dir().empty()) {
      player->saved_settings_ = settings();
      Settings s = settings();
      s.data_dir = player->own_device_->files_dir();
      SetSettings(std::move(s));
    }
  }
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
  if (own_device_) own_device_->Attach(nullptr);
  bridge_.reset();
  if (saved_settings_) SetSettings(*std::move(saved_settings_));
  main_queue().Clear();
  SetDevice(nullptr);
}

void Player::Frame(int64_t frame_time_nanos) {
  if (paused_) return;
  // At the target frame rate, frames in between are left out (their time counts in the next).
  if (own_device_ && !own_device_->FrameDue(frame_time_nanos)) return;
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

void Player::Pointer(int action, int pointer_id, float x, float y) {
  const Scene* scene = runtime_->scene();
  const int w = ScreenWidth(), h = ScreenHeight();
  InputState& in = input();
  if (action == kActionDown || action == kActionPointerDown) {
    if (touch_.down() || !scene || !ScreenInputEnabled()) return;
    touch_id_ = pointer_id;
    const Hit hit = touch_.Down(*scene, x, y, w, h);
    in.pointer_went_down = true;
    in.pointer_over_control = hit.over_control();
    // The touch goes into the world too: what a ray from the camera through it reaches.
    in.pointer_ray = RaycastFromScreen(x, y);
  } else if (action == kActionMove) {
    if (touch_.down() && pointer_id == touch_id_ && scene)
      in.pointer_over_control = HitTest(*scene, x, y, w, h).over_control();
  } else if (action == kActionUp || action == kActionPointerUp) {
    if (touch_.down() && pointer_id == touch_id_) touch_.Up(scene, x, y, w, h);
  } else if (action == kActionCancel) {
    touch_.Cancel();
  }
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
