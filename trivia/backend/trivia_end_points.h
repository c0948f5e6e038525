// The trivia backend's addresses. The table is built once, from the server origin at the moment it is
// first used ("https://" + the trivia host setting); later changes of the server do not move it.
//
//   kv::http().Start({.url = kv::trivia::TriviaEndPoints::Rounds()});
#pragma once

#include <string>

namespace kv::trivia {

class TriviaEndPoints {
 public:
  TriviaEndPoints() = delete;

  static const std::string& Server();
  static const std::string& Rounds();
  static const std::string& Questions();  // already carries "?layout=simple"
  static const std::string& UserAnswers();
  static const std::string& UserAnswer();
  static const std::string& UserSummary();
  static const std::string& CommunitySummary();
  static const std::string& LeaderboardSeason();
  static const std::string& LeaderboardRound();
  static const std::string& UserRankingSeason();
  static const std::string& UserRankingRound();
  static const std::string& UserProfile();
  static const std::string& Ticket();
  static const std::string& UserAvailable();

  // Replaces Server only: the addresses above keep the server they were built with; the ticket
  // exchange's body, which quotes Server, sees the new one.
  static void SetServer(std::string server);
};

// How the answer of a GET is handled.
enum class Endpoints {
  Rounds = 0,
  Questions = 1,
  UserAnswers = 2,
  UserSummary = 3,
  CommunitySummary = 4,
  LeaderboardRound = 5,
  LeaderboardSeason = 6,
  UserRankingSeason = 7,
  UserRankingRound = 8,
  UserProfile = 9,
  UserAvailable = 10,
};

}  // namespace kv::trivia
