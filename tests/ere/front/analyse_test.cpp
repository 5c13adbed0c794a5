// Tests of the match-tree analysis (src/ere/analyse.cpp): count_sub and
// shortest_match on parsed patterns.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "ere_internal.h"

namespace {

// Parses each pattern with compile_match and checks two figures of the resulting tree: the groups
// count_sub finds and the fewest bytes shortest_match says a match can take. The helper spells out
// the long patterns, so groups(20) is "(a)" twenty times and must give 20 for both.
std::string groups(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "(a)";
  return s;
}

TEST(Analysis, CountSubAndShortestMatch) {
  // subs counts the groups left in the parsed tree, not the parentheses written: "((a)b)" gives 1,
  // but "((a)\\1)" gives 2, since the back-reference needs the inner group.
  const struct {
    std::string pattern;
    int subs;
    unsigned shortest;
  } cases[] = {
      {"", 0, 0},
      {"a*", 0, 0},
      {"a?", 0, 0},
      {"a{0,3}", 0, 0},
      {"a{0}", 0, 0},
      {"^$", 0, 0},
      {"\\<\\>\\y\\B", 0, 0},
      {"a+", 0, 1},
      {"[ab]", 0, 1},
      {"~a", 0, 1},
      {".\\w\\W\\d\\D\\s\\S", 0, 7},
      {"abc", 0, 3},
      {"a{3}", 0, 3},
      {"a{3,}", 0, 3},
      {"a{3,5}", 0, 3},
      {"(ab){2}", 1, 4},
      {"(abc){2}{3}", 1, 18},
      {"abc|d", 0, 1},
      {"d|abc", 0, 1},
      {"a|", 0, 0},
      {"(a)\\1", 1, 1},
      {"(a)(b)+(c)*", 3, 2},
      {"((a)b)", 1, 2},
      {"((a)\\1)", 2, 1},
      {"(a)(b)(c)", 3, 3},
      {"((a)|(bc)\\2)", 3, 1},
      {"(((a)\\1)\\1)", 3, 1},
      {groups(20), 20, 20},
      {groups(21), 21, 21},  // counted; ere_compile refuses more than 20
      // Sums and products saturate at INT_MAX, so min_len always fits an int.
      {"a{99999999999}", 0, INT_MAX},
      {"abc{99999999999}", 0, INT_MAX},
      {"(a{99999999999}){99999999999}", 1, INT_MAX},
      {"a{99999999999}a{99999999999}", 0, INT_MAX},
      {"a{2147483647}b", 0, INT_MAX},
      {"(ab){1073741823}", 1, 2147483646},
      {"(ab){1073741824}", 1, INT_MAX},
      {"(ab){99999999999}|c", 1, 1},
      {"a{99999999999}{0}", 0, 0},
  };
  for (const auto &c : cases) {
    int err = 0;
    PAT stop;
    MATCH *m = compile_match(reinterpret_cast<PAT>(c.pattern.c_str()), &stop, 0, &err);
    ASSERT_NE(m, nullptr) << c.pattern << " failed with " << err;
    EXPECT_EQ(count_sub(m), c.subs) << c.pattern;
    // Repetition multiplies, so "(abc){2}{3}" gives 3 * 2 * 3 = 18. "(ab){1073741823}" gives
    // 2147483646, just below INT_MAX; one repetition more would be 2147483648 and is held at
    // INT_MAX.
    EXPECT_EQ(shortest_match(m), c.shortest) << c.pattern;
    delete_match(m);
  }
}

}  // namespace
