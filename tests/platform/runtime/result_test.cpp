/*
 * Checks that a result carries either a value or an error, and that the KV_TRY macros hand an
 * error up through callers whose value types differ. Small helpers form chains, from parsing to
 * doubling to checking a pair, and the tests compare what comes out at the top.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

kv::Result<int> ParsePositive(const std::string& text) {
  if (text.empty() || text[0] == '-') return kv::Error("not positive: " + text);
  return std::stoi(text);
}

kv::Result<std::string> Doubled(const std::string& text) {
  // On an error this returns from Doubled at once; otherwise n holds the value, so "21" yields
  // "42".
  KV_TRY_ASSIGN(int n, ParsePositive(text));
  return std::to_string(n * 2);
}

kv::Status CheckBoth(const std::string& a, const std::string& b) {
  // The first failure wins: with "-1" and "-2", b is not looked at.
  KV_TRY(ParsePositive(a));
  KV_TRY(Doubled(b));
  return {};
}

TEST(Result, ValuesAndErrorsPassUpUnchanged) {
  EXPECT_EQ(Doubled("21").value(), "42");
  auto bad = Doubled("-1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message(), "not positive: -1");
  EXPECT_EQ(bad.value_or("none"), "none");

  EXPECT_TRUE(CheckBoth("1", "2").ok());
  EXPECT_EQ(CheckBoth("1", "-2").message(), "not positive: -2");
  EXPECT_EQ(CheckBoth("-1", "-2").message(), "not positive: -1");
}

TEST(Result, HoldsMoveOnlyValuesAndPrefixesContext) {
  kv::Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  ASSERT_TRUE(r);
  // The unique_ptr cannot be copied, so value() is called on an rvalue.
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 7);

  kv::Error e("unexpected end");
  e.Prefix("settings.json: ");
  kv::Status s = e;
  EXPECT_EQ(s.message(), "settings.json: unexpected end");
}

// An error with parts of its own passes up through KV_TRY like a plain one.
struct PlaceError {
  int line = 0;
  std::string message;
};

kv::Result<int, PlaceError> LineValue(int line) {
  if (line <= 0) return PlaceError{line, "no such line"};
  return line * 10;
}

kv::Result<std::string, PlaceError> Described(int line) {
  // The error crosses from an int result to a string result with its line number, -3 in the test,
  // intact.
  KV_TRY_ASSIGN(int value, LineValue(line));
  return std::to_string(value);
}

TEST(Result, CarriesAnErrorTypeOfItsOwn) {
  EXPECT_EQ(Described(4).value(), "40");
  auto bad = Described(-3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().line, -3);
  EXPECT_EQ(bad.message(), "no such line");
}

}  // namespace
