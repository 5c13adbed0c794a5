// The searches without spans (src/ere/search.cpp) against the recursive
// reference backtracker of tests/ere/support/ref_backtrack.cpp and against the
// searches by one anchored match per start (tests/ere/support/ref_search.cpp):
// seeded random patterns with word assertions and anchors on short subjects,
// every mode, offset and end, with the default cache and with tiny ones that
// flush at almost every byte; patterns of many states whose caches flush and
// grow in a pass, with every allocation failed in turn; longer subjects
// against the per-start searches; a table of
// long runs with the results written out; iteration over every match of a
// megabyte; a search that must stop near its answer (a guard page after the
// subject); allocation failure; a subject longer than INT_MAX.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diff_tester.h"
#include "random_pattern.h"
#include "ref_backtrack.h"
#include "ref_search.h"
#include "spans_text.h"
#include "tree.h"

namespace {

using FN = int (*)(ERE *, int, const char *, int, int *, int *, ERE_SUBS *);
using REF = int (*)(ERE *, int, const char *, int, int *, int *);

// "r o,l" of a search, with the out-parameters as they were left.
std::string text(int r, int o, int l) { return search_text(r, o, l); }

std::string run(FN f, ERE *e, int mode, const char *s, int at) {
  int o = -9, l = -9;
  int r = f(e, mode, s, at, &o, &l, nullptr);
  return text(r, o, l);
}
std::string run(REF f, ERE *e, int mode, const char *s, int at) {
  int o = -9, l = -9;
  int r = f(e, mode, s, at, &o, &l);
  return text(r, o, l);
}


// Both searches in every mode, from every offset and up to every end (or up
// to `samples` of them, spread), against the backtracker (when
// with_backtracker) and the per-start searches.
void compare(ERE *e, const std::string &subject, bool with_backtracker, const std::string &name, int samples = 0) {
  int len = static_cast<int>(subject.size());
  int step = samples > 0 && len > samples ? len / samples : 1;
  DIFF_OPTIONS opt;
  for (int at = 0; at <= len; at += (at == len ? 1 : std::min(step, len - at)))
    opt.ats.push_back(at);
  opt.backtracker = with_backtracker;
  opt.with_spans = false;
  opt.match = false;
  EXPECT_EQ(e->dfa_status, DFA_READY) << name;  // the per-start searches need the fast path
  EXPECT_EQ(diff_check(e, subject, opt), "") << name;
}

// Random patterns over a b - _ and blank: word characters and others, every
// zero-width assertion, classes, strings, groups, alternatives of different
// lengths (the leftmost start is not the first end), counted repetitions.
constexpr const char *SEARCH_ATOMS[] = {
    "a",   "b",   "a",   "b",   "-",   "_",   " ",    ".",    "[ab]", "[^a]", "\\w",  "\\W", "\\s",
    "^",   "$",   "\\<", "\\>", "\\B", "\\y", "\\`",  "\\'",  "abb",  "ab",   "b-a",  "()",  "a*",
    "~a",  "(a)", "b+",  "-+",  "a?",  ".*",  "\\>-", "\\Ba", "$|b",  "^a|b", "a\\B", "-\\B-",
};
constexpr const char *SEARCH_FORMS[] = {"(X)?", "(X)*", "(X)+", "(X){<0,3>,<2,2>}", "X|Y", "X|Y", "X|Y", "XY", "XY", "XY"};
constexpr PATTERN_GRAMMAR SEARCH_GRAMMAR{SEARCH_ATOMS, SEARCH_FORMS, 3};


// Returns the number of patterns compared.
int random_rounds(unsigned seed, int rounds, int max_len) {
  std::mt19937 rng(seed);
  int compared = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string p = random_pattern(rng, 1 + round % 4, SEARCH_GRAMMAR);
    ERE *e = compiled_with_fast_path(p);
    if (e == nullptr)
      continue;
    compare(e, "", true, p);
    for (int k = 0; k < 3; ++k)
      compare(e, random_subject(rng, max_len, "ab-_ a"), true, p);
    ere_discard(e);
    ++compared;
  }
  return compared;
}

TEST(SearchDiff, RandomPatternsAgreeWithTheBacktracker) { EXPECT_GT(random_rounds(9001, 1500, 10), 1300); }

