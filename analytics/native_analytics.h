// The bridge that asks the native host to record page views and custom events: a class of the host
// builds an Android intent for each event and the host starts it. Nothing is sent while `debug` is
// true (from creation until the bridge's first frame, and after, when the host asks for it) or off
// Android; every operation still writes its log line.
//
//   auto* analytics = kv::analytics::NativeAnalytics::Instance.get();
//   SessionKey = analytics->PageStart(AnalyticsResources::ResourceMajor::AR_LANDING, "");
//   analytics->TrackCustomWithResource("VOD_25", "", AnalyticsResources::ResourceMajor::KAVORI_AR_CAMERA,
//   url);
#pragma once

#include <string>

#include "platform/android.h"
#include "platform/frame_loop.h"
#include "platform/result.h"

namespace kv::analytics {

inline constexpr const char* kDefaultAnalyticsPackage =
    "com.vorrak.brandelar.analytics.ARNativeAnalyticsService";

// "true" or "false" in any letter case, with surrounding blanks; anything else is an error.
Result<bool> ParseTruthValue(std::string_view text);

// The host calls of a page start, in a call scope of their own: the intent of `analytics_class`'s
// "getIntentForStartPageView" for (current activity, resourceMajor, resourceMinor), handed to
// "startIntent" of a new host dispatcher. What PageStart sends, without its log line and checks.
Status SendPageStart(AndroidBridge& bridge, std::string_view analytics_class,
                     const std::string& resourceMajor, const std::string& resourceMinor);

class NativeAnalytics : public Component {
 public:
  static inline InstanceSlot<NativeAnalytics> Instance;
  std::string AndroidNativeAnalyticsPackageName = kDefaultAnalyticsPackage;
  bool debug = true;

  void Awake() override;
  void Start() override;

  // Returns the page key, which is always the empty text.
  std::string PageStart(const std::string& resourceMajor, const std::string& resourceMinor);
  // The key is only written to the log; the host gets none.
  void PageEnd(const std::string& key);
  void TrackCustom(const std::string& typeMajor, const std::string& typeMinor);
  void TrackCustomWithResource(const std::string& typeMajor, const std::string& typeMinor,
                               const std::string& resourceMajor, const std::string& resourceMinor);
  AndroidObject GetCurrentActivity();

  KV_REFLECT(NativeAnalytics,
             t.Field("AndroidNativeAnalyticsPackageName", &Self::AndroidNativeAnalyticsPackageName);
             t.Field("debug", &Self::debug); t.Op("PageEnd", &Self::PageEnd);
             t.Op("TrackCustom", &Self::TrackCustom);
             t.Op("TrackCustomWithResource", &Self::TrackCustomWithResource);)

 private:
  bool Sending() const;
};

}  // namespace kv::analytics
