// The trivia backend's state: the season from the seed files, the users known by their SSO ticket,
// the picks tickets issued to them and the answers they posted. Every operation answers an HTTP
// status and a JSON body; the HTTP layer only routes. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/devserver/devserver.h"
#include "platform/result.h"

namespace kv::devserver {

struct Reply {
  int status = 200;
  nlohmann::json body;
};

class TriviaState {
 public:
  // Reads the seed files of trivia_dir (an empty path gives an empty season). Round times are
  // placed around now_ms; "{{origin}}" in any text becomes origin.
  Status Load(const std::string& trivia_dir, int64_t now_ms, const std::string& origin);

  // POST /ticket. accepted_sso: the one ticket accepted, or "" for any non-empty ticket.
  Reply ExchangeTicket(const nlohmann::json& body, const std::string& accepted_sso);

  // The user behind a picks ticket, or nullopt when the ticket was never issued.
  std::optional<std::string> UserOfTicket(const std::string& picks_ticket) const;

  Reply Rounds() const;
  Reply Questions(const std::string& round_uuid) const;
  Reply UserAnswers(const std::string& user, const std::string& round_uuid) const;
  Reply UserSummary(const std::string& user) const;
  Reply CommunitySummary(const std::string& round_uuid) const;
  Reply LeaderboardRound(const std::string& user, const std::string& round_uuid) const;
  Reply LeaderboardSeason(const std::string& user) const;
  Reply UserRankingRound(const std::string& user, const std::string& round_uuid) const;
  Reply UserRankingSeason(const std::string& user) const;
  Reply GetProfile(const std::string& user) const;
  Reply UserAvailable(const nlohmann::json& body) const;
  Reply PostProfile(const std::string& user, const nlohmann::json& body);
  Reply PostAnswer(const std::string& user, const nlohmann::json& body);

  std::vector<PostedAnswer> posted_answers() const;
  size_t tickets_issued() const;

 private:
  struct Choice {
    nlohmann::json record;  // as seeded
    std::string key;
    bool is_correct = false;
    int64_t picks = 0;  // seeded picks; the users' own picks are counted on top
  };
  struct Question {
    nlohmann::json record;  // as seeded, without the choices
    std::string uuid;
    std::string round_uuid;
    bool numerical = false;
    int64_t correct_answer = 0;
    int point_value = 0;
    std::vector<Choice> choices;
  };
  struct Round {
    std::string uuid;
    std::string title;
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    std::string prize_image_url;
  };
  struct Answer {
    std::string question_uuid;
    std::string choice_key;  // "null" for numerical answers
    std::string answer;
  };
  struct User {
    std::optional<nlohmann::json> profile;               // the Profile record, once created
    std::map<std::string, std::vector<Answer>> answers;  // by round, in first-answer order
  };
  struct Player {  // seeded competitors, known only by name and points
    std::string name;
    std::map<std::string, int> round_points;
  };
  struct Entry {
    std::string name;
    int points = 0;
    bool current_user = false;
  };

  const Round* FindRound(const std::string& uuid) const;
  const Question* FindQuestion(const std::string& uuid) const;
  std::string UserNameOf(const User& user) const;
  bool NameTaken(const std::string& name, const std::string& except_user) const;
  bool HasBadWord(const std::string& name) const;
  int PointsOf(const User& user, const std::string& round_uuid) const;
  // Round leaderboard (round_uuid) or season leaderboard (nullopt), best first, with ranks.
  std::vector<std::pair<int, Entry>> Board(const std::string& user,
                                           const std::optional<std::string>& round_uuid) const;
  nlohmann::json LeadersJson(const std::vector<std::pair<int, Entry>>& board) const;
  Reply RankingOf(const std::string& user, const std::optional<std::string>& round_uuid) const;

  mutable std::mutex mutex_;
  int64_t now_ms_ = 0;
  std::string season_prize_image_url_;
  std::vector<Round> rounds_;        // in the order the backend sends them
  std::vector<Question> questions_;  // grouped by round, in display order
  std::vector<Player> players_;
  std::vector<std::string> bad_words_;                    // lower case
  std::unordered_map<std::string, User> users_;           // by SSO ticket
  std::unordered_map<std::string, std::string> tickets_;  // picks ticket -> SSO ticket
  std::vector<PostedAnswer> posted_;
};

}  // namespace kv::devserver
