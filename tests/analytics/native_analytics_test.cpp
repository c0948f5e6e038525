// The analytics bridge: the stored truth value that switches sending, and the host calls of each
// operation in their order, interleaved with the log lines.
#include <string>
#include <vector>

#include "analytics/analytics_resources.h"
#include "analytics/native_analytics.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

using analytics::AnalyticsResources;
using analytics::NativeAnalytics;

// Drives the analytics bridge inside the simulated app and checks what it logs and which Android
// calls it makes, down to their order. The fixture boots a scene holding one bridge, and Trace
// turns the harness's recorded events into short lines that a test can compare as a list. Stored
// preferences are written before Start, because the bridge's debug flag and host class are already
// settled when the first frame has run. A test then takes a Mark, runs an operation and looks only
// at the events after that mark.
constexpr const char* kPackage = "com.vorrak.brandelar.analytics.ARNativeAnalyticsService";
// PageStart, PageEnd and TrackCustomWithResource each create a new object of this class and hand
// it the finished intent through startIntent.
constexpr const char* kDispatcher = "com.vorrak.torvanear.KavoriDispatcherActivity";

class NativeAnalyticsTest : public SimHarness {
 protected:
  // Recording is switched on before Boot, so calls made while the scene comes up are in the stream
  // too. Step then runs the first frame, after which the debug flag reflects the store.
  void Start() {
    record_android = true;
    Boot([this](Scene& s) { bridge = &s.CreateObject("NativeAnalytics").Add<NativeAnalytics>(); });
    Step();
  }
  // Log lines and Android calls from event `from` on, one short line each.
  std::vector<std::string> Trace(size_t from) const {
    // The empty event name asks for every kind, which keeps log lines and Android calls in one
    // sequence; kinds other than these two are dropped.
    std::vector<std::string> out;
    for (const Json& e : Events("", from)) {
      if (e["event"] == "log") out.push_back("log " + e["text"].get<std::string>());
      if (e["event"] == "android") {
        // Only op and class are read unconditionally. A constructor call has no method but does
        // have an empty argument list, so it becomes "new <class> []", while a static field read
        // ends in ".currentActivity" with no arguments.
        std::string line = e["op"].get<std::string>() + " " + e["class"].get<std::string>();
        if (e.contains("method")) line += "." + e["method"].get<std::string>();
        if (e.contains("field")) line += "." + e["field"].get<std::string>();
        // dump() writes compact JSON, so the expected strings must have no blank after the commas,
        // as in ["<activity>","AR_LANDING",""].
        if (e.contains("args")) line += " " + e["args"].dump();
        out.push_back(line);
      }
    }
    return out;
  }
  // Points at the component in the booted scene, so it is null until Start, or a test's own Boot,
  // has run.
  NativeAnalytics* bridge = nullptr;
};

// The value column counts only where ok is true; in refused rows it is a filler that is never
// compared.
struct TruthCase {
  const char* text;
  bool ok;
  bool value;
};

// Blanks are dropped at the ends only: "  tRuE\t" passes and "t rue" does not. What remains has to
// be the whole word, so "true!" and "falsey" fail, and so do other spellings of yes such as "1".
TEST(ParseTruthValue, AcceptsTrueAndFalseInAnyCaseWithBlanks) {
  const TruthCase cases[] = {{"true", true, true},    {"false", true, false},   {"TRUE", true, true},
                             {"False", true, false},  {"  tRuE\t", true, true}, {"\nfalse ", true, false},
                             {"", false, false},      {"yes", false, false},    {"1", false, false},
                             {"true!", false, false}, {"t rue", false, false},  {"falsey", false, false}};
  for (const TruthCase& c : cases) {
    const Result<bool> r = analytics::ParseTruthValue(c.text);
    // An ASSERT, because the line below dereferences the result, which needs it to hold a value.
    ASSERT_EQ(r.ok(), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(*r, c.value) << '"' << c.text << '"';
    }
  }
}

// The sends column is the opposite of the debug flag after startup. An absent value means sending,
// whereas text that cannot be parsed leaves debug on, so nothing is sent and one error is logged.
struct DebugCase {
  const char* name;
  std::optional<std::string> stored;  // "analyticsDebug", absent when nullopt
  bool sends;
  bool error_line;
};

