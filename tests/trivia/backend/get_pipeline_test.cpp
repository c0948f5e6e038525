#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/trivia/backend/backend_fixture.h"
#include "trivia/backend/trivia_end_points.h"

namespace kv::test {
namespace {

using trivia::TriviaEndPoints;

TEST(TriviaEndPointsTest, AddressesAreBuiltOnceFromTheServerSeenFirst) {
  SetSettings({});
  const std::string server = TriviaEndPoints::Server();
  EXPECT_EQ(server, "https://trivia.test");
  EXPECT_EQ(TriviaEndPoints::Questions(), server + "/questions?layout=simple");
  EXPECT_EQ(TriviaEndPoints::UserRankingRound(), server + "/user/ranking/round");
  EXPECT_EQ(TriviaEndPoints::UserAvailable(), server + "/user/available");

  // Ticket() has not been asked for above, yet it must keep the old host too. Only Server() itself
  // follows the change.
  TriviaEndPoints::SetServer("https://moved.test");
  EXPECT_EQ(TriviaEndPoints::Server(), "https://moved.test");
  EXPECT_EQ(TriviaEndPoints::Ticket(), server + "/ticket");  // built addresses keep the old server
  // The server is static state shared by the whole process, so it is put back; otherwise later
  // tests in the same run would read the moved address.
  TriviaEndPoints::SetServer(server);
}

// Every GET: its address, the picks ticket as its only header, and its answer to its own callback.
TEST_F(BackendTest, EachGetRequestsItsAddressWithThePicksTicketAndAnswersItsOwnCallback) {
  // One prefix route answers all the GETs below with an empty object. That is why the expected
  // texts show empty content: no leader name, a season of 0 leaders, and a profile answer without
  // the text "Profile", which asks for a new profile.
  sim::ScriptedRoute any = Answer("GET", std::string(kServer) + "/", "{}");
  any.prefix = true;
  routes.push_back(any);
  BootExchanged();

  struct Case {
    std::function<void(TriviaBackendDataFetcher&)> call;
    std::string url;
    // The text the fixture's listener records, including the argument in brackets where it notes
    // one.
    std::string callback;
  };
  const std::string s = kServer;
  const std::vector<Case> cases = {
      {[](auto& f) { f.GetRounds(); }, s + "/rounds", "RoundsReceived"},
      {[](auto& f) { f.GetQuestions("r1"); }, s + "/questions?layout=simple&roundUuid=r1",
       "QuestionsReveived"},
      {[](auto& f) { f.GetUserAnswers("r1"); }, s + "/user/answers/r1", "UserAnswersReceived"},
      {[](auto& f) { f.GetUserSummary(); }, s + "/user/summary", "UserSummaryReceived"},
      {[](auto& f) { f.GetCommunitySummary("r1"); }, s + "/community/summary?roundUuid=r1",
       "CommunitySummaryReceived"},
      {[](auto& f) { f.GetLeaderboardRound("r1"); }, s + "/leaderboard/round/r1",
       "LeaderboardRoundReceived()"},
      {[](auto& f) { f.GetLeaderboardSeason(); }, s + "/leaderboard/season", "LeaderboardSeasonReceived(0)"},
      {[](auto& f) { f.GetUserRankingSeason(); }, s + "/user/ranking/season", "UserRankingSeasonReveived"},
      {[](auto& f) { f.GetUserRankingRound("r1"); }, s + "/user/ranking/round/r1",
       "UserRankingRoundReceived"},
      {[](auto& f) { f.GetUserProfile(); }, s + "/user/profile", "NeedsNewUserProfile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const size_t mark = Mark();
    calls.clear();
    c.call(*fetcher());
    const auto sent = Requests("", mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "GET");
    EXPECT_EQ(sent[0]["url"], c.url);
    // The whole header object is compared, so an extra header fails the test just as a missing one
    // does.
    EXPECT_EQ(sent[0]["headers"], (Json{{"X-Vorrak-Ticket", kPicks}}));
    EXPECT_TRUE(calls.empty());  // never on the frame that sent it
    Step(2);
    // Comparing the full list also catches a second callback or one belonging to another request.
    EXPECT_EQ(calls, std::vector<std::string>{c.callback});
  }
  // Read without a mark, so booting and the ticket exchange must not have logged an error either.
  EXPECT_TRUE(LogTexts("error").empty());
}

TEST_F(BackendTest, ErrorStatusBodiesAreDeliveredAndTransportOrParseFailuresAreLoggedOnly) {
  // The 404 does not stop delivery: the body parses, and its one leader gives
  // "LeaderboardSeasonReceived(1)".
  routes.push_back(Answer("GET", std::string(kServer) + "/leaderboard/season",
                          R"({"Leaders":[{"Rank":1,"Name":"x"}],"error":"gone"})", 404));
  // A transport failure must not pass for a user without a profile, so NeedsNewUserProfile stays
  // silent here.
  routes.push_back(Failing("GET", std::string(kServer) + "/user/profile", "Could not resolve host"));
  routes.push_back(Failing("GET", std::string(kServer) + "/user/ranking/season", "Connection refused"));
  // This one fails because HTML is not JSON, not because of its 502 status.
  routes.push_back(Answer("GET", std::string(kServer) + "/rounds", "<html>502</html>", 502));
  BootExchanged();
  const size_t mark = Mark();

  fetcher()->GetLeaderboardSeason();
  fetcher()->GetUserProfile();
  fetcher()->GetUserRankingSeason();
  fetcher()->GetRounds();
  Step(2);

  EXPECT_EQ(calls, std::vector<std::string>{"LeaderboardSeasonReceived(1)"});
  const auto logs = LogTexts("", mark);
  ASSERT_EQ(logs.size(), 3u) << ::testing::PrintToString(logs);
  EXPECT_EQ(logs[0], "profile: Error: Could not resolve host");
  EXPECT_EQ(logs[1], "season: Error: Connection refused");
  // Only the start of the line is checked; what follows is the parser's own wording.
  EXPECT_EQ(logs[2].rfind("rounds: could not read the answer: ", 0), 0u) << logs[2];
}

// Each kind of answer has its own cap; one byte past it fails the GET as a transport error that names
// the cap, and nothing is delivered.
TEST_F(BackendTest, AnswersPastTheirKindsCapAreTransportFailures) {
  const std::string s = kServer;
  routes.push_back(Answer("GET", s + "/rounds", std::string(body_cap::kRounds.bytes + 1, ' ')));
  routes.push_back(Answer("GET", s + "/user/profile", std::string(body_cap::kProfile.bytes + 1, ' ')));
  routes.push_back(
      Answer("GET", s + "/leaderboard/season", std::string(body_cap::kLeaderboard.bytes + 1, ' ')));
  BootExchanged();
  const size_t mark = Mark();
  fetcher()->GetRounds();
  fetcher()->GetUserProfile();
  fetcher()->GetLeaderboardSeason();
  Step(2);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(LogTexts("", mark),
            (std::vector<std::string>{
                "rounds: Error: response body exceeds the rounds cap of 8388608 bytes",
                "profile: Error: response body exceeds the profile cap of 65536 bytes",
                "season: Error: response body exceeds the leaderboard cap of 67108864 bytes"}));
}

// One answer to the profile request with the exact callbacks and log lines it must cause. `name`
// becomes the test's suffix, so it must be unique and made of characters gtest accepts in a name.
struct ProfileCase {
  const char* name;
  std::string body;
  long status;
  std::vector<std::string> calls;
  std::vector<std::string> logs;
};

class ProfileAnswerTest : public BackendTest, public ::testing::WithParamInterface<ProfileCase> {};

// The decision is a case-sensitive search of the raw body, not a look at the status or the parsed
// keys. A recognised body is itself logged before the message; the other branch logs the message
// alone.
TEST_P(ProfileAnswerTest, ProfileIsRecognisedByTheTextProfileAnywhere) {
  routes.push_back(Answer("GET", std::string(kServer) + "/user/profile", GetParam().body, GetParam().status));
  BootExchanged();
  const size_t mark = Mark();
  fetcher()->GetUserProfile();
  Step(2);
  EXPECT_EQ(calls, GetParam().calls);
  EXPECT_EQ(LogTexts("", mark), GetParam().logs);
}

const std::string kExisting = R"({"Profile":{"UserName":"ann","Email":"a@x"}})";
// There is no Profile key, but "ProfileKing" contains the text. The answer therefore counts as an
// existing profile and arrives with an empty user name.
const std::string kInValue = R"({"User":{"UserName":"ProfileKing"}})";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileAnswerTest,
    ::testing::Values(
        ProfileCase{
            "Existing", kExisting, 200, {"UserProfileReceived(ann)"}, {kExisting, "Profile Already Exsits"}},
        ProfileCase{"OnlyInsideAValue",
                    kInValue,
                    200,
                    {"UserProfileReceived()"},
                    {kInValue, "Profile Already Exsits"}},
        ProfileCase{"NotFound",
                    R"({"error":"no such user"})",
                    404,
                    {"NeedsNewUserProfile"},
                    {"Creating new profile"}},
        ProfileCase{"LowerCaseKeyDoesNotCount",
                    R"({"profile":{}})",
                    200,
                    {"NeedsNewUserProfile"},
                    {"Creating new profile"}},
        ProfileCase{"Empty", "", 200, {"NeedsNewUserProfile"}, {"Creating new profile"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackendTest, GetBeforeTheExchangeIsLoggedAndNotSent) {
  // Added before booting, so it wins over the fixture's immediate ticket answer and holds the
  // exchange open for half a second.
  routes.push_back(Answer("POST", std::string(kServer) + "/ticket", R"({"Ticket":"PICKS-1"})", 200, 0.5));
  routes.push_back(Answer("GET", std::string(kServer) + "/rounds", "{}"));
  BootBackend(/*ready_listener=*/false);
  Step();
  fetcher()->GetRounds();
  EXPECT_EQ(LogTexts("error"), std::vector<std::string>{"Need Picks Details before we can get trivia data"});
  EXPECT_TRUE(Requests("GET").empty());

  // Picks details held but nobody listened to PicksTicketReady: still not "ready", yet it is sent.
  RunTo(1.0);
  ASSERT_FALSE(fetcher()->isPicksDetailsReady);
  fetcher()->GetRounds();
  Step(2);
  // The second call logs the error again although its request goes out. The single GET and single
  // callback below also show that the first call was dropped, not queued until the ticket came.
  EXPECT_EQ(LogTexts("error").size(), 2u);
  ASSERT_EQ(Requests("GET").size(), 1u);
  EXPECT_EQ(calls, std::vector<std::string>{"RoundsReceived"});
}

TEST_F(BackendTest, EmptySsoTicketIsReportedButTheGetGoesOut) {
  routes.push_back(Answer("GET", std::string(kServer) + "/rounds", "{}"));
  BootExchanged();
  // Emptied only after the exchange, when the picks ticket is already held, so the missing SSO
  // ticket is the only thing left to report.
  fetcher()->SetSSOTicket("");
  fetcher()->GetRounds();
  EXPECT_EQ(LogTexts("error"), std::vector<std::string>{"SSO Ticket is not set!"});
  EXPECT_EQ(Requests("GET").size(), 1u);
}

// Requests to one endpoint are neither queued nor cancelled. r1 is asked first but takes 0.5 s
// against 0.1 s for r2, so the last callback belongs to the older request.
TEST_F(BackendTest, AnswersOfOneEndpointArriveInTheirOwnOrder) {
  routes.push_back(Answer("GET", std::string(kServer) + "/leaderboard/round/r1",
                          R"({"Leaders":[{"Name":"slow"}]})", 200, 0.5));
  routes.push_back(Answer("GET", std::string(kServer) + "/leaderboard/round/r2",
                          R"({"Leaders":[{"Name":"fast"}]})", 200, 0.1));
  BootExchanged();
  fetcher()->GetLeaderboardRound("r1");
  fetcher()->GetLeaderboardRound("r2");
  RunTo(2.0);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"LeaderboardRoundReceived(fast)", "LeaderboardRoundReceived(slow)"}));
}

// A value of the wrong type costs its field only: the record is delivered, and the lines naming the
// skipped values (read off the main thread with the real client) reach the log on the main thread,
// in document order, before the listeners run.
TEST_F(BackendTest, WrongTypedValuesAreSkippedWithAWarningEachAndTheRecordIsDelivered) {
  // "42" is not converted although it looks like a number: CorrectAnswer stays 0. Each of the two
  // bad values costs one warning, and q2 still counts, giving 2 questions.
  routes.push_back(Answer("GET", std::string(kServer) + "/questions?layout=simple&roundUuid=r1",
                          R"({"Questions":[{"UUID":"q1","CorrectAnswer":"42","Max":"x"},{"UUID":"q2"}]})"));
  BootExchanged();
  const size_t mark = Mark();
  std::vector<std::string> seen;
  // Counting the warnings inside the callback is what proves they were logged before delivery. The
  // lambda holds references to locals, so the answer has to arrive before the test body ends.
  fetcher()->QuestionsReveived.Add(nullptr, [&](const trivia::Questions::TriviaQuestions& q) {
    seen.push_back(std::to_string(q.Questions.size()) + " questions, answer " +
                   std::to_string(q.Questions[0].CorrectAnswer) +
                   ", warnings before: " + std::to_string(LogTexts("warning", mark).size()));
  });
  fetcher()->GetQuestions("r1");
  Step(2);

  EXPECT_EQ(calls, std::vector<std::string>{"QuestionsReveived"});
  EXPECT_EQ(seen, std::vector<std::string>{"2 questions, answer 0, warnings before: 2"});
  EXPECT_EQ(LogTexts("warning", mark),
            (std::vector<std::string>{
                "Skipped JSON value at Questions[0].CorrectAnswer: expected a 32-bit integer, got a string",
                "Skipped JSON value at Questions[0].Max: expected a 32-bit integer, got a string"}));
}

}  // namespace
}  // namespace kv::test
