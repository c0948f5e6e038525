// The host's shared preferences as the module's stored preferences. The store is read into memory once
// (the dispatcher polls "scene_id" every frame, so reads stay a hash lookup), the module's writes go
// through to the host at once, and the host's writes reach the module by its next frame: the store's
// change listener names the key, and Refresh, at the start of each frame, reads its value.
//
//   KV_TRY_ASSIGN(auto store, kv::jni::HostPreferences::Open(env, bridge, activity, kv::prefs()));
//   ...every frame: store->Refresh(); runtime.RunFrame(t);
#pragma once

#include <jni.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/jni/jni_bridge.h"
#include "platform/preferences.h"

namespace kv::jni {

// The shared-preferences file host and module share (Context.getSharedPreferences, MODE_PRIVATE).
inline constexpr const char* kSharedPreferencesName = "kavori_preferences";

class HostPreferences final : public Preferences::Sink {
 public:
  // Opens the activity's store of that name, loads it into `into` and starts listening.
  static Result<std::unique_ptr<HostPreferences>> Open(JNIEnv* env, JniBridge& bridge, jobject activity,
                                                       Preferences& into,
                                                       const std::string& name = kSharedPreferencesName);
  ~HostPreferences() override;  // stops listening; `into` keeps what it has

  // Takes in the keys the host changed since the last call. Main thread.
  void Refresh();
  // The module's write, applied to the host's store.
  Status Store(std::string_view key, const Preferences::Value& value) override;

  // From the listener, on whichever thread the host wrote; an empty key means every key.
  void Changed(std::string key);

 private:
  struct Ids;
  explicit HostPreferences(Preferences& into);
  Status Load(JNIEnv* env, const std::vector<std::string>* keys);

  Preferences& into_;
  std::unique_ptr<Ids> ids_;
  Global store_;
  Global listener_;  // held here: the store keeps its listeners only weakly
  std::atomic<bool> pending_{false};
  std::mutex mutex_;
  std::vector<std::string> changed_;
  bool all_changed_ = false;
};

}  // namespace kv::jni