class DebugPreferenceTest : public NativeAnalyticsTest, public ::testing::WithParamInterface<DebugCase> {};

TEST_P(DebugPreferenceTest, DecidesWhetherTheHostIsCalled) {
  const DebugCase& c = GetParam();
  // The Absent row writes no key at all, which differs from the Empty row: an empty stored text is
  // a value that fails to parse.
  if (c.stored) store.HostSet("analyticsDebug", *c.stored);
  // Stored for each row, so the class name checked below shows whether the bridge took up its
  // stored settings or kept its defaults.
  store.HostSet("kavori_analytics_package", std::string("com.host.Analytics"));
  Start();
  // Taken after startup, so the Android events counted below come from this one call.
  const size_t from = Mark();
  bridge->TrackCustomWithResource("V", "", "AR_LANDING", "");
  EXPECT_EQ(Events("android", from).empty(), !c.sends) << Stream();
  EXPECT_EQ(bridge->debug, !c.sends);
  // A value that is not understood leaves the class at its default as well.
  EXPECT_EQ(bridge->AndroidNativeAnalyticsPackageName, c.error_line ? kPackage : "com.host.Analytics");
  // No mark is passed here, because the error belongs to startup, before the mark was taken.
  EXPECT_EQ(LogTexts("error").size(), c.error_line ? 1u : 0u) << Stream();
}

