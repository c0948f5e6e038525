#include "host/host_bridge.h"

namespace kv::host {

AndroidObject GetCurrentActivity() {
  AndroidValue v = android().GetStatic(kPlayerClass, "currentActivity");
  if (auto* obj = std::get_if<AndroidObject>(&v)) return *obj;
  return nullptr;
}

void QuitKavori() {
  // A missing host class is an integration error of the host; the call goes out regardless.
  AndroidObject instance = android().New(kHostActivityClass, {});
  android().Call(instance, "quitKavoriActivity", {});
}

}  // namespace kv::host
