/*
 * Loads a trivia season from JSON seeds into memory and computes the replies from it. A request
 * starts with an exchange of an SSO ticket for a random picks ticket; UserOfTicket turns the
 * latter back into the SSO ticket, which is the key of users_ and the user argument of the other
 * methods. Points, ranks and pick counts are not stored but worked out from the answers on each
 * request, so a posted answer shows at once. Public methods take mutex_, which is not recursive;
 * the private helpers expect it to be held and must not lock it.
 */
#include "apps/devserver/trivia_state.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::devserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the day offsets of the seed into milliseconds: an offset of -1.5 gives -129,600,000.
constexpr double kDayMs = 24.0 * 3600.0 * 1000.0;
constexpr double kTicketValidSeconds = 24.0 * 3600.0;

Reply Message(int status, const std::string& text) {
  return {status, json{{"Message", text}}};
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Replaces "{{origin}}" in every string of the value, keys untouched.
void RewriteOrigin(json& value, const std::string& origin) {
  if (value.is_string()) {
    std::string s = value.get<std::string>();
    static const std::string kMark = "{{origin}}";
    // The search resumes behind the inserted text, so an origin that itself contained the mark
    // could not make this loop run forever.
    for (size_t at = s.find(kMark); at != std::string::npos; at = s.find(kMark, at + origin.size()))
      s.replace(at, kMark.size(), origin);
    value = s;
  } else if (value.is_array() || value.is_object()) {
    // Iterating over a JSON object this way visits its values, which is why the keys stay as they
    // are.
    for (auto& item : value) RewriteOrigin(item, origin);
  }
}

// A seed file's object. A missing optional file yields an empty object.
Result<json> ReadSeed(const fs::path& path, bool required) {
  // With an error code, exists() reports a failed lookup as false instead of throwing, so a path
  // that cannot be examined is handled like a missing file.
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (!required) return json::object();
    return Error("missing seed file " + path.string());
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Catches a file that exists but could not be opened, since that leaves the stream failed
  // without end of file. An empty file gets past this and is refused by the parse below.
  if (!in.good() && !in.eof()) {
    return Error("cannot read " + path.string());
  }
  // Without exceptions, malformed text comes back as a discarded value, which the next check turns
  // into an Error.
  json value = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) {
    return Error(path.string() + " is not a JSON object");
  }
  return value;
}

