/*
 * Checks how JSON text becomes records, and how records and request bodies become JSON text. Two
 * local records drive the tables of parse cases, and a table's entries are run through both the
 * tree reader and On-Demand by way of kReaders. The expected record is a fresh Sample changed by
 * the entry's own function, and the two are compared as dumped text. After that, the backend's and
 * the configuration's records are read from small bodies to pin key names, number widths and
 * initial values. Request bodies are built from awkward text and parsed back. The tests share
 * nothing but constants, so their order does not matter.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config_model.h"
#include "platform/json.h"
// The On-Demand reader, built here for the test's own records.
#define KV_JSON_KERNEL test_kernel
#include "platform/json_ondemand.h"
#include "trivia/backend/records.h"
#include "trivia/backend/request_bodies.h"

// Generic code outside kv (the runtime's inspectors) reaches a record's ToJson by argument-dependent
// lookup alone.
static_assert(requires(const kv::trivia::Leaderboard::Leader& leader) { ToJson(leader); });
// Checked apart from Leader because the configuration model lives in a different namespace, and
// argument-dependent lookup searches the namespace of the argument. If its ToJson were moved out
// of there, this would stop the build instead of surfacing in a caller.
static_assert(requires(const kv::config::ConfigModel& model) { ToJson(model); });

namespace kv::test_records {

// One field of every supported kind.
struct Inner {
  // The initial values are neither 0 nor empty, so a field that was left alone can be told from
  // one that was set to zero or "". The expectations below lean on this: {"Rank":1} must give {1,
  // "init"}, and {"Name":"b"} must give {7, "b"}.
  int32_t Rank = 7;
  std::string Name = "init";
};
KV_RECORD(Inner, Rank, Name)

struct Sample {
  // As in Inner, the scalar fields start away from zero. A reader that cleared a field before
  // finding that its value does not fit would show up as "" or 0 in place of "init" or -1.
  std::string Text = "init";
  bool Flag = true;
  int32_t Small = -1;
  int64_t Big = -1;
  // 0.5 is exact in binary, so the untouched value dumps the same on both sides of a comparison.
  float Ratio = 0.5f;
  Inner Nested;
  std::vector<Inner> Items;
  std::vector<std::string> Words;
  std::vector<int32_t> Numbers;
  // Starts without a value. Once an object is read into it, the Inner inside begins from its own
  // initial values, so {"Rank":9} yields {9, "init"}.
  std::optional<Inner> Maybe;
};
// A field added to Sample has to be listed here too, and the exact text expected in
// WritesFieldsInOrderAndRoundTrips must then grow in the same place.
KV_RECORD(Sample, Text, Flag, Small, Big, Ratio, Nested, Items, Words, Numbers, Maybe)

namespace {

std::string Dump(const Sample& s) {
  // Sample has no equality operator, so the tests compare this text. It keeps an empty Maybe,
  // written as null, apart from a Maybe that holds an initial Inner, written as an object.
  return ToJson(s).dump();
}

// ordered_json keeps keys in the order they were inserted, so the result can be compared with an
// expected order. The plain json type would sort them and hide a change of order.
std::vector<std::string> KeysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The text padded as the leaderboards' reader pads it.
template <class T>
Result<Parsed<T>> ReadOnDemand(std::string_view json) {
  // simdjson may load bytes beyond the end of the text, up to SIMDJSON_PADDING of them. A
  // string_view promises no readable bytes after its end, hence the copy with zeros appended.
  std::string padded(json);
  padded.append(simdjson::SIMDJSON_PADDING, '\0');
  Parsed<T> parsed;
  json_detail::ReadState state;
  // Must be set before the read: the lines about skipped values are collected through this pointer
  // and land in the result that is returned below.
  state.skipped = &parsed.skipped;
  // Two lengths are passed: the text's own, where parsing has to end, and that of the padded
  // buffer, which covers what may be touched. Giving the padded length for both would make the
  // zeros part of the document.
  const int code =
      json_detail::test_kernel::ReadDocument(padded.data(), json.size(), padded.size(), parsed.record, state);
  // A refused text leaves the function here as a failure, so a record that was filled halfway does
  // not reach the caller.
  KV_TRY(json_detail::ReadOutcome(code, state));
  return parsed;
}

// Every rule holds for both readers: the tree every record uses, and On-Demand.
struct Reader {
  // A plain function pointer is enough, as both readers are templates already fixed to Sample.
  const char* name;
  Result<Parsed<Sample>> (*read)(std::string_view);
};
// The three table tests loop over this array, so a reader added here is held to the same rules
// without touching the tests.
const Reader kReaders[] = {{"tree", &ReadRecord<Sample>}, {"On-Demand", &ReadOnDemand<Sample>}};

// The expectation is written as a change to a default Sample, so an entry names just the fields
// the text should alter; a stray change to another field still fails the comparison.
struct ReadCase {
  const char* name;
  const char* json;
  std::function<void(Sample&)> expect;  // applied to a Sample{}; the parse must equal the result
};

TEST(ParseRecordTest, FillsFieldsByExactName) {
  const ReadCase cases[] = {
      {"all fields",
       R"({"Text":"héllo \"q\" \\ \n","Flag":false,"Small":-2147483648,"Big":9223372036854775807,
           "Ratio":-2.25,"Nested":{"Rank":3,"Name":"n"},"Items":[{"Rank":1},{"Name":"b"}],
           "Words":["a",""],"Numbers":[1,-2,2147483647],"Maybe":{"Rank":9}})",
       [](Sample& s) {
         s.Text = "héllo \"q\" \\ \n";
         s.Flag = false;
         // The lowest 32-bit and the highest 64-bit value must still be accepted. The table of
         // skipped values covers the other side, such as 2147483648, one above the 32-bit maximum.
         s.Small = INT32_MIN;
         s.Big = INT64_MAX;
         s.Ratio = -2.25f;
         s.Nested = {3, "n"};
         // A key missing inside a list element falls back to Inner's initial value, not to that of
         // the element before: the second element has Rank 7, not 1.
         s.Items = {{1, "init"}, {7, "b"}};
         s.Words = {"a", ""};
         s.Numbers = {1, -2, INT32_MAX};
         s.Maybe = Inner{9, "init"};
       }},
      {"empty object keeps initial values", "{}", [](Sample&) {}},
      {"case mismatch is not the field", R"({"text":"x","FLAG":false,"small":5,"nested":{"Rank":1}})",
       [](Sample&) {}},
      {"unknown keys of every type are skipped",
       R"({"Extra":{"Small":1,"deep":[[{}]]},"More":[1,"x",null],"Text":"t","Z":null})",
       [](Sample& s) { s.Text = "t"; }},
      {"null leaves every field as if missing",
       R"({"Text":null,"Flag":null,"Small":null,"Big":null,"Ratio":null,"Nested":null,"Items":null,
           "Words":null,"Numbers":null,"Maybe":null})",
       [](Sample&) {}},
      {"null inside a nested record", R"({"Nested":{"Rank":null,"Name":"x"}})",
       [](Sample& s) { s.Nested.Name = "x"; }},
      {"null array element is an initial element", R"({"Items":[null,{"Rank":2}],"Words":[null,"w"]})",
       [](Sample& s) {
         // A null takes up a place in the list. For records the place holds Inner{}, that is {7,
         // "init"}; for strings it holds "", because Sample's "init" belongs to the field Text and
         // not to elements of Words.
         s.Items = {Inner{}, Inner{2, "init"}};
         s.Words = {"", "w"};
       }},
      {"last duplicate wins and replaces whole values",
       R"({"Small":1,"Small":2,"Nested":{"Rank":1,"Name":"a"},"Nested":{"Rank":2},"Items":[{},{}],"Items":[{}]})",
       [](Sample& s) {
         s.Small = 2;
         // The second Nested replaces the first instead of merging with it: Name goes back to
         // "init" although the first object had set "a". In the same way Items ends with one
         // element, not three.
         s.Nested = {2, "init"};
         s.Items = {Inner{}};
       }},
      {"integers are fine for a float", R"({"Ratio":3})", [](Sample& s) { s.Ratio = 3.0f; }},
      {"escaped key names match", R"({"\u0054ext":"u"})", [](Sample& s) { s.Text = "u"; }},
      {"whitespace around the object", " \n\t{\"Small\":4}\r\n ", [](Sample& s) { s.Small = 4; }},
  };
  // The reader's name goes into the trace, because the same entry runs once per reader and a
  // failure would otherwise not say which one broke.
  for (const auto& [reader, read] : kReaders) {
    for (const ReadCase& c : cases) {
      SCOPED_TRACE(std::string(reader) + ": " + c.name);
      Result<Parsed<Sample>> got = read(c.json);
      // Fatal, since the lines below dereference the result.
      ASSERT_TRUE(got.ok()) << got.message();
      Sample want;
      c.expect(want);
      EXPECT_EQ(Dump(got->record), Dump(want));
      // Nulls, unknown keys and repeated keys are normal input and must not leave a line behind; a
      // skipped line is kept for values that do not fit their field.
      EXPECT_TRUE(got->skipped.empty()) << ::testing::PrintToString(got->skipped);
    }
  }
}

// Like ReadCase, but with the report as well: the text is accepted, the fields that fit are
// filled, and the misfits are listed.
struct SkipCase {
  const char* name;
  const char* json;
  std::function<void(Sample&)> expect;  // the fields that were read, applied to a Sample{}
  std::vector<std::string> skipped;     // one line per value of the wrong type, in document order
};

// A value that does not fit its field leaves that field as a missing key would; the rest is read.
TEST(ParseRecordTest, SkipsValuesOfTheWrongTypeOneLineEach) {
  const std::string at = "Skipped JSON value at ";
  // The range entries sit just past what a type holds: 2147483648 and 9223372036854775808 are one
  // above the 32-bit and 64-bit maximum, and 1e39 is above the largest float, about 3.4e38. By
  // contrast 1e3 is refused for Big because of its exponent, although its value is a whole number
  // that would fit.
  const SkipCase cases[] = {
      {"number for a string",
       R"({"Text":5,"Small":3})",
       [](Sample& s) { s.Small = 3; },
       {at + "Text: expected a string, got an integer"}},
      {"string for a number",
       R"({"Small":"5","Text":"t"})",
       [](Sample& s) { s.Text = "t"; },
       {at + "Small: expected a 32-bit integer, got a string"}},
      {"fraction and exponent for integers",
       R"({"Small":1.5,"Big":1e3})",
       [](Sample&) {},
       {at + "Small: expected a 32-bit integer, got a number with a fraction or exponent",
        at + "Big: expected a 64-bit integer, got a number with a fraction or exponent"}},
      {"numbers out of range",
       R"({"Small":2147483648,"Big":9223372036854775808,"Ratio":1e39})",
       [](Sample&) {},
       {at + "Small: expected a 32-bit integer, got a number out of range",
        at + "Big: expected a 64-bit integer, got a number out of range",
        at + "Ratio: expected a 32-bit float, got a number out of range"}},
      {"number and string for a flag",
       R"({"Flag":1,"Flag":"true"})",
       [](Sample&) {},
       {at + "Flag: expected a boolean, got an integer", at + "Flag: expected a boolean, got a string"}},
      {"object for a list",
       R"({"Items":{"Rank":1},"Words":["w"]})",
       [](Sample& s) { s.Words = {"w"}; },
       {at + "Items: expected an array, got an object"}},
      {"list for a record",
       R"({"Nested":[],"Maybe":{"Rank":2}})",
       [](Sample& s) {
         // A misfit in Nested does not end the read: the Maybe that follows it is still filled.
         s.Maybe = Inner{2, "init"};
       },
       {at + "Nested: expected an object, got an array"}},
      {"list element of the wrong type keeps its place",
       R"({"Numbers":[1,true,3],"Words":["a",2]})",
       [](Sample& s) {
         // The misfit keeps its place so that later elements do not move up. It holds 0, the
         // initial value of a bare int32_t, and not the -1 or 7 that the number fields of Sample
         // and Inner start with.
         s.Numbers = {1, 0, 3};
         s.Words = {"a", ""};
       },
       {at + "Numbers[1]: expected a 32-bit integer, got a boolean",
        at + "Words[1]: expected a string, got an integer"}},
      {"nested record field",
       R"({"Items":[{},{"Rank":"x","Name":"b"}],"Nested":{"Name":false,"Rank":4}})",
       [](Sample& s) {
         // Only the misfit falls back: Rank stays 7 while Name from the same object becomes "b".
         // The line for it carries the index, "Items[1].Rank", counted from zero.
         s.Items = {Inner{}, Inner{7, "b"}};
         s.Nested = {4, "init"};
       },
       {at + "Items[1].Rank: expected a 32-bit integer, got a string",
        at + "Nested.Name: expected a string, got a boolean"}},
      {"inside an optional, and an optional of the wrong type",
       R"({"Maybe":{"Name":1},"Maybe":"x"})",
       [](Sample& s) { s.Maybe = Inner{}; },
       {at + "Maybe.Name: expected a string, got an integer",
        at + "Maybe: expected an object, got a string"}},
      {"a later duplicate of the wrong type leaves the earlier value",
       R"({"Small":1,"Small":"2"})",
       [](Sample& s) { s.Small = 1; },
       {at + "Small: expected a 32-bit integer, got a string"}},
      {"keys without a field are never checked", R"({"Unknown":"x","Other":[1,{}]})", [](Sample&) {}, {}},
  };
  // Repeated keys are judged one at a time. Two bad values for Flag give two lines, and a string
  // after a good Maybe object gives a line but leaves the optional filled.
  for (const auto& [reader, read] : kReaders) {
    for (const SkipCase& c : cases) {
      SCOPED_TRACE(std::string(reader) + ": " + c.name);
      Result<Parsed<Sample>> got = read(c.json);
      ASSERT_TRUE(got.ok()) << got.message();
      Sample want;
      c.expect(want);
      EXPECT_EQ(Dump(got->record), Dump(want));
      // Compares the whole list, so a missing line, an extra one or a different order fails.
      EXPECT_EQ(got->skipped, c.skipped);
    }
  }
}

// Just a part of the message is compared, because the two readers may word the detail differently.
struct FailCase {
  const char* name;
  std::string json;
  const char* error_part;  // must appear in the error text
};

TEST(ParseRecordTest, RejectsTextThatIsNoJsonObject) {
  // Here the whole text is refused, unlike in the table above where one value is dropped. What
  // decides is the syntax and the top-level type: "[tru]" under an unknown key still fails,
  // although a valid value there would be ignored.
  const FailCase cases[] = {
      {"empty text", "", "not valid JSON"},
      {"only whitespace", "  \n ", "not valid JSON"},
      {"an HTML page", "<html><body>502 Bad Gateway</body></html>", "not valid JSON"},
      {"truncated", R"({"Items":[{"Rank":1)", "not valid JSON"},
      {"trailing garbage", R"({"Small":1} x)", "not valid JSON"},
      {"two objects", "{}{}", "not valid JSON"},
      {"broken value under an unknown key", R"({"Unknown":[tru],"Small":1})", "not valid JSON"},
      {"invalid UTF-8", "{\"Text\":\"\xff\"}", "not valid JSON"},
      {"top-level array", "[{}]", "top level: expected an object, got an array"},
      {"top-level null", "null", "top level: expected an object, got null"},
      {"top-level string", R"("Profile")", "top level: expected an object"},
  };
  for (const auto& [reader, read] : kReaders) {
    for (const FailCase& c : cases) {
      SCOPED_TRACE(std::string(reader) + ": " + c.name);
      Result<Parsed<Sample>> got = read(c.json);
      // Fatal, because the next line asks for the message, which belongs to a failure.
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.message().find(c.error_part), std::string::npos) << got.message();
    }
  }
}

TEST(ParseRecordTest, ReadsOnlyTheGivenBytes) {
  // A view into a larger buffer: the bytes after it must not take part in the parse.
  const std::string buffer = R"({"Small":12}garbage)";
  // {"Small":12} is exactly 12 bytes long. One byte more would include the "g", and the text would
  // be refused for what follows the object.
  Result<Sample> got = ParseRecord<Sample>(std::string_view(buffer).substr(0, 12));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Small, 12);
  const std::string board = R"({"Leaders":[{"Rank":3}]}garbage)";
  // Repeated for a board because the leaderboards have a reader of their own. The object ends
  // after 24 bytes, right before "garbage".
  auto leaders = ParseRecord<trivia::Leaderboard::LeaderBoardSeason>(std::string_view(board).substr(0, 24));
  ASSERT_TRUE(leaders.ok()) << leaders.message();
  ASSERT_EQ(leaders->Leaders.size(), 1u);
  EXPECT_EQ(leaders->Leaders[0].Rank, 3);
}

TEST(ToJsonTest, WritesFieldsInOrderAndRoundTrips) {
  Sample s;
  // 0.1f widened to double is about 0.10000000149, so writing it as a double would show those
  // digits. The text expected below has 0.1, the shortest form that gives the same float back.
  s.Ratio = 0.1f;
  s.Items = {Inner{1, "a\"b"}};
  // The exact text fixes three things at once: the order of the fields, empty lists written as []
  // and an empty optional written as null, not left out.
  EXPECT_EQ(WriteJson(ToJson(s)),
            R"({"Text":"init","Flag":true,"Small":-1,"Big":-1,"Ratio":0.1,"Nested":{"Rank":7,"Name":"init"},)"
            R"("Items":[{"Rank":1,"Name":"a\"b"}],"Words":[],"Numbers":[],"Maybe":null})");

  // The second half fills what was empty before, so the way back covers an optional with a value,
  // a line break, non-ASCII text and a number wider than 32 bits.
  s.Maybe = Inner{2, "m"};
  s.Words = {"ü", "\n"};
  s.Big = 1700000000123;
  Result<Sample> back = ParseRecord<Sample>(WriteJson(ToJson(s)));
  ASSERT_TRUE(back.ok());
  // Reading back starts from a default Sample, so a field lost on the way would show its initial
  // value here.
  EXPECT_EQ(Dump(*back), Dump(s));
  EXPECT_FLOAT_EQ(back->Ratio, 0.1f);
}

// ---- The backend's records -------------------------------------------------------------------

TEST(TriviaRecordsTest, MissingParts) {
  auto rounds = ParseRecord<trivia::Rounds::TriviaRounds>(R"({"SeasonPrizeImageUrl":"p"})");
  ASSERT_TRUE(rounds.ok());
  // A list missing from the body is an empty list and not a failure, so callers can loop over it
  // without a check.
  EXPECT_TRUE(rounds->Rounds.empty());

  auto questions = ParseRecord<trivia::Questions::TriviaQuestions>(
      R"({"Questions":[{"UUID":"q1","QuestionType":"numerical","CorrectAnswer":42}]})");
  ASSERT_TRUE(questions.ok());
  ASSERT_EQ(questions->Questions.size(), 1u);
  // An empty list of choices would have a value, so code that reads this field has to test for one
  // before using it.
  EXPECT_FALSE(questions->Questions[0].Choices.has_value());  // absent, not empty
  EXPECT_EQ(questions->Questions[0].CorrectAnswer, 42);

  // A string answer costs that one field, not the questions.
  auto quoted = ReadRecord<trivia::Questions::TriviaQuestions>(
      R"({"Questions":[{"UUID":"q1","CorrectAnswer":"42","Max":50},{"UUID":"q2","CorrectAnswer":7}]})");
  ASSERT_TRUE(quoted.ok()) << quoted.message();
  ASSERT_EQ(quoted->record.Questions.size(), 2u);
  EXPECT_EQ(quoted->record.Questions[0].CorrectAnswer, 0);
  // Max comes after the bad answer in the same object and is still read, as is the second
  // question: reading goes on right after the value that did not fit.
  EXPECT_EQ(quoted->record.Questions[0].Max, 50);
  EXPECT_EQ(quoted->record.Questions[1].CorrectAnswer, 7);
  EXPECT_EQ(quoted->skipped, std::vector<std::string>{"Skipped JSON value at Questions[0].CorrectAnswer: "
                                                      "expected a 32-bit integer, got a string"});

  // A missing key, a null and an unrelated key have to look the same to the caller: Ranking is a
  // plain member, so it is there to read in each case, holding its initial values.
  for (const char* body : {R"({})", R"({"Ranking":null})", R"({"Other":{"Rank":3}})"}) {
    SCOPED_TRACE(body);
    auto ranking = ParseRecord<trivia::UserRanking::UserRankingSeason>(body);
    ASSERT_TRUE(ranking.ok());
    EXPECT_EQ(ranking->Ranking.Rank, 0);
    EXPECT_EQ(ranking->Ranking.Name, "");
    EXPECT_EQ(ranking->Ranking.Points, 0);
  }
}

TEST(TriviaRecordsTest, AvailableIsLowerCase) {
  // With a capital the key is simply unknown, which is no failure: the parse succeeds and the
  // field keeps its initial false.
  EXPECT_FALSE(ParseRecord<trivia::UserAvailable>(R"({"Available":true})")->available);
  EXPECT_TRUE(ParseRecord<trivia::UserAvailable>(R"({"available":true})")->available);
}

TEST(TriviaRecordsTest, RoundTimesNeedSixtyFourBits) {
  auto rounds = ParseRecord<trivia::Rounds::TriviaRounds>(
      R"({"Rounds":[{"UUID":"r1","Title":"Week 1","StartTime":1700000000000,"EndTime":1700604800000}]})");
  ASSERT_TRUE(rounds.ok());
  ASSERT_EQ(rounds->Rounds.size(), 1u);
  // 1700000000000 is far above the 32-bit maximum of 2147483647, so a narrower field would drop
  // the value and leave the initial one.
  EXPECT_EQ(rounds->Rounds[0].StartTime, 1700000000000);
  EXPECT_EQ(rounds->Rounds[0].EndTime, 1700604800000);
  EXPECT_LT(rounds->Rounds[0].StartTime, rounds->Rounds[0].EndTime);

  // The streak records hold 32-bit times: the same value does not fit there and is skipped.
  auto summary =
      ReadRecord<trivia::User::UserSummary>(R"({"CurrentStreak":{"StartTime":1700000000000,"Points":5}})");
  ASSERT_TRUE(summary.ok()) << summary.message();
  // The time is not cut down to its lower 32 bits, which would give a plausible but wrong number;
  // it stays at 0 and the skipped line tells why.
  EXPECT_EQ(summary->record.CurrentStreak.StartTime, 0);
  EXPECT_EQ(summary->skipped,
            std::vector<std::string>{"Skipped JSON value at CurrentStreak.StartTime: expected a "
                                     "32-bit integer, got a number out of range"});
}

TEST(TriviaRecordsTest, NestedRecordsByName) {
  auto answers = ParseRecord<trivia::User::UserAnswer>(
      R"({"Answers":[{"QuestionUUID":"q1","ChoiceKey":"null","Answer":"42"},
                     {"QuestionUUID":"q2","ChoiceKey":"B"}]})");
  ASSERT_TRUE(answers.ok());
  ASSERT_EQ(answers->Answers.size(), 2u);
  // The quoted word "null" is an ordinary string and must survive as text, unlike the literal
  // null, which would leave the field at its initial value.
  EXPECT_EQ(answers->Answers[0].ChoiceKey, "null");
  EXPECT_EQ(answers->Answers[0].Answer, "42");
  EXPECT_EQ(answers->Answers[1].ChoiceKey, "B");
  // The second answer has no Answer key and must not take over the "42" of the element before it.
  EXPECT_EQ(answers->Answers[1].Answer, "");

  auto refusal = ParseRecord<trivia::Profanity>(
      R"({"ErrorCode":"BAD_WORD_FILTER","UserMessage":{"Title":"Pick another name","Content":"c"}})");
  ASSERT_TRUE(refusal.ok());
  EXPECT_EQ(refusal->UserMessage.Title, "Pick another name");

  auto profile = ParseRecord<trivia::UserProfile::UserProfile>(
      R"({"Profile":{"UserName":"zoe","OptIn":true,"Email":"z@example.org"}})");
  ASSERT_TRUE(profile.ok());
  // The record and the object inside it are separate levels: the user's fields sit under the
  // Profile key, not at the top.
  EXPECT_EQ(profile->Profile.UserName, "zoe");
  EXPECT_TRUE(profile->Profile.OptIn);

  auto ticket = ParseRecord<trivia::PicksDetails>(
      R"({"Ticket":"abc","IssueTime":1700000000.5,"ExpireTime":1,"ValidSpan":3600})");
  ASSERT_TRUE(ticket.ok());
  EXPECT_EQ(ticket->Ticket, "abc");
  // 3600 is written without a fraction, and the float field has to take it all the same. The
  // fractional IssueTime before it must not cause the ticket to be refused.
  EXPECT_FLOAT_EQ(ticket->ValidSpan, 3600.0f);

  auto community = ParseRecord<trivia::Community::CommunitySummary>(
      R"({"RoundStats":{"HighestStreakPoints":90,"AveragePoints":41}})");
  ASSERT_TRUE(community.ok());
  EXPECT_EQ(community->RoundStats.HighestStreakPoints, 90);
  // SeasonStats is missing from the body and reads as zeros, apart from RoundStats, which was
  // filled.
  EXPECT_EQ(community->SeasonStats.AveragePoints, 0);
}

TEST(TriviaRecordsTest, DumpShapeFollowsFieldOrder) {
  auto board = ParseRecord<trivia::Leaderboard::LeaderBoardSeason>(
      R"({"Leaders":[{"CurrentUser":true,"Points":10,"Name":"a","Rank":1,"Extra":0}]})");
  ASSERT_TRUE(board.ok());
  const nlohmann::ordered_json dump = ToJson(*board);
  // The input has its keys in reverse order plus an extra one. The output follows the record's own
  // order and drops Extra, so a dump shows what was understood and not what was sent.
  EXPECT_EQ(dump.dump(), R"({"Leaders":[{"Rank":1,"Name":"a","Points":10,"CurrentUser":true}]})");
  EXPECT_EQ(dump["Leaders"][0]["Rank"], 1);

  // A default Question is enough to pin the order, because a record writes its fields whether or
  // not they were read. Choices, which has no value here, still contributes its key. Adding,
  // removing or moving a field means updating this list.
  const std::vector<std::string> want = {"UUID",       "StartTime",  "EndTime",      "Opponent",
                                         "HasStarted", "HasEnded",   "Text",         "HasCorrectAnswer",
                                         "IsLive",     "PointValue", "QuestionType", "IsMedia",
                                         "MediaType",  "MediaURL",   "IsTieBreaker", "CorrectAnswer",
                                         "Max",        "Min",        "Choices"};
  EXPECT_EQ(KeysOf(ToJson(trivia::Questions::Question{})), want);
}

TEST(ConfigModelTest, ParsesTheSeasonFile) {
  auto config = ParseRecord<config::ConfigModel>(R"({
    "splash":"https://res.test/s.png","instruction":"https://res.test/i.png",
    "zephylTowel":{"splash":"https://res.test/t.png"},
    "trivia":{"splash":"a","instruction":"b","header":"c","usersummaryText":""},
    "tromvik":[{"tromvikId":"Cup","video":["v1","v2"],"description":["d1","d2"],"description_img":["p1"]},
               {"tromvikId":"Shield"}],
    "unused":{"x":1}})");
  ASSERT_TRUE(config.ok());
  // The key "splash" occurs at the top, in zephylTowel and in trivia with different values, so
  // reading it from the wrong level would show here.
  EXPECT_EQ(config->zephylTowel.splash, "https://res.test/t.png");
  EXPECT_EQ(config->trivia.header, "c");
  EXPECT_EQ(config->trivia.usersummaryText, "");
  ASSERT_EQ(config->tromvik.size(), 2u);
  EXPECT_EQ(config->tromvik[0].video, (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(config->tromvik[0].description_img, (std::vector<std::string>{"p1"}));
  // The second entry gives nothing but its id, and its lists must be empty, not left over from the
  // entry before.
  EXPECT_TRUE(config->tromvik[1].video.empty());

  auto bare = ParseRecord<config::ConfigModel>(R"({"tromvik":[]})");
  ASSERT_TRUE(bare.ok());
  // Parts that are absent altogether can be read without a check and give empty text.
  EXPECT_EQ(bare->trivia.splash, "");
  EXPECT_TRUE(bare->tromvik.empty());

  // One key of the wrong type costs that key only.
  auto odd =
      ReadRecord<config::ConfigModel>(R"({"splash":"s","tromvik":[{"tromvikId":"Cup","video":"v1"}]})");
  ASSERT_TRUE(odd.ok()) << odd.message();
  EXPECT_EQ(odd->record.splash, "s");
  ASSERT_EQ(odd->record.tromvik.size(), 1u);
  EXPECT_EQ(odd->record.tromvik[0].tromvikId, "Cup");
  // A single string is not turned into a list of one element. The entry stays in place with its
  // id, and just its video list is empty.
  EXPECT_TRUE(odd->record.tromvik[0].video.empty());
  EXPECT_EQ(odd->skipped, std::vector<std::string>{
                              "Skipped JSON value at tromvik[0].video: expected an array, got a string"});
}

// ---- Request bodies ---------------------------------------------------------------------------

// A quote, a backslash, a line break, a control character and non-ASCII text.
const std::string kAwkward = "Zo\"e\\ \n\t\x01 Zoë 東京 😀";

// Returns ordered_json because several callers hand the result to KeysOf to check the order of the
// keys, which a sorting type would lose.
nlohmann::ordered_json Reparse(const std::string& body) {
  // Strict parse: throws on any invalid JSON, which fails the test.
  return nlohmann::ordered_json::parse(body);
}

TEST(RequestBodiesTest, TicketExchange) {
  // Shows where the arguments end up with plain values: the second becomes raw, and the third
  // becomes the one element of the host list.
  EXPECT_EQ(trivia::TicketExchangeBody("T0k+/", "https://api.test/ticket", "https://api.test"),
            R"({"UMS":{"Ticket":"T0k+/"},"url":{"raw":"https://api.test/ticket","host":["https://api.test"],)"
            R"("path":["ticket"]}})");
  // The same awkward text in all three places shows that no argument is pasted in unescaped: a
  // bare quote in one of them would end its string early and the strict parse would throw.
  const auto body = Reparse(trivia::TicketExchangeBody(kAwkward, kAwkward, kAwkward));
  EXPECT_EQ(KeysOf(body), (std::vector<std::string>{"UMS", "url"}));
  EXPECT_EQ(body["UMS"]["Ticket"], kAwkward);
  EXPECT_EQ(KeysOf(body["url"]), (std::vector<std::string>{"raw", "host", "path"}));
  EXPECT_EQ(body["url"]["raw"], kAwkward);
  // The host has to stay a list even with one entry. array() says so outright, where a bare brace
  // list leaves the choice of type to the library.
  EXPECT_EQ(body["url"]["host"], nlohmann::ordered_json::array({kAwkward}));
}

TEST(RequestBodiesTest, UserAvailable) {
  const std::string text = trivia::UserAvailableBody(kAwkward);
  EXPECT_NE(text.find(R"(Zo\"e\\ \n\t\u0001 Zoë 東京 😀)"), std::string::npos) << text;  // UTF-8 kept
  const auto body = Reparse(text);
  EXPECT_EQ(KeysOf(body), (std::vector<std::string>{"UserName"}));
  EXPECT_EQ(body["UserName"], kAwkward);
}

TEST(RequestBodiesTest, Profile) {
  const auto body = Reparse(trivia::ProfileBody(kAwkward, "Zoë", "O\"Neil", "NA", "z@example.org"));
  EXPECT_EQ(KeysOf(body), (std::vector<std::string>{"Profile"}));
  // Profile is the single top-level key, and the five fields are checked for their order as well
  // as their names.
  EXPECT_EQ(KeysOf(body["Profile"]),
            (std::vector<std::string>{"UserName", "FirstName", "LastName", "Birthdate", "Email"}));
  EXPECT_EQ(body["Profile"]["UserName"], kAwkward);
  EXPECT_EQ(body["Profile"]["FirstName"], "Zoë");
  // The quote inside the name comes back unchanged, so it was escaped once and not twice.
  EXPECT_EQ(body["Profile"]["LastName"], "O\"Neil");
  EXPECT_EQ(body["Profile"]["Birthdate"], "NA");
  EXPECT_EQ(body["Profile"]["Email"], "z@example.org");
}

TEST(RequestBodiesTest, Answer) {
  // The flag chooses the key that carries the second argument: true writes it under Answer, false
  // under ChoiceKey. The other key is left out altogether, not sent as null or empty.
  EXPECT_EQ(trivia::AnswerBody("q1", "42", true), R"({"Answer":{"QuestionUUID":"q1","Answer":"42"}})");
  EXPECT_EQ(trivia::AnswerBody("q1", "B", false), R"({"Answer":{"QuestionUUID":"q1","ChoiceKey":"B"}})");
  // Both arguments are awkward here, so the question's id has to be escaped just like the choice.
  const auto body = Reparse(trivia::AnswerBody(kAwkward, kAwkward, false));
  EXPECT_EQ(body["Answer"]["QuestionUUID"], kAwkward);
  EXPECT_EQ(body["Answer"]["ChoiceKey"], kAwkward);
}

TEST(RequestBodiesTest, InvalidUtf8StillGivesValidJson) {
  // Preference texts come from the host unchecked; a stray byte must not break or abort the request.
  std::string text;
  // nlohmann's dump throws on invalid UTF-8 unless told to replace it, so the lack of an exception
  // is itself a result. The literal is split before "c" because a hex escape takes in as many hex
  // digits as follow, and \xfec would be read as one number.
  ASSERT_NO_THROW(text = trivia::UserAvailableBody("ab\xff\xfe"
                                                   "c"));
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. Two stray bytes give two of them, and
  // the valid "ab" and "c" around them are kept.
  EXPECT_EQ(Reparse(text)["UserName"],
            "ab\xEF\xBF\xBD\xEF\xBF\xBD"
            "c");
}

}  // namespace
}  // namespace kv::test_records
