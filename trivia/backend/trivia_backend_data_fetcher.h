// The trivia scene's gateway to the backend. GETs run as routines on the main thread and answer
// through the callback of their endpoint; POSTs block on a worker thread of their own and hand their
// answer back through the main-thread queue (the answer post reports on the worker itself).
//
//   auto* backend = kv::trivia::TriviaBackendDataFetcher::Instance.get();
//   backend->RoundsReceived.Add(this, [this](const Rounds::TriviaRounds& r) { OnRounds(r); });
//   backend->GetRounds();
//
// Tickets are never logged and never dumped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/callback.h"
#include "platform/frame_loop.h"
#include "trivia/backend/records.h"
#include "trivia/backend/trivia_end_points.h"

namespace kv::trivia {

inline constexpr int kPostTimeoutMs = 12000;
inline constexpr const char* kTicketHeader = "X-Vorrak-Ticket";
// Logged when the host gave no SSO ticket and no fallback ticket is set.
inline constexpr const char* kNoTicketWarning =
    "No SSO ticket from the host and no fallback ticket: the ticket exchange is sent with an empty ticket";

class TriviaBackendDataFetcher : public Component {
 private:
  // Raised on the answer's worker thread, which may outlive this component: the worker holds its
  // own reference to the listener list instead of reaching the component.
  std::shared_ptr<WorkerCallback<bool>> request_posted_ = std::make_shared<WorkerCallback<bool>>();

 public:
  static inline InstanceSlot<TriviaBackendDataFetcher> Instance;

  Callback<const Rounds::TriviaRounds&> RoundsReceived;
  Callback<const Questions::TriviaQuestions&> QuestionsReveived;
  Callback<const User::UserAnswer&> UserAnswersReceived;
  Callback<const User::UserSummary&> UserSummaryReceived;
  Callback<const Community::CommunitySummary&> CommunitySummaryReceived;
  Callback<const Leaderboard::LeaderBoardRound&> LeaderboardRoundReceived;
  Callback<const Leaderboard::LeaderBoardSeason&> LeaderboardSeasonReceived;
  Callback<const UserRanking::UserRankingSeason&> UserRankingSeasonReveived;
  Callback<const UserRanking::UserRankingRound&> UserRankingRoundReceived;
  Callback<const UserProfile::UserProfile&> UserProfileReceived;
  Callback<> UserProfilePostSuccessful;
  Callback<bool> UserAvailableReceived;
  Callback<const std::string&> ProfanityError;
  Callback<> PicksTicketReady;
  Callback<> NeedsNewUserProfile;

  std::string SSOTicket;  // only for the ticket exchange
  // Listeners must be safe to call from any thread.
  WorkerCallback<bool>& RequestPosted = *request_posted_;
  std::optional<PicksDetails> picksDetails;  // its Ticket authenticates every later request
  bool isPicksDetailsReady = false;

  void Awake() override;
  void Start() override;

  // GETs: each starts its own routine and returns at once.
  void GetRounds();
  void GetQuestions(const std::string& roundUUID);
  void GetUserAnswers(const std::string& roundId);
  void GetUserSummary();
  void GetCommunitySummary(const std::string& roundUUID);
  void GetLeaderboardRound(const std::string& uuid);
  void GetLeaderboardSeason();
  void GetUserRankingSeason();
  void GetUserRankingRound(const std::string& uuid);
  void GetUserProfile();
  void GetUserAvailable(const std::string& username);
  Routine GetRequest(std::string uri, Endpoints endpoints);
  void SetSSOTicket(const std::string& ticket);

  // POSTs: each starts a worker thread and returns at once.
  void GetPicksTicket(const std::string& uri);
  void PostUserAvailable(const std::string& username);
  void CreateNewUserProfile();
  void PostUserAnswer(const std::string& QuestionUUID, const std::string& Answer, bool isNumerical);

  // Hands a read leaderboard to its listeners. The board is moved into shared ownership first, and
  // while the listeners run `Delivered` returns it: a listener that keeps the board (a season board
  // can hold 800,000 leaders) takes a reference instead of copying it.
  void DeliverLeaderboardRound(Leaderboard::LeaderBoardRound board);
  void DeliverLeaderboardSeason(Leaderboard::LeaderBoardSeason board);
  // The shared board behind `board` while it is being delivered; null for any other record.
  std::shared_ptr<const Leaderboard::LeaderBoardRound> Delivered(
      const Leaderboard::LeaderBoardRound& board) const;
  std::shared_ptr<const Leaderboard::LeaderBoardSeason> Delivered(
      const Leaderboard::LeaderBoardSeason& board) const;

  // Main-thread handlers of the POST answers.
  void OnPicksTickets(const std::string& message);
  void OnUserAvavilable(const std::string& message);
  void OnUserProfanity(const std::string& message);
  void OnUserProfile(const std::string& message);
  // The client's own RequestPosted listener: logs the result.
  void OnRequestPosted(bool success);

 private:
  void OnUserProfilePosted(const std::string& message);

  std::shared_ptr<const Leaderboard::LeaderBoardRound> delivering_round_;
  std::shared_ptr<const Leaderboard::LeaderBoardSeason> delivering_season_;

 public:
  // SSOTicket and picksDetails are left out on purpose: a dump must never show a ticket.
  KV_REFLECT(TriviaBackendDataFetcher, t.Field("isPicksDetailsReady", &Self::isPicksDetailsReady);
             t.Op("GetRounds", &Self::GetRounds); t.Op("GetQuestions", &Self::GetQuestions);
             t.Op("GetUserAnswers", &Self::GetUserAnswers); t.Op("GetUserSummary", &Self::GetUserSummary);
             t.Op("GetCommunitySummary", &Self::GetCommunitySummary);
             t.Op("GetLeaderboardRound", &Self::GetLeaderboardRound);
             t.Op("GetLeaderboardSeason", &Self::GetLeaderboardSeason);
             t.Op("GetUserRankingSeason", &Self::GetUserRankingSeason);
             t.Op("GetUserRankingRound", &Self::GetUserRankingRound);
             t.Op("GetUserProfile", &Self::GetUserProfile); t.Op("GetUserAvailable", &Self::GetUserAvailable);
             t.Op("SetSSOTicket", &Self::SetSSOTicket); t.Op("GetPicksTicket", &Self::GetPicksTicket);
             t.Op("PostUserAvailable", &Self::PostUserAvailable);
             t.Op("CreateNewUserProfile", &Self::CreateNewUserProfile);
             t.Op("PostUserAnswer", &Self::PostUserAnswer); t.Op("OnPicksTickets", &Self::OnPicksTickets);
             t.Op("OnUserAvavilable", &Self::OnUserAvavilable);
             t.Op("OnUserProfanity", &Self::OnUserProfanity); t.Op("OnUserProfile", &Self::OnUserProfile);
             t.Op("OnRequestPosted", &Self::OnRequestPosted);)
};

}  // namespace kv::trivia
