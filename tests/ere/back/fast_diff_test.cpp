// The matcher's fast path (src/ere/dfa.cpp) against the recursive reference
// backtracker of tests/ere/support/ref_backtrack.cpp: ere_match, ere_match_fwd
// and ere_match_bwd without spans (the fast path answers), and with spans once
// the fast path is built (it decides whether the backtracker runs, and where),
// in every mode of ERE_MODES at every offset and end, with every gate null afterwards;
// on random patterns through the parser and random trees with fixed seeds,
// with the default cache and with caches of 2 and 3 subset states (the
// uncached simulation and the emptying of a full cache); a table per edge
// kind and mode; the pathological patterns on long subjects; allocation
// failure of the fast path; the rows and the needed bytes, which settle a
// name from its blocks.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <random>
#include <string>
#include <vector>

#include "dfa_internal.h"
#include "diff_tester.h"
#include "dump_fsm.h"
#include "ref_backtrack.h"
#include "spans_text.h"
#include "tree.h"

namespace {

bool has_backref(const FSM *fsm) {
  for (int i = 0; i < fsm->n_edges; ++i)
    if (fsm->edges[i].kind == EDGE_BACK)
      return true;
  return false;
}

// Every operation in every mode at every offset/end of the subject, fast path
// against the reference. Each operation's first call is one without spans,
// so the fast path is built before the calls with spans.
void compare_fast(ERE *e, const std::string &subject, const std::string &name) {
  DIFF_OPTIONS opt;
  opt.each = false;  // the backtracker is the reference here; search_diff_test.cpp compares with the per-start searches
  EXPECT_EQ(diff_check(e, subject, opt), "") << name;
  // The fast path ran unless the machine has back-references.
  EXPECT_EQ(e->dfa_status, has_backref(e->fsm) ? DFA_NONE : DFA_READY) << name;
}

// A random pattern over a b 1 - and blank: nested optionals, stars, plus,
// counted repetitions (also of optionals, as in a??{3}), alternation, groups,
// classes, anchors, word boundaries, \w \W \d \D \s \S, ~c, strings (a run
// of three or more ordinary characters), and, with with_backrefs, \1 and \2.
std::string random_pattern(std::mt19937 &rng, int depth, bool with_backrefs) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  if (depth == 0 || pick(3) == 0) {
    static const char *const atoms[] = {
        "a",  "b",    "a",    "b",   "1",   "-",   " ",   ".",   "[ab]", "[^a]", "[[:digit:]-]", "\\w",
        "\\W", "\\d", "\\D",  "\\s", "\\S", "~a",  "~-",  "^",   "$",    "\\<",  "\\>",          "\\B",
        "\\y", "abb", "a-b1", "()",  "ab",  "ba1", "(a)", "(b)", "\\`",  "\\'",
    };
    if (with_backrefs && pick(8) == 0)
      return pick(2) ? "\\1" : "\\2";
    return atoms[pick(static_cast<int>(sizeof atoms / sizeof atoms[0]))];
  }
  std::string x = random_pattern(rng, depth - 1, with_backrefs);
  switch (pick(11)) {
  case 0: return "(" + x + ")?";
  case 1: return "(" + x + ")*";
  case 2: return "(" + x + ")+";
  case 3: {
    int min = pick(3);
    switch (pick(3)) {
    case 0: return "(" + x + "){" + std::to_string(min) + "}";
    case 1: return "(" + x + "){" + std::to_string(min) + ",}";
    default: return "(" + x + "){" + std::to_string(min) + "," + std::to_string(min + pick(3)) + "}";
    }
  }
  case 4: return "(" + x + ")??";
  case 5: return "(" + x + "?){" + std::to_string(1 + pick(3)) + "}";
  case 6: case 7: return x + "|" + random_pattern(rng, depth - 1, with_backrefs);
  default: return x + random_pattern(rng, depth - 1, with_backrefs);
  }
}


// Random patterns and subjects (the empty one included) against the
// backtracker; returns the number of patterns compared.
int random_rounds(unsigned seed, int rounds, int max_len, bool with_backrefs) {
  std::mt19937 rng(seed);
  int compared = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string p = random_pattern(rng, 1 + round % 4, with_backrefs);
    int err;
    ERE *e = ere_compile(p.c_str(), 0, &err);
    if (e == nullptr)
      continue;
    compare_fast(e, "", p);
    for (int k = 0; k < 3; ++k)
      compare_fast(e, random_subject(rng, max_len, "ab1 -\xe9"), p);
    ere_discard(e);
    ++compared;
  }
  return compared;
}

