/*
 * Mirrors an Android SharedPreferences store into the module's `Preferences` and writes the
 * module's changes back. `Open` resolves the Java members, registers a listener, loads everything
 * and then binds itself as the sink. Later host changes arrive through the listener in `Changed`,
 * which only notes the keys; `Refresh` picks them up and has `Load` read their current values. In
 * the other direction `Store` sends one value through an editor. The noted keys are shared between
 * the two sides under a mutex, with an atomic flag that lets an idle `Refresh` skip it.
 */
#include "platform/jni/host_preferences.h"

#include <algorithm>
#include <cstdint>

#include "platform/device.h"

namespace kv::jni {

// Resolved once in `Open` and reused by the later calls. The two classes are held globally because
// `Load` tests the type of each value against them.
struct HostPreferences::Ids {
  Global integer_class, string_class;
  jmethodID get_all, edit, unregister_listener;
  jmethodID put_int, put_string, apply;
  jmethodID map_get, map_key_set, set_to_array, int_value;
  jmethodID detach;
};

namespace {

constexpr const char* kStore = "android.content.SharedPreferences";
constexpr const char* kListenerClass = "com.kavori.runtime.KavoriPreferenceListener";

// `handle` is the object's address, given to the listener's constructor in `Open`, so it is good
// only until the destructor has detached the listener. A null key, which Android can send for a
// cleared store, becomes an empty one and leads to a full reload.
void JNICALL NativeChanged(JNIEnv* env, jclass, jlong handle, jstring key) {
  reinterpret_cast<HostPreferences*>(static_cast<intptr_t>(handle))
      ->Changed(key ? ToUtf8(env, key) : std::string());
}

Result<jmethodID> Method(JNIEnv* env, jclass cls, const char* class_name, const char* name, const char* sig) {
  jmethodID id = env->GetMethodID(cls, name, sig);
  // GetMethodID throws when the member is missing; checking at once names that member in the error
  // and keeps the next lookup from running with an exception pending.
  KV_TRY(Check(env, class_name, name));
  return id;
}

}  // namespace

// Each early return destroys `self`, and its destructor undoes whatever was set up so far. Before
// `listener_` is set there is nothing on the Java side to undo.
Result<std::unique_ptr<HostPreferences>> HostPreferences::Open(JNIEnv* env, JniBridge& bridge,
                                                               jobject activity, Preferences& into,
                                                               const std::string& name) {
  std::unique_ptr<HostPreferences> self(new HostPreferences(into));
  auto ids = std::make_unique<Ids>();
  KV_TRY_ASSIGN(jclass store_class, bridge.FindClass(env, kStore));
  KV_TRY_ASSIGN(jclass editor_class, bridge.FindClass(env, "android.content.SharedPreferences$Editor"));
  KV_TRY_ASSIGN(jclass listener_class, bridge.FindClass(env, kListenerClass));
  KV_TRY_ASSIGN(jclass map_class, bridge.FindClass(env, "java.util.Map"));
  KV_TRY_ASSIGN(jclass set_class, bridge.FindClass(env, "java.util.Set"));
  KV_TRY_ASSIGN(jclass integer_class, bridge.FindClass(env, "java.lang.Integer"));
  KV_TRY_ASSIGN(jclass string_class, bridge.FindClass(env, "java.lang.String"));
  ids->integer_class = Global(env, integer_class);
  ids->string_class = Global(env, string_class);
  const char* kListenerSig = "(Landroid/content/SharedPreferences$OnSharedPreferenceChangeListener;)V";
  KV_TRY_ASSIGN(ids->get_all, Method(env, store_class, kStore, "getAll", "()Ljava/util/Map;"));
  KV_TRY_ASSIGN(ids->edit,
                Method(env, store_class, kStore, "edit", "()Landroid/content/SharedPreferences$Editor;"));
  // Needed only once, further down, so it stays a local and is not kept in `Ids`.
  KV_TRY_ASSIGN(jmethodID register_listener,
                Method(env, store_class, kStore, "registerOnSharedPreferenceChangeListener", kListenerSig));
  KV_TRY_ASSIGN(ids->unregister_listener,
                Method(env, store_class, kStore, "unregisterOnSharedPreferenceChangeListener", kListenerSig));
  const char* kEditor = "android.content.SharedPreferences$Editor";
  KV_TRY_ASSIGN(ids->put_int, Method(env, editor_class, kEditor, "putInt",
                                     "(Ljava/lang/String;I)Landroid/content/SharedPreferences$Editor;"));
  KV_TRY_ASSIGN(ids->put_string,
                Method(env, editor_class, kEditor, "putString",
                       "(Ljava/lang/String;Ljava/lang/String;)Landroid/content/SharedPreferences$Editor;"));
  KV_TRY_ASSIGN(ids->apply, Method(env, editor_class, kEditor, "apply", "()V"));
  KV_TRY_ASSIGN(ids->map_get,
                Method(env, map_class, "java.util.Map", "get", "(Ljava/lang/Object;)Ljava/lang/Object;"));
  KV_TRY_ASSIGN(ids->map_key_set, Method(env, map_class, "java.util.Map", "keySet", "()Ljava/util/Set;"));
  KV_TRY_ASSIGN(ids->set_to_array,
                Method(env, set_class, "java.util.Set", "toArray", "()[Ljava/lang/Object;"));
  KV_TRY_ASSIGN(ids->int_value, Method(env, integer_class, "java.lang.Integer", "intValue", "()I"));
  KV_TRY_ASSIGN(ids->detach, Method(env, listener_class, kListenerClass, "detach", "()V"));
  KV_TRY_ASSIGN(jmethodID listener_ctor, Method(env, listener_class, kListenerClass, "<init>", "(J)V"));
  // Must happen before `listener_` is set, because from then on the destructor uses these ids.
  self->ids_ = std::move(ids);

  // The activity's store: Context.getSharedPreferences(name, MODE_PRIVATE).
  Local<jclass> activity_class(env, env->GetObjectClass(activity));
  // Looked up on the activity's own class; GetMethodID also finds the method inherited from
  // Context.
  KV_TRY_ASSIGN(jmethodID get_store,
                Method(env, activity_class.get(), "android.content.Context", "getSharedPreferences",
                       "(Ljava/lang/String;I)Landroid/content/SharedPreferences;"));
  Local<jstring> store_name = NewText(env, name);
  Local<jobject> store(env, env->CallObjectMethod(activity, get_store, store_name.get(), jint{0}));
  KV_TRY(Check(env, "android.content.Context", "getSharedPreferences"));
  if (!store) return Fail("android.content.Context", "getSharedPreferences", "no store named " + name);
  self->store_ = Global(env, store.get());

  // Listen before loading, so that no write falls between the two.
  static const JNINativeMethod kNatives[] = {{const_cast<char*>("nativeChanged"),
                                              const_cast<char*>("(JLjava/lang/String;)V"),
                                              reinterpret_cast<void*>(&NativeChanged)}};
  // Bound before the listener is created, so its first callback already finds the native function.
  env->RegisterNatives(listener_class, kNatives, 1);
  KV_TRY(Check(env, kListenerClass, "nativeChanged"));
  Local<jobject> listener(env, env->NewObject(listener_class, listener_ctor,
                                              static_cast<jlong>(reinterpret_cast<intptr_t>(self.get()))));
  KV_TRY(Check(env, kListenerClass, "<init>"));
  // SharedPreferences holds its listeners only weakly. Without this global reference the listener
  // could be collected and changes would stop arriving.
  self->listener_ = Global(env, listener.get());
  env->CallVoidMethod(self->store_.get(), register_listener, self->listener_.get());
  KV_TRY(Check(env, kStore, "registerOnSharedPreferenceChangeListener"));

  // Null asks for the whole store. Changes arriving during the load are noted and read again at
  // the next `Refresh`.
  KV_TRY(self->Load(env, nullptr));
  // Bound last, so an `Open` that fails on the way has not made itself the sink.
  into.BindSink(self.get());
  return self;
}

// Keeps a reference, so `into` must outlive this object, whose destructor still uses it.
HostPreferences::HostPreferences(Preferences& into) : into_(into) {}

// Unbinds from the module first, then stops the Java side. Both Java calls come before the members
// are destroyed, since a callback in flight may still be using the mutex and the key list.
HostPreferences::~HostPreferences() {
  // Another sink may have been bound since; that one is left in place.
  if (into_.sink() == this) into_.BindSink(nullptr);
  Result<JNIEnv*> env = Env();
  if (!env || !listener_) return;
  (*env)->CallVoidMethod(store_.get(), ids_->unregister_listener, listener_.get());
  (void)Check(*env, kStore, "unregisterOnSharedPreferenceChangeListener");
  // Waits for a call in flight on another thread; none starts after it.
  (*env)->CallVoidMethod(listener_.get(), ids_->detach);
  (void)Check(*env, kListenerClass, "detach");
}

// Only records the key and does not touch `into_`, so it can run on whichever thread the host's
// listener uses.
void HostPreferences::Changed(std::string key) {
  std::lock_guard lock(mutex_);
  if (key.empty()) {
    all_changed_ = true;
  } else {
    changed_.push_back(std::move(key));
  }
  // Set after the key is in place and still under the lock, so a `Refresh` that sees the flag also
  // finds what it stands for.
  pending_.store(true, std::memory_order_release);
}

// Does the reading that `Changed` put off, so the module's values change only on the thread that
// calls this.
void HostPreferences::Refresh() {
  if (!pending_.load(std::memory_order_acquire)) return;  // the common frame: one atomic read
  std::vector<std::string> keys;
  bool all = false;
  {
    std::lock_guard lock(mutex_);
    // Takes the whole list in one swap, so the lock is free again before the slow Java calls
    // begin.
    keys.swap(changed_);
    all = std::exchange(all_changed_, false);
    // Cleared under the same lock as the list is emptied. A change that comes later sets it again
    // and is read next time, so none is lost between the two.
    pending_.store(false, std::memory_order_relaxed);
  }
  Result<JNIEnv*> env = Env();
  if (!env) return;
  (void)Load(*env, all ? nullptr : &keys);  // a failure has been logged; the cache keeps its values
}

// With `keys` null it reads every entry and erases what the host no longer has; otherwise it reads
// just the named ones. An error part way leaves the keys already handled updated and the rest as
// they were.
Status HostPreferences::Load(JNIEnv* env, const std::vector<std::string>* keys) {
  // The store's values as they are now: a key named twice, or written again meanwhile, reads its latest.
  Local<jobject> all(env, env->CallObjectMethod(store_.get(), ids_->get_all));
  KV_TRY(Check(env, kStore, "getAll"));
  if (!all) return Fail(kStore, "getAll", "no map");
  std::vector<std::string> every;
  if (!keys) {
    Local<jobject> key_set(env, env->CallObjectMethod(all.get(), ids_->map_key_set));
    KV_TRY(Check(env, "java.util.Map", "keySet"));
    Local<jobjectArray> names(
        env, static_cast<jobjectArray>(env->CallObjectMethod(key_set.get(), ids_->set_to_array)));
    KV_TRY(Check(env, "java.util.Set", "toArray"));
    const jsize n = env->GetArrayLength(names.get());
    for (jsize i = 0; i < n; ++i) {
      // The reference is dropped at the end of each pass, so a large store does not fill JNI's
      // limited table of local references.
      Local<jobject> name(env, env->GetObjectArrayElement(names.get(), i));
      KV_TRY(Check(env, "java.util.Set", "toArray"));
      if (env->IsInstanceOf(name.get(), ids_->string_class.cls())) {
        every.push_back(ToUtf8(env, static_cast<jstring>(name.get())));
      }
    }
    // Keys the host removed (a cleared store) are gone from the module too.
    for (const std::string& old : into_.Keys()) {
      if (std::find(every.begin(), every.end(), old) == every.end()) into_.HostErase(old);
    }
    // From here a full load and a partial one share the same loop.
    keys = &every;
  }
  for (const std::string& key : *keys) {
    Local<jstring> name = NewText(env, key);
    Local<jobject> value(env, env->CallObjectMethod(all.get(), ids_->map_get, name.get()));
    KV_TRY(Check(env, "java.util.Map", "get"));
    if (!value) {
      // A named key without a value was removed by the host after or by the change that was noted,
      // so it goes from the module too.
      into_.HostErase(key);
    } else if (env->IsInstanceOf(value.get(), ids_->integer_class.cls())) {
      const jint number = env->CallIntMethod(value.get(), ids_->int_value);
      KV_TRY(Check(env, "java.lang.Integer", "intValue"));
      // If the host changed "score" to 7, get answers an Integer, intValue gives 7, and the module
      // stores it as a 32-bit integer, not as text.
      into_.HostSet(key, int32_t{number});
    } else if (env->IsInstanceOf(value.get(), ids_->string_class.cls())) {
      into_.HostSet(key, ToUtf8(env, static_cast<jstring>(value.get())));
    } else {
      // The module keeps integers and texts only; a long, float, flag or set is not one of its keys.
      LogWarning("[Preferences] \"" + key +
                 "\" in the host's store is neither an integer nor a text; not read");
    }
  }
  return {};
}

// Each call uses its own editor and applies it straight away, so a failure concerns this one key
// and leaves no half-filled editor behind.
Status HostPreferences::Store(std::string_view key, const Preferences::Value& value) {
  KV_TRY_ASSIGN(JNIEnv * env, Env());
  Local<jobject> editor(env, env->CallObjectMethod(store_.get(), ids_->edit));
  KV_TRY(Check(env, kStore, "edit"));
  Local<jstring> name = NewText(env, key);
  // putInt and putString return the editor they were called on. This holds that extra reference so
  // it is freed on return, while the work goes on through `editor`.
  Local<jobject> same_editor;
  if (const auto* number = std::get_if<int32_t>(&value)) {
    same_editor =
        Local<jobject>(env, env->CallObjectMethod(editor.get(), ids_->put_int, name.get(), jint{*number}));
    KV_TRY(Check(env, "android.content.SharedPreferences$Editor", "putInt"));
  } else {
    // Reached when the value is no integer, so it must hold a string; std::get would throw for
    // anything else.
    Local<jstring> text = NewText(env, std::get<std::string>(value));
    same_editor =
        Local<jobject>(env, env->CallObjectMethod(editor.get(), ids_->put_string, name.get(), text.get()));
    KV_TRY(Check(env, "android.content.SharedPreferences$Editor", "putString"));
  }
  // apply(): in the host's memory at once, on disk shortly after; commit() would block the frame on disk.
  env->CallVoidMethod(editor.get(), ids_->apply);
  // Success means the host's memory has the value. apply reports no result of the later disk
  // write, so that outcome is not known here.
  KV_TRY(Check(env, "android.content.SharedPreferences$Editor", "apply"));
  return {};
}

}  // namespace kv::jni
