/*
 * Drives the trivia backend client's ticket exchange and POST requests against scripted answers in
 * simulated frames. A test fills settings, stored values and routes first, then boots: BootBackend
 * leaves the exchange still to be sent, and BootExchanged serves tests whose requests need the
 * picks ticket. Requests start on fetcher(), Step or RunTo lets answers arrive, and the outcome is
 * read from Requests (what was sent), calls (events fired) and LogTexts (the log). Mark limits
 * requests and logs to what follows it, whereas calls is compared whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "tests/support/test_names.h"
#include "tests/trivia/backend/backend_fixture.h"

namespace kv::test {
namespace {

const std::string kTicketUrl = std::string(kServer) + "/ticket";
const std::string kAvailableUrl = std::string(kServer) + "/user/available";
const std::string kProfileUrl = std::string(kServer) + "/user/profile";
const std::string kAnswerUrl = std::string(kServer) + "/user/answer";

// Pastes the ticket in without JSON escaping, so it suits tickets free of quotes and backslashes.
// The result is compared as text, which makes key order and the lack of spaces part of the
// expectation.
std::string ExchangeBody(const std::string& sso) {
  return R"({"UMS":{"Ticket":")" + sso +
         R"("},"url":{"raw":"https://trivia.test/ticket","host":["https://trivia.test"],"path":["ticket"]}})";
}

class TicketExchangeTest : public BackendTest, public ::testing::WithParamInterface<const char*> {};

// The exchange takes two frames here: booting sends nothing, the first Step sends the POST, and
// the second delivers the answer and fires PicksTicketReady. An empty parameter stands for an
// absent stored ticket, in which case the fallback setting must appear in the body.
TEST_P(TicketExchangeTest, PostsTheSsoTicketOrTheFallbackWithoutEverLoggingATicket) {
  const std::string stored = GetParam();
  if (stored.empty()) {
    sso.reset();  // "sso_ticket" absent
  } else {
    sso = stored;
  }
  BootBackend();
  EXPECT_TRUE(Requests().empty());
  Step();  // the client's first frame sends it
  const auto posts = Requests("POST");
  // Must stop the test on a wrong count, because the lines below index posts[0].
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["url"], kTicketUrl);
  EXPECT_EQ(posts[0]["headers"], (Json{{"Content-Type", "application/json"}}));  // no ticket header
  const std::string expected_ticket = stored.empty() ? "FALLBACK-SSO" : stored;
  EXPECT_EQ(posts[0]["body"], ExchangeBody(expected_ticket));

  Step();
  // Comparing the whole list also proves that the event fired once and that nothing else was
  // reported.
  EXPECT_EQ(calls, std::vector<std::string>{"PicksTicketReady"});
  ASSERT_TRUE(fetcher()->picksDetails.has_value());
  EXPECT_EQ(fetcher()->picksDetails->Ticket, kPicks);
  EXPECT_EQ(fetcher()->SSOTicket, expected_ticket);
  // Both secrets are searched for: the ticket that was sent and the picks ticket that came back.
  // The offending line is printed on failure.
  for (const std::string& line : LogTexts()) {
    EXPECT_EQ(line.find(expected_ticket), std::string::npos) << line;
    EXPECT_EQ(line.find(kPicks), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TicketExchangeTest, ::testing::Values("", "SSO-FROM-HOST"),
                         ::kv::test::PrintedName());

// The exchange is still sent when there is no ticket at all, but one warning says so; a ticket
// from the host or the fallback setting keeps it silent.
struct NoTicketCase {
  const char* name;
  std::optional<std::string> stored;  // "sso_ticket"; nullopt: absent
  const char* fallback;
  bool warns;
  // GoogleTest finds this overload through the type's namespace and prints the case by name
  // instead of dumping its bytes.
  friend void PrintTo(const NoTicketCase& c, std::ostream* os) { *os << c.name; }
};

class NoTicketTest : public BackendTest, public ::testing::WithParamInterface<NoTicketCase> {};

TEST_P(NoTicketTest, ExchangeWithoutAnyTicketLogsOneWarning) {
  const NoTicketCase& c = GetParam();
  // Both ticket sources have to be in place before BootBackend, since the exchange goes out on the
  // first frame after it.
  sso = c.stored;
  settings_.fallback_sso_ticket = c.fallback;
  BootBackend();
  Step(2);
  ASSERT_EQ(Requests("POST").size(), 1u);
  // A stored ticket wins only when it is present and not empty. For the case "empty" the stored
  // text is "", so the fallback is taken, and that is "" as well: the body then carries an empty
  // Ticket.
  const std::string ticket = c.stored && !c.stored->empty() ? *c.stored : c.fallback;
  EXPECT_EQ(Requests("POST")[0]["body"], ExchangeBody(ticket));
  const auto warnings = LogTexts("warning");
  // Counts exact matches, so a different warning would not disturb the result, while a repeated
  // one would give 2 and fail.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), trivia::kNoTicketWarning), c.warns ? 1 : 0)
      << Stream();
}

INSTANTIATE_TEST_SUITE_P(Cases, NoTicketTest,
                         ::testing::Values(NoTicketCase{"absent", std::nullopt, "", true},
                                           NoTicketCase{"empty", std::string(), "", true},
                                           NoTicketCase{"fallback", std::nullopt, "FALLBACK-SSO", false},
                                           NoTicketCase{"host", std::string("SSO-FROM-HOST"), "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Receiving the ticket and being ready are separate states: picksDetails is filled from the
// answer, but isPicksDetailsReady stays false when nobody listens for the ready event.
TEST_F(BackendTest, WithoutReadyListenersTheExchangeKeepsTheTicketButIsNotReady) {
  BootBackend(/*ready_listener=*/false);
  Step(2);
  ASSERT_TRUE(fetcher()->picksDetails.has_value());
  EXPECT_FALSE(fetcher()->isPicksDetailsReady);
}

