// The leaderboards' own reader (On-Demand, each build of it) against the DOM tree reader every other
// record uses: the same documents refused with the same kind of message, the same records and the same
// skipped-value lines for the rest.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json.h"
#include "trivia/backend/leaderboard_reader.h"
#include "trivia/backend/records.h"

namespace kv::trivia::Leaderboard {
namespace {

using Read = Result<Parsed<LeaderBoardSeason>>;

// The part of a failure's text that says what kind it is: "not valid JSON" or "top level: ...".
std::string KindOf(const Read& r) {
  // Meant for failures: the callers below ask for it after ok() has come back false. The kinds are
  // compared rather than the full texts, because the readers may word the detail after the colon
  // differently.
  const std::string& m = r.message();
  // rfind with start 0 can match at the very front alone, so it is a prefix test. "top level:
  // expected an object, got null" stays whole, since what was expected and found is part of the
  // kind. Other texts are cut before their first colon; without a colon, find gives npos and
  // substr keeps the whole text.
  return m.rfind("top level:", 0) == 0 ? m : m.substr(0, m.find(':'));
}

// Checks that every reader agrees with the tree on `json`; gives the tree's result.
Read Agree(const std::string& json) {
  // The tree's result is the reference, and the two board reads below are measured against it. The
  // checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which
  // does not compile in a function that returns a Read.
  Read tree = ReadRecordTree<LeaderBoardSeason>(json);
  const Read fast = ReadRecord<LeaderBoardSeason>(json);
  const Read portable = ReadBoard<LeaderBoardSeason>(json, true);
  for (const Read* other : {&fast, &portable}) {
    const char* which = other == &fast ? "best build" : "portable build";
    // The streamed text is built when the check fails, and then exactly one side was refused, so
    // the conditional picks the side that has a message. PrintToString makes control bytes and
    // broken UTF-8 in the input readable in the log.
    EXPECT_EQ(other->ok(), tree.ok()) << which << " on " << ::testing::PrintToString(json) << ": "
                                      << (other->ok() ? tree.message() : other->message());
    // The record and skipped comparisons below dereference both results, so they are reached when
    // both succeeded. If one alone failed, the check above has reported it already; if both
    // failed, their kinds must match too.
    if (!other->ok() || !tree.ok()) {
      if (!other->ok() && !tree.ok()) {
        EXPECT_EQ(KindOf(*other), KindOf(tree)) << which;
      }
      continue;
    }
    // Records are compared as dumped text, so a difference in a field shows up in the failure
    // output with its key.
    EXPECT_EQ(ToJson((*other)->record).dump(), ToJson(tree->record).dump()) << which << " on " << json;
    EXPECT_EQ((*other)->skipped, tree->skipped) << which << " on " << json;
  }
  return tree;
}

// Nested(2) gives "[[1]]": depth counts the arrays, not the containers around the place where the
// text is put. The limit cases below must add those. Under a top-level key, 1022 arrays plus the
// outer object make 1023 levels and pass, while 1023 arrays make 1024 and are refused. In a
// leader's Name, three containers are open already, so 1022 arrays reach 1025.
std::string Nested(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// One document and the outcome the tree must give. The text is a std::string because many entries
// are joined from pieces.
struct Case {
  const char* name;
  std::string json;
  const char* outcome;  // "ok", "not valid JSON" or the top-level message
};

// What On-Demand on its own would step over: values no field takes, values of the wrong type, and
// whatever follows the object.
TEST(LeaderboardReaderTest, RefusesWhatTheTreeRefuses) {
  // Left open on purpose: an entry appends one more key with its value and the closing brace. A
  // complete board stands before the fault, so a reader that stopped once it had its leaders would
  // accept these texts and fail here.
  const std::string at = R"({"Leaders":[{"Rank":1,"Name":"a"}],)";
  const Case cases[] = {
      {"a plain board", R"({"Leaders":[{"Rank":1,"Name":"a","Points":3,"CurrentUser":true}]})", "ok"},
      {"wrong types skipped, nulls kept in place",
       R"({"Leaders":[{"Rank":"1","Name":7,"Points":1.5,"CurrentUser":1},null,{"Rank":2147483648},[]]})",
       "ok"},
      {"unknown keys of every kind", at + R"("X":{"a":[1,-2.5e3,"s\u00e9",true,false,null,{}]},"Y":[]})",
       "ok"},
      {"escaped key names match", R"({"L\u0065aders":[{"N\u0061me":"\ud83d\ude00"}]})", "ok"},
      {"the last of two boards wins", R"({"Leaders":[{"Rank":1},{"Rank":2}],"Leaders":[{"Rank":3}]})", "ok"},
      {"a board of the wrong type keeps the earlier one", R"({"Leaders":[{"Rank":1}],"Leaders":{"Rank":2}})",
       "ok"},
      {"null board", R"({"Leaders":null})", "ok"},
      {"an unsigned 64-bit number in a field", R"({"Leaders":[{"Rank":18446744073709551615}]})", "ok"},
      {"an integer beyond 64 bits in a field", R"({"Leaders":[{"Points":-9223372036854775809}]})",
       "not valid JSON"},
      {"an integer beyond 64 bits under an unknown key", at + R"("X":123456789012345678901})",
       "not valid JSON"},
      {"a number beyond a double", at + R"("X":1e400})", "not valid JSON"},
      {"nesting just inside the limit", at + R"("X":)" + Nested(1022) + "}", "ok"},
      {"nesting past the limit under an unknown key", at + R"("X":)" + Nested(1023) + "}", "not valid JSON"},
      {"nesting past the limit in a wrong-typed field", R"({"Leaders":[{"Name":)" + Nested(1022) + "}]}",
       "not valid JSON"},
      {"broken atom under an unknown key", at + R"("X":[tru]})", "not valid JSON"},
      {"broken atom in a wrong-typed field", R"({"Leaders":[{"Rank":nul}]})", "not valid JSON"},
      {"a word for a flag", R"({"Leaders":[{"CurrentUser":truth}]})", "not valid JSON"},
      {"leading zero under an unknown key", at + R"("X":01})", "not valid JSON"},
      {"a number without digits in a field", R"({"Leaders":[{"Rank":-}]})", "not valid JSON"},
      {"a fraction without digits in a field", R"({"Leaders":[{"Points":1.}]})", "not valid JSON"},
      {"an exponent without digits", at + R"("X":[1e]})", "not valid JSON"},
      {"bad escape under an unknown key", at + R"("X":"\q"})", "not valid JSON"},
      {"bad escape in a wrong-typed field", R"({"Leaders":[{"Rank":"\x"}]})", "not valid JSON"},
      {"bad escape in an unknown key's name", at + R"("\u12":1})", "not valid JSON"},
      {"lone surrogate", at + R"("X":"\ud800"})", "not valid JSON"},
      {"invalid UTF-8 in a skipped string", at + "\"X\":\"\xc3\x28\"}", "not valid JSON"},
      {"control character in a skipped string", at + "\"X\":\"a\x01\"}", "not valid JSON"},
      {"missing comma under an unknown key", at + R"("X":[1 2]})", "not valid JSON"},
      {"trailing comma under an unknown key", at + R"("X":{"a":1,}})", "not valid JSON"},
      {"missing colon under an unknown key", at + R"("X":{"a" 1}})", "not valid JSON"},
      {"mismatched brackets under an unknown key", at + R"("X":[1}})", "not valid JSON"},
      {"trailing garbage", R"({"Leaders":[]} x)", "not valid JSON"},
      {"a second object", R"({"Leaders":[]}{})", "not valid JSON"},
      {"a stray closing bracket", R"({"Leaders":[]}])", "not valid JSON"},
      {"truncated in a leader", R"({"Leaders":[{"Rank":1)", "not valid JSON"},
      {"truncated after the board", R"({"Leaders":[])", "not valid JSON"},
      {"empty text", "", "not valid JSON"},
      {"a malformed top-level array", "[1,", "not valid JSON"},
      {"a top-level array with garbage after it", "[] x", "not valid JSON"},
      {"a top-level array", R"([{"Leaders":[]}])", "top level: expected an object, got an array"},
      {"a top-level number", "1.5",
       "top level: expected an object, got a number with a fraction or exponent"},
      {"a top-level null", "null", "top level: expected an object, got null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read tree = Agree(c.json);
    // Agreement alone would let the readers be wrong together, so the tree's own outcome is pinned
    // as well. The conditional mixes a literal with a std::string and so yields a std::string,
    // which makes this a comparison of contents and not of pointers.
    EXPECT_EQ(tree.ok() ? "ok" : KindOf(tree), c.outcome) << (tree.ok() ? "" : tree.message());
  }
}

TEST(LeaderboardReaderTest, SkippedLinesNameThePlace) {
  // Mixes the places a bad value can have: a leader's field, a whole leader and the board itself.
  // 4294967296 is 2 to the 32nd, a proper integer that is too wide for Points, hence "out of
  // range" and not a wrong type.
  const Read r = Agree(R"({"Leaders":[{"Rank":"1","Name":"a"},7,{"Points":4294967296}],"Leaders":"x"})");
  ASSERT_TRUE(r.ok()) << r.message();
  const std::string at = "Skipped JSON value at ";
  EXPECT_EQ(r->skipped,
            (std::vector<std::string>{at + "Leaders[0].Rank: expected a 32-bit integer, got a string",
                                      at + "Leaders[1]: expected an object, got an integer",
                                      at + "Leaders[2].Points: expected a 32-bit integer, got a number "
                                           "out of range",
                                      at + "Leaders: expected an array, got a string"}));
  // Three leaders remain: the 7 still takes up index 1, so later indexes match the document, and
  // the second "Leaders", a string, does not clear the list read before it.
  ASSERT_EQ(r->record.Leaders.size(), 3u);
  EXPECT_EQ(r->record.Leaders[0].Name, "a");
  // The string "1" is not converted; Rank keeps its initial 0 while Name beside it is read.
  EXPECT_EQ(r->record.Leaders[0].Rank, 0);
}

// Every cut, deletion, doubling and replacement of one byte of a small board, by every reader.
TEST(LeaderboardReaderTest, AgreesOnEveryOneByteChange) {
  // The unchanged board has to be accepted, yet it takes the less common paths: escapes in a
  // string, a null leader, an exponent in an integer field, an unknown key with nested values and
  // a string for Points. One changed byte can therefore break a field, a skipped value or the
  // structure.
  const std::string board =
      R"({"Leaders":[{"Rank":1,"Name":"a\u00e9\"b","Points":-30,"CurrentUser":false},null,)"
      R"({"Rank":2.5e1,"Name":"","X":[true,{"y":null}]},{"Points":"7"}],"Other":0})";
  // Structural characters, number parts, letters that occur in literals and escapes, 0xff, which
  // cannot occur in UTF-8, and a raw control character, which JSON forbids inside strings.
  const std::string bytes = "{}[]:,\" \\0-.eE+ntfux\xff\x01";
  size_t refused = 0;
  // Runs one past the last byte so that the final cut is the whole board. There is no byte to
  // delete, double or replace at that index, hence the break after the cut.
  for (size_t i = 0; i <= board.size(); ++i) {
    if (!Agree(board.substr(0, i)).ok()) ++refused;
    if (i == board.size()) break;
    if (!Agree(board.substr(0, i) + board.substr(i + 1)).ok()) ++refused;
    // Doubles byte i: for "abc" and i = 1 this joins "a", "b" and "bc" into "abbc".
    if (!Agree(board.substr(0, i) + board[i] + board.substr(i)).ok()) ++refused;
    for (char b : bytes) {
      // Writing the same byte back would give the unchanged board, which is read elsewhere in this
      // test.
      if (b == board[i]) continue;
      std::string changed = board;
      changed[i] = b;
      if (!Agree(changed).ok()) ++refused;
    }
    if (::testing::Test::HasFailure()) return;  // one change is enough to look at
  }
  // Shows that the loop did reach refused texts; with none, the comparison of failure kinds would
  // never have run. The empty cut at i = 0 is one such text.
  EXPECT_GT(refused, 0u);
  EXPECT_TRUE(Agree(board).ok());
}

TEST(LeaderboardReaderTest, RoundBoardsTooAndABoardOfManyLeaders) {
  std::string text = R"({"Leaders":[)";
  for (int i = 0; i < 5000; ++i) {
    // The comma goes before each leader but the first, since a trailing one would be invalid JSON.
    // For i = 4999 this gives Rank 5000, Name "p4999" and Points 49990.
    text += std::string(i ? "," : "") + R"({"Rank":)" + std::to_string(i + 1) + R"(,"Name":"p)" +
            std::to_string(i) + R"(","Points":)" + std::to_string(10 * i) + "}";
  }
  text += "]}";
  const Read season = Agree(text);
  ASSERT_TRUE(season.ok());
  ASSERT_EQ(season->record.Leaders.size(), 5000u);
  EXPECT_EQ(season->record.Leaders[4999].Name, "p4999");
  // The round board is a separate record type with its own instantiation of the reader, so the
  // same text must produce the same dump through it.
  const auto round = ReadRecord<LeaderBoardRound>(text);
  ASSERT_TRUE(round.ok());
  EXPECT_EQ(ToJson(round->record).dump(), ToJson(season->record).dump());
  // A shorter text after a longer one reads only its own bytes.
  EXPECT_EQ(ReadRecord<LeaderBoardSeason>(R"({"Leaders":[]})")->record.Leaders.size(), 0u);
  // STRNE compares the characters; EXPECT_NE on two C strings would compare their addresses and
  // prove nothing.
  EXPECT_STRNE(ReaderKernel(), "");
}

}  // namespace
}  // namespace kv::trivia::Leaderboard
