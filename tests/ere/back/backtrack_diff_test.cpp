// The explicit-stack backtracker of src/ere/match.cpp against the recursive
// backtracker of tests/ere/support/ref_backtrack.cpp: the same result, the
// same spans and n_subs, every gate null afterwards, for ere_match,
// ere_match_fwd and ere_match_bwd in every mode of ERE_MODES, on random trees and
// subjects with fixed seeds.
#include <gtest/gtest.h>

#include <vector>

#include "diff_tester.h"
#include "dump_fsm.h"
#include "ref_backtrack.h"
#include "spans_text.h"
#include "tree.h"

namespace {

// Every operation, every mode, at the given offsets and ends (all of them by
// default); each operation's first call with spans.
void compare_backtrackers(ERE *e, const std::string &subject, const std::string &name, std::vector<int> ats = {}) {
  DIFF_OPTIONS opt;
  opt.ats = std::move(ats);
  opt.spans_first = true;
  opt.each = false;  // the recursive backtracker is the reference of the explicit stack
  opt.plain_searches = false;  // the searches without spans are fast_diff's and search_diff's
  EXPECT_EQ(diff_check(e, subject, opt), "") << name;
}

TEST(BacktrackDiff, RandomTreesAndSubjectsAgreeWithTheRecursiveBacktracker) {
  int compared = random_tree_rounds(
      20240601, 1600, 4, [](ERE *) { return true; },
      [](ERE *e, const std::string &subject, const std::string &name) { compare_backtrackers(e, subject, name); },
      [](ERE *) {});
  EXPECT_GT(compared, 1200);  // the generator must not mostly produce machines that do not fit
}

// Patterns written out, through the parser: the constructs of the matcher's
// table, each against subjects that take and miss each of its paths.
TEST(BacktrackDiff, WrittenPatternsAgreeWithTheRecursiveBacktracker) {
  const char *patterns[] = {
      "abc",          "a*",        "a+",           "a|ab",          "(a|ab)(c|bcd)", "(a*)(a*)",     "(a?)(a?)",
      "(a|ab)(b*)",   "(ab|a)(b*)", "(a{1,3})(a*)", "((a)b)",        "(a|b)*",        "(a)(b)\\2",    "(a)(\\1)",
      "((a)\\1)",     "()*",       "(^)*a",        "^a",            "\\<a",          "a\\>",         "a\\B",
      "-\\B-",        "\\ya\\y",   "b+",           "a$",            "(a|b|())*c",    "((a)|(b))*\\1", "(a*)\\1",
      "((a|b)\\1)*",  "(\\<|\\>|a|b)*", "[ab]~a.",      "(a(b)?)+",      "x{0}a{2,}",     "(a?\?){3}",      "",
  };
  const char *subjects[] = {"", "a", "ab", "abcd", "aa", "aaaa", "abba", "abb", "ba", " a", "a-", "--", "aab",
                            "abab", "c", "aabbc", "a b", "xab", "ac", "abac"};
  for (const char *p : patterns) {
    int err;
    ERE *e = ere_compile(p, 0, &err);
    ASSERT_NE(e, nullptr) << p;
    for (const char *s : subjects)
      compare_backtrackers(e, s, p);
    ere_discard(e);
  }
}

// Subjects long enough that the backtracker's stack of frames and of group
// levels runs over many segments and back while it backtracks.
TEST(BacktrackDiff, LongSubjectsCrossTheStackSegments) {
  std::mt19937 rng(99);
  const char *patterns[] = {"(a|b)*", "((a)|(b))*$", "(\\<|a|b|-)*", ".*(a)\\1", "(a(b)?)*", "((a|b)-?)*\\>"};
  for (const char *p : patterns) {
    int err;
    ERE *e = ere_compile(p, 0, &err);
    ASSERT_NE(e, nullptr) << p;
    for (int k = 0; k < 3; ++k) {
      std::string subject;
      for (int i = 0; i < 700; ++i)
        subject += "aab-"[rng() % 4];
      int len = static_cast<int>(subject.size());
      compare_backtrackers(e, subject, p, {0, 1, len / 2, len});
    }
    ere_discard(e);
  }
}

}  // namespace