TEST(FastDiff, RandomPatternsAgreeWithTheBacktracker) {
  EXPECT_GT(random_rounds(7001, 1500, 7, false), 1200);
}

// Back-references keep the backtracker for every call; the results stay the
// same.
TEST(FastDiff, PatternsWithBackReferencesAgreeWithTheBacktracker) {
  EXPECT_GT(random_rounds(7002, 300, 6, true), 200);
}

// Caches of two subset states (the dead one and one more) to six fill at
// once: a match flushes its cache again and again and goes on through it (a
// cache of two gives way to the uncached set simulation after a few flushes
// in a row).
TEST(FastDiff, TinyCachesAgreeWithTheBacktracker) {
  for (int states : {2, 3, 4, 6}) {
    ere_test_dfa_states(states);
    int compared = random_rounds(7003 + static_cast<unsigned>(states), 500, 9, false);
    ere_test_dfa_states(0);
    EXPECT_GT(compared, 400) << states;
  }
}

// Random trees (every node kind, the machine built without the parser), made
// into handles that use the fast path.
TEST(FastDiff, RandomTreesAgreeWithTheBacktracker) {
  int compared = random_tree_rounds(
      7004, 800, 3,
      [](ERE *e) {
        e->dfa_status = DFA_UNTRIED;
        return true;
      },
      compare_fast, [](ERE *e) { dfa_free(e->dfa); });
  EXPECT_GT(compared, 600);
}

// Strings long enough to cross the inner states of several string edges, and
// subjects long enough to pass through many cached states.
TEST(FastDiff, LongSubjectsAgreeWithTheBacktracker) {
  std::mt19937 rng(7005);
  const char *patterns[] = {
      "(ab|ba)*\\>",  "(abab|abba|ba)*b?", ".*abba.*",      "(\\<a|b\\>|-)*$", "((a|b)-?)*\\b",
      "(a|b)*a(a|b){3}", "~-*-(ab)+",   "(abbab|ab)*(-|$)", "\\w*\\W\\w*",     "~a*~b*a",
  };
  for (const char *p : patterns) {
    int err;
    ERE *e = ere_compile(p, 0, &err);
    ASSERT_NE(e, nullptr) << p;
    for (int k = 0; k < 6; ++k)
      compare_fast(e, random_subject(rng, 24, "aab-"), p);
    ere_discard(e);
  }
}

