// The live trivia flow: examples/scenarios/trivia-live.json run on the wall clock with the real libcurl
// client against an in-process development backend on 127.0.0.1, over real TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/devserver/devserver.h"
#include "tests/scenes/flow_run.h"

namespace kv::flow {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

TEST(TriviaLive, NewPlayerAgainstTheDevelopmentBackend) {
  const fs::path state = fs::temp_directory_path() / ("kavori-trivia-live-" + std::to_string(::getpid()));
  devserver::Options options;
  options.port = 0;
  options.state_dir = state.string();
  options.resources_dir = std::string(KAVORI_EXAMPLES_DIR) + "/resources";
  options.trivia_dir = std::string(KAVORI_EXAMPLES_DIR) + "/trivia";
  // The rounds sit around the device clock of the run, which starts at the scenario's utc_start.
  options.now_ms = sim::kDefaultUtcStart;
  Result<std::unique_ptr<devserver::DevServer>> launched = devserver::DevServer::Start(options);
  ASSERT_TRUE(launched) << launched.message();
  std::unique_ptr<devserver::DevServer> server = std::move(launched).value();

  sim::Scenario s = LoadScenario("trivia-live.json");
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  s.settings = {{"resource_host", host}, {"trivia_host", host}, {"ca_file", server->ca_file()}};
  s.until = 11.5;  // past the username flow, the round list and the answers

  const auto started = std::chrono::steady_clock::now();
  FlowRun r = RunScenario(s, /*live=*/true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  server->Stop();
  std::error_code ec;
  fs::remove_all(state, ec);

  ASSERT_EQ(r.code, 0) << r.Text();
  EXPECT_LT(seconds, 20.0);

  // The username flow: taken, refused by the word filter with the server's title, then created.
  EXPECT_EQ(r.Dump("UsernameScreen.warningMessage.text", 5.5),
            "Username already taken, please attempt a different username");
  EXPECT_EQ(r.Dump("UsernameScreen.warningMessage.text", 6.6),
            "That username is not allowed. Please choose another one.");
  std::vector<std::string> names;
  for (const json& e : r.Of("pref")) {
    if (e.at("key") == "kavori_username") names.push_back(e.at("value"));
  }
  EXPECT_THAT(names, ElementsAre("NA", "badword_fan", "live_fan"));

  // The round list arrived; the open round is the last one listed.
  EXPECT_THAT(r.Logs(), Contains("Current UUID: round-week-2"));
  EXPECT_EQ(r.Dump("MainScreen.weekText.text", 8.0), "Week 2");
  EXPECT_EQ(r.Dump("MainScreen.Model.CurrentGameState", 8.0), "OnGoing");
  EXPECT_EQ(r.Dump("TriviaMediator.totalRounds", 8.0), 3);
  EXPECT_EQ(r.Dump("MainScreen.userBoardRow.UserName.text", 8.0), "live_fan");

  // The cards were built and the answers reached the backend, under the new name.
  EXPECT_EQ(r.Dump("QuestionCard[0].title.text", 9.0), "Question 1 of 5");
  std::vector<std::string> accepted;
  for (const devserver::PostedAnswer& a : server->posted_answers()) {
    EXPECT_EQ(a.user, "live_fan");
    accepted.push_back(a.question_uuid + "=" + (a.choice_key == "null" ? a.answer : a.choice_key));
  }
  EXPECT_THAT(accepted, ::testing::UnorderedElementsAre(
                            "w2-q1-text=c", "w2-q1-text=a", "w2-q2-picture-choices=b", "w2-q3-video=d",
                            "w2-q4-number=42", "w2-q4-number=43", "w2-q5-number-image=12000"));
  EXPECT_EQ(r.Dump("UserSummaryQuestionCard.questionTitle.text", 11.0), "5 out of 5 answered");
  for (const std::string& line : r.Logs()) EXPECT_THAT(line, ::testing::Not(HasSubstr("dev-new-fan-live")));

  // Live requests are events too, with every ticket value masked: the exchange's body, the picks
  // ticket header and the stored SSO ticket.
  EXPECT_TRUE(
      InOrder(r.Requests(), {"POST https://" + host + "/ticket", "GET https://" + host + "/user/profile",
                             "GET https://" + host + "/rounds"}))
      << r.Text();
  const auto exchanges = r.BodiesOf("POST", "/ticket");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_THAT(exchanges[0],
              HasSubstr(R"({"UMS":{"Ticket":"<ticket>"},"url":{"raw":"https://)" + host + "/ticket"));
  size_t ticketed = 0;
  for (const json& e : r.Of("http")) {
    if (!e.at("headers").contains("X-Vorrak-Ticket")) continue;
    ++ticketed;
    EXPECT_EQ(e.at("headers").at("X-Vorrak-Ticket"), "<ticket>") << e.dump();
  }
  EXPECT_GT(ticketed, 5u);
  std::vector<std::string> previous;
  for (const json& e : r.Of("pref")) {
    if (e.at("key") == "previous_sso_ticket") previous.push_back(e.at("value"));
  }
  EXPECT_THAT(previous, ElementsAre("<ticket>"));
  EXPECT_THAT(r.Text(), ::testing::Not(HasSubstr("dev-new-fan-live")));
}

}  // namespace
}  // namespace kv::flow
