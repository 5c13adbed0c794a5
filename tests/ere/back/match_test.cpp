// The matcher through the public operations: one table of {pattern, mode,
// operation, subject, offset or end, result and spans}; gates null after
// every operation; a 1 MB subject (the backtracker keeps its state off the C++
// stack); a failed allocation of the backtracker's stack (machines with
// back-references).
#include <gtest/gtest.h>

#include <string>

#include "dump_fsm.h"
#include "ere_internal.h"

namespace {

// "m": ere_match, result "<length>" or "-1"; "f"/"b": ere_match_fwd/_bwd,
// result "<offset>,<length>" or "none". Spans follow as " (offset,length)".
std::string spans(const ERE_SUBS &s) {
  std::string out;
  for (int i = 0; i < s.n_subs; ++i)
    out += " (" + std::to_string(s.spans[i].offset) + "," + std::to_string(s.spans[i].length) + ")";
  return out;
}

std::string run(ERE *e, char op, int mode, const char *subject, int at) {
  ERE_SUBS s;
  s.n_subs = 0;
  if (op == 'm') {
    int r = ere_match(e, mode, subject, at, &s);
    return r < 0 ? "-1" : std::to_string(r) + spans(s);
  }
  int o = -1, l = -1;
  int r = op == 'f' ? ere_match_fwd(e, mode, subject, at, &o, &l, &s) : ere_match_bwd(e, mode, subject, at, &o, &l, &s);
  return r == 0 ? "none" : std::to_string(o) + "," + std::to_string(l) + spans(s);
}

struct MATCH_CASE {
  const char *pattern;
  int mode;
  char op;
  const char *subject;
  int at;  // offset for m and f, end for b
  const char *expect;
};

constexpr int S = ERE_SHORTEST;
constexpr int F = ERE_STOP_AT_FINISH;

const MATCH_CASE match_cases[] = {
    // Anchored at the offset; the longest match.
    {"abc", 0, 'm', "abcd", 0, "3"},
    {"abc", 0, 'm', "xabc", 0, "-1"},
    {"abc", 0, 'm', "xabc", 1, "3"},
    // The three modes; bits other than 1 and 2 are ignored.
    {"a*", 0, 'm', "aaa", 0, "3"},
    {"a*", S, 'm', "aaa", 0, "0"},
    {"a*", F, 'm', "aaa", 0, "0"},
    {"a*", 4, 'm', "aaa", 0, "3"},
    {"a+", 0, 'm', "aaa", 0, "3"},
    {"a+", S, 'm', "aaa", 0, "1"},
    {"a+", F, 'm', "aaa", 0, "1"},
    // With ERE_STOP_AT_FINISH the choice is among the first ends of the paths.
    {"a|ab", F, 'm', "ab", 0, "2"},
    {"ab*", F, 'm', "abbb", 0, "1"},
    // Which path supplies the spans: the first to the longest end, the last to the shortest.
    {"(a|ab)(c|bcd)", 0, 'm', "abcd", 0, "4 (0,1) (1,3)"},
    {"(a|ab)(c|bcd)", S, 'm', "abcd", 0, "3 (0,2) (2,1)"},
    {"(a*)(a*)", 0, 'm', "aa", 0, "2 (0,2) (2,0)"},
    {"(a?)(a?)", 0, 'm', "a", 0, "1 (0,0) (0,1)"},
    {"(a|ab)(b*)", 0, 'm', "ab", 0, "2 (0,1) (1,1)"},
    {"(ab|a)(b*)", 0, 'm', "ab", 0, "2 (0,2) (2,0)"},
    {"(a{1,3})(a*)", 0, 'm', "aaaa", 0, "4 (0,1) (1,3)"},
    // Only the outermost groups are reported, one span per pass.
    {"((a)b)", 0, 'm', "ab", 0, "2 (0,2)"},
    {"(a|b)*", 0, 'm', "abba", 0, "4 (0,1) (1,1) (2,1) (3,1)"},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 0, 'm', "abcdefghij", 0,
     "10 (0,1) (1,1) (2,1) (3,1) (4,1) (5,1) (6,1) (7,1) (8,1)"},
    // Span offsets count from the start of the string, not of the match.
    {"(b)", 0, 'm', "ab", 1, "1 (1,1)"},
    // Back-references read the spans of their own level.
    {"(a)(b)\\2", 0, 'm', "abb", 0, "3 (0,1) (1,1)"},
    {"(a)(\\1)", 0, 'm', "aa", 0, "-1"},
    {"((a)\\1)", 0, 'm', "aa", 0, "2 (0,2)"},
    {"(a)((b)\\1)", 0, 'm', "abb", 0, "3 (0,1) (1,2)"},
    {"\\1(a)", 0, 'm', "a", 0, "-1"},
    {"(a*)\\1", 0, 'm', "aaaa", 0, "4 (0,2)"},
    // Gates end the loops of zero-width edges; the empty pass is not longer.
    {"()*", 0, 'm', "", 0, "0"},
    {"(^)*a", 0, 'm', "a", 0, "1 (0,0)"},
    {"(\\<)*a", 0, 'm', "a", 0, "1 (0,0)"},
    // Anchors and word boundaries look at the whole string.
    {"^a", 0, 'm', "ba", 1, "-1"},
    {"^a", 0, 'm', "ab", 0, "1"},
    {"a$", 0, 'm', "ab", 0, "-1"},
    {"a$", 0, 'm', "ba", 1, "1"},
    {"\\<a", 0, 'm', "ba", 1, "-1"},
    {"\\<a", 0, 'm', " a", 1, "1"},
    {"a\\>", 0, 'm', "a", 0, "1"},
    {"a\\>", 0, 'm', "a-", 0, "1"},
    {"a\\>", 0, 'm', "ab", 0, "-1"},
    {"a\\B", 0, 'm', "ab", 0, "1"},
    {"a\\B", 0, 'm', "a-", 0, "-1"},
    {"-\\B-", 0, 'm', "--", 0, "-1"},
    {"\\ya", 0, 'm', " a", 1, "1"},
    {"a\\y", 0, 'm', "ab", 0, "-1"},
    {"a\\y", 0, 'm', "a b", 0, "1"},
    // Classes of the C locale; bytes 128 to 255 are in none.
    {"\\w\\W\\d\\D\\s\\S", 0, 'm', "_-7x\tz", 0, "6"},
    {"\\W", 0, 'm', "\xe9", 0, "1"},
    {"\\w", 0, 'm', "\xe9", 0, "-1"},
    {"[[:alpha:]]~a.", 0, 'm', "xbc", 0, "3"},
    {"~a", 0, 'm', "", 0, "-1"},
    // Leftmost search; positions with fewer than min_len characters left are not tried.
    {"b+", 0, 'f', "aabbb", 0, "2,3"},
    {"b", 0, 'f', "abab", 2, "3,1"},
    {"abc", 0, 'f', "ab", 0, "none"},
    {"a+", S, 'f', "baa", 0, "1,1"},
    {"(b)(c)", 0, 'f', "abc", 0, "1,2 (1,1) (2,1)"},
    // The match that ends last, at or before the end; the end limits matches only.
    {"a+", 0, 'b', "aaba", 4, "3,1"},
    {"a+", 0, 'b', "aaa", 3, "0,3"},
    {"a+", S, 'b', "aaa", 3, "2,1"},
    {"a+", 0, 'b', "aaa", 2, "0,2"},
    {"a+", S, 'b', "aaa", 2, "1,1"},
    {"a$", 0, 'b', "aaa", 2, "none"},
    {"(a+)", 0, 'b', "aaba", 4, "3,1 (3,1)"},
    {"a\\>", 0, 'b', "aab", 2, "none"},
    {"", 0, 'b', "ab", 2, "2,0"},
};