// An absent key and a value of another type both give an empty string, so optional seed texts
// never throw. Where that difference matters, TextAt is used instead.
std::string StringAt(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Texts of a posted body, or nullopt when the key is absent or not a string.
std::optional<std::string> TextAt(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Writes 32 random bytes as 64 lower-case hex digits, high half first, so the byte 0xA7 becomes
// "a7". An empty result means the generator failed, and the caller must check for it.
std::string RandomTicket() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both buffers. Its
// running time does not depend on where the contents differ.
bool SameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Call it once on a fresh object: the lists are appended to, not cleared, and an error part of the
// way through leaves what was already added.
Status TriviaState::Load(const std::string& trivia_dir, int64_t now_ms, const std::string& origin) {
  std::lock_guard lock(mutex_);
  // This is the only place the clock is set, so rounds do not open or close while the server runs.
  // It comes before the early return because ticket times need it even with an empty season.
  now_ms_ = now_ms;
  if (trivia_dir.empty()) return {};
  const fs::path dir(trivia_dir);
  KV_TRY_ASSIGN(json season_seed, ReadSeed(dir / "season.json", true));
  KV_TRY_ASSIGN(json questions_seed, ReadSeed(dir / "questions.json", false));
  KV_TRY_ASSIGN(json players_seed, ReadSeed(dir / "players.json", false));
  KV_TRY_ASSIGN(json users_seed, ReadSeed(dir / "users.json", false));
  KV_TRY_ASSIGN(json words_seed, ReadSeed(dir / "words.json", false));
  // The origin is put in before anything is copied out, so the records kept whole for later
  // replies carry it too. The word list is left as written.
  for (json* seed : {&season_seed, &questions_seed, &players_seed, &users_seed}) RewriteOrigin(*seed, origin);
  const json* season = &season_seed;
  const json* questions = &questions_seed;
  const json* players = &players_seed;
  const json* users = &users_seed;
  const json* words = &words_seed;

  // at() and get() throw on a missing key or a wrong type; the catch below turns that into an
  // Error, so required fields need no checks of their own.
  try {
    season_prize_image_url_ = StringAt(*season, "SeasonPrizeImageUrl");
    for (const json& r : season->value("Rounds", json::array())) {
      Round round;
      round.uuid = r.at("UUID").get<std::string>();
      round.title = StringAt(r, "Title");
      // Offsets are relative to the load time: a start of -1 and an end of 2 give a round that
      // opened a day ago and closes in two days.
      round.start_ms = now_ms + std::llround(r.at("StartOffsetDays").get<double>() * kDayMs);
      round.end_ms = now_ms + std::llround(r.at("EndOffsetDays").get<double>() * kDayMs);
      round.prize_image_url = StringAt(r, "PrizeImageUrl");
      // Checked before the push, since afterwards FindRound would find the round itself. Later
      // lookups return the first match and so rely on UUIDs being unique.
      if (round.uuid.empty() || FindRound(round.uuid) != nullptr) {
        return Error("season.json: empty or repeated round UUID \"" + round.uuid + "\"");
      }
      rounds_.push_back(std::move(round));
    }
    // The top-level keys are round UUIDs. Refusing unknown ones guarantees that each stored
    // question has a round, and PostAnswer dereferences that round without a null check.
    for (auto& [round_uuid, list] : questions->items()) {
      if (FindRound(round_uuid) == nullptr) {
        return Error("questions.json: unknown round \"" + round_uuid + "\"");
      }
      // Taken by value because the choices are erased from it below.
      for (json q : list.value("Questions", json::array())) {
        Question question;
        question.uuid = q.at("UUID").get<std::string>();
        question.round_uuid = round_uuid;
        question.numerical = StringAt(q, "QuestionType") == "numerical";
        question.correct_answer = q.value("CorrectAnswer", int64_t{0});
        question.point_value = q.value("PointValue", 0);
        for (const json& c : q.value("Choices", json::array())) {
          Choice choice;
          choice.record = c;
          choice.key = c.at("Key").get<std::string>();
          choice.is_correct = c.value("IsCorrect", false);
          choice.picks = c.value("Picks", int64_t{0});
          question.choices.push_back(std::move(choice));
        }
        // The choices now live in question.choices. Questions() builds the array anew with current
        // picks, so the seeded one is dropped from the record, but only after the loop above has
        // read it.
        q.erase("Choices");
        question.record = std::move(q);
        if (question.uuid.empty() || FindQuestion(question.uuid) != nullptr) {
          return Error("questions.json: empty or repeated question UUID \"" + question.uuid + "\"");
        }
        questions_.push_back(std::move(question));
      }
    }
    for (const json& p : players->value("Players", json::array())) {
      Player player;
      player.name = p.at("Name").get<std::string>();
      // Kept in a named variable because items() only refers to its object; called on the
      // temporary that value() returns, it would dangle during the loop. The answers below are
      // held the same way.
      const json round_points = p.value("RoundPoints", json::object());
      for (auto& [round_uuid, points] : round_points.items())
        player.round_points[round_uuid] = points.get<int>();
      players_.push_back(std::move(player));
    }
    for (const json& u : users->value("Users", json::array())) {
      User user;
      if (u.contains("Profile")) user.profile = u.at("Profile");
      const json answers = u.value("Answers", json::object());
      for (auto& [round_uuid, list] : answers.items()) {
        for (const json& a : list) {
          // The defaults follow the form PostAnswer stores: a numerical answer has the key "null"
          // and its digits in the last field, a choice answer has a key and an empty last field.
          user.answers[round_uuid].push_back({a.at("QuestionUUID").get<std::string>(),
                                              a.value("ChoiceKey", std::string("null")),
                                              a.value("Answer", std::string())});
        }
      }
      // Two seeded users with the same ticket do not merge; the later one replaces the earlier.
      users_[u.at("SsoTicket").get<std::string>()] = std::move(user);
    }
    // An empty word must not get in: it is found in every string, so HasBadWord would refuse every
    // username.
    for (const json& w : words->value("Words", json::array()))
      if (!w.get<std::string>().empty()) bad_words_.push_back(Lower(w.get<std::string>()));
  } catch (const json::exception& e) {
    return Error(std::string("trivia seed: ") + e.what());
  }
  return {};
}

// Returns a pointer into rounds_, valid until that vector grows, which happens only in Load. Null
// means unknown, and the public methods answer it with 404.
const TriviaState::Round* TriviaState::FindRound(const std::string& uuid) const {
  for (const Round& r : rounds_)
    if (r.uuid == uuid) return &r;
  return nullptr;
}

const TriviaState::Question* TriviaState::FindQuestion(const std::string& uuid) const {
  for (const Question& q : questions_)
    if (q.uuid == uuid) return &q;
  return nullptr;
}

std::string TriviaState::UserNameOf(const User& user) const {
  return user.profile ? StringAt(*user.profile, "UserName") : std::string();
}

// Compares without regard to case, against seeded players as well as users. except_user is an SSO
// ticket, so that a user saving a profile again does not collide with their own name.
bool TriviaState::NameTaken(const std::string& name, const std::string& except_user) const {
  const std::string wanted = Lower(name);
  for (const Player& p : players_)
    if (Lower(p.name) == wanted) return true;
  for (const auto& [sso, user] : users_)
    if (sso != except_user && Lower(UserNameOf(user)) == wanted) return true;
  return false;
}

// Matches anywhere inside the name, not just whole words: a listed "bad" also refuses "Badger".
// The words were lowered in Load, so only the name is lowered here.
bool TriviaState::HasBadWord(const std::string& name) const {
  const std::string lower = Lower(name);
  return std::any_of(bad_words_.begin(), bad_words_.end(),
                     [&](const std::string& w) { return lower.find(w) != std::string::npos; });
}

Reply TriviaState::ExchangeTicket(const json& body, const std::string& accepted_sso) {
  std::optional<std::string> sso;
  // TextAt returns nullopt for a "UMS" that is not an object, so that case ends in the 401 below
  // as well.
  if (body.is_object() && body.contains("UMS")) sso = TextAt(body.at("UMS"), "Ticket");
  if (!sso || sso->empty() || (!accepted_sso.empty() && !SameSecret(*sso, accepted_sso)))
    return Message(401, "SSO ticket not accepted");
  std::string picks = RandomTicket();
  if (picks.empty()) return Message(500, "no randomness for a ticket");
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing user alone, so a seeded or returning user keeps profile and
  // answers.
  users_.try_emplace(*sso);
  // Each exchange adds a ticket and removes none, so several picks tickets can lead to the same
  // user.
  tickets_[picks] = *sso;
  // Ticket times are in seconds, unlike the milliseconds of the round times: 1,500,000 ms becomes
  // 1500.0.
  const double issue = static_cast<double>(now_ms_) / 1000.0;
  return {200, json{{"Ticket", picks},
                    {"IssueTime", issue},
                    {"ExpireTime", issue + kTicketValidSeconds},
                    {"ValidSpan", kTicketValidSeconds}}};
}

std::optional<std::string> TriviaState::UserOfTicket(const std::string& picks_ticket) const {
  std::lock_guard lock(mutex_);
  auto it = tickets_.find(picks_ticket);
  if (picks_ticket.empty() || it == tickets_.end()) return std::nullopt;
  return it->second;
}

Reply TriviaState::Rounds() const {
  std::lock_guard lock(mutex_);
  json rounds = json::array();
  for (const Round& r : rounds_) {
    rounds.push_back({{"UUID", r.uuid},
                      {"Title", r.title},
                      {"StartTime", r.start_ms},
                      {"EndTime", r.end_ms},
                      {"PrizeImageUrl", r.prize_image_url}});
  }
  return {200, json{{"SeasonPrizeImageUrl", season_prize_image_url_}, {"Rounds", rounds}}};
}

Reply TriviaState::Questions(const std::string& round_uuid) const {
  std::lock_guard lock(mutex_);
  const Round* round = FindRound(round_uuid);
  if (round == nullptr) return Message(404, "round not found");
  const bool started = now_ms_ > round->start_ms;
  const bool ended = now_ms_ > round->end_ms;
  json list = json::array();
  for (const Question& q : questions_) {
    if (q.round_uuid != round_uuid) continue;
    // Works on a copy, and the fields set below replace seeded ones of the same name. Other seeded
    // fields pass through unchanged.
    json record = q.record;
    record["StartTime"] = round->start_ms;
    record["EndTime"] = round->end_ms;
    record["HasStarted"] = started;
    record["HasEnded"] = ended;
    record["IsLive"] = started && !ended;
    // Correct answers stay hidden until the round is over, as the real backend keeps them.
    record["HasCorrectAnswer"] = ended;
    // A choice question sends 0 here even after the end; its solution is in the IsCorrect flags of
    // the choices.
    record["CorrectAnswer"] = ended && q.numerical ? q.correct_answer : 0;
    json choices = json::array();
    for (const Choice& c : q.choices) {
      json choice = c.record;
      // Starts from the seeded count and adds one per user answer with this key: 10 seeded picks
      // and two users give 12.
      int64_t picks = c.picks;
      for (const auto& [sso, user] : users_) {
        auto it = user.answers.find(round_uuid);
        if (it == user.answers.end()) continue;
        for (const Answer& a : it->second)
          if (a.question_uuid == q.uuid && a.choice_key == c.key) ++picks;
      }
      choice["Picks"] = picks;
      // The copied record may hold the seeded IsCorrect, so this must overwrite it in every case,
      // or an open round would give away the solution.
      choice["IsCorrect"] = ended && c.is_correct;
      choices.push_back(std::move(choice));
    }
    record["Choices"] = std::move(choices);
    list.push_back(std::move(record));
  }
  return {200, json{{"Questions", list}}};
}

// An unknown user gets an empty list, while an unknown round is a 404.
Reply TriviaState::UserAnswers(const std::string& user, const std::string& round_uuid) const {
  std::lock_guard lock(mutex_);
  if (FindRound(round_uuid) == nullptr) return Message(404, "round not found");
  json answers = json::array();
  auto u = users_.find(user);
  if (u != users_.end()) {
    auto it = u->second.answers.find(round_uuid);
    if (it != u->second.answers.end()) {
      for (const Answer& a : it->second) {
        json entry{{"QuestionUUID", a.question_uuid}, {"ChoiceKey", a.choice_key}};
        if (a.choice_key == "null") entry["Answer"] = a.answer;
        answers.push_back(std::move(entry));
      }
    }
  }
  return {200, json{{"Answers", answers}}};
}

// Adds up the point values of the correctly answered questions of one round. It depends on there
// being one answer per question, which PostAnswer keeps by replacing the old one.
int TriviaState::PointsOf(const User& user, const std::string& round_uuid) const {
  auto it = user.answers.find(round_uuid);
  if (it == user.answers.end()) return 0;
  int points = 0;
  for (const Answer& a : it->second) {
    const Question* q = FindQuestion(a.question_uuid);
    // Seeded answers are not checked against the questions, so one may name a question that does
    // not exist; it earns nothing.
    if (q == nullptr) continue;
    bool right = false;
    if (q->numerical) {
      int64_t value = 0;
      auto [end, ec] = std::from_chars(a.answer.data(), a.answer.data() + a.answer.size(), value);
      // The whole text must be the number: with 42 as the solution, "42" and "042" are right,
      // "42x" and an empty text are not.
      right = ec == std::errc() && end == a.answer.data() + a.answer.size() && value == q->correct_answer;
    } else {
      for (const Choice& c : q->choices)
        if (c.key == a.choice_key && c.is_correct) right = true;
    }
    if (right) points += q->point_value;
  }
  return points;
}

std::vector<std::pair<int, TriviaState::Entry>> TriviaState::Board(
    const std::string& user, const std::optional<std::string>& round_uuid) const {
  auto points_of_player = [&](const Player& p) {
    if (round_uuid) {
      auto it = p.round_points.find(*round_uuid);
      return it == p.round_points.end() ? 0 : it->second;
    }
    int sum = 0;
    for (const auto& [r, pts] : p.round_points) sum += pts;
    return sum;
  };
  std::vector<Entry> entries;
  for (const Player& p : players_) {
    // A seeded player without an entry for the round is left out, whereas a user with a username
    // is listed even with 0 points.
    if (round_uuid && !p.round_points.count(*round_uuid)) continue;
    entries.push_back({p.name, points_of_player(p), false});
  }
  // Users appear once they have a username.
  for (const auto& [sso, u] : users_) {
    std::string name = UserNameOf(u);
    if (name.empty()) continue;
    int points = 0;
    if (round_uuid) {
      points = PointsOf(u, *round_uuid);
    } else {
      for (const Round& r : rounds_) points += PointsOf(u, r.uuid);
    }
    // The asking user is recognised by SSO ticket, not by name.
    entries.push_back({name, points, sso == user});
  }
  // Users come from an unordered map, so ties are broken by name to give a repeatable order.
  // Sorting by points also puts equal scores side by side, which the ranking below needs.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.points != b.points ? a.points > b.points : a.name < b.name;
  });
  std::vector<std::pair<int, Entry>> board;
  // A tie takes the rank of the entry before it, and the next lower score continues from its
  // position: 50, 40, 40, 30 points rank 1, 2, 2, 4.
  for (size_t i = 0; i < entries.size(); ++i) {
    // Equal points share a place.
    int rank =
        (i > 0 && entries[i].points == entries[i - 1].points) ? board.back().first : static_cast<int>(i) + 1;
    board.emplace_back(rank, entries[i]);
  }
  return board;
}

