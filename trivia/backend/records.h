// The trivia backend's records, grouped as the backend groups its resources. Field names are the JSON
// keys; see platform/json.h for how a body becomes a record (a missing key keeps the initial value).
//
// A field named after its own record type spells the type with its namespace, because inside the
// struct the bare name means the field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace kv::trivia {

namespace Rounds {

struct Round {
  std::string UUID;
  std::string Title;
  int64_t StartTime = 0;  // Unix milliseconds, UTC
  int64_t EndTime = 0;
  std::string PrizeImageUrl;
};
KV_RECORD(Round, UUID, Title, StartTime, EndTime, PrizeImageUrl)

struct TriviaRounds {
  std::string SeasonPrizeImageUrl;
  std::vector<Round> Rounds;  // backend order; the last one is shown first
};
KV_RECORD(TriviaRounds, SeasonPrizeImageUrl, Rounds)

}  // namespace Rounds

namespace Questions {

struct Choice {
  std::string Key;
  std::string Text;
  std::string ImageUrl;
  int64_t Picks = 0;
  bool IsCorrect = false;
};
KV_RECORD(Choice, Key, Text, ImageUrl, Picks, IsCorrect)

struct Question {
  std::string UUID;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string Opponent;
  bool HasStarted = false;
  bool HasEnded = false;
  std::string Text;
  bool HasCorrectAnswer = false;
  bool IsLive = false;
  int32_t PointValue = 0;
  std::string QuestionType;  // "numerical", or anything else for a choice question
  bool IsMedia = false;
  std::string MediaType;  // "image" or "video"
  std::string MediaURL;
  bool IsTieBreaker = false;
  int32_t CorrectAnswer = 0;
  int32_t Max = 0;
  int32_t Min = 0;
  // Absent when the backend sent no list at all (such a question gets no card); empty when it sent [].
  std::optional<std::vector<Choice>> Choices;
};
KV_RECORD(Question, UUID, StartTime, EndTime, Opponent, HasStarted, HasEnded, Text, HasCorrectAnswer, IsLive,
          PointValue, QuestionType, IsMedia, MediaType, MediaURL, IsTieBreaker, CorrectAnswer, Max, Min,
          Choices)

struct TriviaQuestions {
  std::vector<Question> Questions;
};
KV_RECORD(TriviaQuestions, Questions)

}  // namespace Questions

namespace User {

// One answer of the user.
struct Answers {
  std::string QuestionUUID;
  std::string ChoiceKey;  // the text "null" for a numerical answer
  std::string Answer;     // the number entered, for a numerical question
};
KV_RECORD(Answers, QuestionUUID, ChoiceKey, Answer)

struct UserAnswer {
  std::vector<User::Answers> Answers;
};
KV_RECORD(UserAnswer, Answers)

struct CurrentStreak {
  int32_t Points = 0;
  int32_t StartTime = 0;
  int32_t EndTime = 0;
};
KV_RECORD(CurrentStreak, Points, StartTime, EndTime)

struct RoundHighestStreak {
  int32_t Points = 0;
  int32_t StartTime = 0;
  int32_t EndTime = 0;
};
KV_RECORD(RoundHighestStreak, Points, StartTime, EndTime)

struct SeasonHighestStreak {
  int32_t Points = 0;
  int32_t StartTime = 0;
  int32_t EndTime = 0;
};
KV_RECORD(SeasonHighestStreak, Points, StartTime, EndTime)

struct CurrentSeasonStreak {
  int32_t Points = 0;
  int32_t StartTime = 0;
  int32_t EndTime = 0;
};
KV_RECORD(CurrentSeasonStreak, Points, StartTime, EndTime)

struct CurrentRoundStreak {
  int32_t Points = 0;
  int32_t StartTime = 0;
  int32_t EndTime = 0;
};
KV_RECORD(CurrentRoundStreak, Points, StartTime, EndTime)

struct UserSummary {
  User::CurrentStreak CurrentStreak;
  User::RoundHighestStreak RoundHighestStreak;
  User::SeasonHighestStreak SeasonHighestStreak;
  User::CurrentSeasonStreak CurrentSeasonStreak;
  User::CurrentRoundStreak CurrentRoundStreak;
};
KV_RECORD(UserSummary, CurrentStreak, RoundHighestStreak, SeasonHighestStreak, CurrentSeasonStreak,
          CurrentRoundStreak)

}  // namespace User