TEST(Match, TableOfOperationsModesAndSpans) {
  for (const MATCH_CASE &c : match_cases) {
    int err;
    ERE *e = ere_compile(c.pattern, 0, &err);
    ASSERT_NE(e, nullptr) << c.pattern << ": " << ere_error(err);
    EXPECT_EQ(run(e, c.op, c.mode, c.subject, c.at), c.expect)
        << c.op << " '" << c.pattern << "' mode " << c.mode << " on '" << c.subject << "' at " << c.at;
    EXPECT_TRUE(all_gates_null(e->fsm)) << c.pattern;
    ere_discard(e);
  }
}

// A failed match leaves the caller's record as it was.
TEST(Match, FailedMatchLeavesTheSpansUnchanged) {
  int err;
  ERE *e = ere_compile("(a)(b)", 0, &err);
  ERE_SUBS s;
  s.n_subs = 5;
  s.spans[0] = {7, 7};
  EXPECT_EQ(ere_match(e, 0, "ac", 0, &s), -1);
  int o = -3, l = -3;
  EXPECT_EQ(ere_match_fwd(e, 0, "acac", 0, &o, &l, &s), 0);
  EXPECT_EQ(ere_match_bwd(e, 0, "acab", 3, &o, &l, &s), 0);
  EXPECT_EQ(s.n_subs, 5);
  EXPECT_EQ(s.spans[0].offset, 7);
  EXPECT_EQ(o, -3);
  EXPECT_EQ(l, -3);
  ere_discard(e);
}