// Caches of 2 to 6 states fill at once: each pass flushes its cache again
// and again and goes on through it (a cache of 2 gives way to the uncached
// step after a few flushes in a row).
TEST(SearchDiff, TinyCachesAgreeWithTheBacktracker) {
  for (int states : {2, 3, 4, 5, 6}) {
    ere_test_dfa_states(states);
    int compared = random_rounds(9010 + static_cast<unsigned>(states), 400, 8);
    ere_test_dfa_states(0);
    EXPECT_GT(compared, 340) << states;
  }
}

// Patterns with many subset states on subjects of a few hundred bytes, with
// caches that flush many times in one pass (and, by default, grow in it),
// against the backtracker at spread offsets and ends; then every allocation of
// a fresh handle failed in turn, the growth of a cache in the middle of a pass
// among them (the pass then goes on through the same cache, emptied).
TEST(SearchDiff, FlushedCachesAgreeWithTheBacktracker) {
  std::mt19937 rng(9030);
  const char *patterns[] = {"(a|b)*a(a|b){4}", "[ab]{0,30}-", ".{20}x|b-", "(\\<a|b\\>)*(a|b){3}$",
                            "^(a|b)*a(a|b){3}"};
  for (int states : {3, 4, 7, 0}) {
    ere_test_dfa_states(states);
    for (const char *p : patterns) {
      ERE *e = compiled_with_fast_path(p);
      ASSERT_NE(e, nullptr) << p;
      for (int k = 0; k < 2; ++k)
        compare(e, random_subject(rng, 160, k ? "ab" : "aab-x"), true, p, 12);
      ere_discard(e);
    }
    ere_test_dfa_states(0);
  }
  const std::string subject = random_subject(rng, 300, "ab-") + "ab-aaaaabbbbbx";
  const char *s = subject.c_str();
  const int len = static_cast<int>(subject.size());
  for (const char *p : patterns) {
    int err;
    ERE *want = ere_compile(p, 0, &err);
    ASSERT_NE(want, nullptr);
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 200) << p;
      ERE *e = ere_compile(p, 0, &err);
      ASSERT_NE(e, nullptr) << p;
      ere_test_fail_alloc(n);
      std::vector<std::string> got;
      for (int mode : ERE_MODES) {
        got.push_back(std::to_string(ere_match(e, mode, s, 0, nullptr)));
        got.push_back(run(ere_match_fwd, e, mode, s, 0));
        got.push_back(run(ere_match_bwd, e, mode, s, len));
      }
      long made = ere_test_alloc_count();
      ere_test_fail_alloc(0);
      int i = 0;
      for (int mode : ERE_MODES) {
        EXPECT_EQ(got[i++], std::to_string(ref::ere_match(want, mode, s, 0, nullptr))) << p << " failing " << n;
        EXPECT_EQ(got[i++], run(ref::ere_match_fwd, want, mode, s, 0)) << p << " failing " << n;
        EXPECT_EQ(got[i++], run(ref::ere_match_bwd, want, mode, s, len)) << p << " failing " << n;
      }
      ere_discard(e);
      if (made < n)
        break;
    }
    ere_discard(want);
  }
}

// What the pattern says of where a match lies (FACT_ in dfa_internal.h):
// found both ways (a pattern with the fact has it, a near one without does
// not), and every op with the fact answering, in every mode, from every
// offset and up to every end, with the default cache and a tiny one,
// against the backtracker and the per-start searches.
TEST(SearchDiff, WhereAMatchCanLie) {
  constexpr int NEVER = 3, AT_START = 1;  // FACT_NEVER comes with FACT_AT_START
  const struct {
    const char *pattern;
    int facts;
  } cases[] = {
      {"a^b", NEVER},          {".$c", NEVER},           {".$([a-c]{3}$*){5,9}c", NEVER},
      {"($a)", NEVER},         {"(a|b)+^", NEVER},       {"[ab](b)b*.{4}(b|cac)^cabb?", NEVER},
      {"^a", AT_START},        {"^a|^b", AT_START},      {"a*^b", AT_START},
      {"$^", AT_START},        {"^([a-c]{3}(cb*)?){0,8}", AT_START}, {"\\`a*", AT_START},
      {"^a|b", 0},             {"(^a)*", 0},             {"(a|^)b", 0},
      {"(a$)+", 0},            {"a$", 0},                {"a$|$^b", 0},
      {"^a|$b", AT_START},     {"\\<a^", NEVER},
  };
  std::mt19937 rng(9040);
  for (int states : {0, 2}) {
    ere_test_dfa_states(states);
    for (const auto &c : cases) {
      ERE *e = compiled_with_fast_path(c.pattern);
      ASSERT_NE(e, nullptr) << c.pattern;
      EXPECT_EQ(ere_test_dfa_facts(e), c.facts) << c.pattern;
      compare(e, "", true, c.pattern);
      for (int k = 0; k < 4; ++k)
        compare(e, random_subject(rng, 9, "abc"), true, c.pattern);
      ere_discard(e);
    }
    ere_test_dfa_states(0);
  }
}