// One row per edge kind and mode: the expected result (length, or -1) of
// ere_match without spans; each row is also checked against the backtracker.
TEST(FastDiff, TableOfEdgeKindsAndModes) {
  constexpr int S = ERE_SHORTEST;
  constexpr int F = ERE_STOP_AT_FINISH;
  const struct {
    const char *pattern;
    int mode;
    const char *subject;
    int offset;
    int expect;
  } cases[] = {
      {"a", 0, "ab", 0, 1},             // EDGE_CHARACTER
      {"a", 0, "ba", 0, -1},
      {"~a~a", 0, "b-a", 0, 2},         // EDGE_NCHARACTER, never the NUL
      {"~a", 0, "", 0, -1},
      {"abc", 0, "abcd", 0, 3},         // EDGE_STRING through its inner states
      {"abc", 0, "abd", 0, -1},
      {"abc|abd", 0, "abd", 0, 3},      // two strings sharing nothing but a prefix
      {"(abc)*", 0, "abcabcab", 0, 6},
      {"(abc)*", S, "abcabc", 0, 0},
      {"(abc)+", F, "abcabc", 0, 3},
      {"..", 0, "a\xe9", 0, 2},         // EDGE_DOT
      {"[a-c]+", 0, "cab-", 0, 3},      // EDGE_CCLASS
      {"[^a]", 0, "\xe9", 0, 1},
      {"\\w\\W\\d\\D\\s\\S", 0, "_-7x\tz", 0, 6},
      {"\\w", 0, "\xe9", 0, -1},
      {"^a", 0, "aa", 0, 1},            // EDGE_START: the start of the string only
      {"^a", 0, "aa", 1, -1},
      {"a(^|b)", 0, "ab", 0, 2},
      {"a$", 0, "a", 0, 1},             // EDGE_END
      {"a$", 0, "ab", 0, -1},
      {"a*$", S, "aa", 0, 2},
      {"\\<a", 0, "ba", 1, -1},         // EDGE_WORD_START, with the byte before the offset
      {"\\<a", 0, "-a", 1, 1},
      {"\\<a", 0, "a", 0, 1},
      {"a\\>", 0, "a-", 0, 1},          // EDGE_WORD_END
      {"a\\>", 0, "ab", 0, -1},
      {"a\\>", 0, "a", 0, 1},
      {"a\\B", 0, "ab", 0, 1},          // EDGE_NBOUNDARY
      {"a\\B", 0, "a", 0, -1},
      {"\\Ba", 0, "ba", 1, 1},
      {"\\Ba", 0, "a", 0, -1},
      {"\\ya\\y", 0, "-a-", 1, 1},      // EDGE_BOUNDARY
      {"\\y-", 0, "a-", 1, 1},
      {"\\y-", 0, "--", 1, -1},
      {"(a)(b)", 0, "ab", 0, 2},        // EDGE_SUB_START, EDGE_SUB_END always hold
      {"(^)*a", 0, "a", 0, 1},          // gates end the loops of zero-width edges
      {"(\\<|\\>)*a", 0, "a", 0, 1},
      {"()*", 0, "", 0, 0},
      {"a*", 0, "aaa", 0, 3},           // the three modes
      {"a*", S, "aaa", 0, 0},
      {"a*", F, "aaa", 0, 0},
      {"a*", S | F, "aaa", 0, 0},
      {"a+", S, "aaa", 0, 1},
      {"a+", F, "aaa", 0, 1},
      {"a|ab", F, "ab", 0, 2},          // the first end of each path
      {"ab*", F, "abbb", 0, 1},
      {"(a|ab)(c|bcd)", 0, "abcd", 0, 4},
      {"(a|ab)(c|bcd)", S, "abcd", 0, 3},
      {"a*", 4, "aa", 0, 2},            // other mode bits are ignored
      // Runs that lead back to one state are skipped: to the end of the
      // subject, to the first of up to three bytes, or over up to three bytes;
      // the run's positions may be match ends while the byte after it is not.
      {".*", 0, "abc", 0, 3},
      {".*", S, "abc", 0, 0},
      {"ab.*", 0, "abcde", 0, 5},
      {".*\\.c", 0, "a.b.c", 0, 5},
      {".*\\.c", 0, "a.c.h", 0, 3},
      {".*\\.c", 0, "x.cc", 0, 3},
      {".*\\.c", S, "a.c.c", 0, 3},
      {"~-*", 0, "abc-d", 0, 3},
      {".*(-|1| )", 0, "ab-cd efg1hi", 0, 10},
      {"[ab]*", 0, "abbaabc", 0, 6},
      {"(a|a)*b", 0, "aaaab", 0, 5},
      {"(a|aa)*c", 0, "aaaaaa", 0, -1},
      {"a*\\B", 0, "aaaa-", 0, 3},
      {"a*\\B", S, "aaaa-", 0, 1},
      {"a*$", 0, "aaa", 0, 3},
      {"a*$", 0, "aaab", 0, -1},
      {"a+\\>", 0, "aaa-aa", 0, 3},
      {"a+\\>", F, "aaa-aa", 0, 3},
      {".*a", F, "bbbab", 0, 4},
      {"", 0, "ab", 1, 0},
      {"", F, "", 0, 0},
  };
  for (const auto &c : cases) {
    int err;
    ERE *e = ere_compile(c.pattern, 0, &err);
    ASSERT_NE(e, nullptr) << c.pattern;
    std::string where = std::string("'") + c.pattern + "' mode " + std::to_string(c.mode) + " on '" + c.subject +
                        "' at " + std::to_string(c.offset);
    EXPECT_EQ(ere_match(e, c.mode, c.subject, c.offset, nullptr), c.expect) << where;
    EXPECT_EQ(ref::ere_match(e, c.mode, c.subject, c.offset, nullptr), c.expect) << "reference: " << where;
    EXPECT_EQ(e->dfa_status, DFA_READY) << where;
    ere_discard(e);
  }
}

