// The trivia game end to end on the simulated platform: the scenario files of examples/scenarios,
// checked on their event stream (requests, preference writes, log lines, dumps, host calls).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/scenes/flow_run.h"

namespace kv::flow {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Plays trivia scenarios against a scripted backend and checks the requests sent, the preferences
// written and the state dumped along the way. The start-up, username and bad-input tests each run
// a scenario of their own, some after editing its routes, preferences, steps or end time in memory
// to produce a case the file doesn't hold. The NewPlayerFlow tests instead share one long run and
// each look at a different stretch of its timeline, so their times must agree with the steps in
// that scenario file. Requests are compared as method, space and full address, built on this base.
constexpr const char* kTrivia = "https://trivia.test";

// The path must bring its own leading slash; none is added here.
std::string Url(const std::string& path) {
  return kTrivia + path;
}

// The preference writes as "key=value".
std::vector<std::string> PrefWrites(const FlowRun& r) {
  std::vector<std::string> out;
  for (const json& e : r.Of("pref")) {
    const json& v = e.at("value");
    // Strings are taken raw because dump() would put quotes around them. A number goes through
    // dump(), and an empty string leaves nothing after the equals sign, as in
    // "previous_sso_ticket=".
    out.push_back(e.at("key").get<std::string>() + "=" + (v.is_string() ? v.get<std::string>() : v.dump()));
  }
  return out;
}

// ---- Start-up ---------------------------------------------------------------------------------

TEST(TriviaStartup, TicketExchangeProfileThenRoundListWithTheLastRoundCurrent) {
  FlowRun r = RunScenario(LoadScenario("trivia-startup.json"));
  ASSERT_EQ(r.code, 0) << r.Text();
  // The order matters: the ticket exchange comes before the profile, and the board of a single
  // round can be asked for only after the round list has named r1.
  EXPECT_TRUE(
      InOrder(r.Requests(), {"POST " + Url("/ticket"), "GET " + Url("/user/profile"), "GET " + Url("/rounds"),
                             "GET " + Url("/leaderboard/season"), "GET " + Url("/user/ranking/season"),
                             "GET " + Url("/leaderboard/round/r1"), "GET " + Url("/user/ranking/round/r1")}))
      << r.Text();
  EXPECT_EQ(r.Dump("MainScreen.weekText.text"), "Week 1");
  EXPECT_EQ(r.Dump("MainScreen.Model.CurrentGameState"), "OnGoing");
  EXPECT_EQ(r.Dump("MainScreen.userBoardRow.Rank.text"), "1");
  EXPECT_THAT(r.Logs(), Contains("Current UUID: r1"));
  // The three onboarding pictures arrive and are counted by the controller.
  EXPECT_THAT(r.Logs(), Contains("On Boarding Asset: 3"));
}

// The session check on the first frame, for each combination of the current and the stored ticket.
// The store keeps the ticket itself; the digest form an earlier build wrote still counts as its ticket.
TEST(TriviaStartup, SessionTicketCheck) {
  const std::string digest_b =
      "sha256:3e8e969f30f453393be8239582cfadd40cd976b99406592113813ae115d11e3b";  // of "SSO-B"
  // Serves as a well-formed digest that doesn't match the current ticket.
  const std::string digest_a =
      "sha256:8c28c0fe8b8ac4cbd8f4f8b7a7d5d1b0c4b0f1f3a1e7d2e4a4d4a0d4e1f2a3b4";  // another
  // prefs are added to the two every case starts with; writes is the complete list expected, in
  // order, so an empty one means that nothing may be written.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> prefs;
    std::vector<std::string> writes;
  };
  // A missing ticket counts as empty. Whenever the current and the stored ticket differ, the name
  // is reset first and the current ticket stored after it, even when that ticket is empty; when
  // they match, or both are missing, nothing is written.
  const std::vector<Case> cases = {
      {"a new ticket resets the name",
       {{"sso_ticket", "SSO-B"}, {"previous_sso_ticket", "SSO-A"}},
       {"kavori_username=NA", "previous_sso_ticket=SSO-B"}},
      {"a first ticket resets the name",
       {{"sso_ticket", "SSO-B"}},
       {"kavori_username=NA", "previous_sso_ticket=SSO-B"}},
      {"the same ticket changes nothing", {{"sso_ticket", "SSO-B"}, {"previous_sso_ticket", "SSO-B"}}, {}},
      {"the old digest of the same ticket changes nothing",
       {{"sso_ticket", "SSO-B"}, {"previous_sso_ticket", digest_b}},
       {}},
      {"the old digest of another ticket resets the name",
       {{"sso_ticket", "SSO-B"}, {"previous_sso_ticket", digest_a}},
       {"kavori_username=NA", "previous_sso_ticket=SSO-B"}},
      {"no ticket now and none before changes nothing", {}, {}},
      {"a ticket gone since the last start is forgotten",
       {{"previous_sso_ticket", "SSO-B"}},
       {"kavori_username=NA", "previous_sso_ticket="}},
      {"an old digest with no ticket now is forgotten",
       {{"previous_sso_ticket", digest_b}},
       {"kavori_username=NA", "previous_sso_ticket="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded afresh for each case, so the edits of one case don't reach the next.
    sim::Scenario s = LoadScenario("trivia-startup.json");
    // Replaces the file's preferences altogether, so a stored ticket can come only from the case.
    // The old name is there to be reset, or to be left alone.
    s.prefs = {{"scene_id", 3}, {"kavori_username", std::string("old_name")}};
    for (const auto& [key, value] : c.prefs) s.prefs.emplace_back(key, value);
    // The check runs on the scene's first frame, just after 3 s, so the rest of the scenario isn't
    // needed.
    s.until = 3.5;
    FlowRun r = RunScenario(s);
    // Fatal for the whole test, not just for this case: the cases after it don't run.
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(PrefWrites(r), c.writes);
  }
}

TEST(TriviaStartup, ProfileWithoutAUserNameKeepsTheUsernameScreenAndTheFallbackStillFades) {
  sim::Scenario s = LoadScenario("trivia-startup.json");
  for (sim::Route& route : s.http) {
    // The profile request succeeds but names no user, which must be treated as a player who still
    // has to choose a name.
    if (route.url == Url("/user/profile")) route.answer = sim::HttpBody{R"({"Profile":{"UserName":""}})"};
  }
  // Without the scripted input nothing can complete the username screen, so the overlays can go
  // only through the timed fallback.
  s.steps.clear();
  // The scene's first frame is at 3.017 s: the fallback fades the loading overlay at 13.017 s and
  // the splash overlay 1.5 s later.
  for (double at : {12.9, 13.6, 15.2}) {
    // The three dump times lie around the two fades: 12.9 s is before the first, 13.6 s after the
    // loading overlay has gone but before the splash starts at 13.017 + 1.5 = 14.517 s, and 15.2 s
    // after both.
    sim::Step step;
    step.at = at;
    step.action = sim::action::Dump{{"UsernameScreen.screenCG.alpha", "TriviaMediator.loadingScreen.alpha",
                                     "TriviaMediator.splashScreen.alpha"}};
    s.steps.push_back(step);
  }
  s.until = 15.3;
  FlowRun r = RunScenario(s);
  ASSERT_EQ(r.code, 0) << r.Text();
  // The round list waits for a user name; the fallback uncovers the screen but doesn't start that
  // request.
  EXPECT_THAT(r.Requests(), Not(Contains("GET " + Url("/rounds"))));
  EXPECT_EQ(r.Dump("UsernameScreen.screenCG.alpha", 12.9), 1.0);
  EXPECT_EQ(r.Dump("TriviaMediator.loadingScreen.alpha", 12.9), 1.0);
  EXPECT_EQ(r.Dump("TriviaMediator.loadingScreen.alpha", 13.6), 0.0);
  EXPECT_EQ(r.Dump("TriviaMediator.splashScreen.alpha", 13.6), 1.0);
  EXPECT_EQ(r.Dump("TriviaMediator.splashScreen.alpha", 15.2), 0.0);
  EXPECT_EQ(r.Dump("UsernameScreen.screenCG.alpha", 15.2), 1.0);
}

// ---- A new player's whole flow ----------------------------------------------------------------

class NewPlayerFlow : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since the scenario is long and the tests only
  // read its events. The suite owns the result until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    run_ = new FlowRun(RunScenario(LoadScenario("trivia-new-user-round.json")));
  }
  static void TearDownTestSuite() { delete run_; }
  const FlowRun& r() const { return *run_; }
  static FlowRun* run_;
};
FlowRun* NewPlayerFlow::run_ = nullptr;

