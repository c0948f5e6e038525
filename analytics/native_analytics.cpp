#include "analytics/native_analytics.h"

#include <cctype>

#include "host/host_bridge.h"
#include "platform/device.h"
#include "platform/preferences.h"

namespace kv::analytics {

// Trims blanks, lowers the letters and accepts just two words: " TRUE " gives true, while "1",
// "yes" and blank text are errors. The result copies what it keeps, so text only has to live for
// the call.
Result<bool> ParseTruthValue(std::string_view text) {
  // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true") return true;
  if (lower == "false") return false;
  return Error("\"" + std::string(text) + "\" is neither true nor false");
}

namespace {

// Every send's calls, each with its member resolved once (the analytics class may change; the bridge
// checks it at every call).
constinit AndroidSite g_start_page_view("getIntentForStartPageView");
constinit AndroidSite g_end_page_view("getIntentForEndPageView");
constinit AndroidSite g_track_custom_with_resource("getIntentForTrackCustomWithResource");
constinit AndroidSite g_new_dispatcher(kConstructorName);
constinit AndroidSite g_start_intent("startIntent");
constinit AndroidSite g_start_service("startService");

// Hands the intent to the host through a new instance of its dispatcher activity.
Status StartIntent(AndroidBridge& bridge, const AndroidLocal& intent) {
  // A host builder that answers no intent ends the send: the host would be handed nothing to start.
  if (!intent) {
    LogError("[NativeAnalytics] the host's analytics class gave no intent; nothing is started");
    return Error("no intent");
  }
  KV_TRY_ASSIGN(AndroidLocal dispatcher, bridge.NewLocal(g_new_dispatcher, host::kHostActivityClass, {}));
  return bridge.CallVoid(g_start_intent, dispatcher, {intent});
}

}  // namespace

void NativeAnalytics::Awake() {
  Instance.Claim(this);
}

// A missing analyticsDebug counts as "false", which switches debug off and lets events out on
// Android.
void NativeAnalytics::Start() {
  Result<bool> wanted = ParseTruthValue(prefs().GetString("analyticsDebug", "false"));
  if (!wanted) {
    // Debug stays on and the class at its default, so nothing reaches a host that asked for
    // something we do not understand.
    LogError("[NativeAnalytics] analyticsDebug " + wanted.message() + "; nothing is sent");
    return;
  }
  debug = *wanted;
  // The current name is the fallback, so a value set on the field before this point survives when
  // the preference is missing.
  AndroidNativeAnalyticsPackageName =
      prefs().GetString("kavori_analytics_package", AndroidNativeAnalyticsPackageName);
}

bool NativeAnalytics::Sending() const {
  return !debug && device().IsAndroid();
}

AndroidObject NativeAnalytics::GetCurrentActivity() {
  return host::GetCurrentActivity();
}

Status SendPageStart(AndroidBridge& bridge, std::string_view analytics_class,
                     const std::string& resourceMajor, const std::string& resourceMinor) {
  AndroidScope scope(bridge);  // the send's objects die with it
  const AndroidLocal activity = host::CurrentActivityLocal(bridge);
  KV_TRY_ASSIGN(AndroidLocal intent, bridge.CallStaticLocal(g_start_page_view, analytics_class,
                                                            {activity, resourceMajor, resourceMinor}));
  return StartIntent(bridge, intent);
}

// A failed host call has been logged by the bridge; the rest of the sequence is left out.
std::string NativeAnalytics::PageStart(const std::string& resourceMajor, const std::string& resourceMinor) {
  Log(std::string("[NativeAnalytics] Calling vrkAnalyticsStartPageView : ") + BoolText(debug));
  if (!Sending()) return "";
  (void)SendPageStart(android(), AndroidNativeAnalyticsPackageName, resourceMajor, resourceMinor);
  return "";
}

void NativeAnalytics::PageEnd(const std::string& key) {
  Log("[NativeAnalytics] Calling vrkAnalyticaEndPageView: " + key);
  if (!Sending()) return;
  (void)[&]()->Status {
    AndroidBridge& bridge = android();
    AndroidScope scope(bridge);  // the send's objects die with it
    Log("[NativeAnalytics] Getting Intent");
    const AndroidLocal activity = host::CurrentActivityLocal(bridge);
    KV_TRY_ASSIGN(AndroidLocal intent,
                  bridge.CallStaticLocal(g_end_page_view, AndroidNativeAnalyticsPackageName, {activity}));
    Log("[NativeAnalytics] Staring Service");
    return StartIntent(bridge, intent);
  }
  ();
}

void NativeAnalytics::TrackCustom(const std::string& typeMajor, const std::string& typeMinor) {
  Log("[NativeAnalytics] Calling vrkAnalyticsTrackCustom");
  if (!Sending()) return;
  (void)[&]()->Status {
    AndroidBridge& bridge = android();
    AndroidScope scope(bridge);  // the send's objects die with it
    Log("[NativeAnalytics] Getting Intent");
    const AndroidLocal activity = host::CurrentActivityLocal(bridge);
    KV_TRY_ASSIGN(AndroidLocal intent,
                  bridge.CallStaticLocal(g_start_page_view, AndroidNativeAnalyticsPackageName,
                                         {activity, typeMajor, typeMinor}));
    Log("[NativeAnalytics] Staring Service");
    return bridge.CallVoid(g_start_service, activity, {intent});
  }
  ();
}

void NativeAnalytics::TrackCustomWithResource(const std::string& typeMajor, const std::string& typeMinor,
                                              const std::string& resourceMajor,
                                              const std::string& resourceMinor) {
  Log("[NativeAnalytics] Calling vrkAnalyticsTrackCustomWithResource: " + typeMajor + ", " + typeMinor +
      ", " + resourceMajor + ", " + resourceMinor);
  if (!Sending()) return;
  (void)[&]()->Status {
    AndroidBridge& bridge = android();
    AndroidScope scope(bridge);  // the send's objects die with it
    Log("[NativeAnalytics] Getting Intent");
    const AndroidLocal activity = host::CurrentActivityLocal(bridge);
    KV_TRY_ASSIGN(AndroidLocal intent,
                  bridge.CallStaticLocal(g_track_custom_with_resource, AndroidNativeAnalyticsPackageName,
                                         {activity, typeMajor, typeMinor, resourceMajor, resourceMinor}));
    Log("[NativeAnalytics] Staring Service");
    Log("[NativeAnalytics] Staring Service");
    return StartIntent(bridge, intent);
  }
  ();
}

}  // namespace kv::analytics