// The body is valid JSON, yet its top level is an array and not an object. It must not leave a
// half-filled picksDetails or fire the ready event.
TEST_F(BackendTest, UnreadableExchangeAnswerKeepsThePreviousState) {
  routes.push_back(Answer("POST", kTicketUrl, "[1,2]"));
  BootBackend();
  Step(2);
  EXPECT_FALSE(fetcher()->picksDetails.has_value());
  EXPECT_FALSE(fetcher()->isPicksDetailsReady);
  EXPECT_TRUE(calls.empty());
}

TEST_F(BackendTest, UsernameCheckEscapesTheNameAndAnswersOnTheMainThread) {
  routes.push_back(Answer("POST", kAvailableUrl, R"({"available":true})"));
  BootExchanged();
  // Taken after the exchange, so its POST and its log lines stay out of the checks below.
  const size_t mark = Mark();
  fetcher()->PostUserAvailable("a\"b\\c");

  // In this raw string the backslashes are literal: the name a"b\c has to leave as a\"b\\c.
  // Parsing the body back must return the original name.
  const std::string body = R"({"UserName":"a\"b\\c"})";
  const auto posts = Requests("POST", mark);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["url"], kAvailableUrl);
  EXPECT_EQ(posts[0]["body"], body);
  EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>())["UserName"], "a\"b\\c");
  EXPECT_EQ(posts[0]["headers"], (Json{{"X-Vorrak-Ticket", kPicks}, {"Content-Type", "application/json"}}));
  // No frame has run since the request, so an event here would mean the answer was reported inside
  // the call itself.
  EXPECT_TRUE(calls.empty());

  Step(2);
  EXPECT_EQ(calls, std::vector<std::string>{"UserAvailableReceived(True)"});
  // Three lines in this order: the request body, the raw response and the parsed value.
  EXPECT_EQ(LogTexts("", mark), (std::vector<std::string>{body, R"(Response: {"available":true})", "True"}));
}