// Subjects of a few hundred bytes, too long for the recursive backtracker:
// against the per-start searches, at spread offsets and ends.
TEST(SearchDiff, LongerSubjectsAgreeWithOneMatchPerStart) {
  std::mt19937 rng(9020);
  const char *patterns[] = {
      "a*b",        ".*x",          "(a|b)*a(a|b){3}", "\\<a+\\>",   "b(a|-)*b|a",     "(ab|b)*-\\B",
      "a[^x]*x|b",  "(\\w+\\W)+\\>", "^(a|b)+|-$",     "a.*b.*-",    "(a|aa)*b|--",    "x|ab*x|b{3}",
  };
  for (const char *p : patterns) {
    ERE *e = compiled_with_fast_path(p);
    ASSERT_NE(e, nullptr) << p;
    for (int k = 0; k < 4; ++k)
      compare(e, random_subject(rng, 400, k % 2 ? "ab-x" : "aaab- _"), false, p, 25);
    ere_discard(e);
  }
  for (int round = 0; round < 60; ++round) {
    std::string p = random_pattern(rng, 2 + round % 3, SEARCH_GRAMMAR);
    ERE *e = compiled_with_fast_path(p);
    if (e == nullptr)
      continue;
    compare(e, random_subject(rng, 300, "ab-_ "), false, p, 15);
    ere_discard(e);
  }
}

// Long runs: the results written out (and each pass linear: the per-start
// searches took seconds on these).
TEST(SearchDiff, TableOfLongRuns) {
  constexpr int S = ERE_SHORTEST;
  constexpr int F = ERE_STOP_AT_FINISH;
  const int n = 200000;
  const std::string as(n, 'a');
  const std::string asb = as + "b";
  std::string text_no_x;
  std::mt19937 rng(9030);
  for (int i = 0; i < n; ++i)
    text_no_x += "abcdefghijklmnopqrstuvw "[rng() % 24];
  const std::string ended_x = text_no_x + "x";
  const struct {
    const char *pattern;
    const std::string *subject;
    bool fwd;
    int mode;
    int at;
    std::string expect;
  } cases[] = {
      {"a*b", &as, true, 0, 0, "0 -9,-9"},
      {"a*b", &as, false, 0, n, "0 -9,-9"},
      {"a*b", &asb, true, 0, 0, text(1, 0, n + 1)},
      {"a*b", &asb, true, S, 0, text(1, 0, n + 1)},
      {"a*b", &asb, true, F, 7, text(1, 7, n + 1 - 7)},
      {"a*b", &asb, false, 0, n + 1, text(1, 0, n + 1)},
      {"a*b", &asb, false, F, n + 1, text(1, 0, n + 1)},
      {"a*b", &asb, false, S, n + 1, text(1, n, 1)},      // the latest start of the same end
      {"a*b", &asb, false, S | F, n + 1, text(1, n, 1)},
      {"a*b", &asb, false, 0, n, "0 -9,-9"},
      {".*x", &text_no_x, true, 0, 0, "0 -9,-9"},
      {".*x", &text_no_x, false, 0, n, "0 -9,-9"},
      {".*x", &ended_x, true, 0, 5, text(1, 5, n + 1 - 5)},
      {".*x", &ended_x, false, 0, n + 1, text(1, 0, n + 1)},
      {".*x", &ended_x, false, S, n + 1, text(1, n, 1)},
      {"a+", &as, false, 0, n, text(1, 0, n)},
      {"a+", &as, false, S, n, text(1, n - 1, 1)},
      {"a+", &as, false, F, n, text(1, n - 1, 1)},
      {"a+$", &as, false, 0, n - 1, "0 -9,-9"},
      {"a+\\>", &asb, false, 0, n, "0 -9,-9"},           // no word end before the b
      {"a+\\B", &asb, false, 0, n, text(1, 0, n)},
      {"a+\\B", &asb, true, S, 3, text(1, 3, 1)},
      {"(a|aa)*b", &asb, true, 0, 1, text(1, 1, n)},
      {"x|a*ab", &asb, true, 0, 0, text(1, 0, n + 1)},    // the start found long before its match ends
      {"a{3}b|a", &asb, true, 0, n - 3, text(1, n - 3, 4)},
  };
  for (const auto &c : cases) {
    ERE *e = compiled_with_fast_path(c.pattern);
    ASSERT_NE(e, nullptr) << c.pattern;
    std::string where = std::string(c.pattern) + (c.fwd ? " fwd" : " bwd") + " mode " + std::to_string(c.mode) +
                        " at " + std::to_string(c.at);
    EXPECT_EQ(run(c.fwd ? ere_match_fwd : ere_match_bwd, e, c.mode, c.subject->c_str(), c.at), c.expect) << where;
    ere_discard(e);
  }
}

