// The bridge to the host's Android classes: look up a class, construct an instance, call instance and
// static methods, read a static field. On Android a JNI implementation serves it (platform/jni); the
// simulator's recording implementation reports each call; without either, every call fails.
//
//   KV_TRY_ASSIGN(kv::AndroidObject host,
//                 kv::android().New("com.vorrak.torvanear.KavoriDispatcherActivity", {}));
//   KV_TRY(kv::android().Call(host, "quitKavoriActivity", {}));
//
// A failed call (a missing class or method, a Java exception) has already been written to the error
// log by the bridge, as one line; the error it returns carries the same text, for the caller to stop
// on, not to log again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace kv {

// An opaque reference to a Java object; `kind` says what it is for printing ("activity", "intent").
struct AndroidObjectData {
  std::string class_name;
  std::string kind;
  virtual ~AndroidObjectData() = default;
};
using AndroidObject = std::shared_ptr<AndroidObjectData>;

using AndroidValue = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, AndroidObject>;
using AndroidArgs = std::vector<AndroidValue>;

class AndroidBridge {
 public:
  virtual ~AndroidBridge() = default;
  // A new instance, built by the public constructor that takes as many arguments as given.
  virtual Result<AndroidObject> New(const std::string& class_name, const AndroidArgs& args) = 0;
  // The method's result; an empty value for a void method.
  virtual Result<AndroidValue> Call(const AndroidObject& target, const std::string& method,
                                    const AndroidArgs& args) = 0;
  virtual Result<AndroidValue> CallStatic(const std::string& class_name, const std::string& method,
                                          const AndroidArgs& args) = 0;
  virtual Result<AndroidValue> GetStatic(const std::string& class_name, const std::string& field) = 0;
};

AndroidBridge& android();
void SetAndroid(AndroidBridge* bridge);

// The class that hosts the module's runtime inside the host app; its static `currentActivity` is the
// running activity.
inline constexpr const char* kPlayerClass = "com.kavori.runtime.KavoriPlayer";

}  // namespace kv
