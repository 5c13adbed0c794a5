// The zero-width closure of src/ere/spans.cpp, which expands a state again
// at one position only for a zero-width cycle back to it, against the
// recursive backtracker of tests/ere/support/ref_backtrack.cpp: the same
// result and spans for ere_match, ere_match_fwd and ere_match_bwd with spans
// in every mode at every offset and end, on random patterns made of what gives
// the closure many paths (groups that may be empty, in loops, in counts, after
// one another; anchors and word assertions in loops); the same with every
// allocation failed in turn (compiling refused with ERE_ERR_MEMORY or the
// same answers, the fast path missing or not); and patterns whose paths at
// one position grow exponentially with the pattern, equal to the backtracker
// where it can be run and of the same answer beyond.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "backtrack_cost.h"
#include "diff_tester.h"
#include "random_pattern.h"
#include "ref_backtrack.h"
#include "spans_text.h"

namespace {

// Whether the reference can answer on `subject` in reasonable time: the
// backtracker's steps from every offset within a budget. Its paths can grow
// exponentially with the pattern (nested loops of groups that may be empty),
// and the engine's answers on such a pattern are checked below against the
// backtracker where it can be run.
bool within_reach(ERE *e, const std::string &subject) {
  constexpr long BUDGET = 200000;
  const auto *u = reinterpret_cast<const unsigned char *>(subject.c_str());
  for (int at = 0; at <= static_cast<int>(subject.size()); ++at)
    if (backtrack_steps(e, u, at, BUDGET) > BUDGET)
      return false;
  return true;
}

// Every operation with spans and without, every mode, at every offset and
// end, against the reference; the first difference, or "".
std::string differs(ERE *e, const std::string &subject) {
  DIFF_OPTIONS opt;
  opt.spans_first = true;
  return diff_check(e, subject, opt);
}

// A pattern over a and b whose closures have many paths: groups that may be
// empty, zero-width assertions, loops and counts of them, nested.
constexpr const char *CLOSURE_ATOMS[] = {"a",  "b", "a?", "b*",  "()",  "(a?)", "(b|)",
                                         "^",  "$", "\\<", "\\>", "\\b", "\\B",  "-"};
constexpr const char *CLOSURE_FORMS[] = {"(X)*", "(X*)*", "(X)+", "(X|Y)*", "(X){<0,2>,<1,3>}", "(X?)Y", "X*", "XY", "XY"};
constexpr PATTERN_GRAMMAR CLOSURE_GRAMMAR{CLOSURE_ATOMS, CLOSURE_FORMS, 4};

std::string closure_subject(std::mt19937 &rng) {
  static const char alphabet[] = "aab-";
  int n = static_cast<int>(rng() % 5);
  std::string s;
  for (int i = 0; i < n; ++i)
    s += alphabet[rng() % 4];
  return s;
}

TEST(SpansClosure, RandomPatternsAgreeWithTheBacktracker) {
  std::mt19937 rng(777);
  int compared = 0, too_costly = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string p = random_pattern(rng, 2 + round % 3, CLOSURE_GRAMMAR);
    int err;
    ERE *e = ere_compile(p.c_str(), 0, &err);
    if (e == nullptr)
      continue;
    for (int k = 0; k < 3; ++k) {
      const std::string subject = closure_subject(rng);
      if (!within_reach(e, subject)) {
        ++too_costly;
        continue;
      }
      std::string d = differs(e, subject);
      EXPECT_EQ(d, "") << p;
      if (!d.empty())
        break;
    }
    ++compared;
    ere_discard(e);
  }
  EXPECT_GT(compared, 2500);
  EXPECT_LT(too_costly, 30);  // of about 8,000 subjects
}

// Compiling with every allocation failed in turn: refused with
// ERE_ERR_MEMORY and nothing left allocated (LeakSanitizer), or a handle
// whose answers are the backtracker's, also while the fast path's allocations
// are failed in turn at its first matches.
TEST(SpansClosure, EveryAllocationFailedInTurn) {
  std::mt19937 rng(4242);
  int checked = 0;
  for (int round = 0; round < 60; ++round) {
    std::string p = random_pattern(rng, 3, CLOSURE_GRAMMAR);
    std::string subject = closure_subject(rng) + closure_subject(rng);
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 100) << p;
      int err = -1;
      ere_test_fail_alloc(n);
      ERE *e = ere_compile(p.c_str(), 0, &err);
      long made = ere_test_alloc_count();
      ere_test_fail_alloc(0);
      if (e == nullptr) {
        EXPECT_EQ(err, made >= n ? ERE_ERR_MEMORY : err) << p << " failing allocation " << n;
        if (made < n)
          break;  // refused for another reason than memory: not this test's
        continue;
      }
      ere_test_fail_alloc(n > made ? n - made : 0);
      std::string d = differs(e, subject);
      ere_test_fail_alloc(0);
      EXPECT_EQ(d, "") << p << " failing allocation " << n;
      ere_discard(e);
      ++checked;
      if (n > made + 8)
        break;  // past the compile's and the fast path's first allocations
    }
  }
  EXPECT_GT(checked, 500);
}

