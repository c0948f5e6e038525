// The one contract with the host activity: obtain the running activity, and hand control back.
// Every quit path of the module ends in QuitKavori(); it holds no state.
#pragma once

#include "platform/android.h"

namespace kv::host {

inline constexpr const char* kHostActivityClass = "com.vorrak.torvanear.KavoriDispatcherActivity";

// Reads the player class's static `currentActivity`.
AndroidObject GetCurrentActivity();
// The same inside an AndroidScope, as a local for the scope's calls; null when it cannot be read (the
// bridge has logged why).
AndroidLocal CurrentActivityLocal(AndroidBridge& bridge = android());
// Builds a new host activity instance with its no-argument constructor and calls
// "quitKavoriActivity" on it. The host ends the running module activity; nothing is awaited.
void QuitKavori();

}  // namespace kv::host