// Every match of x, of a string and of a class run in a megabyte of random
// text, found by calling ere_match_fwd from the end of the last match: the
// same as a plain scan.
TEST(SearchDiff, IteratingOverEveryMatch) {
  std::mt19937 rng(9040);
  std::string text(1 << 20, ' ');
  for (char &c : text)
    c = "abcdefghijklmnopqrstuvwxyz0123 "[rng() % 31];
  const char *s = text.c_str();
  auto plain = [&](const std::string &lit) {
    std::vector<std::pair<int, int>> out;
    for (std::size_t at = text.find(lit); at != std::string::npos; at = text.find(lit, at + lit.size()))
      out.emplace_back(static_cast<int>(at), static_cast<int>(lit.size()));
    return out;
  };
  auto digits = [&]() {
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] >= '0' && text[i] <= '3') {
        std::size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '3')
          ++j;
        out.emplace_back(static_cast<int>(i), static_cast<int>(j - i));
        i = j;
      } else {
        ++i;
      }
    }
    return out;
  };
  const struct {
    const char *pattern;
    std::vector<std::pair<int, int>> expect;
  } cases[] = {{"x", plain("x")}, {"ab", plain("ab")}, {"zz", plain("zz")}, {"[0-3]+", digits()}};
  for (const auto &c : cases) {
    ERE *e = compiled_with_fast_path(c.pattern);
    ASSERT_NE(e, nullptr);
    std::vector<std::pair<int, int>> got;
    int at = 0, o, l;
    while (ere_match_fwd(e, 0, s, at, &o, &l, nullptr) == 1) {
      got.emplace_back(o, l);
      at = o + (l > 0 ? l : 1);
    }
    EXPECT_GT(c.expect.size(), 100u) << c.pattern;
    EXPECT_EQ(got, c.expect) << c.pattern;
    ere_discard(e);
  }
}

// A search whose answer lies near its offset (or its end) reads only near
// it: the subject runs up to a page the process may not read, without a NUL,
// so a search that passed over the rest of it would fault.
TEST(SearchDiff, StopsNearItsAnswer) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t size = 64 * static_cast<std::size_t>(page);
  char *region = static_cast<char *>(mmap(nullptr, size + static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region + size, static_cast<std::size_t>(page), PROT_NONE), 0);
  std::memset(region, 'a', size);
  std::memcpy(region + 100, "-xyz-", 5);
  const struct {
    const char *pattern;
    bool fwd;
    int mode;
    int at;
    std::string expect;
  } cases[] = {
      {"x", true, 0, 0, text(1, 101, 1)},
      {"x|-a", true, 0, 0, text(1, 101, 1)},
      {"-xy?", true, 0, 0, text(1, 100, 3)},
      {"a*-", true, 0, 0, text(1, 0, 101)},
      {"z-", true, ERE_SHORTEST, 50, text(1, 103, 2)},
      {"\\<x", true, 0, 0, text(1, 101, 1)},
      {"a+", false, ERE_SHORTEST, 4000, text(1, 3999, 1)},
      {"a-", false, 0, 4000, text(1, 99, 2)},
  };
  for (const auto &c : cases) {
    ERE *e = compiled_with_fast_path(c.pattern);
    ASSERT_NE(e, nullptr) << c.pattern;
    EXPECT_EQ(run(c.fwd ? ere_match_fwd : ere_match_bwd, e, c.mode, region, c.at), c.expect) << c.pattern;
    ere_discard(e);
  }
  munmap(region, size + static_cast<std::size_t>(page));
}