// One scripted answer to the profile POST and the exact events it must cause.
struct ProfilePost {
  const char* name;
  std::string answer;
  std::vector<std::string> calls;
};

class ProfilePostTest : public BackendTest, public ::testing::WithParamInterface<ProfilePost> {};

// The server's answer alone selects the event; the request is the same in each case. The store
// values are set before booting.
TEST_P(ProfilePostTest, OneAnswerFiresExactlyOneOfTheThreeOutcomes) {
  routes.push_back(Answer("POST", kProfileUrl, GetParam().answer));
  store.HostSet("kavori_username", std::string("bob \"the\" fan"));
  store.HostSet("firstname", std::string("Bob"));
  BootExchanged();
  const size_t mark = Mark();
  fetcher()->CreateNewUserProfile();

  // The test stores a user name and a first name; the other three fields are expected as "NA" and
  // not left out.
  const std::string body =
      R"({"Profile":{"UserName":"bob \"the\" fan","FirstName":"Bob","LastName":"NA","Birthdate":"NA","Email":"NA"}})";
  const auto posts = Requests("POST", mark);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["url"], kProfileUrl);
  EXPECT_EQ(posts[0]["body"], body);
  EXPECT_EQ(posts[0]["headers"]["X-Vorrak-Ticket"], kPicks);
  // Read before any frame runs, so these are the lines of the request alone, without those of the
  // answer.
  const auto before = LogTexts("", mark);
  EXPECT_EQ(before, (std::vector<std::string>{kProfileUrl, "In User profile: " + body}));

  Step(2);
  EXPECT_EQ(calls, GetParam().calls);
}

// The refusal marker counts wherever it stands in the text: the second case has a readable
// Profile, yet it reports ProfanityError, with an empty title because there is no UserMessage.
// Without the marker a profile is reported by its user name, and an empty body counts as plain
// success.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfilePostTest,
    ::testing::Values(
        ProfilePost{
            "Refused",
            R"({"ErrorCode":"BAD_WORD_FILTER","UserMessage":{"Title":"Pick another name","Content":"x"}})",
            {"ProfanityError(Pick another name)"}},
        ProfilePost{"RefusalMarkerAnywhere",
                    R"({"Profile":{"UserName":"x"},"Note":"BAD_WORD_FILTER"})",
                    {"ProfanityError()"}},
        ProfilePost{"Returned", R"({"Profile":{"UserName":"bob"}})", {"UserProfileReceived(bob)"}},
        ProfilePost{"Empty", "", {"UserProfilePostSuccessful"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The last argument of PostUserAnswer picks the JSON key: true sends the value under "Answer",
// false under "ChoiceKey". A number still travels as a string, "42".
TEST_F(BackendTest, AnswersArePostedAsNumberOrChoiceAndReportedOnTheWorker) {
  routes.push_back(Answer("POST", kAnswerUrl, R"({"ok":1})"));
  BootExchanged();
  const size_t mark = Mark();
  fetcher()->PostUserAnswer("q1", "42", true);
  Step(2);
  // One at a time: two answers released in the same frame would report in either order.
  fetcher()->PostUserAnswer("q2", "k3", false);
  Step(2);

  const auto posts = Requests("POST", mark);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["url"], kAnswerUrl);
  EXPECT_EQ(posts[0]["body"], R"({"Answer":{"QuestionUUID":"q1","Answer":"42"}})");
  EXPECT_EQ(posts[1]["body"], R"({"Answer":{"QuestionUUID":"q2","ChoiceKey":"k3"}})");
  EXPECT_EQ(posts[0]["headers"], (Json{{"X-Vorrak-Ticket", kPicks}, {"Content-Type", "application/json"}}));

  EXPECT_EQ(calls, (std::vector<std::string>{"RequestPosted(True)", "RequestPosted(True)"}));
  const auto logs = LogTexts("", mark);
  // Each answer writes four lines, so two make 8. The assertion also guards begin() + 4 below,
  // which would run past the end of a shorter list.
  ASSERT_EQ(logs.size(), 8u) << ::testing::PrintToString(logs);
  EXPECT_EQ(std::vector<std::string>(logs.begin(), logs.begin() + 4),
            (std::vector<std::string>{R"({"Answer":{"QuestionUUID":"q1","Answer":"42"}})", kAnswerUrl,
                                      R"(Response: {"ok":1})", "Request Post Success: True"}));
}

// Every request of a session, answered: no log line carries the SSO or the picks ticket.
TEST_F(BackendTest, NoLogLineEverCarriesATicket) {
  routes.push_back(Answer("POST", kAvailableUrl, R"({"available":true})"));
  routes.push_back(Answer("POST", kProfileUrl, R"({"Profile":{"UserName":"bob"}})"));
  routes.push_back(Answer("POST", kAnswerUrl, "{}"));
  routes.push_back(Answer("GET", kProfileUrl, R"({"Profile":{"UserName":"bob"}})"));
  // An unparsable answer brings the lines logged for a failed read into the scan as well. It adds
  // no entry to the expected calls.
  routes.push_back(Answer("GET", std::string(kServer) + "/rounds", "not json"));
  BootExchanged();
  fetcher()->PostUserAvailable("bob");
  Step(2);
  fetcher()->CreateNewUserProfile();
  Step(2);
  fetcher()->PostUserAnswer("q1", "k1", false);
  Step(2);
  fetcher()->GetUserProfile();
  fetcher()->GetRounds();
  Step(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"UserAvailableReceived(True)", "UserProfileReceived(bob)",
                                             "RequestPosted(True)", "UserProfileReceived(bob)"}));
  const auto logs = LogTexts();
  // A lower bound keeps the loop from passing merely because little or nothing was logged.
  EXPECT_GE(logs.size(), 12u);
  for (const std::string& line : logs) {
    EXPECT_EQ(line.find(kSso), std::string::npos) << line;
    EXPECT_EQ(line.find(kPicks), std::string::npos) << line;
  }
}