// The exit code is checked here for the whole suite. When several NewPlayerFlow tests fail
// together, look at this one first.
TEST_F(NewPlayerFlow, RunsToTheEnd) {
  ASSERT_EQ(r().code, 0) << r().Text();
}

TEST_F(NewPlayerFlow, UsernameTakenThenRefusedThenCreated) {
  EXPECT_EQ(r().Dump("UsernameScreen.screenCG.alpha", 4.0), 1.0);
  EXPECT_EQ(r().Dump("UsernameScreen.warningMessage.text", 4.5),
            "Username already taken, please attempt a different username");
  EXPECT_EQ(r().Dump("UsernameScreen.warningMessage.active", 4.5), true);
  // This name passed the availability check and was refused only when its profile was posted, so
  // the warning comes from the second request, not from the first.
  EXPECT_EQ(r().Dump("UsernameScreen.warningMessage.text", 5.5),
            "That username is not allowed. Please choose another one.");
  EXPECT_THAT(r().BodiesOf("POST", "/user/available"),
              ElementsAre(R"({"UserName":"kavori_fan"})", R"({"UserName":"badword_fan"})",
                          R"({"UserName":"new_fan"})"));
  // The taken name is never stored; each free one is stored before its profile is posted.
  EXPECT_EQ(PrefWrites(r()),
            (std::vector<std::string>{"kavori_username=NA", "previous_sso_ticket=SSO-NEW-FAN",
                                      "kavori_username=badword_fan", "kavori_username=new_fan"}));
  // Two posts for three names tried: the taken one stops at the availability check.
  const auto profiles = r().BodiesOf("POST", "/user/profile");
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_THAT(profiles[0], HasSubstr(R"("UserName":"badword_fan")"));
  EXPECT_THAT(profiles[1], HasSubstr(R"("UserName":"new_fan")"));
  // Only once the profile exists does loading end and the round list get requested.
  EXPECT_TRUE(InOrder(r().Requests(), {"POST " + Url("/user/profile"), "POST " + Url("/user/profile"),
                                       "GET " + Url("/rounds"), "GET " + Url("/leaderboard/season"),
                                       "GET " + Url("/user/ranking/season")}));
  // The refused profile must not lead to a request for the rounds, so exactly one is expected in
  // the whole run.
  EXPECT_EQ(Count(r().Requests(), "GET " + Url("/rounds")), 1u);
  EXPECT_EQ(r().Dump("UsernameScreen.screenCG.alpha", 7.0), 0.0);
}