// Every allocation of the searches' memory (their block, then each kind's
// cache at its first pass) failed in turn, on a handle whose fast path is
// built: the search runs one anchored match per start instead, with the
// same results, nothing leaks (LeakSanitizer), and the next search has its
// memory.
TEST(SearchDiff, AllocationFailureKeepsTheResults) {
  const char *patterns[] = {"a*b", "\\<(ab|b)+\\>", "x|a-"};
  const std::string subject = "aab ab-b aaa-x";
  const char *s = subject.c_str();
  for (const char *p : patterns) {
    for (int mode : ERE_MODES) {
      long n = 1;
      for (;; ++n) {
        ASSERT_LT(n, 50) << p;
        ERE *e = compiled_with_fast_path(p);
        ASSERT_NE(e, nullptr) << p;
        ere_test_fail_alloc(n);
        std::string fwd = run(ere_match_fwd, e, mode, s, 1);
        std::string bwd = run(ere_match_bwd, e, mode, s, 12);
        long made = ere_test_alloc_count();
        ere_test_fail_alloc(0);
        EXPECT_EQ(fwd, run(ref::search_fwd_each, e, mode, s, 1)) << p << " failing allocation " << n;
        EXPECT_EQ(bwd, run(ref::search_bwd_each, e, mode, s, 12)) << p << " failing allocation " << n;
        compare(e, subject, true, p);
        ere_discard(e);
        if (made < n)
          break;
      }
      EXPECT_EQ(n, 5) << p;  // four were made: the block, the forward and anchored caches, a backward one
    }
  }
}