json TriviaState::LeadersJson(const std::vector<std::pair<int, Entry>>& board) const {
  json leaders = json::array();
  for (const auto& [rank, e] : board)
    leaders.push_back(
        {{"Rank", rank}, {"Name", e.name}, {"Points", e.points}, {"CurrentUser", e.current_user}});
  return json{{"Leaders", leaders}};
}

Reply TriviaState::LeaderboardRound(const std::string& user, const std::string& round_uuid) const {
  std::lock_guard lock(mutex_);
  if (FindRound(round_uuid) == nullptr) return Message(404, "round not found");
  return {200, LeadersJson(Board(user, round_uuid))};
}

Reply TriviaState::LeaderboardSeason(const std::string& user) const {
  std::lock_guard lock(mutex_);
  return {200, LeadersJson(Board(user, std::nullopt))};
}

// Builds the full board and picks out the marked entry, so the rank agrees with the leaderboard.
// Board omits users without a username, and they end in the 404.
Reply TriviaState::RankingOf(const std::string& user, const std::optional<std::string>& round_uuid) const {
  for (const auto& [rank, e] : Board(user, round_uuid)) {
    if (!e.current_user) continue;
    return {200, json{{"Ranking",
                       {{"Rank", rank}, {"Name", e.name}, {"Points", e.points}, {"CurrentUser", true}}}}};
  }
  return Message(404, "user has no username yet");
}