// The exchange's answer is held back by 1.0 second, so the client has no picks ticket while the
// three posts are made. The name check and the profile post leave no event at all, whereas the
// answer post still reports False to its listener.
TEST_F(BackendTest, PostsBeforeTheExchangeSendNothingAndTheAnswerReportsFalse) {
  routes.push_back(Answer("POST", kTicketUrl, R"({"Ticket":"PICKS-1"})", 200, 1.0));
  BootBackend();
  Step();
  const size_t mark = Mark();
  fetcher()->PostUserAvailable("bob");
  fetcher()->CreateNewUserProfile();
  EXPECT_TRUE(Events("", mark).empty());

  fetcher()->PostUserAnswer("q1", "k1", false);
  Step(2);
  EXPECT_TRUE(Requests("", mark).empty());
  EXPECT_EQ(calls, std::vector<std::string>{"RequestPosted(False)"});
  const auto logs = LogTexts("", mark);
  ASSERT_EQ(logs.size(), 4u) << ::testing::PrintToString(logs);
  // The third of the four lines follows the body and the address; where a successful post logs the
  // response, a failed one already logs its result.
  EXPECT_EQ(logs[2], "Request Post Success: False");
}

// One failing route, the call that runs into it, and the traces it must leave.
struct PostFailure {
  const char* name;
  sim::ScriptedRoute route;
  std::function<void(TriviaBackendDataFetcher&)> post;
  std::vector<std::string> logs_after_request;  // the lines after the request's own log lines
  std::vector<std::string> calls;
};

class PostFailureTest : public BackendTest, public ::testing::WithParamInterface<PostFailure> {};