TEST_F(NewPlayerFlow, InformationOverlayAndScrollerPanels) {
  EXPECT_EQ(r().Dump("TriviaMediator.informationScreen.alpha", 6.85), 1.0);
  EXPECT_EQ(r().Dump("TriviaMediator.informationScreen.blocks_touches", 6.85), true);
  EXPECT_EQ(r().Dump("TriviaMediator.informationScreen.alpha", 7.9), 0.0);
  // Checked apart from the alpha: an invisible overlay that still blocked touches would swallow
  // the taps meant for the screen beneath it.
  EXPECT_EQ(r().Dump("TriviaMediator.informationScreen.blocks_touches", 7.9), false);
  EXPECT_THAT(r().Logs(), Contains("Current Pannel1"));
}

// The name stored is the field's text when the availability answer arrives, not the one checked.
TEST(TriviaUsername, StoresTheFieldAsItReadsWhenTheAnswerArrives) {
  sim::Scenario s = LoadScenario("trivia-new-user-round.json");
  for (sim::Route& route : s.http) {
    // Delays only the availability route that has no limit on its uses, leaving the limited ones
    // as quick as before. The delay opens the gap in which the field is retyped.
    if (route.url == Url("/user/available") && !route.times) route.after = 0.5;
  }
  sim::Step retype;
  // Has to fall between the check and its answer. With a delay of 0.5 s, that holds if the check
  // is sent after 5.8 s and before 6.3 s; moving the scenario's steps can break this.
  retype.at = 6.3;
  retype.action = sim::action::Type{"UsernameScreen.usernameInput", "typed_meanwhile"};
  s.steps.insert(s.steps.begin(), retype);
  // Puts the new step in its place by time. The sort is stable, so steps with equal times keep
  // their order, and the retype, inserted at the front, would come before any other step at 6.3 s.
  std::stable_sort(s.steps.begin(), s.steps.end(),
                   [](const sim::Step& a, const sim::Step& b) { return a.at < b.at; });
  s.until = 6.8;
  FlowRun r = RunScenario(s);
  ASSERT_EQ(r.code, 0) << r.Text();
  EXPECT_THAT(r.BodiesOf("POST", "/user/available"), Contains(R"({"UserName":"new_fan"})"));
  EXPECT_THAT(PrefWrites(r), Contains("kavori_username=typed_meanwhile"));
  const auto profiles = r.BodiesOf("POST", "/user/profile");
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(profiles.empty());
  // The last post is the one that matters; an earlier one carries the refused name.
  EXPECT_THAT(profiles.back(), HasSubstr(R"("UserName":"typed_meanwhile")"));
}