// A subject of 2^31 + 7 a's, a b and the NUL, made of one block of 2 MiB of
// a's mapped again and again (a few MiB of memory in all): answers that fit
// an int come out right, the others are refused with ERE_TOO_LONG, also
// where spans asked for could lie past INT_MAX.
TEST(SearchDiff, SubjectsLongerThanIntMax) {
  if (sizeof(void *) < 8)
    GTEST_SKIP() << "needs a 64-bit address space";
  const std::size_t chunk = std::size_t{2} << 20;
  const std::size_t n_chunks = (std::size_t{1} << 31) / chunk;
  const std::size_t total = chunk * (n_chunks + 1);
  int fa = memfd_create("sarn-a", 0);
  int fb = memfd_create("sarn-tail", 0);
  if (fa < 0 || fb < 0 || ftruncate(fa, static_cast<off_t>(chunk)) != 0 || ftruncate(fb, static_cast<off_t>(chunk)) != 0)
    GTEST_SKIP() << "no memfd";
  char *region = static_cast<char *>(mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  if (region == MAP_FAILED)
    GTEST_SKIP() << "no room for the mapping";
  char *w = static_cast<char *>(mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fa, 0));
  ASSERT_NE(w, MAP_FAILED);
  std::memset(w, 'a', chunk);
  munmap(w, chunk);
  w = static_cast<char *>(mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fb, 0));
  ASSERT_NE(w, MAP_FAILED);
  std::memcpy(w, "aaaaaaab", 9);  // 7 a's, the b and the NUL
  munmap(w, chunk);
  for (std::size_t i = 0; i <= n_chunks; ++i)
    ASSERT_NE(mmap(region + i * chunk, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, i < n_chunks ? fa : fb, 0), MAP_FAILED);
  close(fa);
  close(fb);
  const char *s = region;
  ASSERT_EQ(s[(std::size_t{1} << 31) + 6], 'a');
  ASSERT_EQ(s[(std::size_t{1} << 31) + 7], 'b');
  ASSERT_EQ(s[(std::size_t{1} << 31) + 8], '\0');

  const struct {
    const char *pattern;
    int op;  // 0 ere_match, 1 ere_match_fwd, 2 ere_match_bwd; 3, 4: ere_match, ere_match_fwd with spans;
             // 5: ere_match with spans when the fast path cannot be allocated; 6: ere_match_fwd when the
             // fast path cannot be allocated; 7: ere_match_fwd when the searches' memory cannot
    int mode;
    int at;
    std::string expect;
  } cases[] = {
      {"a*b", 0, 0, 0, "-2"},                     // 2^31 + 8 long
      {"a*b", 0, ERE_SHORTEST, 0, "-2"},
      {"a*b", 0, 0, INT_MAX, "9"},                // from 2^31 - 1: the end lies past INT_MAX, the length fits
      {"a*", 0, ERE_SHORTEST, 0, "0"},
      {"a", 0, 0, 5, "1"},
      {"b", 1, 0, 0, "-2 -9,-9"},                 // starts at 2^31 + 7
      {"ab", 1, 0, 0, "-2 -9,-9"},
      {"c", 1, 0, 0, "0 -9,-9"},                  // no match: the whole subject read
      {"a", 1, 0, 0, text(1, 0, 1)},
      {"a+", 1, 0, INT_MAX - 1, text(1, INT_MAX - 1, 9)},
      {"a+b", 1, ERE_SHORTEST, INT_MAX, text(1, INT_MAX, 9)},
      {"a", 2, 0, INT_MAX, text(1, INT_MAX - 1, 1)},
      {"a+", 2, ERE_SHORTEST, INT_MAX, text(1, INT_MAX - 1, 1)},
      {"(a)a*b", 3, 0, INT_MAX, "-2 n_subs -7"},  // fits, but a span could lie past INT_MAX
      {"(a)(a)", 3, 0, 5, "2 n_subs 2 (5,1) (6,1)"},
      {"(a+)b", 4, 0, INT_MAX - 1, "-2 n_subs -7 at -9,-9"},
      {"(a)", 4, 0, 0, "1 n_subs 1 (0,1) at 0,1"},
      {"a*(b)", 5, 0, INT_MAX, "-2 n_subs -7"},  // the span of b would start past INT_MAX
      {"(a)(a)", 5, 0, 5, "2 n_subs 2 (5,1) (6,1)"},
      // One match per start past INT_MAX: no match is no match, a match there is refused.
      {"z", 6, 0, INT_MAX - 5, "0 -9,-9"},
      {"z", 7, 0, INT_MAX - 5, "0 -9,-9"},
      {"(z)\\1", 1, 0, INT_MAX - 5, "0 -9,-9"},
      {"(z)\\1", 6, 0, INT_MAX - 5, "0 -9,-9"},
      {"b", 6, 0, INT_MAX - 5, "-2 -9,-9"},
      {"b", 7, ERE_SHORTEST, INT_MAX - 5, "-2 -9,-9"},
      {"a", 7, 0, INT_MAX - 5, text(1, INT_MAX - 5, 1)},
      {"b|(x)\\1", 4, 0, INT_MAX - 5, "-2 n_subs -7 at -9,-9"},  // backtracked from each start: nothing stored
  };
  for (const auto &c : cases) {
    ERE *e = compiled_with_fast_path(c.pattern);
    ASSERT_NE(e, nullptr);
    std::string got;
    ERE_SUBS subs = marked();
    int o = -9, l = -9;
    switch (c.op) {
    case 0: got = std::to_string(ere_match(e, c.mode, s, c.at, nullptr)); break;
    case 1: got = run(ere_match_fwd, e, c.mode, s, c.at); break;
    case 2: got = run(ere_match_bwd, e, c.mode, s, c.at); break;
    case 3: {
      int r = ere_match(e, c.mode, s, c.at, &subs);
      got = spans_text(r, subs);
      break;
    }
    case 5: {
      int err;
      ERE *fresh = ere_compile(c.pattern, 0, &err);  // no fast path built yet
      ASSERT_NE(fresh, nullptr);
      ere_test_fail_alloc(1);  // the fast path's first allocation
      int r = ere_match(fresh, c.mode, s, c.at, &subs);
      ere_test_fail_alloc(0);
      ere_discard(fresh);
      got = spans_text(r, subs);
      break;
    }
    case 6:
    case 7: {
      int err;
      ERE *fresh = ere_compile(c.pattern, 0, &err);
      ASSERT_NE(fresh, nullptr);
      if (c.op == 7)
        ere_match(fresh, 0, "", 0, nullptr);  // the fast path built: the searches' block is the next allocation
      ere_test_fail_alloc(1);
      got = run(ere_match_fwd, fresh, c.mode, s, c.at);
      ere_test_fail_alloc(0);
      ere_discard(fresh);
      break;
    }
    default: {
      int r = ere_match_fwd(e, c.mode, s, c.at, &o, &l, &subs);
      got = found_text(r, o, l, subs);
      break;
    }
    }
    EXPECT_EQ(got, c.expect) << c.pattern << " op " << c.op << " mode " << c.mode << " at " << c.at;
    ere_discard(e);
  }
  munmap(region, total);
}

}  // namespace