// The simulation itself (spans_run, which the operations reach past the
// search of bitstate.cpp or without the fast path), with and without a
// limit, against the backtracker: on the random patterns above, and on
// patterns whose states reach many consuming edges through zero-width ones
// (groups around many alternatives, nested), where the pruning's long reach
// lists are scanned again and again at one position.
TEST(SpansClosure, TheSimulationAgreesWithTheBacktracker) {
  std::vector<std::string> patterns = {
      "((a)|(b)|(-)|(aa)|(ab)|(ba)|(bb)|(a-)|(-a)|(b-)|(--))*",
      "(((a)|(b)|(-)|(aa)|(ab)|(ba)|(bb)|(a-)|(-a)|(b-)|(--))*)*(b)?",
      "((\\<|\\>|^)((a)|(b)|(-)|(ab)|(ba)|(aab)|(bba)|(-a)|(b-)))*$",
  };
  std::mt19937 rng(786);
  for (int round = 0; round < 1500; ++round)
    patterns.push_back(random_pattern(rng, 2 + round % 3, CLOSURE_GRAMMAR));
  int compared = 0;
  for (const std::string &p : patterns) {
    int err;
    ERE *e = ere_compile(p.c_str(), 0, &err);
    if (e == nullptr)
      continue;
    ASSERT_NE(e->spans, nullptr) << p;
    for (int k = 0; k < 3; ++k) {
      std::string subject = closure_subject(rng);
      const unsigned char *s = reinterpret_cast<const unsigned char *>(subject.c_str());
      int len = static_cast<int>(subject.size());
      for (int mode : ERE_MODES) {
        for (int at = 0; at <= len; ++at) {
          for (int limit = at; limit <= len; ++limit) {
            ERE_SUBS a = marked(), b = marked();
            const unsigned char *rb = ref::match_fsm(e->fsm, mode, s, at, limit, e->start_state, &b);
            const unsigned char *ra = spans_run(e->spans, mode, s, static_cast<std::size_t>(at), limit == len ? nullptr : s + limit, &a);
            EXPECT_EQ(spans_text(ra == nullptr ? -1 : static_cast<int>(ra - s), a),
                      spans_text(rb == nullptr ? -1 : static_cast<int>(rb - s), b))
                << p << " on '" << subject << "' mode " << mode << " at " << at << " limit " << limit;
          }
        }
      }
    }
    ++compared;
    ere_discard(e);
  }
  EXPECT_GT(compared, 1200);
}

std::string repeated(const char *unit, int k) {
  std::string out;
  for (int i = 0; i < k; ++i)
    out += unit;
  return out;
}

// Patterns whose paths at one position grow exponentially with the pattern
// (groups that may be empty after one another, zero-width loops in counts):
// the backtracker's answer where the backtracker can be run, and for larger
// counts, which the backtracker could not finish, the answer of the same
// shape.
TEST(SpansClosure, PathsExponentialInThePattern) {
  const struct {
    std::string (*pattern)(int k);
    const char *subject;
    int small;                // the largest count the backtracker is run for
    std::string expected;     // ere_match mode 0 at 0, for every count from 4
  } cases[] = {
      {[](int k) { return "(a?(\\<*){" + std::to_string(k) + "}){1,}b?"; }, "a", 4, "1 n_subs 3 (0,0) (0,0) (0,1)"},
      {[](int k) { return "(a?(^*){" + std::to_string(k) + "}){1,}b?"; }, "a", 4, "1 n_subs 3 (0,0) (0,0) (0,1)"},
      {[](int k) { return repeated("(a*b*)*", k); }, "abab", 4, "4 n_subs 2 (0,2) (2,2)"},
      {[](int k) { return repeated("(a?)*", k); }, "aaa", 5, "3 n_subs 8 (0,0) (0,1) (1,0) (1,0) (1,1) (2,0) (2,0) (2,1)"},
  };
  for (const auto &c : cases) {
    std::string small_answer;
    for (int k = 2; k <= 16; ++k) {
      std::string p = c.pattern(k);
      int err;
      ERE *e = ere_compile(p.c_str(), 0, &err);
      ASSERT_NE(e, nullptr) << p;
      ERE_SUBS a = marked();
      std::string got = spans_text(ere_match(e, 0, c.subject, 0, &a), a);
      if (k <= c.small) {
        EXPECT_EQ(differs(e, c.subject), "") << p;
        small_answer = got;
      }
      if (k >= 4) {
        EXPECT_EQ(got, c.expected) << p;
      }
      ere_discard(e);
    }
    EXPECT_FALSE(small_answer.empty());
  }
}

}  // namespace
