/*
 * Builds each backend address from one server origin and hands it out by reference. The first call
 * of an accessor creates the shared table from the settings, and later calls return strings of
 * that same table, which lives until the program ends. SetServer goes through the table as well,
 * so it builds the addresses first if none has been asked for yet.
 */
#include "trivia/backend/trivia_end_points.h"

#include "platform/settings.h"

namespace kv::trivia {
namespace {

struct Table {
  // Must stay declared before the addresses: members are initialised in declaration order, and the
  // addresses are built from this member, not from the moved-from parameter.
  std::string Server;
  std::string Rounds, Questions, UserAnswers, UserAnswer, UserSummary, CommunitySummary, LeaderboardSeason,
      LeaderboardRound, UserRankingSeason, UserRankingRound, UserProfile, Ticket, UserAvailable;

  explicit Table(std::string server)
      : Server(std::move(server)),
        Rounds(Server + "/rounds"),
        Questions(Server + "/questions?layout=simple"),
        UserAnswers(Server + "/user/answers"),
        UserAnswer(Server + "/user/answer"),
        UserSummary(Server + "/user/summary"),
        CommunitySummary(Server + "/community/summary"),
        LeaderboardSeason(Server + "/leaderboard/season"),
        LeaderboardRound(Server + "/leaderboard/round"),
        UserRankingSeason(Server + "/user/ranking/season"),
        UserRankingRound(Server + "/user/ranking/round"),
        UserProfile(Server + "/user/profile"),
        Ticket(Server + "/ticket"),
        UserAvailable(Server + "/user/available") {}
};

// Main thread only, like everything that builds requests.
Table& table() {
  static Table t("https://" + settings().trivia_host);
  return t;
}

}  // namespace

const std::string& TriviaEndPoints::Server() {
  return table().Server;
}
const std::string& TriviaEndPoints::Rounds() {
  return table().Rounds;
}
const std::string& TriviaEndPoints::Questions() {
  return table().Questions;
}
const std::string& TriviaEndPoints::UserAnswers() {
  return table().UserAnswers;
}
const std::string& TriviaEndPoints::UserAnswer() {
  return table().UserAnswer;
}
const std::string& TriviaEndPoints::UserSummary() {
  return table().UserSummary;
}
const std::string& TriviaEndPoints::CommunitySummary() {
  return table().CommunitySummary;
}
const std::string& TriviaEndPoints::LeaderboardSeason() {
  return table().LeaderboardSeason;
}
const std::string& TriviaEndPoints::LeaderboardRound() {
  return table().LeaderboardRound;
}
const std::string& TriviaEndPoints::UserRankingSeason() {
  return table().UserRankingSeason;
}
const std::string& TriviaEndPoints::UserRankingRound() {
  return table().UserRankingRound;
}
const std::string& TriviaEndPoints::UserProfile() {
  return table().UserProfile;
}
const std::string& TriviaEndPoints::Ticket() {
  return table().Ticket;
}
const std::string& TriviaEndPoints::UserAvailable() {
  return table().UserAvailable;
}

// A reference obtained from Server() earlier reads the new text too, since the string is replaced
// in place.
void TriviaEndPoints::SetServer(std::string server) {
  table().Server = std::move(server);
}

}  // namespace kv::trivia
