// The analytics bridge over the real JNI bridge: every send arrives in Java with its class, member,
// arguments and order.
#include "analytics/native_analytics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/frame_loop.h"
#include "platform/preferences.h"
#include "tests/platform/jni/bridge_fixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AnalyticsOverJniTest : public BridgeTest {
 protected:
  analytics::NativeAnalytics& Start(const std::string& debug) {
    if (!debug.empty()) prefs_.HostSet("analyticsDebug", debug);
    SetPrefs(&prefs_);
    rt_.RegisterScene(0, [this](Scene& s) { bridge_component_ = &s.CreateObject("Analytics").Add<analytics::NativeAnalytics>(); });
    rt_.Boot(0);
    rt_.RunFrame(0);
    device_.TakeLines();
    return *bridge_component_;
  }
  void TearDown() override {
    SetPrefs(nullptr);
    BridgeTest::TearDown();
  }
  Preferences prefs_;
  Runtime rt_;
  analytics::NativeAnalytics* bridge_component_ = nullptr;
};

TEST_F(AnalyticsOverJniTest, EverySendReachesTheHostInOrder) {
  auto& a = Start("");  // absent: events are sent
  EXPECT_EQ(a.PageStart("AR_LANDING", ""), "");
  a.TrackCustomWithResource("V", "", "AR_ONBOARDING", "");
  a.TrackCustomWithResource("VOD_50", "", "KAVORI_AR_CAMERA", "https://res.test/videos/trophy1.mp4");
  a.TrackCustom("BUTTON_CLICK", "ENTER");
  a.PageEnd("any key");
  EXPECT_THAT(
      TakeCallLines(),
      ElementsAre(
          "ARNativeAnalyticsService.getIntentForStartPageView(<activity>, AR_LANDING, )",
          "new KavoriDispatcherActivity#1",
          "KavoriDispatcherActivity#1.startIntent(Intent[getIntentForStartPageView, <activity>, AR_LANDING, ])",
          "ARNativeAnalyticsService.getIntentForTrackCustomWithResource(<activity>, V, , AR_ONBOARDING, )",
          "new KavoriDispatcherActivity#2",
          "KavoriDispatcherActivity#2.startIntent(Intent[getIntentForTrackCustomWithResource, <activity>, V, , "
          "AR_ONBOARDING, ])",
          "ARNativeAnalyticsService.getIntentForTrackCustomWithResource(<activity>, VOD_50, , KAVORI_AR_CAMERA, "
          "https://res.test/videos/trophy1.mp4)",
          "new KavoriDispatcherActivity#3",
          "KavoriDispatcherActivity#3.startIntent(Intent[getIntentForTrackCustomWithResource, <activity>, VOD_50, , "
          "KAVORI_AR_CAMERA, https://res.test/videos/trophy1.mp4])",
          "ARNativeAnalyticsService.getIntentForStartPageView(<activity>, BUTTON_CLICK, ENTER)",
          "Activity.startService(Intent[getIntentForStartPageView, <activity>, BUTTON_CLICK, ENTER])",
          "ARNativeAnalyticsService.getIntentForEndPageView(<activity>)", "new KavoriDispatcherActivity#4",
          "KavoriDispatcherActivity#4.startIntent(Intent[getIntentForEndPageView, <activity>])"));
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

TEST_F(AnalyticsOverJniTest, DebugSendsNothing) {
  auto& a = Start(" TRUE ");
  a.PageStart("AR_LANDING", "");
  a.TrackCustomWithResource("VOD_25", "", "KAVORI_AR_CAMERA", "u");
  a.PageEnd("");
  EXPECT_EQ(TakeCalls(), "");
}

TEST_F(AnalyticsOverJniTest, AFailedStepEndsTheSend) {
  auto& a = Start("false");
  CallStaticVoid("com/vorrak/brandelar/analytics/ARNativeAnalyticsService", "setAnswerNull", "(Z)V", JNI_TRUE);
  a.PageEnd("");
  a.AndroidNativeAnalyticsPackageName = "com.vorrak.brandelar.analytics.Gone";
  a.PageStart("AR_LANDING", "");
  EXPECT_THAT(TakeCallLines(), ElementsAre("ARNativeAnalyticsService.getIntentForEndPageView(<activity>)"));
  EXPECT_THAT(device_.TakeErrors(),
              ElementsAre("[NativeAnalytics] the host's analytics class gave no intent; nothing is started",
                          "[JNI] com.vorrak.brandelar.analytics.Gone.<class> failed: java.lang.ClassNotFoundException: "
                          "com.vorrak.brandelar.analytics.Gone"));
}

}  // namespace
}  // namespace kv::test