// The curves of the benchmark: the backtracker takes time exponential in N
// here, the fast path one step per character, through a handful of cached
// states.
TEST(FastDiff, PathologicalPatternsOnLongSubjects) {
  const struct {
    const char *pattern;
    char last;
  } cases[] = {{"(a|a)*b", 'b'}, {"(a*)*b", 'b'}, {"(a|aa)*c", 'c'}, {"(a?){30}a{30}", 'a'}};
  for (const auto &c : cases) {
    int err;
    ERE *e = ere_compile(c.pattern, 0, &err);
    ASSERT_NE(e, nullptr) << c.pattern;
    for (int n : {10, 100, 255, 5000}) {
      std::string as(static_cast<std::size_t>(n), 'a');
      std::string ended = as + c.last;
      if (c.last == 'a') {
        EXPECT_EQ(ere_match(e, 0, as.c_str(), 0, nullptr), n >= 30 ? std::min(n, 60) : -1) << c.pattern << " " << n;
        EXPECT_EQ(ere_match(e, ERE_SHORTEST, as.c_str(), 0, nullptr), n >= 30 ? 30 : -1) << c.pattern;
      } else {
        EXPECT_EQ(ere_match(e, 0, as.c_str(), 0, nullptr), -1) << c.pattern << " " << n;
        EXPECT_EQ(ere_match(e, 0, ended.c_str(), 0, nullptr), n + 1) << c.pattern << " " << n;
        int o = -1, l = -1;
        EXPECT_EQ(ere_match_fwd(e, 0, ended.c_str(), 0, &o, &l, nullptr), 1) << c.pattern;
        EXPECT_EQ(o, 0);
        EXPECT_EQ(l, n + 1);
      }
    }
    EXPECT_EQ(e->dfa_status, DFA_READY) << c.pattern;
    EXPECT_LT(ere_test_dfa_cached(e), 70) << c.pattern;
    ere_discard(e);
  }
}

// A handle used only with spans gets the fast path too: the first call with
// spans builds it, and from then on a match it rules out costs one pass of it
// and allocates nothing. Where there is a match the spans are the
// backtracker's.
TEST(FastDiff, SpansAreSoughtOnlyWhereThereIsAMatch) {
  std::string big(100000, 'a');
  int err;
  ERE *e = ere_compile("(a)*b", 0, &err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dfa_status, DFA_UNTRIED);
  ERE_SUBS s = marked();
  EXPECT_EQ(ere_match(e, 0, big.c_str(), 0, &s), -1);  // builds it
  EXPECT_EQ(e->dfa_status, DFA_READY);
  EXPECT_EQ(s.n_subs, -7);
  ere_test_fail_alloc(0);
  EXPECT_EQ(ere_match(e, 0, big.c_str(), 0, &s), -1);
  EXPECT_EQ(ere_test_alloc_count(), 0);
  EXPECT_EQ(s.n_subs, -7);
  std::string hit = "aab";
  EXPECT_EQ(ere_match(e, 0, hit.c_str(), 0, &s), 3);
  EXPECT_EQ(spans_text(s), " n_subs 2 (0,1) (1,1)");
  ere_discard(e);
}

// A machine with more subset states than the first cache holds: a match
// that fills the cache flushes it into one four times bigger (sixteen at
// the fills after) and goes on, and when that one cannot be allocated
// through the old one emptied; the results stay the backtracker's throughout.
TEST(FastDiff, CacheGrowsAndSurvivesAFailedGrowth) {
  int err;
  ERE *e = ere_compile("(a|b)*a(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)", 0, &err);  // 128 subset states and more
  ASSERT_NE(e, nullptr);
  std::mt19937 rng(7006);
  int most = 0;
  for (int round = 0; round < 60; ++round) {
    std::string subject = random_subject(rng, 40, "ab");
    if (round % 3 == 1)
      ere_test_fail_alloc(1);  // the growth (if this match starts one) fails
    int got = ere_match(e, 0, subject.c_str(), 0, nullptr);
    ere_test_fail_alloc(0);
    EXPECT_EQ(got, ref::ere_match(e, 0, subject.c_str(), 0, nullptr)) << subject;
    int o = -1, l = -1, ro = -1, rl = -1;
    EXPECT_EQ(ere_match_bwd(e, 0, subject.c_str(), static_cast<int>(subject.size()), &o, &l, nullptr),
              ref::ere_match_bwd(e, 0, subject.c_str(), static_cast<int>(subject.size()), &ro, &rl, nullptr));
    EXPECT_EQ(o, ro);
    EXPECT_EQ(l, rl);
    most = std::max(most, ere_test_dfa_cached(e));
  }
  EXPECT_GT(most, 64);  // it grew past the first cache
  ere_discard(e);
}