// One frame per character consumed: a megabyte deep (the back-reference
// makes the backtracker run; the others are the simulation of spans.cpp). The
// recursive form would need far more than a thread's stack for this.
TEST(Match, MegabyteSubjectDoesNotExhaustTheStack) {
  std::string big(1 << 20, 'a');
  int err;
  const struct {
    const char *pattern;
    int want;
  } cases[] = {{".*", 1 << 20}, {"a*b", -1}, {"(a)*", 1 << 20}, {"\\<a+\\>$", 1 << 20}, {"(a)*\\1", 1 << 20}};
  for (const auto &c : cases) {
    ERE *e = ere_compile(c.pattern, 0, &err);
    ASSERT_NE(e, nullptr);
    ERE_SUBS s;
    EXPECT_EQ(ere_match(e, 0, big.c_str(), 0, &s), c.want) << c.pattern;
    EXPECT_TRUE(all_gates_null(e->fsm)) << c.pattern;
    ere_discard(e);
  }
  ERE *e = ere_compile("(a)*", 0, &err);
  ERE_SUBS s;
  ASSERT_EQ(ere_match(e, 0, big.c_str(), 0, &s), 1 << 20);
  EXPECT_EQ(s.n_subs, 9);
  EXPECT_EQ(s.spans[8].offset, 8);
  ere_discard(e);
}

// When the backtracker's stack cannot grow (only machines with back-references
// backtrack), the operation reports no match, every gate is restored and the
// caller's record is untouched; the next match works.
TEST(Match, FailedAllocationOfTheBacktrackerStackReportsNoMatch) {
  std::string big(100000, 'a');
  int err;
  ERE *e = ere_compile("(^|a)*\\1", 0, &err);
  ASSERT_NE(e, nullptr);
  for (long n : {1L, 2L, 50L}) {
    ERE_SUBS s;
    s.n_subs = 3;
    ere_test_fail_alloc(n);
    EXPECT_EQ(ere_match(e, 0, big.c_str(), 0, &s), -1) << n;
    ere_test_fail_alloc(0);
    EXPECT_EQ(s.n_subs, 3);
    EXPECT_TRUE(all_gates_null(e->fsm));
    int o = -1, l = -1;
    ere_test_fail_alloc(n);
    EXPECT_EQ(ere_match_fwd(e, 0, big.c_str(), 0, &o, &l, &s), 0) << n;
    ere_test_fail_alloc(0);
    EXPECT_EQ(o, -1);
    EXPECT_TRUE(all_gates_null(e->fsm));
  }
  ERE_SUBS s;
  EXPECT_EQ(ere_match(e, 0, big.c_str(), 0, &s), 100000);
  EXPECT_EQ(s.n_subs, 9);
  ere_discard(e);
}

// The callers' preconditions of ere.h, checked by assertions where NDEBUG
// is not set: an offset or end past the subject's NUL or before its start,
// null arguments, and a match or a span past the end given to ere_subs_with.
// Each call would read past the subject without the check.
TEST(Match, PreconditionsAreAsserted) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int err;
  ERE *e = ere_compile("\\>a*", 0, &err);
  ASSERT_NE(e, nullptr);
  const char *s = "ab";
  int o, l;
  char out[16];
  ERE_SUBS past{1, {{1, 5}}};
  ERE_SUBS within{1, {{1, 1}}};
  EXPECT_EQ(ere_match(e, 0, s, 2, nullptr), 0);  // the NUL's own offset is allowed
  EXPECT_EQ(ere_subs_with(s, 1, 1, &within, "\\1", out, 15, &err), 1);
  EXPECT_DEATH(ere_match(e, 0, s, 3, nullptr), "");
  EXPECT_DEATH(ere_match(e, 0, s, -1, nullptr), "");
  EXPECT_DEATH(ere_match(e, 0, nullptr, 0, nullptr), "");
  EXPECT_DEATH(ere_match(nullptr, 0, s, 0, nullptr), "");
  EXPECT_DEATH(ere_match_fwd(e, 0, s, 3, &o, &l, nullptr), "");
  EXPECT_DEATH(ere_match_fwd(e, 0, s, 0, nullptr, &l, nullptr), "");
  EXPECT_DEATH(ere_match_bwd(e, 0, s, 3, &o, &l, nullptr), "");
  EXPECT_DEATH(ere_match_bwd(e, 0, s, 0, &o, nullptr, nullptr), "");
  EXPECT_DEATH(ere_subs_with(s, 1, 5, nullptr, "x", out, 15, &err), "");
  EXPECT_DEATH(ere_subs_with(s, 3, 0, nullptr, "x", out, 15, &err), "");
  EXPECT_DEATH(ere_subs_with(s, 0, 1, &past, "\\1", out, 15, &err), "");
  ere_discard(e);
#endif
}

}  // namespace
