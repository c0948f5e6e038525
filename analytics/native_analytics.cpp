/*
 * Turns each page view or custom event into an Android intent built by a static method of the
 * host's analytics class, then has the host start it. Start reads the debug switch and the class
 * name from the preferences, and every operation consults the switch through Sending. An operation
 * logs first, stops there if nothing may be sent, and otherwise makes its host calls inside a
 * lambda that a failed call can leave early. The outcome is dropped, so callers never learn
 * whether an event went out.
 */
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

Status NativeAnalytics::StartIntent(AndroidValue intent) {
  // A host builder that answers no intent ends the send: the host would be handed nothing to start.
  const AndroidObject* object = std::get_if<AndroidObject>(&intent);
  // get_if gives null when the value holds another kind, and the second test catches an empty
  // object. Both look into intent, so they must come before it is moved away below.
  if (!object || !*object) {
    LogError("[NativeAnalytics] the host's analytics class gave no intent; nothing is started");
    return Error("no intent");
  }
  KV_TRY_ASSIGN(AndroidObject dispatcher, android().New(host::kHostActivityClass, {}));
  KV_TRY(android().Call(dispatcher, "startIntent", {std::move(intent)}));
  return {};
}

// A failed host call has been logged by the bridge; the rest of the sequence is left out.
std::string NativeAnalytics::PageStart(const std::string& resourceMajor, const std::string& resourceMinor) {
  Log(std::string("[NativeAnalytics] Calling vrkAnalyticsStartPageView : ") + BoolText(debug));
  if (!Sending()) return "";
  (void)[&]()->Status {
    // The lambda exists to return a Status, which the KV_TRY macros need and PageStart, returning
    // text, cannot offer.
    AndroidScope scope;  // the send's objects die with it
    KV_TRY_ASSIGN(AndroidValue intent,
                  android().CallStatic(AndroidNativeAnalyticsPackageName, "getIntentForStartPageView",
                                       {GetCurrentActivity(), resourceMajor, resourceMinor}));
    return StartIntent(std::move(intent));
  }
  ();
  return "";
}

void NativeAnalytics::PageEnd(const std::string& key) {
  Log("[NativeAnalytics] Calling vrkAnalyticaEndPageView: " + key);
  if (!Sending()) return;
  (void)[&]()->Status {
    AndroidScope scope;  // the send's objects die with it
    Log("[NativeAnalytics] Getting Intent");
    KV_TRY_ASSIGN(AndroidValue intent,
                  android().CallStatic(AndroidNativeAnalyticsPackageName, "getIntentForEndPageView",
                                       {GetCurrentActivity()}));
    Log("[NativeAnalytics] Staring Service");
    return StartIntent(std::move(intent));
  }
  ();
}

void NativeAnalytics::TrackCustom(const std::string& typeMajor, const std::string& typeMinor) {
  Log("[NativeAnalytics] Calling vrkAnalyticsTrackCustom");
  if (!Sending()) return;
  (void)[&]()->Status {
    AndroidScope scope;  // the send's objects die with it
    Log("[NativeAnalytics] Getting Intent");
    // Kept in a local because it is used twice: as the builder's first argument and as the object
    // that starts the service.
    AndroidObject activity = GetCurrentActivity();
    KV_TRY_ASSIGN(AndroidValue intent,
                  android().CallStatic(AndroidNativeAnalyticsPackageName, "getIntentForStartPageView",
                                       {activity, typeMajor, typeMinor}));
    Log("[NativeAnalytics] Staring Service");
    KV_TRY(android().Call(activity, "startService", {intent}));
    return {};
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
    AndroidScope scope;  // the send's objects die with it
    Log("[NativeAnalytics] Getting Intent");
    KV_TRY_ASSIGN(
        AndroidValue intent,
        android().CallStatic(AndroidNativeAnalyticsPackageName, "getIntentForTrackCustomWithResource",
                             {GetCurrentActivity(), typeMajor, typeMinor, resourceMajor, resourceMinor}));
    Log("[NativeAnalytics] Staring Service");
    Log("[NativeAnalytics] Staring Service");
    return StartIntent(std::move(intent));
  }
  ();
}

}  // namespace kv::analytics