Reply TriviaState::UserRankingRound(const std::string& user, const std::string& round_uuid) const {
  std::lock_guard lock(mutex_);
  if (FindRound(round_uuid) == nullptr) return Message(404, "round not found");
  return RankingOf(user, round_uuid);
}

Reply TriviaState::UserRankingSeason(const std::string& user) const {
  std::lock_guard lock(mutex_);
  return RankingOf(user, std::nullopt);
}

Reply TriviaState::UserSummary(const std::string& user) const {
  std::lock_guard lock(mutex_);
  int round_points = 0, season_points = 0, best_round = 0;
  auto u = users_.find(user);
  if (u != users_.end()) {
    // With 30, 50 and 20 points in three rounds, the last one open, the season total is 100, the
    // best round 50 and the current round 20.
    for (const Round& r : rounds_) {
      int p = PointsOf(u->second, r.uuid);
      season_points += p;
      best_round = std::max(best_round, p);
      // Stays 0 when no round is open; if several are, the last in list order counts.
      if (now_ms_ > r.start_ms && now_ms_ < r.end_ms) round_points = p;
    }
  }
  auto streak = [](int points) { return json{{"Points", points}, {"StartTime", 0}, {"EndTime", 0}}; };
  return {200, json{{"CurrentStreak", streak(round_points)},
                    {"RoundHighestStreak", streak(best_round)},
                    {"SeasonHighestStreak", streak(season_points)},
                    {"CurrentSeasonStreak", streak(season_points)},
                    {"CurrentRoundStreak", streak(round_points)}}};
}