TEST_F(NewPlayerFlow, OpenRoundIsTheLastOneListed) {
  // The list isn't in week order: it holds Week 1, Week 3 and Week 2, so the last entry, index 2
  // of 3, is Week 2.
  EXPECT_EQ(r().Dump("MainScreen.weekText.text", 7.0), "Week 2");
  EXPECT_EQ(r().Dump("MainScreen.Model.CurrentGameState", 7.0), "OnGoing");
  EXPECT_EQ(r().Dump("MainScreen.quizTime.active", 7.0), true);
  EXPECT_EQ(r().Dump("MainScreen.seeYourResults.active", 7.0), false);
  EXPECT_EQ(r().Dump("TriviaMediator.currentRoundIndex", 7.0), 2);
  EXPECT_EQ(r().Dump("TriviaMediator.totalRounds", 7.0), 3);
  EXPECT_EQ(r().Dump("QuestionScreen.Model.SponsorURL", 7.0), "https://res.test/trivia/sponsor.png");
  EXPECT_THAT(r().Logs(), Contains("Current UUID: round-week-2"));
  bool times_logged = false;
  for (const std::string& line : r().Logs()) {
    // Tests for a prefix. The first number is the round's end and the second the current time in
    // milliseconds; leaving out its last five digits allows the line to come anywhere within a 100
    // s span.
    if (line.rfind("Times: 1767571200000 , 17672256", 0) == 0) times_logged = true;
  }
  EXPECT_TRUE(times_logged);
}

TEST_F(NewPlayerFlow, QuestionCardsOfEveryType) {
  const json cards = r().Dump("QuestionScreen.Model.QuestionsData", 7.8);
  ASSERT_EQ(cards.size(), 5u) << cards.dump();
  std::vector<std::string> types, titles;
  for (const json& c : cards) {
    types.push_back(c.at("QuestionType"));
    titles.push_back(c.at("QuestionTitle"));
  }
  EXPECT_THAT(types, ElementsAre("Text", "Image", "Video", "Numerical", "Numerical"));
  EXPECT_THAT(titles, ElementsAre("Question 1 of 5", "Question 2 of 5", "Question 3 of 5", "Question 4 of 5",
                                  "Question 5 of 5"));
  EXPECT_EQ(cards[1].at("ImageURL"), "https://res.test/trivia/stand.png");
  EXPECT_EQ(cards[2].at("VideoURL"), "https://video.test/goal.mp4");
  // A numerical question with a picture keeps its address; an empty choice list gives no options.
  EXPECT_EQ(cards[4].at("ImageURL"), "https://res.test/trivia/seats.png");
  EXPECT_EQ(cards[4].at("IsNumerical"), true);
  // No choices at all is normal for a numerical question, so the card is built with an empty
  // option list.
  EXPECT_TRUE(cards[3].at("Options").empty());
  // Choices carry their key, text and correctness only.
  EXPECT_EQ(cards[1].at("Options")[0].at("Key"), "a");
  EXPECT_EQ(cards[1].at("Options")[0].at("ImageUrl"), "");
  EXPECT_EQ(r().Dump("QuestionScreen.screenCG.alpha", 7.8), 1.0);
  EXPECT_EQ(r().Dump("MainScreen.screenCG.alpha", 7.8), 0.0);
  // Five question cards and the summary card.
  EXPECT_EQ(r().Dump("QuestionScreen.numberOfCards", 7.8), 6);
  EXPECT_THAT(r().Requests(), Contains("GET " + Url("/user/answers/round-week-2")));
}