// The last argument turns each row's name into the test's suffix, so names must be unique and
// purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(Values, DebugPreferenceTest,
                         ::testing::Values(DebugCase{"Absent", std::nullopt, true, false},
                                           DebugCase{"False", "false", true, false},
                                           DebugCase{"PaddedFalse", " FALSE ", true, false},
                                           DebugCase{"Upper", "TRUE", false, false},
                                           DebugCase{"Mixed", "True", false, false},
                                           DebugCase{"Garbage", "maybe", false, true},
                                           DebugCase{"Empty", "", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With debug on, each operation stops after its first log line, before "Getting Intent" and before
// the activity is fetched. Comparing the mixed trace proves both that the lines are there and that
// no Android call slipped in between them.
TEST_F(NativeAnalyticsTest, DebugFromTheStoreOnlyLogsTheFirstLine) {
  store.HostSet("analyticsDebug", std::string("TRUE"));
  Start();
  const size_t from = Mark();
  EXPECT_EQ(bridge->PageStart("AR_LANDING", ""), "");
  bridge->PageEnd("key");
  bridge->TrackCustom("V", "");
  bridge->TrackCustomWithResource("VOD_50", "", "KAVORI_AR_CAMERA", "https://res.test/v.mp4");
  // The flag is printed as "True" by PageStart alone. The empty second argument of the last call
  // still takes its place, which gives the ", , " in the text.
  EXPECT_EQ(Trace(from), (std::vector<std::string>{
                             "log [NativeAnalytics] Calling vrkAnalyticsStartPageView : True",
                             "log [NativeAnalytics] Calling vrkAnalyticaEndPageView: key",
                             "log [NativeAnalytics] Calling vrkAnalyticsTrackCustom",
                             "log [NativeAnalytics] Calling vrkAnalyticsTrackCustomWithResource: VOD_50, , "
                             "KAVORI_AR_CAMERA, https://res.test/v.mp4",
                         }));
}

TEST_F(NativeAnalyticsTest, EachOperationCallsTheHostInItsOrder) {
  Start();
  // These three lines recur in the expectations below: the activity is fetched first, the intent
  // is built from it, and only then is the dispatcher created and given the intent.
  const std::string activity = std::string("get_static ") + kPlayerClass + ".currentActivity";
  const std::string start_intent = std::string("call ") + kDispatcher + ".startIntent [\"<intent>\"]";
  const std::string new_dispatcher = std::string("new ") + kDispatcher + " []";

  // The mark is renewed before each operation, so every expected list starts with that operation's
  // own first line.
  size_t from = Mark();
  // The returned key is empty even when the call reaches the host, so callers get no page key to
  // hand to PageEnd.
  EXPECT_EQ(bridge->PageStart(AnalyticsResources::ResourceMajor::AR_LANDING, ""), "");
  EXPECT_EQ(Trace(from), (std::vector<std::string>{
                             "log [NativeAnalytics] Calling vrkAnalyticsStartPageView : False",
                             activity,
                             std::string("call_static ") + kPackage +
                                 ".getIntentForStartPageView [\"<activity>\",\"AR_LANDING\",\"\"]",
                             new_dispatcher,
                             start_intent,
                         }));

  from = Mark();
  // The key shows up in the log line only; the host's end call takes nothing but the activity.
  bridge->PageEnd("not-for-the-host");
  EXPECT_EQ(Trace(from),
            (std::vector<std::string>{
                "log [NativeAnalytics] Calling vrkAnalyticaEndPageView: not-for-the-host",
                "log [NativeAnalytics] Getting Intent",
                activity,
                std::string("call_static ") + kPackage + ".getIntentForEndPageView [\"<activity>\"]",
                "log [NativeAnalytics] Staring Service",
                new_dispatcher,
                start_intent,
            }));

  from = Mark();
  bridge->TrackCustom("BUTTON_CLICK", "ENTER");
  EXPECT_EQ(Trace(from), (std::vector<std::string>{
                             "log [NativeAnalytics] Calling vrkAnalyticsTrackCustom",
                             "log [NativeAnalytics] Getting Intent",
                             activity,
                             std::string("call_static ") + kPackage +
                                 ".getIntentForStartPageView [\"<activity>\",\"BUTTON_CLICK\",\"ENTER\"]",
                             "log [NativeAnalytics] Staring Service",
                             std::string("call ") + kPlayerClass + ".startService [\"<intent>\"]",
                         }));

  from = Mark();
  // All four texts follow the activity in the order given, and the empty one is passed on rather
  // than left out.
  bridge->TrackCustomWithResource("VOD_50", "", "KAVORI_AR_CAMERA", "https://res.test/v.mp4");
  EXPECT_EQ(Trace(from), (std::vector<std::string>{
                             "log [NativeAnalytics] Calling vrkAnalyticsTrackCustomWithResource: VOD_50, , "
                             "KAVORI_AR_CAMERA, https://res.test/v.mp4",
                             "log [NativeAnalytics] Getting Intent",
                             activity,
                             std::string("call_static ") + kPackage +
                                 ".getIntentForTrackCustomWithResource [\"<activity>\",\"VOD_50\",\"\","
                                 "\"KAVORI_AR_CAMERA\",\"https://res.test/v.mp4\"]",
                             "log [NativeAnalytics] Staring Service",
                             "log [NativeAnalytics] Staring Service",
                             new_dispatcher,
                             start_intent,
                         }));
}

// Until its own start has run, the bridge still has debug on, so an early call is logged and goes
// no further. Boot is called directly because the calling object has to be created ahead of the
// bridge, which Start would not allow.
TEST_F(NativeAnalyticsTest, ACallBeforeTheFirstFrameOnlyLogs) {
  record_android = true;
  // Preset to a text the bridge does not return, so an empty key afterwards proves the call really
  // ran.
  std::string key = "unset";
  Boot([&](Scene& s) {
    // A page start made on the shared first frame by a component created before the bridge.
    s.CreateObject("Caller").Add<Spy>().start = [&](Spy&) {
      key = NativeAnalytics::Instance->PageStart("AR_LANDING", "");
    };
    bridge = &s.CreateObject("NativeAnalytics").Add<NativeAnalytics>();
  });
  Step();
  EXPECT_EQ(key, "");
  EXPECT_TRUE(Events("android").empty()) << Stream();
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{"[NativeAnalytics] Calling vrkAnalyticsStartPageView : True"}));
  // The log says "True" while the flag is now false: the call saw the initial value, and the
  // bridge's start, finding nothing stored, turned it off later in the same frame.
  EXPECT_FALSE(bridge->debug);
}

// The platform is switched before the scene boots. Start still turns recording on, so the empty
// Android list means that no call was made, and four operations leave one log line each.
TEST_F(NativeAnalyticsTest, OffAndroidEveryOperationLogsAndReturns) {
  android = false;
  Start();
  EXPECT_EQ(bridge->PageStart("AR_LANDING", ""), "");
  bridge->PageEnd("");
  bridge->TrackCustom("V", "");
  bridge->TrackCustomWithResource("V", "", "AR_LANDING", "");
  EXPECT_TRUE(Events("android").empty()) << Stream();
  EXPECT_EQ(LogTexts().size(), 4u) << Stream();
}

}  // namespace
}  // namespace kv::test
