#include "trivia/backend/trivia_backend_data_fetcher.h"

#include <any>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/device.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/settings.h"
#include "trivia/backend/request_bodies.h"

namespace kv::trivia {
namespace {

using Fetcher = TriviaBackendDataFetcher;
using Handler = void (Fetcher::*)(const std::string&);

// The last segment of an address names the request in failure lines ("profile: Error: ...").
std::string LastSegment(const std::string& uri) {
  const size_t slash = uri.rfind('/');
  return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

// Reads a POST's answer on the main thread; a failure is logged with the request's name.
template <class T>
Result<T> Parse(const std::string& what, const std::string& body) {
  Result<T> record = ParseRecord<T>(body);
  // The parser's message names the place and the types, never the body's values.
  if (!record) Log(what + ": could not read the answer: " + record.message());
  return record;
}

// A GET's answer read into its record where the client runs the reading: off the main thread with
// the real network, so a large leaderboard never stalls a frame. Its skipped-value lines wait for the
// main thread, where they are logged in order before the record is delivered.
template <class T>
using ReadAnswer = Result<Parsed<T>>;

// Takes the body: once read it is not needed, and a large one is best freed where it was read.
template <class T>
std::any ReadInto(HttpResponse& response) {
  ReadAnswer<T> read = ReadRecord<T>(response.body);
  std::string().swap(response.body);
  return read;
}

HttpProcess ReaderFor(Endpoints endpoints) {
  auto reader = [](auto tag) -> HttpProcess {
    using T = typename decltype(tag)::type;
    return [](HttpResponse& r) { return ReadInto<T>(r); };
  };
  switch (endpoints) {
    case Endpoints::Rounds:
      return reader(std::type_identity<Rounds::TriviaRounds>{});
    case Endpoints::Questions:
      return reader(std::type_identity<Questions::TriviaQuestions>{});
    case Endpoints::UserAnswers:
      return reader(std::type_identity<User::UserAnswer>{});
    case Endpoints::UserSummary:
      return reader(std::type_identity<User::UserSummary>{});
    case Endpoints::CommunitySummary:
      return reader(std::type_identity<Community::CommunitySummary>{});
    case Endpoints::LeaderboardRound:
      return reader(std::type_identity<Leaderboard::LeaderBoardRound>{});
    case Endpoints::LeaderboardSeason:
      return reader(std::type_identity<Leaderboard::LeaderBoardSeason>{});
    case Endpoints::UserRankingSeason:
      return reader(std::type_identity<UserRanking::UserRankingSeason>{});
    case Endpoints::UserRankingRound:
      return reader(std::type_identity<UserRanking::UserRankingRound>{});
    case Endpoints::UserProfile:
      // Only a body that names a profile is read as one; the body stays, it is logged.
      return [](HttpResponse& r) -> std::any {
        if (r.body.find("Profile") == std::string::npos) return {};
        return ReadRecord<UserProfile::UserProfile>(r.body);
      };
    case Endpoints::UserAvailable:
      break;
  }
  return {};
}

// The record of a finished GET: read already by the client, or read here when the client did not.
template <class T>
Result<T> RecordOf(const std::string& what, HttpOperation& op) {
  ReadAnswer<T> read = [&]() -> ReadAnswer<T> {
    // The operation belongs to this routine alone, so its record is moved out rather than copied.
    if (ReadAnswer<T>* done = op.processed<ReadAnswer<T>>()) return std::move(*done);
    return ReadRecord<T>(op.response().body);
  }();
  if (!read) {
    Log(what + ": could not read the answer: " + read.message());
    return std::move(read).error();
  }
  LogSkipped(read->skipped);
  return std::move(read->record);
}

template <class T>
void Deliver(const std::string& what, HttpOperation& op, Callback<const T&>& callback) {
  if (Result<T> record = RecordOf<T>(what, op)) callback(*record);
}

// What each kind of answer may weigh (platform/http.h).
BodyCap CapFor(Endpoints endpoints) {
  switch (endpoints) {
    case Endpoints::Rounds:
      return body_cap::kRounds;
    case Endpoints::Questions:
      return body_cap::kQuestions;
    case Endpoints::UserAnswers:
    case Endpoints::UserSummary:
    case Endpoints::CommunitySummary:
      return body_cap::kAnswers;
    case Endpoints::LeaderboardRound:
    case Endpoints::LeaderboardSeason:
      return body_cap::kLeaderboard;
    case Endpoints::UserRankingSeason:
    case Endpoints::UserRankingRound:
      return body_cap::kRanking;
    case Endpoints::UserProfile:
    case Endpoints::UserAvailable:
      return body_cap::kProfile;
  }
  return body_cap::kProfile;
}

HttpRequest MakePost(const std::string& url, std::string body, BodyCap cap) {
  HttpRequest request;
  request.body_cap = cap;
  request.method = "POST";
  request.url = url;
  request.content_type = "application/json";
  request.body = std::move(body);
  request.timeout_ms = kPostTimeoutMs;
  return request;
}

// Worker thread: blocks until the answer, its body. For POSTs an error status is a failure.
Result<std::string> Send(const HttpRequest& request) {
  HttpResponse response = http().Perform(request);
  KV_TRY(TransferStatus(response));
  return std::move(response.body);
}

// A POST whose answer goes back to the main thread. The worker owns copies of everything it uses and
// reaches the component only through the queue, and only while it is alive.
void StartQueuedPost(Weak<Fetcher> self, HttpRequest request, bool log_response, Handler handler) {
  StartWorker([self = std::move(self), request = std::move(request), log_response, handler] {
    Result<std::string> answer = Send(request);
    if (!answer) {
      Log(request.url);
      Log(answer.message());
      return;
    }
    if (log_response) Log("Response: " + *answer);
    main_queue().Post([self, handler, body = std::move(answer).value()] {
      if (Fetcher* fetcher = self.get()) (fetcher->*handler)(body);
    });
  });
}

void LogRequestPosted(bool success) {
  Log(std::string("Request Post Success: ") + BoolText(success));
}

constexpr const char* kNoPicksTicket = "No picks ticket yet: the ticket exchange has not finished";

}  // namespace

// ---- Set-up ---------------------------------------------------------------------------------

void Fetcher::Awake() {
  Instance.Claim(this);
}

void Fetcher::Start() {
  // Touches nothing of the component: it may run on a worker after the scene is gone.
  RequestPosted.Add(this, [](bool success) { LogRequestPosted(success); });
  GetPicksTicket(TriviaEndPoints::Ticket());
}

void Fetcher::OnRequestPosted(bool success) {
  LogRequestPosted(success);
}

void Fetcher::SetSSOTicket(const std::string& ticket) {
  SSOTicket = ticket;
}

// ---- GETs -----------------------------------------------------------------------------------

void Fetcher::GetRounds() {
  StartRoutine(GetRequest(TriviaEndPoints::Rounds(), Endpoints::Rounds));
}

void Fetcher::GetQuestions(const std::string& roundUUID) {
  StartRoutine(GetRequest(TriviaEndPoints::Questions() + "&roundUuid=" + roundUUID, Endpoints::Questions));
}

void Fetcher::GetUserAnswers(const std::string& roundId) {
  StartRoutine(GetRequest(TriviaEndPoints::UserAnswers() + "/" + roundId, Endpoints::UserAnswers));
}

void Fetcher::GetUserSummary() {
  StartRoutine(GetRequest(TriviaEndPoints::UserSummary(), Endpoints::UserSummary));
}

void Fetcher::GetCommunitySummary(const std::string& roundUUID) {
  StartRoutine(GetRequest(TriviaEndPoints::CommunitySummary() + "?roundUuid=" + roundUUID,
                          Endpoints::CommunitySummary));
}

void Fetcher::GetLeaderboardRound(const std::string& uuid) {
  StartRoutine(GetRequest(TriviaEndPoints::LeaderboardRound() + "/" + uuid, Endpoints::LeaderboardRound));
}

void Fetcher::GetLeaderboardSeason() {
  StartRoutine(GetRequest(TriviaEndPoints::LeaderboardSeason(), Endpoints::LeaderboardSeason));
}

namespace {

// Raises `callback` with the board in shared ownership, published in `slot` meanwhile. The slot is
// cleared however the listeners return, and a listener that delivers again restores the outer board.
template <class T>
void DeliverShared(T board, Callback<const T&>& callback, std::shared_ptr<const T>& slot) {
  auto shared = std::make_shared<const T>(std::move(board));
  std::shared_ptr<const T> outer = std::exchange(slot, shared);
  callback(*shared);
  slot = std::move(outer);
}

}  // namespace

void Fetcher::DeliverLeaderboardRound(Leaderboard::LeaderBoardRound board) {
  DeliverShared(std::move(board), LeaderboardRoundReceived, delivering_round_);
}

void Fetcher::DeliverLeaderboardSeason(Leaderboard::LeaderBoardSeason board) {
  DeliverShared(std::move(board), LeaderboardSeasonReceived, delivering_season_);
}

std::shared_ptr<const Leaderboard::LeaderBoardRound> Fetcher::Delivered(
    const Leaderboard::LeaderBoardRound& board) const {
  return delivering_round_.get() == &board ? delivering_round_ : nullptr;
}

std::shared_ptr<const Leaderboard::LeaderBoardSeason> Fetcher::Delivered(
    const Leaderboard::LeaderBoardSeason& board) const {
  return delivering_season_.get() == &board ? delivering_season_ : nullptr;
}

void Fetcher::GetUserRankingSeason() {
  StartRoutine(GetRequest(TriviaEndPoints::UserRankingSeason(), Endpoints::UserRankingSeason));
}

void Fetcher::GetUserRankingRound(const std::string& uuid) {
  StartRoutine(GetRequest(TriviaEndPoints::UserRankingRound() + "/" + uuid, Endpoints::UserRankingRound));
}

void Fetcher::GetUserProfile() {
  StartRoutine(GetRequest(TriviaEndPoints::UserProfile(), Endpoints::UserProfile));
}

void Fetcher::GetUserAvailable(const std::string& username) {
  PostUserAvailable(username);
}

Routine Fetcher::GetRequest(std::string uri, Endpoints endpoints) {
  if (SSOTicket.empty()) LogError("SSO Ticket is not set!");
  if (!isPicksDetailsReady) LogError("Need Picks Details before we can get trivia data");
  if (!picksDetails) co_return;

  HttpRequest request;
  request.url = uri;
  // The picks ticket, never the SSO ticket.
  request.headers.push_back({kTicketHeader, picksDetails->Ticket});
  request.process = ReaderFor(endpoints);
  request.body_cap = CapFor(endpoints);
  std::shared_ptr<HttpOperation> op = http().Start(std::move(request));
  co_await Finished(op);

  const HttpResponse& response = op->response();
  const std::string what = LastSegment(uri);
  if (response.transport_failed) {
    Log(what + ": Error: " + response.error);
    co_return;
  }
  // Whatever the status: an error body is read like an answer.
  const std::string& body = response.body;
  switch (endpoints) {
    case Endpoints::Rounds:
      Deliver(what, *op, RoundsReceived);
      break;
    case Endpoints::Questions:
      Deliver(what, *op, QuestionsReveived);
      break;
    case Endpoints::UserAnswers:
      Deliver(what, *op, UserAnswersReceived);
      break;
    case Endpoints::UserSummary:
      Deliver(what, *op, UserSummaryReceived);
      break;
    case Endpoints::CommunitySummary:
      Deliver(what, *op, CommunitySummaryReceived);
      break;
    case Endpoints::LeaderboardRound:
      if (auto board = RecordOf<Leaderboard::LeaderBoardRound>(what, *op))
        DeliverLeaderboardRound(std::move(*board));
      break;
    case Endpoints::LeaderboardSeason:
      if (auto board = RecordOf<Leaderboard::LeaderBoardSeason>(what, *op)) {
        DeliverLeaderboardSeason(std::move(*board));
      }
      break;
    case Endpoints::UserRankingSeason:
      Deliver(what, *op, UserRankingSeasonReveived);
      break;
    case Endpoints::UserRankingRound:
      Deliver(what, *op, UserRankingRoundReceived);
      break;
    case Endpoints::UserProfile:
      if (body.find("Profile") != std::string::npos) {
        if (auto profile = RecordOf<UserProfile::UserProfile>(what, *op)) {
          Log(body);
          UserProfileReceived(*profile);
          Log("Profile Already Exsits");
        }
      } else {
        Log("Creating new profile");
        NeedsNewUserProfile();
      }
      break;
    case Endpoints::UserAvailable:
      break;
  }
}

// ---- POSTs ----------------------------------------------------------------------------------

void Fetcher::GetPicksTicket(const std::string& uri) {
  SSOTicket = prefs().GetString("sso_ticket", "");
  if (SSOTicket.empty()) SSOTicket = settings().fallback_sso_ticket;
  // Sent all the same, as before; without this line an empty exchange is a silent mystery.
  if (SSOTicket.empty()) LogWarning(kNoTicketWarning);
  // Neither the body nor the answer is logged: they carry the SSO and the picks ticket.
  HttpRequest request =
      MakePost(uri, TicketExchangeBody(SSOTicket, uri, TriviaEndPoints::Server()), body_cap::kTicket);
  StartQueuedPost(this, std::move(request), /*log_response=*/false, &Fetcher::OnPicksTickets);
}

void Fetcher::OnPicksTickets(const std::string& message) {
  Result<PicksDetails> details = Parse<PicksDetails>("ticket", message);
  if (!details) return;
  picksDetails = std::move(details).value();
  if (PicksTicketReady.has_listeners()) {
    isPicksDetailsReady = true;
    PicksTicketReady();
  }
}

void Fetcher::PostUserAvailable(const std::string& username) {
  if (!picksDetails || picksDetails->Ticket.empty()) return;
  std::string body = UserAvailableBody(username);
  Log(body);
  HttpRequest request = MakePost(TriviaEndPoints::UserAvailable(), std::move(body), body_cap::kProfile);
  request.headers.push_back({kTicketHeader, picksDetails->Ticket});
  StartQueuedPost(this, std::move(request), /*log_response=*/true, &Fetcher::OnUserAvavilable);
}

void Fetcher::OnUserAvavilable(const std::string& message) {
  Result<UserAvailable> answer = Parse<UserAvailable>("available", message);
  if (!answer) return;
  UserAvailableReceived(answer->available);
  Log(BoolText(answer->available));
}

void Fetcher::CreateNewUserProfile() {
  const std::string username = prefs().GetString("kavori_username", "NA");
  const std::string first_name = prefs().GetString("firstname", "NA");
  const std::string last_name = prefs().GetString("lastname", "NA");
  const std::string email = prefs().GetString("email", "NA");
  const std::string birthdate = prefs().GetString("birthdate", "NA");
  if (!picksDetails || picksDetails->Ticket.empty()) return;
  std::string body = ProfileBody(username, first_name, last_name, birthdate, email);
  const std::string& url = TriviaEndPoints::UserProfile();
  Log(url);
  Log("In User profile: " + body);
  HttpRequest request = MakePost(url, std::move(body), body_cap::kProfile);
  request.headers.push_back({kTicketHeader, picksDetails->Ticket});
  StartQueuedPost(this, std::move(request), /*log_response=*/true, &Fetcher::OnUserProfilePosted);
}

void Fetcher::OnUserProfilePosted(const std::string& message) {
  Log(message);
  if (message.find("BAD_WORD_FILTER") != std::string::npos) {
    Log("Profanity");
    OnUserProfanity(message);
  } else if (!message.empty()) {
    OnUserProfile(message);
  } else {
    UserProfilePostSuccessful();
  }
}

void Fetcher::OnUserProfanity(const std::string& message) {
  if (auto refusal = Parse<Profanity>("profile", message)) ProfanityError(refusal->UserMessage.Title);
}

void Fetcher::OnUserProfile(const std::string& message) {
  if (auto profile = Parse<UserProfile::UserProfile>("profile", message)) {
    Log(message);
    UserProfileReceived(*profile);
  }
}

void Fetcher::PostUserAnswer(const std::string& QuestionUUID, const std::string& Answer, bool isNumerical) {
  std::string body = AnswerBody(QuestionUUID, Answer, isNumerical);
  const std::string& url = TriviaEndPoints::UserAnswer();
  Log(body);
  Log(url);
  HttpRequest request = MakePost(url, std::move(body), body_cap::kAnswers);
  // Read here, on the main thread, so the worker shares nothing with the component.
  std::optional<std::string> ticket;
  if (picksDetails) ticket = picksDetails->Ticket;
  StartWorker([posted = request_posted_, request = std::move(request), ticket = std::move(ticket)]() mutable {
    if (!ticket) {
      (*posted)(false);
      Log(kNoPicksTicket);
      return;
    }
    request.headers.push_back({kTicketHeader, std::move(*ticket)});
    Result<std::string> answer = Send(request);
    if (!answer) {
      (*posted)(false);
      Log(answer.message());
      return;
    }
    Log("Response: " + *answer);
    (*posted)(true);
  });
}

}  // namespace kv::trivia