// Every allocation of building the fast path failed in turn, on a fresh
// handle each time: the call backtracks and gives the backtracker's result,
// the handle stays without a fast path, nothing leaks (LeakSanitizer), and the
// next call builds it.
TEST(FastDiff, AllocationFailureFallsBackToTheBacktracker) {
  const char *patterns[] = {"a", "abc|abd", "(ab(cd)?)*\\>", "[a-z]+_[0-9]+\\.h", "(a)\\1", ".*[0-9]\\.(c|h)"};
  const char *subjects[] = {"abd", "abcdab", "ab_12.h", "aa", "", "x1.c.2.h"};
  for (const char *p : patterns) {
    long n = 1;
    bool backref = false;
    for (;; ++n) {
      ASSERT_LT(n, 100) << p;
      int err;
      ERE *e = ere_compile(p, 0, &err);
      ASSERT_NE(e, nullptr) << p;
      ere_test_fail_alloc(n);
      int first = ere_match(e, 0, subjects[0], 0, nullptr);
      long made = ere_test_alloc_count();
      ere_test_fail_alloc(0);
      EXPECT_EQ(first, ref::ere_match(e, 0, subjects[0], 0, nullptr)) << p << " failing allocation " << n;
      if (made >= n) {
        EXPECT_EQ(e->dfa_status, DFA_UNTRIED) << p << " failing allocation " << n;
      }
      for (const char *s : subjects)
        EXPECT_EQ(ere_match(e, 0, s, 0, nullptr), ref::ere_match(e, 0, s, 0, nullptr)) << p << " after " << n;
      backref = has_backref(e->fsm);
      EXPECT_EQ(e->dfa_status, backref ? DFA_NONE : DFA_READY) << p;
      EXPECT_TRUE(all_gates_null(e->fsm));
      ere_discard(e);
      if (made < n)
        break;  // the n-th allocation never came: every one was failed once
    }
    EXPECT_EQ(n > 1, !backref) << p;  // only the fast path allocates here
  }
}


// Rows (dfa.cpp): patterns of "p any bytes, any run, then a row of byte
// sets", or with any run after the row too, answered from the sets alone
// in mode 0. The shape is found both ways (a table of patterns that take
// the path and near ones that must not), then random rows of either kind
// agree with the backtracker in every op, mode and offset.
TEST(FastDiff, RowsAgreeWithTheBacktracker) {
  const struct {
    const char *pattern;
    int k;  // the row's sets; 0: not a row
  } table[] = {
      {".*[0-9]\\.(c|h)", 3}, {".*test.*", 4},  {"..*[ab]c", 2},  {".*(a|b)", 1},   {".*[^a]x.*", 2},
      {".*\\.c", 2},           {".*a+b", 0},      {".*ab|c", 0},     {"x.*[ab]c", 0},  {".*[ab]c\\>", 0},
      {".*", 0},               {"^.*[ab]c", 0},   {".*[ab]c$", 0},   {".*[ab](c|cd)", 0},
  };
  for (const auto &c : table) {
    ERE *e = compiled_with_fast_path(c.pattern);
    ASSERT_NE(e, nullptr) << c.pattern;
    EXPECT_EQ(ere_test_dfa_row(e), c.k) << c.pattern;
    for (const char *s : {"", "a", "ab1.c", "xx.c0.h", "attest", "bac.c.h", "aabcx"})
      compare_fast(e, s, c.pattern);
    ere_discard(e);
  }
  // Random rows (the first set of several bytes, or the row followed by any
  // run), from 0 to 2 leading any bytes; subjects whose places of the
  // row's single byte come and go, at every alignment of a word.
  std::mt19937 rng(4711);
  const char *const sets[] = {"a", "b", "[ab]", "(a|b)", "[^a]", "\\.", "(a)", "x", "[.x]"};
  int rows = 0;
  for (int round = 0; round < 400; ++round) {
    std::string p = std::string(rng() % 3, '.') + ".*" + (rng() % 2 ? "[ab]" : "[.a]");
    for (int i = static_cast<int>(rng() % 4); i > 0; --i)
      p += sets[rng() % (sizeof sets / sizeof sets[0])];
    if (rng() % 2)
      p += ".*";
    ERE *e = compiled_with_fast_path(p);
    ASSERT_NE(e, nullptr) << p;
    rows += ere_test_dfa_row(e) > 0 ? 1 : 0;
    for (int k = 0; k < 3; ++k)
      compare_fast(e, random_subject(rng, 19, "ab.xa"), p);
    ere_discard(e);
  }
  EXPECT_GT(rows, 300);  // the rounds exercise the rows, not only the automaton
}