TEST_F(NewPlayerFlow, EveryAnswerIsPostedAsGiven) {
  // Each submission is posted, including changed ones: the first question goes out with c and then
  // with a. Choices travel as ChoiceKey, numbers as text under Answer.
  EXPECT_THAT(r().BodiesOf("POST", "/user/answer"),
              ElementsAre(R"({"Answer":{"QuestionUUID":"w2-q1-text","ChoiceKey":"c"}})",
                          R"({"Answer":{"QuestionUUID":"w2-q1-text","ChoiceKey":"a"}})",
                          R"({"Answer":{"QuestionUUID":"w2-q2-image","ChoiceKey":"b"}})",
                          R"({"Answer":{"QuestionUUID":"w2-q3-video","ChoiceKey":"d"}})",
                          R"({"Answer":{"QuestionUUID":"w2-q4-number","Answer":"42"}})",
                          R"({"Answer":{"QuestionUUID":"w2-q4-number","Answer":"43"}})",
                          R"({"Answer":{"QuestionUUID":"w2-q5-number-image","Answer":"12000"}})"));
  // A resubmit takes the number back until it is submitted again.
  EXPECT_EQ(r().Dump("UserSummaryQuestionCard.questionTitle.text", 9.2), "3 out of 5 answered");
  EXPECT_EQ(r().Dump("UserSummaryQuestionCard.questionTitle.text", 9.8), "5 out of 5 answered");
}

TEST_F(NewPlayerFlow, BackToTheMainScreenEmptiesTheScroller) {
  EXPECT_EQ(r().Dump("MainScreen.screenCG.alpha", 10.5), 1.0);
  EXPECT_EQ(r().Dump("QuestionScreen.screenCG.alpha", 10.5), 0.0);
  EXPECT_EQ(r().Dump("QuestionScreen.numberOfCards", 10.5), 6);  // never reset
}

TEST_F(NewPlayerFlow, SteppingThroughTheRoundsWrapsAround) {
  // Two steps back and three forward from index 2: 1, 0, then 1, 2, and 3, which wraps to 0. Each
  // step also requests the boards of the round it lands on, which gives the request order below.
  EXPECT_EQ(r().Dump("MainScreen.weekText.text", 11.3), "Week 3");
  EXPECT_EQ(r().Dump("MainScreen.Model.CurrentGameState", 11.3), "PreGame");
  EXPECT_EQ(r().Dump("MainScreen.quizTime.active", 11.3), true);
  EXPECT_EQ(r().Dump("MainScreen.weekText.text", 11.8), "Week 1");
  EXPECT_EQ(r().Dump("MainScreen.Model.CurrentGameState", 11.8), "PostGame");
  EXPECT_EQ(r().Dump("MainScreen.seeYourResults.active", 11.8), true);
  // Week 1 → Week 3 → Week 2 → past the end, back to Week 1.
  EXPECT_EQ(r().Dump("MainScreen.weekText.text", 12.7), "Week 1");
  EXPECT_EQ(r().Dump("TriviaMediator.currentRoundIndex", 12.7), 0);
  EXPECT_TRUE(InOrder(
      r().Requests(),
      {"GET " + Url("/leaderboard/round/round-week-3"), "GET " + Url("/user/ranking/round/round-week-3"),
       "GET " + Url("/leaderboard/round/round-week-1"), "GET " + Url("/user/ranking/round/round-week-1"),
       "GET " + Url("/leaderboard/round/round-week-3"), "GET " + Url("/leaderboard/round/round-week-2"),
       "GET " + Url("/leaderboard/round/round-week-1")}));
  EXPECT_THAT(r().Logs(), Contains("round-week-3"));
}

