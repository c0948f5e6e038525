// The analytics bridge over the real JNI bridge: every send arrives in Java with its class, member,
// arguments and order.
#include "analytics/native_analytics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/frame_loop.h"
#include "platform/preferences.h"
#include "sticker/fenwa_canvas_controller.h"
#include "tests/platform/jni/bridge_fixture.h"
#include "trophy/mediator.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AnalyticsOverJniTest : public BridgeTest {
 protected:
  // Boots a scene holding just the analytics component and drops the lines logged so far, so a
  // test reads only what its own sends cause. An empty `debug` leaves the preference unset, which
  // is a different case from "false". The preferences are installed before the boot, so the
  // component finds them from its first moment.
  analytics::NativeAnalytics& Start(const std::string& debug) {
    if (!debug.empty()) prefs_.HostSet("analyticsDebug", debug);
    SetPrefs(&prefs_);
    rt_.RegisterScene(0, [this](Scene& s) {
      bridge_component_ = &s.CreateObject("Analytics").Add<analytics::NativeAnalytics>();
    });
    rt_.Boot(0);
    rt_.RunFrame(0);
    device_.TakeLines();
    return *bridge_component_;
  }
  void TearDown() override {
    // The installed pointer refers to a member of this fixture, so it is withdrawn before the
    // fixture goes.
    SetPrefs(nullptr);
    BridgeTest::TearDown();
  }
  // Declared before the runtime, so it is destroyed after it: members go in reverse order.
  Preferences prefs_;
  Runtime rt_;
  analytics::NativeAnalytics* bridge_component_ = nullptr;
};

// Four of the five sends each make a new dispatcher, numbered in order, and hand it the intent.
// TrackCustom goes through the activity's own startService instead and uses up no number, so the
// page end that follows it is #4. The key given to PageEnd appears in no Java call.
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
          "KavoriDispatcherActivity#1.startIntent(Intent[getIntentForStartPageView, <activity>, AR_LANDING, "
          "])",
          "ARNativeAnalyticsService.getIntentForTrackCustomWithResource(<activity>, V, , AR_ONBOARDING, )",
          "new KavoriDispatcherActivity#2",
          "KavoriDispatcherActivity#2.startIntent(Intent[getIntentForTrackCustomWithResource, <activity>, V, "
          ", "
          "AR_ONBOARDING, ])",
          "ARNativeAnalyticsService.getIntentForTrackCustomWithResource(<activity>, VOD_50, , "
          "KAVORI_AR_CAMERA, "
          "https://res.test/videos/trophy1.mp4)",
          "new KavoriDispatcherActivity#3",
          "KavoriDispatcherActivity#3.startIntent(Intent[getIntentForTrackCustomWithResource, <activity>, "
          "VOD_50, , "
          "KAVORI_AR_CAMERA, https://res.test/videos/trophy1.mp4])",
          "ARNativeAnalyticsService.getIntentForStartPageView(<activity>, BUTTON_CLICK, ENTER)",
          "Activity.startService(Intent[getIntentForStartPageView, <activity>, BUTTON_CLICK, ENTER])",
          "ARNativeAnalyticsService.getIntentForEndPageView(<activity>)", "new KavoriDispatcherActivity#4",
          "KavoriDispatcherActivity#4.startIntent(Intent[getIntentForEndPageView, <activity>])"));
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

TEST_F(AnalyticsOverJniTest, DebugSendsNothing) {
  // Spaces and capitals around the word still count as true, and not even an intent is asked for.
  auto& a = Start(" TRUE ");
  a.PageStart("AR_LANDING", "");
  a.TrackCustomWithResource("VOD_25", "", "KAVORI_AR_CAMERA", "u");
  a.PageEnd("");
  EXPECT_EQ(TakeCalls(), "");
}