// ere_match's whole-name match in mode 0 without spans: the row's window
// (its instance chosen once per handle), the loop with its first-byte and
// needed-byte looks where the tests need no context and the pattern says
// nothing of a match's position, else neither (dfa_run from the offset).
// Each is taken where meant and not elsewhere, and answers as the
// backtracker does at every offset, with the default cache and one of two
// states that flushes between calls (the loop's first state then unknown,
// so only the answers are checked there).
TEST(FastDiff, WholeNameMatchTakenWhereMeant) {
  const struct {
    const char *pattern;
    int whole;  // ere_test_dfa_whole
  } table[] = {
      {".*\\.c", 1},     {".*test.*", 1},        {".*[0-9]\\.(c|h)", 1}, {"[a-z]+_[0-9]+\\.h", 2},
      {"(foo|bar|baz).*", 2}, {"a|b", 2},          {"\\<ab", 0},           {"ab\\>", 0},
      {"^ab", 0},            {"a$b", 0},          {"\\yx.*", 0},          {".*[ab]c\\>", 0},
  };
  for (int states : {0, 2}) {
    ere_test_dfa_states(states);
    for (const auto &c : table) {
      int err;
      ERE *e = ere_compile(c.pattern, 0, &err);
      ASSERT_NE(e, nullptr) << c.pattern;
      EXPECT_EQ(ere_test_dfa_whole(e), -1) << c.pattern;  // not before the first match
      EXPECT_EQ(ere_match(e, 0, "ab", 0, nullptr), ref::ere_match(e, 0, "ab", 0, nullptr)) << c.pattern;
      for (const char *s : {"", "ab", "foo_12.h", " ab a", "xtest.c", "barb1.c", "ba1.h", "a_1.hab", "q"})
        compare_fast(e, s, c.pattern);
      if (states == 0) {
        EXPECT_EQ(ere_test_dfa_whole(e), c.whole) << c.pattern;
      }
      ere_discard(e);
    }
  }
  ere_test_dfa_states(0);
}

// The rows read the subject a word at a time, at multiples of 8, or a
// block of 16 at multiples of 16, as the needed bytes' look does: a
// subject that ends (its NUL) at the end
// of a page the process may read, before one it may not, at each offset
// within a block, is read without a fault and answered as the backtracker answers.
TEST(FastDiff, RowsReadNoPageAfterTheSubject) {
  const long page = sysconf(_SC_PAGESIZE);
  char *base = static_cast<char *>(mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base + page, static_cast<std::size_t>(page), PROT_NONE), 0);
  for (const char *p : {".*[0-9]\\.(c|h)", ".*test.*", ".*[ab]", "[a-z]+_[0-9]+\\.h", "a.*t"}) {
    ERE *e = compiled_with_fast_path(p);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(ere_test_dfa_row(e) > 0 || e->dfa->need_n > 0) << p;  // a row, or needed bytes
    for (const char *text : {"", "a", "x1.c", "attest", "1.h.test.b9.c", "zzzzzzzzzzzzzzzzzzzz",
                             "a.b.c.test.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.0.1.2.3.4.5.6.7.8.9.c"}) {
      std::size_t n = std::strlen(text);
      char *s = base + page - 1 - n;  // the NUL is the page's last byte
      std::memcpy(s, text, n + 1);
      EXPECT_EQ(ere_match(e, 0, s, 0, nullptr), ref::ere_match(e, 0, s, 0, nullptr)) << p << " on " << text;
      for (std::size_t at = 1; at <= n && at < 17; ++at)
        EXPECT_EQ(ere_match(e, 0, s, static_cast<int>(at), nullptr),
                  ref::ere_match(e, 0, s, static_cast<int>(at), nullptr))
            << p << " on " << text << " at " << at;
    }
    ere_discard(e);
  }
  munmap(base, static_cast<std::size_t>(2 * page));
}

