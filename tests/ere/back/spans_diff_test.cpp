// The matcher with spans of src/ere/spans.cpp against the recursive reference
// backtracker of tests/ere/support/ref_backtrack.cpp: the same result,
// offsets, lengths, n_subs and spans for ere_match, ere_match_fwd and
// ere_match_bwd in all four modes at every offset and end, with every gate
// null afterwards; on random trees (the simulation alone, no fast path) and
// random patterns through the parser (fast path and simulation together) with
// fixed seeds; the exponential and polynomial patterns on runs of a, equal to
// the backtracker on short runs and of the expected shape on long ones; string
// chains; matching with every allocation failing.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "diff_tester.h"
#include "dump_fsm.h"
#include "random_pattern.h"
#include "ref_backtrack.h"
#include "spans_text.h"
#include "tree.h"

namespace {

// Every operation, with and without spans, every mode, at every offset/end;
// each operation's first call with spans.
void compare_spans(ERE *e, const std::string &subject, const std::string &name) {
  DIFF_OPTIONS opt;
  opt.spans_first = true;
  EXPECT_EQ(diff_check(e, subject, opt), "") << name;
}

// Random trees: the handle has the simulation and no fast path, so the
// simulation answers every call, with spans and without.
TEST(SpansDiff, RandomTreesAgreeWithTheRecursiveBacktracker) {
  int compared = random_tree_rounds(
      20261224, 1500, 4,
      [](ERE *e) {
        int err = 0;
        e->spans = spans_prepare(e->fsm, e->start_state, &err);
        EXPECT_TRUE(e->spans != nullptr || err == 0);  // null only for back-references, backtracked
        return e->spans != nullptr;
      },
      compare_spans, [](ERE *e) { spans_free(e->spans); });
  EXPECT_GT(compared, 700);
}

// A random pattern over a, b, -, with groups (nested, in loops, in
// alternatives), anchors, word assertions, strings, classes and counts.
constexpr const char *SPANS_ATOMS[] = {"a",   "b",   "-",   "ab",  "aab", "[ab]", ".",  "\\w", "\\W", "^",
                                       "$",   "\\<", "\\>", "\\b", "\\B", "\\y",  "()", "~a",  "abab"};
constexpr const char *SPANS_FORMS[] = {"(X)*", "(X)+", "(X)?", "(X|Y)", "(X){<0,2>,<2,2>}", "((X)*)", "X*", "XY"};
constexpr PATTERN_GRAMMAR SPANS_GRAMMAR{SPANS_ATOMS, SPANS_FORMS, 3};


// Through the parser: the fast path finds the match, the simulation its spans.
TEST(SpansDiff, RandomPatternsAgreeWithTheRecursiveBacktracker) {
  std::mt19937 rng(1412);
  int compared = 0;
  for (int round = 0; round < 800; ++round) {
    std::string p = random_pattern(rng, 1 + round % 4, SPANS_GRAMMAR);
    int err;
    ERE *e = ere_compile(p.c_str(), 0, &err);
    if (e == nullptr)
      continue;
    ASSERT_NE(e->spans, nullptr) << p;
    for (int k = 0; k < 3; ++k)
      compare_spans(e, random_subject(rng, 8, "aab-"), p);
    ++compared;
    ere_discard(e);
  }
  EXPECT_GT(compared, 700);
}

// The patterns whose paths are exponential or polynomial in the subject: on
// runs of a short enough for the backtracker, exactly the backtracker's
// answer; on long runs, an answer of the shape the short runs show (the
// backtracker cannot be run there), which the simulation reaches in one pass.
struct RUN_CASE {
  const char *pattern;
  int mode;
  std::function<std::string(int)> expected;  // of ere_match at 0 on n a's, n >= 10
};

std::string nine_ones(int n) {
  std::string out = std::to_string(n) + " n_subs 9";
  for (int i = 0; i < 9; ++i)
    out += " (" + std::to_string(i) + ",1)";
  return out;
}

std::string whole(int n) { return std::to_string(n) + " n_subs 1 (0," + std::to_string(n) + ")"; }

TEST(SpansDiff, ExponentialAndPolynomialPatternsOnRunsOfA) {
  const RUN_CASE cases[] = {
      {"(a|a)*", 0, nine_ones},
      {"(a*)*", 0, whole},
      {"(a+)+", 0, whole},
      {"(.*)*", 0, whole},
      {"((a|aa)*)*", 0, whole},
      {"(a|a)*b", 0, [](int) { return std::string("-1 n_subs -7"); }},
      {"(a*)(a*)(a*)", 0, [](int n) { return std::to_string(n) + " n_subs 3 (0," + std::to_string(n) + ") (" + std::to_string(n) + ",0) (" + std::to_string(n) + ",0)"; }},
      {"(a|a)*", ERE_SHORTEST, [](int) { return std::string("0 n_subs 0"); }},
      {"(a+)+", ERE_SHORTEST, [](int) { return std::string("1 n_subs 1 (0,1)"); }},
      {"(a*)(a*)(a*)", ERE_SHORTEST, [](int) { return std::string("0 n_subs 3 (0,0) (0,0) (0,0)"); }},
      {"(a|a)*", ERE_STOP_AT_FINISH, [](int) { return std::string("0 n_subs 0"); }},
      {"(a+)+", ERE_STOP_AT_FINISH | ERE_SHORTEST, [](int) { return std::string("1 n_subs 1 (0,1)"); }},
  };
  for (const RUN_CASE &c : cases) {
    int err;
    ERE *e = ere_compile(c.pattern, 0, &err);
    ASSERT_NE(e, nullptr) << c.pattern;
    for (int n = 0; n <= 10; ++n) {
      std::string run(static_cast<std::size_t>(n), 'a');
      ERE_SUBS a = marked(), b = marked();
      int rb = ref::ere_match(e, c.mode, run.c_str(), 0, &b);
      int ra = ere_match(e, c.mode, run.c_str(), 0, &a);
      EXPECT_EQ(spans_text(ra, a), spans_text(rb, b)) << c.pattern << " mode " << c.mode << " n " << n;
      if (n == 10) {
        EXPECT_EQ(spans_text(rb, b), c.expected(n)) << c.pattern << " mode " << c.mode;
      }
    }
    for (int n : {1000, 100000}) {
      std::string run(static_cast<std::size_t>(n), 'a');
      ERE_SUBS a = marked();
      int ra = ere_match(e, c.mode, run.c_str(), 0, &a);
      EXPECT_EQ(spans_text(ra, a), c.expected(n)) << c.pattern << " mode " << c.mode << " n " << n;
      int o = -9, l = -9;
      a = marked();
      int rf = ere_match_fwd(e, c.mode, run.c_str(), 0, &o, &l, &a);
      if (ra >= 0) {
        EXPECT_EQ(rf, 1) << c.pattern;
        EXPECT_EQ(o, 0) << c.pattern;
        EXPECT_EQ(spans_text(l, a), c.expected(n)) << "ere_match_fwd " << c.pattern << " n " << n;
      } else {
        EXPECT_EQ(rf, 0) << c.pattern;
      }
    }
    ere_discard(e);
  }
}

// Against the backtracker on every subject over a, b and - up to length 6, in
// every mode: strings longer than one byte (chains of inner states, shared
// by the copies of one edge: overlapping and repeated, in loops and groups),
// and many groups that may be empty in a row or zero-width loops (where the
// closure has many paths and pruning cuts most of them).
TEST(SpansDiff, ChainsAndZeroWidthLoopsAgreeOnEverySmallSubject) {
  const char *patterns[] = {"(abab|ab)*",        "(aab|ab)*(b)",         "((ab){2,3})*",
                            "(ab|aab|abab)+$",   "x*(abab)?(ab)*",       "(a?)*(a?)*(a?)*(b?)*(a?)*",
                            "(()|a|())*(b|)*",   "(^|$|\\<|\\>|\\b|\\B|a|-)*", "((a|-)?\\b)*(b?)*\\>",
                            "(a*)*(()|b)*(-*)*"};
  std::vector<std::string> subjects = {""};
  for (std::size_t k = 0; k < subjects.size() && subjects[k].size() < 6; ++k)
    for (char ch : {'a', 'b', '-'})
      subjects.push_back(subjects[k] + ch);
  for (const char *p : patterns) {
    int err;
    ERE *e = ere_compile(p, 0, &err);
    ASSERT_NE(e, nullptr) << p;
    for (const std::string &s : subjects)
      compare_spans(e, s, p);
    ere_discard(e);
  }
}

// Matching with spans needs no allocation beyond the fast path's first
// build: with every allocation failing in turn, the answers stay exact
// (without the fast path the simulation answers alone), and once the fast
// path and its searches are built a call with spans on a megabyte allocates
// nothing.
TEST(SpansDiff, FailedAllocationsDoNotChangeTheAnswer) {
  std::string big(1000000, 'a');
  big += "b";
  const char *patterns[] = {"(a|b)*b", "((a)|b)+$", "x|(b)"};
  for (const char *p : patterns) {
    int err;
    ERE *e = ere_compile(p, 0, &err);
    ASSERT_NE(e, nullptr) << p;
    ERE *fresh = ere_compile(p, 0, &err);
    ASSERT_NE(fresh, nullptr) << p;
    ERE_SUBS want = marked();
    int want_r = ere_match(fresh, 0, big.c_str(), 0, &want);
    int wo = -9, wl = -9;
    ERE_SUBS want_f = marked();
    int want_rf = ere_match_fwd(fresh, 0, big.c_str(), 0, &wo, &wl, &want_f);
    ere_discard(fresh);
    EXPECT_NE(want_rf, 0) << p;  // a false "no match" would show
    for (long n = 1; n <= 4; ++n) {
      ERE_SUBS s = marked();
      ere_test_fail_alloc(n);
      int r = ere_match(e, 0, big.c_str(), 0, &s);
      ere_test_fail_alloc(0);
      EXPECT_EQ(spans_text(r, s), spans_text(want_r, want)) << p << " failing allocation " << n;
      int o = -9, l = -9;
      s = marked();
      ere_test_fail_alloc(n);
      r = ere_match_fwd(e, 0, big.c_str(), 0, &o, &l, &s);
      ere_test_fail_alloc(0);
      EXPECT_EQ(found_text(r, o, l, s), found_text(want_rf, wo, wl, want_f)) << p << " failing allocation " << n;
      if (e->dfa_status == DFA_READY)
        break;
    }
    ere_match(e, 0, big.c_str(), 0, nullptr);
    EXPECT_EQ(e->dfa_status, DFA_READY) << p;
    int wo2 = 0, wl2 = 0;
    ere_match_fwd(e, 0, "", 0, &wo2, &wl2, nullptr);  // the searches' memory comes at the first search
    ere_test_fail_alloc(0);
    ERE_SUBS s = marked();
    int o = -9, l = -9;
    EXPECT_EQ(spans_text(ere_match(e, 0, big.c_str(), 0, &s), s), spans_text(want_r, want)) << p;
    s = marked();
    int r = ere_match_fwd(e, 0, big.c_str(), 0, &o, &l, &s);
    EXPECT_EQ(found_text(r, o, l, s), found_text(want_rf, wo, wl, want_f)) << p;
    EXPECT_EQ(ere_test_alloc_count(), 0) << p;
    ere_discard(e);
  }
}

}  // namespace
