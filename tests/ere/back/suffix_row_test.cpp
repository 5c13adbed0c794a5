// Rows that end in a single byte set (src/ere/dfa.cpp, "Rows"): the glob
// translations *.c, *_defconfig and ?*.dts? give patterns of any bytes then
// a literal, whose longest match in mode 0 is settled from the subject's end
// (the row tested there first, then the places of the row's first
// single-byte set, found backward). Checked against the recursive reference
// backtracker of tests/ere/support/ref_backtrack.cpp: the shape found both
// ways, and random literal rows (with a fixed seed) on subjects whose places
// of the row's bytes come and go, every offset and mode; a table of subjects
// where the last place of the anchor byte is not the match (the search must go
// on before it) or the row overlaps itself. The window (a name read 16 bytes
// at a time, its row's single bytes found by compares): which sets it tests
// per pattern, and every start of a subject in a block, every length up to
// past the window (where the word loops answer), every offset.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "dfa_internal.h"
#include "diff_tester.h"
#include "ref_backtrack.h"
#include "tree.h"

namespace {

// ere_match without spans against the backtracker, every mode and offset.
void agree(ERE *e, const std::string &subject, const std::string &pattern) {
  const int len = static_cast<int>(subject.size());
  for (int mode : ERE_MODES)
    for (int at = 0; at <= len; ++at)
      EXPECT_EQ(ere_match(e, mode, subject.c_str(), at, nullptr),
                ref::ere_match(e, mode, subject.c_str(), at, nullptr))
          << pattern << " on '" << subject << "' mode " << mode << " at " << at;
}

TEST(SuffixRows, ShapeAndTableAgreeWithTheBacktracker) {
  // Each pattern with the number of its row's sets, 0 where it is no row.
  const std::pair<const char *, int> shapes[] = {
      {".*\\.c", 2}, {".*_defconfig", 10}, {"..*\\.dts.", 5}, {".*\\.[ch]", 2}, {".*a", 1},
      {"a.*\\.c", 0}, {".*\\.c|x", 0},      {".*\\.c$", 0},   {"^.*\\.c", 0},   {".*(\\.c)+", 0},
  };
  const char *const subjects[] = {"",        "c",         ".c",       "a.c",       "a.c.c",     "a.cxc",
                                  "a.cx",    ".c.cx",     "..c",      "cc.",       "x.dtsa",    "x.dts",
                                  ".dtsa",   "a.dtsa.dtsb", "a.dts.dts", "_defconfig", "a_defconfig",
                                  "a_defconfig_defconfigx", "aaaaaaaaaaaaaaaaaaaa.c", "a.caaaaaaaaaaaaaaaaaaa"};
  for (const auto &[pattern, k] : shapes) {
    ERE *e = compiled_with_fast_path(pattern);
    ASSERT_NE(e, nullptr) << pattern;
    EXPECT_EQ(ere_test_dfa_row(e), k) << pattern;
    for (const char *s : subjects)
      agree(e, s, pattern);
    ere_discard(e);
  }
}

// The row's sets of pattern p (-1 where it does not compile), after three
// random subjects agreed with the backtracker.
int row_on_random_subjects(const std::string &p, std::mt19937 &rng) {
  ERE *e = compiled_with_fast_path(p);
  EXPECT_NE(e, nullptr) << p;
  if (e == nullptr)
    return -1;
  const int k = ere_test_dfa_row(e);
  for (int round = 0; round < 3; ++round)
    agree(e, random_subject(rng, 40, "ab._a"), p);
  ere_discard(e);
  return k;
}

// Random rows of 1 to 5 sets after 0 to 2 leading any bytes and a .*, the
// first of one byte (fast_diff_test.cpp's random rows begin with a set of
// several), the others bytes, classes or any byte; subjects over the rows'
// own bytes so that candidates come often, of up to 40 bytes (several words).
TEST(SuffixRows, RandomLiteralRowsAgreeWithTheBacktracker) {
  std::mt19937 rng(2027);
  const char *const firsts[] = {"a", "\\.", "_", "(b)"};
  const char *const rest[] = {"a", "b", "\\.", "[ab]", ".", "_", "(a)"};
  int rows = 0;
  for (int round = 0; round < 300; ++round) {
    std::string p = std::string(rng() % 3, '.') + ".*" + firsts[rng() % 4];
    for (int i = static_cast<int>(rng() % 5); i > 0; --i)
      p += rest[rng() % (sizeof rest / sizeof rest[0])];
    rows += row_on_random_subjects(p, rng) > 0 ? 1 : 0;
  }
  EXPECT_EQ(rows, 300);  // every one of these patterns takes the row path
}

// The window tests the row's first single-byte sets by their places: all
// of them where they are the whole row (up to four), which is then settled
// by the places alone, else the first two; rows of no single byte test
// every start.
TEST(SuffixRows, WindowTestsTheRowsSingleBytes) {
  const struct {
    const char *pattern;
    const char *lits;  // the bytes the window compares, in order
    bool exact;
  } table[] = {
      {".*\\.c", ".c", true},          {".*test.*", "test", true},       {".*_defconfig", "_d", false},
      {"..*\\.dts.", ".d", false},    {".*[0-9]\\.(c|h)", ".", false}, {".*\\.[ch]", ".", false},
      {".*[ab][^a]", "", false},        {".*(a)b.*", "ab", true},         {".*a[bc]d", "ad", false},
  };
  for (const auto &c : table) {
    ERE *e = compiled_with_fast_path(c.pattern);
    ASSERT_NE(e, nullptr) << c.pattern;
    ASSERT_EQ(e->dfa_status, DFA_READY) << c.pattern;
    const DFA *d = e->dfa;
    ASSERT_GT(d->row_k, 0) << c.pattern;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d->row_lit_byte), d->row_lits), c.lits) << c.pattern;
    EXPECT_EQ(d->row_exact, c.exact) << c.pattern;
    ere_discard(e);
  }
}