// Needed bytes (dfa.cpp): a byte that every match consumes, looked for in
// the subject's blocks before the automaton runs (mode 0, no context). The
// bytes are found both ways (a table: consumed on every path, or avoidable
// by an alternative, an optional piece, a class or an empty match), the
// least common in names first; then random patterns agree with the backtracker
// and the match with spans on subjects that start at each byte of a 16-byte
// block and end in each block of the window and past it, with and without
// the needed bytes.
TEST(FastDiff, NeededBytesFoundBothWaysAndAgree) {
  const struct {
    const char *pattern;
    const char *needs;
  } table[] = {
      {"[a-z]+_[0-9]+\\.h", "_h"}, {"Makefile.*", "Me"}, {"(foo|bar|baz).*", ""}, {"ab*c", "ac"},
      {"a(b|c)d", "ad"},           {"a?b", "b"},          {"(ab)*", ""},          {"x[ab]y|xz", "x"},
      {"\\<ab", "ab"},             {"a|b", ""},           {"a{2,3}-", "-a"},       {"(a|)b", "b"},
  };
  for (const auto &c : table) {
    ERE *e = compiled_with_fast_path(c.pattern);
    ASSERT_NE(e, nullptr) << c.pattern;
    ASSERT_EQ(e->dfa_status, DFA_READY) << c.pattern;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->dfa->need_byte), e->dfa->need_n), c.needs)
        << c.pattern;
    ere_discard(e);
  }
  std::mt19937 rng(3001);
  alignas(16) char buf[16 + 96];
  int with_needs = 0;
  for (int round = 0; round < 150; ++round) {
    std::string p = random_pattern(rng, 3, false);
    ERE *e = compiled_with_fast_path(p);
    if (e == nullptr)
      continue;
    with_needs += e->dfa_status == DFA_READY && e->dfa->need_n > 0 && e->dfa->fast_row >= 0;
    for (int start = 0; start < 16; start += 1 + static_cast<int>(rng() % 3))
      for (int len : {0, 2, 7, 15, 16, 31, 40, 47, 63, 70}) {
        std::string subject = random_subject(rng, 0, "");
        for (int i = 0; i < len; ++i)
          subject += "ab1 -."[rng() % (round % 2 ? 6 : 3)];  // odd rounds: all of the patterns' bytes
        std::memset(buf, 0, sizeof buf);
        std::memcpy(buf + start, subject.c_str(), subject.size() + 1);
        const char *s = buf + start;
        for (int at = 0; at <= len; at += 1 + at / 4) {
          // The backtracker on short subjects (on long ones it may take exponential
          // time), the match with spans (which the backtracker checks elsewhere) on all.
          ERE_SUBS subs;
          const int got = ere_match(e, 0, s, at, nullptr);
          ASSERT_EQ(got, ere_match(e, 0, s, at, &subs)) << p << " on '" << subject << "' at " << at;
          // A copy of the subject's own size, whose blocks reach past its
          // allocation: the sanitizers must not count those reads.
          std::vector<char> exact(subject.c_str(), subject.c_str() + subject.size() + 1);
          ASSERT_EQ(ere_match(e, 0, exact.data(), at, nullptr), got) << p << " on '" << subject << "' at " << at;
          if (len - at <= 8) {
            ASSERT_EQ(got, ref::ere_match(e, 0, s, at, nullptr))
                << p << " on '" << subject << "' at " << at << ", start " << start;
          }
        }
      }
    ere_discard(e);
  }
  EXPECT_GT(with_needs, 20);  // the rounds exercise the needed bytes, not only the automaton
}

}  // namespace