// The two sends stop at different steps. With a null intent the call itself is logged but no
// dispatcher is made; with an unknown class the lookup fails first, so that send leaves an error
// and no call line.
TEST_F(AnalyticsOverJniTest, AFailedStepEndsTheSend) {
  auto& a = Start("false");
  CallStaticVoid("com/vorrak/brandelar/analytics/ARNativeAnalyticsService", "setAnswerNull", "(Z)V",
                 JNI_TRUE);
  a.PageEnd("");
  a.AndroidNativeAnalyticsPackageName = "com.vorrak.brandelar.analytics.Gone";
  a.PageStart("AR_LANDING", "");
  EXPECT_THAT(TakeCallLines(), ElementsAre("ARNativeAnalyticsService.getIntentForEndPageView(<activity>)"));
  EXPECT_THAT(
      device_.TakeErrors(),
      ElementsAre(
          "[NativeAnalytics] the host's analytics class gave no intent; nothing is started",
          "[JNI] com.vorrak.brandelar.analytics.Gone.<class> failed: java.lang.ClassNotFoundException: "
          "com.vorrak.brandelar.analytics.Gone"));
}

// The quit paths of the camera scenes: the trophy's back control and back key end the page view, write
// -2 and quit; the sticker's back control writes -2 and quits.
TEST_F(AnalyticsOverJniTest, TheCameraScenesQuitPathsReachTheHost) {
  // Starts at something other than -2, so the check after the click proves a write.
  prefs_.HostSet("scene_id", 2);
  SetPrefs(&prefs_);
  trophy::Mediator* mediator = nullptr;
  sticker::FenwaCanvasController* sticker = nullptr;
  // The scene is built here and not through Start, which would throw away the page start lines
  // expected below.
  rt_.RegisterScene(0, [&](Scene& s) {
    s.CreateObject("Analytics").Add<analytics::NativeAnalytics>();
    mediator = &s.CreateObject("Mediator").Add<trophy::Mediator>();
    sticker = &s.CreateObject("Canvas").Add<sticker::FenwaCanvasController>();
  });
  rt_.Boot(0);
  rt_.RunFrame(0);  // the analytics bridge set up, then the page start
  mediator->OnClickBack();
  EXPECT_EQ(prefs_.GetInt("scene_id", -1), -2);
  input().key_went_down[static_cast<int>(Key::Escape)] = true;
  rt_.RunFrame(1.0 / 60);
  input().EndFrame();
  // The mediator has already left -2 here; without this reset the last check would pass even if
  // the sticker wrote nothing.
  prefs_.HostSet("scene_id", 1);
  sticker->OnClickBack();
  EXPECT_EQ(prefs_.GetInt("scene_id", -1), -2);
  // Page starts, page ends and quits share one dispatcher count: #1 for the start, #2 and #3 for
  // the click, #4 and #5 for the key, #6 for the sticker, which ends no page view. The key gives a
  // single quit although both controllers are in the scene.
  EXPECT_THAT(
      TakeCallLines(),
      ElementsAre(
          "ARNativeAnalyticsService.getIntentForStartPageView(<activity>, AR_LANDING, )",
          "new KavoriDispatcherActivity#1",
          "KavoriDispatcherActivity#1.startIntent(Intent[getIntentForStartPageView, <activity>, AR_LANDING, "
          "])",
          // back control
          "ARNativeAnalyticsService.getIntentForEndPageView(<activity>)", "new KavoriDispatcherActivity#2",
          "KavoriDispatcherActivity#2.startIntent(Intent[getIntentForEndPageView, <activity>])",
          "new KavoriDispatcherActivity#3", "KavoriDispatcherActivity#3.quitKavoriActivity()",
          // back key: the same sequence
          "ARNativeAnalyticsService.getIntentForEndPageView(<activity>)", "new KavoriDispatcherActivity#4",
          "KavoriDispatcherActivity#4.startIntent(Intent[getIntentForEndPageView, <activity>])",
          "new KavoriDispatcherActivity#5", "KavoriDispatcherActivity#5.quitKavoriActivity()",
          // sticker back control
          "new KavoriDispatcherActivity#6", "KavoriDispatcherActivity#6.quitKavoriActivity()"));
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

}  // namespace
}  // namespace kv::test