TEST_F(NewPlayerFlow, LeaderboardToggleSwitchesAndReturns) {
  // The season board belongs to no single week, so the week selector is hidden while it shows and
  // comes back with the weekly board.
  EXPECT_EQ(r().Dump("TriviaMediator.CurrentLeaderboardGameState", 13.3), "AllSeason");
  EXPECT_EQ(r().Dump("MainScreen.weekTransform.active", 13.3), false);
  EXPECT_EQ(r().Dump("TriviaMediator.CurrentLeaderboardGameState", 13.8), "Weekly");
  EXPECT_EQ(r().Dump("MainScreen.weekTransform.active", 13.8), true);
  EXPECT_EQ(r().Dump("MainScreen.Model.CurrentLeaderboardView", 13.8), "Weekly");
  // The first toggle asks for the season board, the second for the current round's board.
  size_t season_after_start = 0;
  for (const json& e : r().Of("http")) {
    // The season board was already requested at start-up; the window from 13 to 14 s counts just
    // the request made by the toggle.
    if (e.at("t").get<double>() >= 13.0 && e.at("t").get<double>() < 14.0) {
      season_after_start += e.at("url") == Url("/leaderboard/season") ? 1 : 0;
    }
  }
  EXPECT_EQ(season_after_start, 1u);
}

TEST_F(NewPlayerFlow, ResultsAndRoundOverCardsOfTheEndedRound) {
  EXPECT_EQ(r().Dump("ResultScreen.screenCG.alpha", 14.6), 1.0);
  EXPECT_EQ(r().Dump("MainScreen.screenCG.alpha", 14.6), 0.0);
  EXPECT_EQ(r().Dump("ResultScreen.scoreRegular.text", 14.6), "40");
  EXPECT_EQ(r().Dump("ResultScreen.playerAverage.text", 14.6), "25");
  EXPECT_EQ(r().Dump("ResultScreen.highestScore.text", 14.6), "60");
  // The summary is asked for by the round on display, Week 1, which the stepping before left as
  // the current one.
  EXPECT_THAT(r().Requests(), Contains("GET " + Url("/community/summary?roundUuid=round-week-1")));

  EXPECT_EQ(r().Dump("ResultScreen.screenCG.alpha", 15.6), 0.0);
  EXPECT_EQ(r().Dump("QuestionScreen.screenCG.alpha", 15.6), 1.0);
  EXPECT_EQ(r().Dump("QuestionScreen.Model.IsRoundOver", 15.6), true);
  // The counter goes on from the 6 of the open round: 6 + 3 = 9.
  EXPECT_EQ(r().Dump("QuestionScreen.numberOfCards", 15.6), 9);           // three cards, no summary card
  EXPECT_EQ(r().Dump("QuestionCard[0].pointValue.active", 15.6), true);   // right choice
  EXPECT_EQ(r().Dump("QuestionCard[1].pointValue.active", 15.6), false);  // wrong choice
  EXPECT_EQ(r().Dump("QuestionCard[2].pointValue.active", 15.6), true);   // the exact number
  EXPECT_EQ(r().Dump("QuestionCard[0].notAnswered.active", 15.6), false);
}

TEST_F(NewPlayerFlow, LeaveHandsControlBackWithoutTouchingTheLaunchKey) {
  std::vector<std::string> calls;
  for (const json& e : r().Of("android")) {
    // Leaves out the host calls made earlier in the run. A "new" event names a class and a "call"
    // event a method, so the text takes whichever is there.
    if (e.at("t").get<double>() >= 16.0)
      calls.push_back(
          e.at("op").get<std::string>() + " " +
          (e.contains("method") ? e.at("method").get<std::string>() : e.at("class").get<std::string>()));
  }
  EXPECT_THAT(calls,
              ElementsAre("new com.vorrak.torvanear.KavoriDispatcherActivity", "call quitKavoriActivity"));
  // Unlike the sticker camera's back control, which stores -2 under scene_id, leaving the trivia
  // game writes nothing under that key.
  for (const std::string& w : PrefWrites(r())) EXPECT_THAT(w, Not(HasSubstr("scene_id")));
}

// ---- Bad input --------------------------------------------------------------------------------

