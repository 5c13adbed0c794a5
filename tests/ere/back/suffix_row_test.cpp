// Rows that end in a single byte set (src/ere/dfa.cpp, "Rows"): the glob
// translations *.c, *_defconfig and ?*.dts? give patterns of any bytes then
// a literal, whose longest match in mode 0 is settled from the subject's end
// (the row tested there first, then the places of the row's first
// single-byte set, found backward). Checked against the recursive reference
// backtracker of tests/ere/support/ref_backtrack.cpp: the shape found both
// ways, and random literal rows (with a fixed seed) on subjects whose places
// of the row's bytes come and go, every offset and mode; a table of subjects
// where the last place of the anchor byte is not the match (the search must go
// on before it) or the row overlaps itself.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "ref_backtrack.h"
#include "tree.h"

namespace {

ERE *compiled(const std::string &p) {
  int err;
  ERE *e = ere_compile(p.c_str(), 0, &err);
  if (e != nullptr)
    ere_match(e, 0, "", 0, nullptr);  // builds the fast path
  return e;
}

// ere_match without spans against the backtracker, every mode and offset.
void agree(ERE *e, const std::string &subject, const std::string &pattern) {
  const int len = static_cast<int>(subject.size());
  for (int mode = 0; mode < 4; ++mode)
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
    ERE *e = compiled(pattern);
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
  ERE *e = compiled(p);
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

}  // namespace
