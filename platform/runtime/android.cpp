#include "platform/android.h"

namespace kv {
namespace {

// Without a host there is nothing to call: every call fails, quietly, since no host is not a fault.
class NoAndroid final : public AndroidBridge {
 public:
  Result<AndroidObject> New(std::string_view, const AndroidArgs&) override { return None(); }
  Result<AndroidValue> Call(const AndroidObject&, std::string_view, const AndroidArgs&) override {
    return None();
  }
  Result<AndroidValue> CallStatic(std::string_view, std::string_view, const AndroidArgs&) override {
    return None();
  }
  Result<AndroidValue> GetStatic(std::string_view, std::string_view) override { return None(); }

 private:
  static Error None() { return Error("no Android host"); }
};

NoAndroid g_none;
AndroidBridge* g_bridge = &g_none;

}  // namespace

AndroidBridge& android() {
  return *g_bridge;
}
void SetAndroid(AndroidBridge* bridge) {
  g_bridge = bridge ? bridge : &g_none;
}

}  // namespace kv