// The name check and the profile post report failure in the log alone. Only the answer post also
// fires an event, so its listeners learn of the failure.
TEST_P(PostFailureTest, FailuresLogTheAddressAndTheTextAndFireNothingButRequestPosted) {
  routes.push_back(GetParam().route);
  BootExchanged();
  GetParam().post(*fetcher());
  const size_t mark = Mark();  // the request's own lines are out; the answer comes next frame
  RunTo(1.0);
  EXPECT_EQ(LogTexts("", mark), GetParam().logs_after_request);
  EXPECT_EQ(calls, GetParam().calls);
}

// The 500 case carries a well-formed body with "available":true, which shows that the status
// decides and the body is ignored. The unreachable case has no status, so the connection error
// text is logged instead.
INSTANTIATE_TEST_SUITE_P(Cases, PostFailureTest,
                         ::testing::Values(PostFailure{"UsernameCheck500",
                                                       Answer("POST", kAvailableUrl, R"({"available":true})",
                                                              500),
                                                       [](auto& f) { f.PostUserAvailable("bob"); },
                                                       {kAvailableUrl, "500 Internal Server Error"},
                                                       {}},
                                           PostFailure{"ProfileUnreachable",
                                                       Failing("POST", kProfileUrl, "Connection refused"),
                                                       [](auto& f) { f.CreateNewUserProfile(); },
                                                       {kProfileUrl, "Connection refused"},
                                                       {}},
                                           PostFailure{"Answer404",
                                                       Answer("POST", kAnswerUrl, "{}", 404),
                                                       [](auto& f) { f.PostUserAnswer("q1", "1", true); },
                                                       {"Request Post Success: False", "404 Not Found"},
                                                       {"RequestPosted(False)"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer would need 13.0 seconds against a limit of 12000 milliseconds. Checking at 11.9 and
// at 12.5 brackets the limit, and 12.5 is still before the answer could arrive.
TEST_F(BackendTest, AnAnswerSlowerThanTheTimeLimitFails) {
  routes.push_back(Answer("POST", kAnswerUrl, "{}", 200, 13.0));
  BootExchanged();
  fetcher()->PostUserAnswer("q1", "1", true);
  const size_t mark = Mark();
  RunTo(11.9);
  EXPECT_TRUE(calls.empty());
  RunTo(12.5);
  EXPECT_EQ(calls, std::vector<std::string>{"RequestPosted(False)"});
  EXPECT_EQ(LogTexts("", mark), (std::vector<std::string>{"Request Post Success: False",
                                                          "Operation timed out after 12000 milliseconds"}));
}

// The log is read from the start, so the two lines must be the only ones: a failed exchange adds
// no further message.
TEST_F(BackendTest, ExchangeFailureLogsTheAddressAndNeverMarksReady) {
  routes.push_back(Answer("POST", kTicketUrl, R"({"Ticket":"PICKS-1"})", 401));
  BootBackend();
  RunTo(1.0);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{kTicketUrl, "401 Unauthorized"}));
  EXPECT_FALSE(fetcher()->picksDetails.has_value());
  EXPECT_TRUE(calls.empty());
}

// The exchange's answer arrives after the scene is gone: the queued completion finds no component.
TEST_F(BackendTest, ACompletionForADestroyedClientIsDropped) {
  // The delay of 0.5 seconds leaves time to replace the scene before the answer is due.
  routes.push_back(Answer("POST", kTicketUrl, R"({"Ticket":"PICKS-1"})", 200, 0.5));
  int reached = 0;
  rt.RegisterScene(1, [](Scene&) {});
  BootBackend();
  // Added after booting, because the fetcher has to exist first. It counts separately from calls,
  // so a late event would be seen in either place.
  fetcher()->PicksTicketReady.Add(nullptr, [&] { ++reached; });
  Step();
  rt.LoadScene(1);
  Step();
  // Confirms the premise: the component is already gone when RunTo passes the moment the answer
  // arrives.
  ASSERT_EQ(fetcher(), nullptr);
  RunTo(1.0);
  EXPECT_EQ(reached, 0);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kv::test
