// The bridge to the host's Android classes: look up a class, construct an instance, call instance and
// static methods, read a static field. On Android a JNI implementation serves it; elsewhere a
// recording implementation reports each call.
//
//   kv::AndroidObject host = kv::android().New("com.vorrak.torvanear.KavoriDispatcherActivity", {});
//   kv::android().Call(host, "quitKavoriActivity", {});
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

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
  // Null when the class cannot be found.
  virtual AndroidObject New(const std::string& class_name, const AndroidArgs& args) = 0;
  virtual AndroidValue Call(const AndroidObject& target, const std::string& method, const AndroidArgs& args) = 0;
  virtual AndroidValue CallStatic(const std::string& class_name, const std::string& method,
                                  const AndroidArgs& args) = 0;
  virtual AndroidValue GetStatic(const std::string& class_name, const std::string& field) = 0;
};

AndroidBridge& android();
void SetAndroid(AndroidBridge* bridge);

// The class that hosts the module's runtime inside the host app; its static `currentActivity` is the
// running activity.
inline constexpr const char* kPlayerClass = "com.kavori.runtime.KavoriPlayer";

}  // namespace kv
