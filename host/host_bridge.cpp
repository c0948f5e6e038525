#include "host/host_bridge.h"

namespace kv::host {
namespace {
constinit AndroidSite g_current_activity("currentActivity");
}  // namespace

AndroidObject GetCurrentActivity() {
  Result<AndroidValue> v = android().GetStatic(kPlayerClass, "currentActivity");
  if (!v) return nullptr;                                                   // the bridge has logged why
  if (auto* obj = std::get_if<AndroidObject>(&*v)) return std::move(*obj);  // handed on, not copied
  return nullptr;
}

AndroidLocal CurrentActivityLocal(AndroidBridge& bridge) {
  return bridge.GetStaticLocal(g_current_activity, kPlayerClass).value_or(AndroidLocal());
}

void QuitKavori() {
  // A missing host class or method is an integration error of the host: the bridge logs it, and the
  // quit goes no further (there is no instance to call).
  AndroidScope scope;
  Result<AndroidObject> instance = android().New(kHostActivityClass, {});
  if (!instance) return;
  (void)android().Call(*instance, "quitKavoriActivity", {});
}

}  // namespace kv::host