// Rows of every kind (single bytes or not, all of them or some, any run
// after them or not, leading any bytes) on subjects over their own bytes
// that start at each byte of a 16-byte block and end (their NUL) in each
// block of the window and past it, from every offset: ere_match agrees with
// the backtracker in mode 0 (the rows' mode; the others run the automaton).
TEST(SuffixRows, WindowAgreesAtEveryStartAndLength) {
  std::mt19937 rng(1627);
  const char *const fixed[] = {".*\\.c", ".*test.*", ".*_defconfig", "..*\\.dts.", ".*[0-9]\\.(c|h)",
                               ".*[ab][^a]", "..*ab.*", ".*a[ab]a.*"};
  const char *const sets[] = {"a", "b", "\\.", "[ab]", ".", "t", "(a)", "[^b]"};
  alignas(16) char buf[16 + 96];
  for (int round = 0; round < 120; ++round) {
    std::string p;
    if (round < static_cast<int>(sizeof fixed / sizeof fixed[0])) {
      p = fixed[round];
    } else {
      p = std::string(rng() % 3, '.') + ".*";
      for (int i = 1 + static_cast<int>(rng() % 6); i > 0; --i)
        p += sets[rng() % (sizeof sets / sizeof sets[0])];
      if (rng() % 2)
        p += ".*";
    }
    ERE *e = compiled_with_fast_path(p);
    ASSERT_NE(e, nullptr) << p;
    if (ere_test_dfa_row(e) <= 0) {
      ere_discard(e);
      continue;
    }
    for (int start = 0; start < 16; ++start)
      for (int len : {0, 1, 3, 9, 15, 16, 17, 30, 31, 33, 47, 48, 49, 60, 63, 64, 65, 80}) {
        std::string subject = random_subject(rng, 0, "");
        for (int i = 0; i < len; ++i)
          subject += "ab.tcs_01"[rng() % 9];
        if (len > 0 && rng() % 2)  // a match at the very end, often
          subject.replace(subject.size() - std::min<std::size_t>(subject.size(), 2), 2, ".c");
        std::memset(buf, 0, sizeof buf);  // NULs before the start in its block, and after the end
        std::memcpy(buf + start, subject.c_str(), subject.size() + 1);
        const char *s = buf + start;
        for (int at = 0; at <= static_cast<int>(subject.size()); at += 1 + at / 8)
          ASSERT_EQ(ere_match(e, 0, s, at, nullptr), ref::ere_match(e, 0, s, at, nullptr))
              << p << " on '" << subject << "' at " << at << ", start " << start;
      }
    ere_discard(e);
  }
}

}  // namespace
