#include "platform/jni/jni_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "analytics/native_analytics.h"
#include "host/host_bridge.h"
#include "host/scene_dispatcher.h"
#include "platform/frame_loop.h"
#include "tests/platform/jni/bridge_fixture.h"
#include "trivia/game/trivia_mediator.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

template <class T>
Status Done(Result<T> r) {
  if (!r) return std::move(r).error();
  return {};
}

constexpr const char* kAnalytics = "com.vorrak.brandelar.analytics.ARNativeAnalyticsService";

// The analytics sends, step for step as the analytics bridge makes them: the activity read, the static
// builder, a new host instance and startIntent (startService on the activity for a custom event
// without a resource). A step that fails ends the send.
Status SendThroughHost(const std::string& builder, std::vector<AndroidValue> texts,
                       bool via_service = false) {
  KV_TRY_ASSIGN(AndroidValue activity, android().GetStatic(kPlayerClass, "currentActivity"));
  std::vector<AndroidValue> args{activity};
  args.insert(args.end(), texts.begin(), texts.end());
  KV_TRY_ASSIGN(AndroidValue intent, android().CallStatic(kAnalytics, builder, args));
  if (!std::get_if<AndroidObject>(&intent)) return Error("no intent");
  if (via_service) {
    return Done(android().Call(std::get<AndroidObject>(activity), "startService", {intent}));
  }
  KV_TRY_ASSIGN(AndroidObject host, android().New(host::kHostActivityClass, {}));
  KV_TRY(android().Call(host, "startIntent", {intent}));
  return {};
}

TEST_F(BridgeTest, EveryQuitPathBuildsOneHostInstanceAndQuitsOnIt) {
  host::QuitKavori();
  EXPECT_THAT(TakeCallLines(), ElementsAre("new KavoriDispatcherActivity#1",
                                           "KavoriDispatcherActivity#1.quitKavoriActivity()"));

  // The scenes' quit controls on a live runtime: the dispatcher's Back and the trivia leave control.
  Runtime rt;
  host::SceneDispatcher* dispatcher = nullptr;
  trivia::TriviaMediator* trivia = nullptr;
  rt.RegisterScene(0, [&](Scene& s) {
    dispatcher = &s.CreateObject("Dispatcher").Add<host::SceneDispatcher>();
    trivia = &s.CreateObject("Trivia").Add<trivia::TriviaMediator>();
  });
  rt.Boot(0);
  dispatcher->Back();
  trivia->OnClickLeave();
  trivia->QuitKavori();
  EXPECT_THAT(
      TakeCallLines(),
      ElementsAre("new KavoriDispatcherActivity#2", "KavoriDispatcherActivity#2.quitKavoriActivity()",
                  "new KavoriDispatcherActivity#3", "KavoriDispatcherActivity#3.quitKavoriActivity()",
                  "new KavoriDispatcherActivity#4", "KavoriDispatcherActivity#4.quitKavoriActivity()"));
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

TEST_F(BridgeTest, CurrentActivityIsThePlayersStaticField) {
  AndroidObject activity = host::GetCurrentActivity();
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->class_name, "android.app.Activity");
  auto* object = dynamic_cast<jni::JniObject*>(activity.get());
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(env_->IsSameObject(object->Ref(env_), activity_));
}