Reply TriviaState::CommunitySummary(const std::string& round_uuid) const {
  std::lock_guard lock(mutex_);
  if (FindRound(round_uuid) == nullptr) return Message(404, "round not found");
  auto stats = [&](const std::optional<std::string>& scope) {
    int total = 0, correct = 0;
    for (const auto& [sso, u] : users_) {
      for (const auto& [r, answers] : u.answers) {
        if (scope && r != *scope) continue;
        // Each answer is scored alone through a temporary user, so PointsOf stays the only place
        // that decides what is right. An answer therefore counts as correct only if it earns
        // points.
        for (const Answer& a : answers) {
          ++total;
          User one;
          one.answers[r] = {a};
          if (PointsOf(one, r) > 0) ++correct;
        }
      }
    }
    // The board mixes seeded players with named users, while the answer counts above cover users
    // only, named or not. No current user is needed, as only the points are read.
    auto board = Board("", scope);
    int highest = board.empty() ? 0 : board.front().second.points;
    long sum = 0;
    for (const auto& [rank, e] : board) sum += e.points;
    // Dividing as signed long keeps the unsigned size from converting the sum. The average is cut
    // off, not rounded: 100 and 51 give 75. An empty board must not reach the division.
    int average = board.empty() ? 0 : static_cast<int>(sum / static_cast<long>(board.size()));
    return json{{"TotalAnswers", total},
                {"CorrectAnswers", correct},
                {"HighestStreakPoints", highest},
                {"AveragePoints", average}};
  };
  return {200, json{{"RoundStats", stats(round_uuid)}, {"SeasonStats", stats(std::nullopt)}}};
}

