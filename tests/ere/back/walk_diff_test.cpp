// The explicit-stack walk of src/ere/match.cpp against the recursive walk of
// tests/ere/support/ref_walk.cpp: the same result, the same spans and n_subs,
// every gate null afterwards, for ere_match, ere_match_fwd and ere_match_bwd
// in all three modes, on random trees and subjects with fixed seeds.
#include <gtest/gtest.h>

#include <vector>

#include "dump_fsm.h"
#include "ref_walk.h"
#include "spans_text.h"
#include "tree.h"

namespace {

// All three operations, all three modes, at the given offsets and ends (all
// of them by default).
void compare_walks(ERE *e, const std::string &subject, const std::string &name, std::vector<int> ats = {}) {
  const char *subj = subject.c_str();
  int len = static_cast<int>(subject.size());
  if (ats.empty())
    for (int at = 0; at <= len; ++at)
      ats.push_back(at);
  for (int mode = 0; mode < 4; ++mode) {
    for (int at : ats) {
      std::string where = name + " subject '" + subject + "' mode " + std::to_string(mode) + " at " +
                          std::to_string(at);
      ERE_SUBS a = marked(), b = marked();
      int ra = ere_match(e, mode, subj, at, &a);
      int rb = ref::ere_match(e, mode, subj, at, &b);
      EXPECT_EQ(spans_text(ra, a), spans_text(rb, b)) << "ere_match " << where;
      EXPECT_TRUE(all_gates_null(e->fsm)) << where;
      EXPECT_EQ(ere_match(e, mode, subj, at, nullptr), rb) << "ere_match without spans " << where;

      int oa = -9, la = -9, ob = -9, lb = -9;
      a = marked();
      b = marked();
      ra = ere_match_fwd(e, mode, subj, at, &oa, &la, &a);
      rb = ref::ere_match_fwd(e, mode, subj, at, &ob, &lb, &b);
      EXPECT_EQ(found_text(ra, oa, la, a), found_text(rb, ob, lb, b))
          << "ere_match_fwd " << where;
      EXPECT_TRUE(all_gates_null(e->fsm)) << where;

      oa = la = ob = lb = -9;
      a = marked();
      b = marked();
      ra = ere_match_bwd(e, mode, subj, at, &oa, &la, &a);
      rb = ref::ere_match_bwd(e, mode, subj, at, &ob, &lb, &b);
      EXPECT_EQ(found_text(ra, oa, la, a), found_text(rb, ob, lb, b))
          << "ere_match_bwd " << where;
      EXPECT_TRUE(all_gates_null(e->fsm)) << where;
    }
  }
}

TEST(WalkDiff, RandomTreesAndSubjectsAgreeWithTheRecursiveWalk) {
  int compared = random_tree_rounds(
      20240601, 1600, 4, [](ERE *) { return true; },
      [](ERE *e, const std::string &subject, const std::string &name) { compare_walks(e, subject, name); },
      [](ERE *) {});
  EXPECT_GT(compared, 1200);  // the generator must not mostly produce machines that do not fit
}

// Patterns written out, through the parser: the constructs of the matcher's
// table, each against subjects that take and miss each of its paths.
TEST(WalkDiff, WrittenPatternsAgreeWithTheRecursiveWalk) {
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
      compare_walks(e, s, p);
    ere_discard(e);
  }
}

// Subjects long enough that the walk's stack of frames and of group levels
// runs over many segments and back while it backtracks.
TEST(WalkDiff, LongSubjectsCrossTheStackSegments) {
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
      compare_walks(e, subject, p, {0, 1, len / 2, len});
    }
    ere_discard(e);
  }
}

}  // namespace