TEST(TriviaBadInput, EmptyRoundListKeepsNoCurrentRound) {
  FlowRun r = RunScenario(LoadScenario("trivia-empty-rounds.json"));
  ASSERT_EQ(r.code, 0) << r.Text();
  // With nothing to select, the identifier stays empty, the round model stays null and the main
  // screen keeps the state a new model starts with.
  EXPECT_EQ(r.Dump("TriviaMediator.currentRoundUUID"), "");
  EXPECT_EQ(r.Dump("TriviaMediator.roundModel"), nullptr);
  EXPECT_EQ(r.Dump("MainScreen.Model.CurrentGameState"), "PreGame");
  EXPECT_EQ(r.Dump("TriviaMediator.currentRoundIndex", 5.4), 0);
  // No round requests: neither at receipt nor on the ignored steps. The toggle still asks, the second
  // time for the round board of the empty identifier.
  std::vector<std::string> round_requests;
  for (const std::string& req : r.Requests()) {
    if (req.find("/round/") != std::string::npos) round_requests.push_back(req);
  }
  // The address ends right after the slash because the current identifier is empty. A single entry
  // also shows that no ranking was requested for a round.
  EXPECT_THAT(round_requests, ElementsAre("GET " + Url("/leaderboard/round/")));
  // One from start-up and one from the first toggle.
  EXPECT_EQ(Count(r.Requests(), "GET " + Url("/leaderboard/season")), 2u);
  EXPECT_EQ(r.Dump("TriviaMediator.CurrentLeaderboardGameState", 6.3), "Weekly");
}

// Round times exactly on "now": the strict comparisons leave the state as it was.
TEST(TriviaBadInput, RoundTimesExactlyAtTheBounds) {
  FlowRun r = RunScenario(LoadScenario("trivia-round-bounds.json"));
  ASSERT_EQ(r.code, 0) << r.Text();
  // The current round ends exactly when the list arrives: a new model's PreGame stays.
  EXPECT_THAT(r.Logs(), Contains("Times: 1767225603067 , 1767225603067"));
  // The end time equals the current time, so the round counts neither as running nor as over, and
  // no state is assigned.
  EXPECT_EQ(r.Dump("MainScreen.Model.CurrentGameState", 8.0), "PreGame");
  // One millisecond after its start: open.
  EXPECT_EQ(r.Dump("MainScreen.weekText.text", 9.1), "Starts 1 ms ago");
  EXPECT_EQ(r.Dump("MainScreen.Model.CurrentGameState", 9.1), "OnGoing");
  // Starting exactly now: no check applies, the previous round's state stays.
  EXPECT_EQ(r.Dump("MainScreen.weekText.text", 10.1), "Starts now");
  // OnGoing is carried over from the round shown before, not worked out for this one. A comparison
  // that included equality would change the result here or at 8.0 s.
  EXPECT_EQ(r.Dump("MainScreen.Model.CurrentGameState", 10.1), "OnGoing");
  // Back to the first one, now past its end.
  EXPECT_EQ(r.Dump("MainScreen.Model.CurrentGameState", 11.1), "PostGame");
}

// A question the backend sent without any choice list gets no card, and the others are numbered
// without it; an empty list (the numerical ones) still gets its card.
TEST(TriviaBadInput, QuestionWithoutAChoiceListIsLeftOut) {
  sim::Scenario scenario = LoadScenario("trivia-new-user-round.json");
  bool dropped = false;
  for (sim::Route& route : scenario.http) {
    // Routes whose answer isn't a body, such as a generated picture, give null here and are
    // skipped; the address then picks out the questions of the open round.
    auto* body = std::get_if<sim::HttpBody>(&route.answer);
    if (!body || route.url.find("roundUuid=round-week-2") == std::string::npos) continue;
    json doc = json::parse(body->bytes);
    // Removes the key itself, which is a different case from an empty list.
    doc["Questions"][0].erase("Choices");
    body->bytes = doc.dump();
    dropped = true;
  }
  // Guards the test against its own setup: if the route's address changed, the scenario would run
  // unedited and the failure would point at the cards instead.
  ASSERT_TRUE(dropped);
  FlowRun r = RunScenario(scenario);
  const json cards = r.Dump("QuestionScreen.Model.QuestionsData", 7.8);
  // Five questions less one. Numbering and total are worked out after the removal, so the picture
  // question, second before, becomes "Question 1 of 4".
  ASSERT_EQ(cards.size(), 4u) << cards.dump();
  EXPECT_EQ(cards[0].at("QuestionType"), "Image");
  EXPECT_EQ(cards[0].at("QuestionTitle"), "Question 1 of 4");
  EXPECT_EQ(cards[3].at("QuestionTitle"), "Question 4 of 4");
}

}  // namespace
}  // namespace kv::flow
