#include "platform/android.h"

namespace kv {
namespace {

// Without a host there is nothing to call: every call does nothing and returns nothing.
class NoAndroid final : public AndroidBridge {
 public:
  AndroidObject New(const std::string&, const AndroidArgs&) override { return nullptr; }
  AndroidValue Call(const AndroidObject&, const std::string&, const AndroidArgs&) override { return {}; }
  AndroidValue CallStatic(const std::string&, const std::string&, const AndroidArgs&) override { return {}; }
  AndroidValue GetStatic(const std::string&, const std::string&) override { return {}; }
};

NoAndroid g_none;
AndroidBridge* g_bridge = &g_none;

}  // namespace

AndroidBridge& android() { return *g_bridge; }
void SetAndroid(AndroidBridge* bridge) { g_bridge = bridge ? bridge : &g_none; }

}  // namespace kv
