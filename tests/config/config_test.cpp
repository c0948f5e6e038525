/*
 * Checks how Config fetches its JSON over scripted HTTP routes, what it logs on the way and when
 * it publishes the result. Each test fills the routes first, because the request leaves before
 * frame 0, then boots a scene and advances simulated time with RunTo. Success and failure are told
 * apart by the log lines, the ConfigReady calls and the model held by Config::Instance. The last
 * test puts two Config components in one scene to show that both answers go to the one live
 * instance.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

using config::Config;

constexpr const char* kDefaultUrl = "https://res.test/lgq/shared/lgq_kwb/Kavori/config.json";

class ConfigTest : public SimHarness {
 protected:
  // A Config, then a listener that subscribes on its own first frame.
  void BootConfig() {
    Boot([this](Scene& s) {
      s.CreateObject("Config").Add<Config>();
      s.CreateObject("Listener").Add<Spy>().start = [this](Spy& spy) {
        Config::Instance->ConfigReady.Add(&spy, [this] { ready_frames.push_back(rt.frame()); });
      };
    });
  }
  // One entry for each ConfigReady call, so an empty list means that nothing was announced.
  std::vector<int64_t> ready_frames;
};

TEST_F(ConfigTest, SuccessLogsInOrderAndCallsTheFirstFrameListenerOnceOnALaterFrame) {
  // The logged "3" agrees with the three videos of the first entry, not with the two entries or
  // the four videos in all. The unknown key "extra" adds no log line.
  const std::string body =
      R"({"splash":"s","trivia":{"header":"h"},"tromvik":[{"tromvikId":"t1","video":["a","b","c"]},)"
      R"({"tromvikId":"t2","video":["d"]}],"extra":1})";
  routes.push_back(Answer("GET", kDefaultUrl, body));
  BootConfig();
  RunTo(1.0);

  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{"Getting Config", "WWW Ok!: " + body, "Setting Config model", "3"}));
  ASSERT_EQ(ready_frames.size(), 1u);
  EXPECT_GE(ready_frames[0], 1);  // the request went out before frame 0; its answer never on that frame
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["url"], kDefaultUrl);
  EXPECT_TRUE(requests[0]["headers"].empty());

  ASSERT_TRUE(Config::Instance->ConfigModel.has_value());
  EXPECT_EQ(Config::Instance->ConfigModel->trivia.header, "h");
  EXPECT_EQ(Config::Instance->ConfigModel->tromvik.size(), 2u);
}

struct Outcome {
  const char* name;
  sim::ScriptedRoute route;
  std::vector<std::string> logs;  // a trailing "*" matches any rest of the line
  // True when ConfigReady must fire once and a model must be stored; false when neither may
  // happen.
  bool published;
};

class ConfigOutcomeTest : public ConfigTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(ConfigOutcomeTest, LogsAndPublishesOnlyOnSuccess) {
  routes.push_back(GetParam().route);
  BootConfig();
  RunTo(1.0);

  const auto logs = LogTexts();
  const auto& expected = GetParam().logs;
  // Stops on a count mismatch, because the loop indexes expected by the position in logs.
  ASSERT_EQ(logs.size(), expected.size()) << ::testing::PrintToString(logs);
  for (size_t i = 0; i < logs.size(); ++i) {
    const std::string& e = expected[i];
    if (!e.empty() && e.back() == '*') {
      // With start position 0, rfind can match only at the beginning, so this is a prefix test.
      EXPECT_EQ(logs[i].rfind(e.substr(0, e.size() - 1), 0), 0u) << logs[i];
    } else {
      EXPECT_EQ(logs[i], e);
    }
  }
  EXPECT_EQ(ready_frames.size(), GetParam().published ? 1u : 0u);
  EXPECT_EQ(Config::Instance->ConfigModel.has_value(), GetParam().published);
}

// Unreachable scripts another address only, so its text "unused" must not show up. OverItsCap
// sends 11 + 1048576 + 2 = 1048589 bytes, 13 past the cap. In LongBodyIsCutInTheLog the uncut line
// is 9 bytes of "WWW Ok!: ", 24 of JSON before the run of s, 9000 of s and 2 to close, 9035 in
// all: hence the 33 taken off the limit, and 9035 - 4096 gives the 4939 reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigOutcomeTest,
    ::testing::Values(
        Outcome{"EmptyTromvik",
                Answer("GET", kDefaultUrl, R"({"tromvik":[]})"),
                {"Getting Config", R"(WWW Ok!: {"tromvik":[]})", "Setting Config model"},
                true},
        Outcome{"Unreachable",
                Failing("GET", "https://elsewhere.test/", "unused"),
                {"Getting Config", "WWW Error: no route"},
                false},
        Outcome{"NotFound",
                Answer("GET", kDefaultUrl, R"({"tromvik":[{"video":["a"]}]})", 404),
                {"Getting Config", "WWW Error: 404 Not Found"},
                false},
        Outcome{"TransportFailureWithEmptyText",
                Failing("GET", kDefaultUrl, ""),
                {"Getting Config", "WWW Error: "},
                false},
        // An unrelated key of the wrong type costs that key alone: ConfigReady still fires.
        Outcome{"WrongTypedKeyIsSkipped",
                Answer("GET", kDefaultUrl, R"({"splash":7,"tromvik":[]})"),
                {"Getting Config", R"(WWW Ok!: {"splash":7,"tromvik":[]})", "Setting Config model",
                 "Skipped JSON value at splash: expected a string, got an integer"},
                true},
        // Past its cap the answer is a transport failure, and nothing of it is read.
        Outcome{"OverItsCap",
                Answer("GET", kDefaultUrl, R"({"splash":")" + std::string(1 << 20, 's') + R"("})"),
                {"Getting Config", "WWW Error: response body exceeds the configuration cap of 1048576 bytes"},
                false},
        // A long body is read whole; its log line shows the first 4 KB.
        Outcome{"LongBodyIsCutInTheLog",
                Answer("GET", kDefaultUrl, R"({"tromvik":[],"splash":")" + std::string(9000, 's') + R"("})"),
                {"Getting Config",
                 R"(WWW Ok!: {"tromvik":[],"splash":")" + std::string(kMaxLogLineBytes - 33, 's') +
                     " \u2026 (4939 more bytes)",
                 "Setting Config model"},
                true},
        Outcome{"NotJson",
                Answer("GET", kDefaultUrl, "<html>busy</html>"),
                {"Getting Config", "WWW Ok!: <html>busy</html>", "Setting Config model",
                 "Config could not be read: *"},
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// The record lands in the live instance, whichever Config fetched it; a second Config's own fetch
// neither takes the slot nor keeps a copy.
TEST_F(ConfigTest, ASecondConfigPublishesIntoTheLiveInstance) {
  // This answer is held back for 0.5 s, so the second component's answer arrives first.
  routes.push_back(Answer("GET", kDefaultUrl, R"({"splash":"first"})", 200, 0.5));
  routes.push_back(Answer("GET", "https://res.test/other.json", R"({"splash":"second"})"));
  Config* first = nullptr;
  Config* second = nullptr;
  Boot([&](Scene& s) {
    first = &s.CreateObject("Config").Add<Config>();
    second = &s.CreateObject("Config2").Add<Config>();
    second->configURL = "https://res.test/other.json";
  });
  int first_ready = 0, second_ready = 0;
  first->ConfigReady.Add(nullptr, [&] { ++first_ready; });
  second->ConfigReady.Add(nullptr, [&] { ++second_ready; });
  RunTo(0.2);

  EXPECT_EQ(Config::Instance.get(), first);
  ASSERT_TRUE(first->ConfigModel.has_value());
  EXPECT_EQ(first->ConfigModel->splash, "second");
  EXPECT_FALSE(second->ConfigModel.has_value());
  // Publishing goes through Config::Instance, so the second component's answer fires the first
  // one's event, and listeners on the second hear nothing.
  EXPECT_EQ(first_ready, 1);
  EXPECT_EQ(second_ready, 0);

  RunTo(1.0);
  EXPECT_EQ(first->ConfigModel->splash, "first");  // replaced whole by the later answer
  EXPECT_EQ(first_ready, 2);
}

}  // namespace
}  // namespace kv::test
