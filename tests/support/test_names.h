// Names a parameterised case after its printed value (its PrintTo, or the value itself) in the
// letters, digits and underscores a test name may hold, so that names read as words and stay the same
// from run to run. Where two values print alike once reduced so ("[1]" and "[\"1\"]"), `numbered`
// adds the case's place in the table.
//
//   INSTANTIATE_TEST_SUITE_P(Table, DueTest, ::testing::Values(...), kv::test::PrintedName());
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kv::test {

struct PrintedName {
  bool numbered = false;

  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    std::string out;
    for (unsigned char c : ::testing::PrintToString(info.param)) {
      if (std::isalnum(c)) {
        out += static_cast<char>(c);
      } else if (!out.empty() && out.back() != '_') {
        out += '_';
      }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    if (out.empty()) out = "Empty";
    if (numbered) out += "_case" + std::to_string(info.index);
    return out;
  }
};

}  // namespace kv::test