namespace Community {

struct RoundStats {
  int32_t TotalAnswers = 0;
  int32_t CorrectAnswers = 0;
  int32_t HighestStreakPoints = 0;
  int32_t AveragePoints = 0;
};
KV_RECORD(RoundStats, TotalAnswers, CorrectAnswers, HighestStreakPoints, AveragePoints)

struct SeasonStats {
  int32_t TotalAnswers = 0;
  int32_t CorrectAnswers = 0;
  int32_t HighestStreakPoints = 0;
  int32_t AveragePoints = 0;
};
KV_RECORD(SeasonStats, TotalAnswers, CorrectAnswers, HighestStreakPoints, AveragePoints)

struct CommunitySummary {
  Community::RoundStats RoundStats;
  Community::SeasonStats SeasonStats;
};
KV_RECORD(CommunitySummary, RoundStats, SeasonStats)

}  // namespace Community

namespace Leaderboard {

struct Leader {
  int32_t Rank = 0;
  std::string Name;
  int32_t Points = 0;
  bool CurrentUser = false;
};
KV_RECORD(Leader, Rank, Name, Points, CurrentUser)

struct LeaderBoardRound {
  std::vector<Leader> Leaders;
};
KV_RECORD(LeaderBoardRound, Leaders)

struct LeaderBoardSeason {
  std::vector<Leader> Leaders;
};
KV_RECORD(LeaderBoardSeason, Leaders)

// A leaderboard runs to a hundred thousand leaders, so it is read straight from the text with
// simdjson's On-Demand API, on the same rules as every record (leaderboard_reader.h).
Result<Parsed<LeaderBoardRound>> KvReadRecord(const LeaderBoardRound*, std::string_view json);
Result<Parsed<LeaderBoardSeason>> KvReadRecord(const LeaderBoardSeason*, std::string_view json);

}  // namespace Leaderboard

namespace UserRanking {

struct Ranking {
  int32_t Rank = 0;
  std::string Name;
  int32_t Points = 0;
  bool CurrentUser = false;
};
KV_RECORD(Ranking, Rank, Name, Points, CurrentUser)

// A body without "Ranking" gives a Ranking at its initial values (rank 0, no name), not an absent one.
struct UserRankingRound {
  UserRanking::Ranking Ranking;
};
KV_RECORD(UserRankingRound, Ranking)

struct UserRankingSeason {
  UserRanking::Ranking Ranking;
};
KV_RECORD(UserRankingSeason, Ranking)

}  // namespace UserRanking

// The record shares its namespace's name: outside, it is trivia::UserProfile::UserProfile.
namespace UserProfile {

struct Profile {
  std::string Birthdate;
  std::string FirstName;
  std::string LastName;
  std::string UserName;  // empty: the user has not chosen one yet
  std::string Email;
  bool OptIn = false;
};
KV_RECORD(Profile, Birthdate, FirstName, LastName, UserName, Email, OptIn)

struct UserProfile {
  ::kv::trivia::UserProfile::Profile Profile;
};
KV_RECORD(UserProfile, Profile)

}  // namespace UserProfile

// The backend's session ticket, from the ticket exchange.
struct PicksDetails {
  std::string Ticket;
  float IssueTime = 0;
  float ExpireTime = 0;
  float ValidSpan = 0;
};
KV_RECORD(PicksDetails, Ticket, IssueTime, ExpireTime, ValidSpan)

struct UserAvailable {
  bool available = false;  // lower-case key, as the backend sends it
};
KV_RECORD(UserAvailable, available)

struct UserMessage {
  std::string Title;
  std::string Content;
};
KV_RECORD(UserMessage, Title, Content)

// The refusal of a username.
struct Profanity {
  std::string ErrorCode;
  trivia::UserMessage UserMessage;
};
KV_RECORD(Profanity, ErrorCode, UserMessage)

}  // namespace kv::trivia
