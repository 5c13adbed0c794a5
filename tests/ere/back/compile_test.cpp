// ere_compile, ere_min_len, ere_discard, ere_error: the codes of the compile
// side, the capacity bound, folding, the empty pattern, and every allocation
// of a compile failed in turn (LeakSanitizer, in the sanitizer build, sees
// that no failure path leaks).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dump_fsm.h"
#include "ere_internal.h"

namespace {

std::string repeated(const char *piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += piece;
  return s;
}

std::string nested_groups(int n) { return repeated("(", n) + "a" + repeated(")", n); }

TEST(Compile, CodesOfTheCompileSide) {
  const struct {
    std::string pattern;
    int code;
  } cases[] = {
      {")", ERE_ERR_UNEXPECTED_RPAREN},
      {"a)", ERE_ERR_UNEXPECTED_RPAREN},
      {"(a))", ERE_ERR_UNEXPECTED_RPAREN},
      {"(a", ERE_ERR_UNFINISHED_SUB},
      {repeated("(a)", 20), ERE_ERR_OK},
      {repeated("(a)", 21), ERE_ERR_TOO_MANY_SUBS},
      {nested_groups(25), ERE_ERR_OK},  // nested groups without back-references are dropped
      {"a{249}", ERE_ERR_OK},            // 2 + 249 x 2 = 500 states
      {"a{250}", ERE_ERR_TOO_COMPLEX},   // 502
      // Fits the state table, but every one of the 2^30 epsilon paths to the
      // \d stores another copy of its edge: the epsilon-free copy is too big.
      {"a??{30}\\d", ERE_ERR_TOO_COMPLEX},
      {"a??{30}b", ERE_ERR_OK},
      {"a??{50}", ERE_ERR_OK},
      {"(\\d|(a?\?){30})*", ERE_ERR_OK},
  };
  for (const auto &c : cases) {
    int err = -99;
    ERE *e = ere_compile(c.pattern.c_str(), 0, &err);
    if (c.code == ERE_ERR_OK) {
      EXPECT_NE(e, nullptr) << c.pattern << ": " << ere_error(err);
      EXPECT_EQ(err, 0) << c.pattern;
    } else {
      EXPECT_EQ(e, nullptr) << c.pattern;
      EXPECT_EQ(err, c.code) << c.pattern;
    }
    if (e != nullptr)
      ere_discard(e);
  }
}

TEST(Compile, TwentyGroupsAreAllReported) {
  int err;
  ERE *e = ere_compile(repeated("(a)", 20).c_str(), 0, &err);
  ASSERT_NE(e, nullptr);
  ERE_SUBS s;
  EXPECT_EQ(ere_match(e, 0, repeated("a", 20).c_str(), 0, &s), 20);
  EXPECT_EQ(s.n_subs, 9);
  ere_discard(e);
}

TEST(Compile, EmptyPatternMatchesTheEmptyStringAnywhere) {
  int err = -1;
  ERE *e = ere_compile("", 0, &err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(e->match, &null_match);
  EXPECT_EQ(ere_min_len(e), 0);
  EXPECT_EQ(ere_match(e, 0, "", 0, nullptr), 0);
  EXPECT_EQ(ere_match(e, 0, "xyz", 1, nullptr), 0);
  ere_discard(e);  // frees the handle and the machine, leaves null_match
  EXPECT_EQ(null_match.kind, MATCH_EPSILON);
}

TEST(Compile, MinLenAndStartState) {
  int err;
  ERE *e = ere_compile("ab(c|de)+", 0, &err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ere_min_len(e), 3);
  // The start state keeps its number: the first state of the first fragment.
  EXPECT_EQ(e->start_state, 0);
  EXPECT_NE(e->fsm->flags[e->start_state] & STATE_REACHABLE, 0);
  ere_discard(e);
}

TEST(Compile, InsensitiveFoldsThePatternNotTheSubject) {
  int err;
  ERE *e = ere_compile("ABC", ERE_INSENSITIVE, &err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ere_match(e, 0, "abc", 0, nullptr), 3);
  EXPECT_EQ(ere_match(e, 0, "ABC", 0, nullptr), -1);
  ere_discard(e);
  e = ere_compile("ABC", 2 | 4, &err);  // other bits are ignored
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ere_match(e, 0, "ABC", 0, nullptr), 3);
  ere_discard(e);
}

// What a caller shows for a refused pattern or template: the message of the
// code that a real failure stores, for a few failures users meet.
TEST(Compile, MessagesOfRealFailures) {
  const struct {
    std::string pattern;
    const char *message;
  } cases[] = {
      {"a(b", "unfinished sub-expression"},
      {"a)", "unexpected ')'"},
      {"*a", "unexpected '*'"},
      {"[ab", "unfinished character class"},
      {"[[:nope:]]", "bad POSIX character class"},
      {repeated("(a)", 21), "too many sub-expressions"},
      {"a{99999999999}", "too complex"},
  };
  for (const auto &c : cases) {
    int err = ERE_ERR_OK;
    ERE *e = ere_compile(c.pattern.c_str(), 0, &err);
    EXPECT_EQ(e, nullptr) << c.pattern;
    if (e != nullptr)
      ere_discard(e);
    EXPECT_STREQ(ere_error(err), c.message) << c.pattern;
  }
  const ERE_SUBS none{};
  char out[8];
  int err = ERE_ERR_OK;
  EXPECT_EQ(ere_subs_with("abc", 0, 1, &none, "x\\", out, 7, &err), 0);
  EXPECT_STREQ(ere_error(err), "bad '\\' in substitution string");
}

// The table behind ere_error: every code has a message of its own, success
// has none, and any other value gets a fixed text, never a null the caller
// might print.
TEST(Compile, EveryCodeHasAMessageOfItsOwn) {
  EXPECT_EQ(ere_error(ERE_ERR_OK), nullptr);
  std::set<std::string> seen;
  for (int code = ERE_ERR_MEMORY; code <= ERE_ERR_EBCDIC_RANGE; ++code) {
    const char *m = ere_error(code);
    ASSERT_NE(m, nullptr) << code;
    EXPECT_NE(std::string(m), "") << code;
    EXPECT_NE(std::string(m), "unknown error") << code;
    EXPECT_TRUE(seen.insert(m).second) << code << " repeats \"" << m << "\"";
  }
  EXPECT_STREQ(ere_error(ERE_ERR_EBCDIC_RANGE + 1), "unknown error");
  EXPECT_STREQ(ere_error(-1), "unknown error");
}

// Fails the 1st, 2nd, ... allocation of a compile until one succeeds; each
// failure must give null and ERE_ERR_MEMORY (and leak nothing).
TEST(Compile, EveryAllocationFailureGivesMemoryErrorAndFreesEverything) {
  const char *patterns[] = {"",        "a",          "abc|d*",        "(a)(b)\\2",     "[a-z]+\\.c",
                            "x{2,4}y", "((a)\\1)|b", "(\\d|(a?){3})*", "a{250}",       "(a))"};
  for (const char *p : patterns) {
    int plain_err;
    ERE *plain = ere_compile(p, 0, &plain_err);
    if (plain != nullptr)
      ere_discard(plain);
    long n = 1;
    for (;; ++n) {
      int err = -1;
      ere_test_fail_alloc(n);
      ERE *e = ere_compile(p, 0, &err);
      long made = ere_test_alloc_count();
      ere_test_fail_alloc(0);
      if (made < n) {  // the n-th allocation never came: the compile ran as usual
        EXPECT_EQ(err, plain_err) << p;
        EXPECT_EQ(e != nullptr, plain != nullptr) << p;
        if (e != nullptr)
          ere_discard(e);
        break;
      }
      EXPECT_EQ(e, nullptr) << p << " failing allocation " << n;
      EXPECT_EQ(err, ERE_ERR_MEMORY) << p << " failing allocation " << n;
      if (e != nullptr)
        ere_discard(e);
    }
    EXPECT_GT(n, 2) << p;  // at least the handle and a machine were allocated
  }
}

}  // namespace