TEST_F(BridgeTest, AnalyticsSendsArriveInOrderWithTheirArguments) {
  ASSERT_TRUE(SendThroughHost("getIntentForStartPageView", {std::string("AR_LANDING"), std::string()}));
  ASSERT_TRUE(SendThroughHost("getIntentForEndPageView", {}));
  ASSERT_TRUE(SendThroughHost("getIntentForTrackCustomWithResource",
                              {std::string("VOD_50"), std::string(), std::string("KAVORI_AR_CAMERA"),
                               std::string("https://cdn.test/v/trophy 1.mp4?é=✓")}));
  ASSERT_TRUE(
      SendThroughHost("getIntentForStartPageView", {std::string("V"), std::string()}, /*via_service=*/true));
  EXPECT_THAT(
      TakeCallLines(),
      ElementsAre("ARNativeAnalyticsService.getIntentForStartPageView(<activity>, AR_LANDING, )",
                  "new KavoriDispatcherActivity#1",
                  "KavoriDispatcherActivity#1.startIntent(Intent[getIntentForStartPageView, <activity>, "
                  "AR_LANDING, ])",
                  "ARNativeAnalyticsService.getIntentForEndPageView(<activity>)",
                  "new KavoriDispatcherActivity#2",
                  "KavoriDispatcherActivity#2.startIntent(Intent[getIntentForEndPageView, <activity>])",
                  "ARNativeAnalyticsService.getIntentForTrackCustomWithResource(<activity>, VOD_50, , "
                  "KAVORI_AR_CAMERA, "
                  "https://cdn.test/v/trophy 1.mp4?é=✓)",
                  "new KavoriDispatcherActivity#3",
                  "KavoriDispatcherActivity#3.startIntent(Intent[getIntentForTrackCustomWithResource, "
                  "<activity>, VOD_50, , "
                  "KAVORI_AR_CAMERA, https://cdn.test/v/trophy 1.mp4?é=✓])",
                  "ARNativeAnalyticsService.getIntentForStartPageView(<activity>, V, )",
                  "Activity.startService(Intent[getIntentForStartPageView, <activity>, V, ])"));
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

TEST_F(BridgeTest, ValuesCrossBothWays) {
  auto echo =
      android().CallStatic("kavori.test.Faulty", "echo", {std::string("ß\xF0\x9F\x8F\x86 and \0 nul", 14)});
  ASSERT_TRUE(echo);
  EXPECT_EQ(std::get<std::string>(*echo), std::string("ß\xF0\x9F\x8F\x86 and \0 nul", 14));
  // An int argument widens to the declared long; the long result comes back as 64 bits.
  auto widened = android().CallStatic("kavori.test.Faulty", "widen", {int32_t{3}, 1.5e9});
  ASSERT_TRUE(widened);
  EXPECT_EQ(std::get<int64_t>(*widened), 4'500'000'000);
  EXPECT_EQ(std::get<bool>(android().GetStatic("kavori.test.Faulty", "flag").value()), true);
  EXPECT_EQ(std::get<int32_t>(android().GetStatic("kavori.test.Faulty", "number").value()), 7);
}

// Host faults: each is one error line naming class, member and cause; nothing stays pending (checked
// in TearDown) and a failing step ends its send.
TEST_F(BridgeTest, HostFaultsAreOneErrorLineEach) {
  struct Case {
    std::function<Status()> call;
    std::string line;
  };
  const Case cases[] = {
      {[] { return Done(android().New("com.vorrak.torvanear.Missing", {})); },
       "[JNI] com.vorrak.torvanear.Missing.<class> failed: java.lang.ClassNotFoundException: "
       "com.vorrak.torvanear.Missing"},
      {[] { return Done(android().CallStatic(kAnalytics, "getIntentForNothing", {})); },
       std::string("[JNI] ") + kAnalytics +
           ".getIntentForNothing failed: no public static method taking 0 arguments"},
      {[] { return Done(android().CallStatic(kAnalytics, "getIntentForEndPageView", {int32_t{1}})); },
       std::string("[JNI] ") + kAnalytics +
           ".getIntentForEndPageView failed: no public static method taking 1 argument of these types"},
      {[] {
         return Done(android().CallStatic("kavori.test.Faulty", "throwing", {std::string("host is gone")}));
       },
       "[JNI] kavori.test.Faulty.throwing failed: java.lang.IllegalArgumentException: host is gone"},
      {[] { return Done(android().GetStatic(kPlayerClass, "nothing")); },
       std::string("[JNI] ") + kPlayerClass + ".nothing failed: java.lang.NoSuchFieldException: nothing"},
      {[] {
         CallStaticVoid("com/vorrak/brandelar/analytics/ARNativeAnalyticsService", "setAnswerNull", "(Z)V",
                        JNI_TRUE);
         return SendThroughHost("getIntentForEndPageView", {});
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(c.call());
    EXPECT_FALSE(env_->ExceptionCheck());
    if (c.line.empty()) {
      EXPECT_THAT(device_.TakeErrors(), IsEmpty());
    } else {
      EXPECT_THAT(device_.TakeErrors(), ElementsAre(c.line));
    }
  }
  // The send whose builder answered no intent stopped there: no host instance, no startIntent.
  EXPECT_THAT(TakeCallLines(), ElementsAre("ARNativeAnalyticsService.getIntentForEndPageView(<activity>)"));

  // A throwing quit: the quit is made once, the error logged once, the module goes on.
  CallStaticVoid("com/vorrak/torvanear/KavoriDispatcherActivity", "setFailWith", "(Ljava/lang/String;)V",
                 env_->NewStringUTF("no host activity"));
  host::QuitKavori();
  EXPECT_THAT(device_.TakeErrors(),
              ElementsAre("[JNI] com.vorrak.torvanear.KavoriDispatcherActivity.quitKavoriActivity failed: "
                          "java.lang.IllegalStateException: no host activity"));
  EXPECT_THAT(TakeCallLines(), ElementsAre("new KavoriDispatcherActivity#1",
                                           "KavoriDispatcherActivity#1.quitKavoriActivity()"));
}

// A text that keeps coming to a parameter is passed as one kept Java string; every call still gets
// exactly its own text, whatever came there before, and a parameter whose text keeps changing stops
// keeping them, so the references held stay few.
TEST_F(BridgeTest, TextsPassedAgainArriveAsGiven) {
  // Texts of one length next to each other, before and after the parameter stops keeping them.
  const std::vector<std::string> majors = {"AR_LANDING",          "AR_LANDING", "A", "B", "AR_LANDING", "é✓😀",
                                           std::string(100, 'x'), "",           "C", "D", "AR_LANDING"};
  auto send_all = [&] {
    std::vector<std::string> want;
    for (const std::string& major : majors) {
      const std::string minor = "minor " + major;
      EXPECT_TRUE(SendThroughHost("getIntentForStartPageView", {major, minor}, /*via_service=*/true));
      const std::string args = "<activity>, " + major + ", " + minor;
      want.push_back("ARNativeAnalyticsService.getIntentForStartPageView(" + args + ")");
      want.push_back("Activity.startService(Intent[getIntentForStartPageView, " + args + "])");
    }
    EXPECT_THAT(TakeCallLines(), ElementsAreArray(want));
  };
  send_all();
  const long globals = jni::Global::Live();
  send_all();
  EXPECT_EQ(jni::Global::Live(), globals) << "a changing parameter keeps no more texts";
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

TEST_F(BridgeTest, ManyCallsLeaveNoReferenceBehind) {
  CallStaticVoid("kavori/test/Calls", "setEnabled", "(Z)V", JNI_FALSE);
  // The first send resolves and keeps its classes and members; after it, nothing may grow.
  ASSERT_TRUE(SendThroughHost("getIntentForTrackCustomWithResource",
                              {std::string("V"), std::string(), std::string("AR_LANDING"), std::string()}));
  // Leaked local references pass the thread's capacity at once, and -Xcheck:jni says so; it also
  // slows every later call, so the first thousand calls are checked before the rest are made.
  // Every other send in a scope, as the analytics bridge makes them: its objects are local references.
  // The analytics bridge's typed send after each, in a scope of its own, inside the other's or not.
  ASSERT_TRUE(analytics::SendPageStart(android(), kAnalytics, "AR_LANDING", ""));
  const long globals_before = jni::Global::Live();
  for (int i = 0; i < 100'000; ++i) {
    std::optional<AndroidScope> scope;
    if (i % 2 == 0) scope.emplace();
    ASSERT_TRUE(SendThroughHost("getIntentForTrackCustomWithResource",
                                {std::string("V"), std::string(), std::string("AR_LANDING"), std::string()}));
    ASSERT_TRUE(analytics::SendPageStart(android(), kAnalytics, "AR_LANDING", ""));
    if (i == 1'000) {
      ASSERT_THAT(TakeVmOutput(), Not(HasSubstr("JNI local refs")));
    }
  }
  CallStaticVoid("kavori/test/Calls", "setEnabled", "(Z)V", JNI_TRUE);
  EXPECT_EQ(jni::Global::Live(), globals_before);
  EXPECT_THAT(TakeVmOutput(), Not(HasSubstr("JNI local refs")));
}

// Objects made in a scope are local references of their thread: another thread is refused them while
// the outermost scope is open (one error line, no crash); kept past it, they serve any thread and go
// with their last holder.
TEST_F(BridgeTest, ObjectsKeptPastTheirScopeServeAnyThreadAfterIt) {
  // The members resolved first (the bridge keeps them), so that only the objects count below.
  ASSERT_TRUE(SendThroughHost("getIntentForEndPageView", {}, /*via_service=*/true));
  TakeCalls();
  const long globals = jni::Global::Live();
  AndroidObject activity;
  AndroidValue intent;
  {
    AndroidScope outer;
    {
      AndroidScope inner;
      activity = host::GetCurrentActivity();
      Result<AndroidValue> built = android().CallStatic(kAnalytics, "getIntentForEndPageView", {activity});
      ASSERT_TRUE(built);
      intent = *built;
      (void)host::GetCurrentActivity();  // dropped at once
    }
    EXPECT_EQ(jni::Global::Live(), globals) << "the enclosing scope keeps them local";
    Result<AndroidValue> early = Error("not run");
    std::thread([&] { early = android().Call(activity, "startService", {intent}); }).join();
    EXPECT_FALSE(early);
    EXPECT_THAT(device_.TakeErrors(),
                ElementsAre("[JNI] android.app.Activity.startService failed: the target is bound to the "
                            "thread that made it until its call scope ends"));
  }
  EXPECT_EQ(jni::Global::Live(), globals + 2);
  Result<AndroidValue> late = Error("not run");
  std::thread([&] { late = android().Call(activity, "startService", {intent}); }).join();
  EXPECT_TRUE(late);
  EXPECT_THAT(TakeCallLines(),
              ElementsAre("ARNativeAnalyticsService.getIntentForEndPageView(<activity>)",
                          "Activity.startService(Intent[getIntentForEndPageView, <activity>])"));
  late = Error("dropped");
  activity = nullptr;
  intent = {};
  EXPECT_EQ(jni::Global::Live(), globals);
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

// The typed path's objects are the calls' own local references: they serve the scope they were made in
// (and the scopes inside it) on its thread, and are refused, with one error line and no crash, outside
// a scope, after theirs has ended and on another thread.
TEST_F(BridgeTest, TypedLocalsServeTheirOwnScopeOnly) {
  static constinit AndroidSite current("currentActivity"), end_page("getIntentForEndPageView"),
      start_service("startService");
  EXPECT_FALSE(android().GetStaticLocal(current, kPlayerClass));
  EXPECT_THAT(device_.TakeErrors(),
              ElementsAre(std::string("[JNI] ") + kPlayerClass +
                          ".currentActivity failed: a typed call outside a call scope"));
  const std::string gone = " is a local of a call scope that has ended or belongs to another thread";
  {
    AndroidScope outer;
    AndroidLocal activity;
    {
      AndroidScope inner;
      activity = android().GetStaticLocal(current, kPlayerClass).value();
      EXPECT_TRUE(env_->IsSameObject(static_cast<jobject>(activity.ref()), activity_));
    }
    EXPECT_FALSE(android().CallStaticLocal(end_page, kAnalytics, {activity}));
    EXPECT_THAT(device_.TakeErrors(), ElementsAre(std::string("[JNI] ") + kAnalytics +
                                                  ".getIntentForEndPageView failed: argument 1" + gone));

    activity = android().GetStaticLocal(current, kPlayerClass).value();
    AndroidLocal intent;
    {
      AndroidScope inner;  // an enclosing scope's locals serve the scopes inside it
      intent = android().CallStaticLocal(end_page, kAnalytics, {activity}).value();
      ASSERT_TRUE(intent);
    }
    EXPECT_FALSE(android().CallVoid(start_service, activity, {intent}));
    // Named by the class the member was found on: the activity's own.
    EXPECT_THAT(device_.TakeErrors(), ElementsAre(std::string("[JNI] ") + kPlayerClass +
                                                  ".startService failed: argument 1" + gone));
    Status elsewhere = Error("not run");
    std::thread([&] {
      AndroidScope own;
      elsewhere = android().CallVoid(start_service, activity, {nullptr});
    }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_THAT(device_.TakeErrors(),
                ElementsAre("[JNI] android.app.Activity.startService failed: the target" + gone));
    intent = android().CallStaticLocal(end_page, kAnalytics, {activity}).value();
    EXPECT_TRUE(android().CallVoid(start_service, activity, {intent}));
  }
  EXPECT_THAT(TakeCallLines(),
              ElementsAre("ARNativeAnalyticsService.getIntentForEndPageView(<activity>)",
                          "ARNativeAnalyticsService.getIntentForEndPageView(<activity>)",
                          "Activity.startService(Intent[getIntentForEndPageView, <activity>])"));
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

TEST_F(BridgeTest, WorkerThreadsAttachOnFirstUseAndDetachAtTheirEnd) {
  std::thread worker([] { host::QuitKavori(); });
  worker.join();
  EXPECT_THAT(TakeCallLines(), ElementsAre("new KavoriDispatcherActivity#1",
                                           "KavoriDispatcherActivity#1.quitKavoriActivity()"));
  JNIEnv* env = env_;
  jclass calls = env->FindClass("kavori/test/Calls");
  jmethodID alive = env->GetStaticMethodID(calls, "callerThreadsAlive", "()Z");
  EXPECT_FALSE(env->CallStaticBooleanMethod(calls, alive)) << "the worker's Java thread outlived it";
  EXPECT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(calls);
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

}  // namespace
}  // namespace kv::test