// The ticket exchange creates the user entry before there is a profile, so finding the entry is
// not enough.
Reply TriviaState::GetProfile(const std::string& user) const {
  std::lock_guard lock(mutex_);
  auto u = users_.find(user);
  // The module tells "no profile yet" by the absence of that word, so this body must not carry it.
  if (u == users_.end() || !u->second.profile) return Message(404, "no user found");
  return {200, json{{"Profile", *u->second.profile}}};
}

// The asking user is not passed in, so their own current name is reported as taken, although
// PostProfile would accept it from them.
Reply TriviaState::UserAvailable(const json& body) const {
  std::optional<std::string> name = TextAt(body, "UserName");
  if (!name) return Message(400, "UserName missing");
  std::lock_guard lock(mutex_);
  // Taken names only: refusing filtered words is the profile creation's answer.
  return {200, json{{"available", !name->empty() && !NameTaken(*name, "")}}};
}

Reply TriviaState::PostProfile(const std::string& user, const json& body) {
  if (!body.is_object() || !body.contains("Profile") || !body.at("Profile").is_object())
    return Message(400, "Profile missing");
  const json& posted = body.at("Profile");
  std::optional<std::string> name = TextAt(posted, "UserName");
  if (!name || name->empty()) return Message(400, "UserName missing");
  std::lock_guard lock(mutex_);
  if (HasBadWord(*name)) {
    // A filtered name is answered with status 200; only the ErrorCode in the body sets it apart
    // from success.
    return {200, json{{"ErrorCode", "BAD_WORD_FILTER"},
                      {"UserMessage",
                       {{"Title", "That username is not allowed. Please choose another one."},
                        {"Content", "The username contains a word that is not allowed."}}}}};
  }
  // The check and the store below happen under the same lock, so two requests cannot both obtain
  // one name.
  if (NameTaken(*name, user)) return Message(409, "username already taken");
  // Built field by field, so extra posted keys are not stored. Missing or non-string texts become
  // empty, and OptIn is false whatever was posted.
  json profile{{"Birthdate", TextAt(posted, "Birthdate").value_or("")},
               {"FirstName", TextAt(posted, "FirstName").value_or("")},
               {"LastName", TextAt(posted, "LastName").value_or("")},
               {"UserName", *name},
               {"Email", TextAt(posted, "Email").value_or("")},
               {"OptIn", false}};
  // Replaces the whole profile, not single fields; the user's answers are kept.
  users_[user].profile = profile;
  return {200, json{{"Profile", profile}}};
}

