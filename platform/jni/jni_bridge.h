// The Android bridge over JNI. Classes are found through the app's class loader, taken from the
// activity once, so lookups work on any thread (a thread attached from native code would otherwise
// see only the system's classes). A host's parameter types are not ours to fix (it may declare
// `Context` where we pass the activity), so each member is resolved once by name and argument count
// through Java reflection, and its ID is kept.
//
//   KV_TRY_ASSIGN(auto bridge, kv::jni::JniBridge::Create(env, activity));
//   kv::SetAndroid(bridge.get());
//
// Every call checks for a Java exception afterwards: it is cleared and logged as one error line
// naming the class, the member, and the exception's class and message, and the call returns that
// error. Calls may come from any thread.
#pragma once

#include <jni.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/android.h"
#include "platform/jni/jni_support.h"

namespace kv::jni {

// A Java object the bridge hands out: a global reference, deleted with the last holder.
struct JniObject final : AndroidObjectData {
  Global ref;
  const void* runtime_class = nullptr;  // the bridge's entry for its class, once known
};

// The Java type of a parameter, a result or a field, as the JNI call it needs.
enum class JType : char {
  Void = 'V', Boolean = 'Z', Byte = 'B', Char = 'C', Short = 'S', Int = 'I', Long = 'J', Float = 'F',
  Double = 'D', Object = 'L',
};

class JniBridge final : public AndroidBridge {
 public:
  // `activity` gives the class loader; the bridge keeps a global reference to the loader only.
  static Result<std::unique_ptr<JniBridge>> Create(JNIEnv* env, jobject activity);
  ~JniBridge() override;

  Result<AndroidObject> New(const std::string& class_name, const AndroidArgs& args) override;
  Result<AndroidValue> Call(const AndroidObject& target, const std::string& method,
                            const AndroidArgs& args) override;
  Result<AndroidValue> CallStatic(const std::string& class_name, const std::string& method,
                                  const AndroidArgs& args) override;
  Result<AndroidValue> GetStatic(const std::string& class_name, const std::string& field) override;

  // The class, loaded through the app's loader and kept; for callers that speak JNI themselves.
  Result<jclass> FindClass(JNIEnv* env, std::string_view class_name);

  struct Member {
    jmethodID method = nullptr;
    jfieldID field = nullptr;
    std::vector<JType> params;
    std::vector<Global> param_classes;  // the class of each object parameter, for type checks
    JType result = JType::Void;
    std::string result_class;           // declared class of an object result
    std::string result_kind;            // its printing kind ("intent")
    bool result_may_be_text = false;    // declared String, CharSequence or Object
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class T>
  using TextMap = std::unordered_map<std::string, std::unique_ptr<T>, TextHash, std::equal_to<>>;
  struct ClassEntry {
    std::string name;
    std::string kind;  // what its instances print as
    Global cls;
    TextMap<Member> members;  // by "name/argument kinds" ("!" for static) or "field:name"
  };

 private:
  JniBridge() = default;
  struct Ids;  // reflection members used to resolve the host's

  enum class Kind { Constructor, Instance, Static };
  // Both with mutex_ held by the caller (Entry) or taken inside (EntryOf).
  Result<ClassEntry*> Entry(JNIEnv* env, std::string_view class_name);
  Result<ClassEntry*> EntryOf(JNIEnv* env, JniObject& object);
  Result<const Member*> Resolve(JNIEnv* env, ClassEntry& entry, std::string_view name, Kind kind,
                                const AndroidArgs& args);
  Result<AndroidValue> Invoke(JNIEnv* env, ClassEntry& entry, const Member& member, std::string_view name,
                              Kind kind, jobject target, const AndroidArgs& args);
  AndroidValue Wrap(JNIEnv* env, jobject local, const Member& member);

  Global loader_;
  std::unique_ptr<Ids> ids_;
  std::mutex mutex_;  // guards the caches below; Java calls run outside it
  TextMap<ClassEntry> classes_;
};

}  // namespace kv::jni