Reply TriviaState::PostAnswer(const std::string& user, const json& body) {
  if (!body.is_object() || !body.contains("Answer") || !body.at("Answer").is_object())
    return Message(400, "Answer missing");
  const json& posted = body.at("Answer");
  std::optional<std::string> question_uuid = TextAt(posted, "QuestionUUID");
  std::optional<std::string> choice_key = TextAt(posted, "ChoiceKey");
  std::optional<std::string> number = TextAt(posted, "Answer");
  if (!question_uuid) return Message(400, "QuestionUUID missing");
  // Equal flags mean both were sent or neither was; which one is right for the question is checked
  // once the question is known.
  if (choice_key.has_value() == number.has_value())
    return Message(400, "exactly one of ChoiceKey and Answer is expected");

  std::lock_guard lock(mutex_);
  const Question* q = FindQuestion(*question_uuid);
  if (q == nullptr) return Message(404, "question not found");
  const Round* round = FindRound(q->round_uuid);
  // Both bounds are exclusive: an answer at the exact start or end time is refused.
  if (!(now_ms_ > round->start_ms && now_ms_ < round->end_ms))
    return Message(409, "round is not open for answers");
  // The key "null" marks a numerical answer, and UserAnswers relies on it to decide whether to
  // send the Answer text. A choice answer overwrites it below.
  Answer answer{*question_uuid, "null", ""};
  if (q->numerical) {
    if (!number) return Message(400, "a numerical question takes an Answer");
    int64_t value = 0;
    const char* end = number->data() + number->size();
    auto [stop, ec] = std::from_chars(number->data(), end, value);
    // Requires the number to fill the whole text and fit into 64 bits, the same reading PointsOf
    // uses when scoring. The text itself is stored as posted.
    if (number->empty() || ec != std::errc() || stop != end)
      return Message(400, "Answer is not a whole number");
    answer.answer = *number;
  } else {
    if (!choice_key) return Message(400, "a choice question takes a ChoiceKey");
    bool known = std::any_of(q->choices.begin(), q->choices.end(),
                             [&](const Choice& c) { return c.key == *choice_key; });
    if (!known) return Message(400, "no such choice");
    answer.choice_key = *choice_key;
  }
  // Reached only after all checks have passed, so a refused answer neither creates a user nor
  // changes one.
  User& u = users_[user];
  // The round comes from the question, not from the request, so an answer cannot be filed under
  // another round.
  auto& list = u.answers[q->round_uuid];
  auto same = std::find_if(list.begin(), list.end(),
                           [&](const Answer& a) { return a.question_uuid == answer.question_uuid; });
  if (same != list.end()) {
    *same = answer;  // a new answer to the same question replaces the old one
  } else {
    list.push_back(answer);
  }
  // This log grows with every accepted post. Answering a question with A and then B leaves one
  // answer in the list, but two entries here.
  posted_.push_back({UserNameOf(u), q->round_uuid, answer.question_uuid, answer.choice_key, answer.answer});
  // The module only logs this body.
  return {200, json{{"Message", "answer saved"}}};
}

// Returns a copy, so the caller can read it without the lock while new answers come in.
std::vector<PostedAnswer> TriviaState::posted_answers() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

// Counts exchanges, not users: two for the same SSO ticket count as two.
size_t TriviaState::tickets_issued() const {
  std::lock_guard lock(mutex_);
  return tickets_.size();
}

}  // namespace kv::devserver
