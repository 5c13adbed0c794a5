// The room that src/ere/match.cpp's backtracker keeps in its own stack frame,
// as ere.h states it: 256 steps of the path and 32 groups entered on it, so
// that matching a name of up to about 250 characters whose groups do not
// repeat, or of about 30 where a group repeats at every character, makes no
// allocation (every allocation failing from the first, the answers are
// still the recursive backtracker's); and one step past the room, the
// backtracker asks for memory.
#include <gtest/gtest.h>

#include <string>

#include "ref_backtrack.h"
#include "spans_text.h"

namespace {

TEST(BacktrackRoom, NamesWithinTheRoomNeedNoAllocation) {
  const struct {
    const char *pattern;
    std::string subject;
  } cases[] = {
      {"(a)*\\1", std::string(31, 'a')},
      {"(.)*\\1", std::string(31, 'a')},
      {"^(a|b)*\\1$", std::string(31, 'a')},
      {"(a*)\\1", std::string(249, 'a')},
      {"([a-z]+)\\.\\1", std::string(124, 'a') + "." + std::string(124, 'a')},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\9", "abcdefghiji"},
  };
  for (const auto &c : cases) {
    int err;
    ERE *e = ere_compile(c.pattern, 0, &err);
    ASSERT_NE(e, nullptr) << c.pattern;
    ERE_SUBS want = marked();
    int want_r = ref::ere_match(e, 0, c.subject.c_str(), 0, &want);
    ERE_SUBS got = marked();
    ere_test_fail_alloc(1);
    int r = ere_match(e, 0, c.subject.c_str(), 0, &got);
    long made = ere_test_alloc_count();
    ere_test_fail_alloc(0);
    EXPECT_EQ(made, 0) << c.pattern;
    EXPECT_EQ(spans_text(r, got), spans_text(want_r, want)) << c.pattern;
    EXPECT_GE(want_r, 0) << c.pattern;  // a match, so that the whole path was tried
    ere_discard(e);
  }
}

TEST(BacktrackRoom, PastTheRoomTheBacktrackerAllocates) {
  const struct {
    const char *pattern;
    std::string subject;
  } cases[] = {
      {"(a)*\\1", std::string(33, 'a')},         // past the 32 groups
      {"(a*)\\1", std::string(260, 'a')},        // past the 256 steps
  };
  for (const auto &c : cases) {
    int err;
    ERE *e = ere_compile(c.pattern, 0, &err);
    ASSERT_NE(e, nullptr) << c.pattern;
    ere_test_fail_alloc(1000000);
    int r = ere_match(e, 0, c.subject.c_str(), 0, nullptr);
    long made = ere_test_alloc_count();
    ere_test_fail_alloc(0);
    EXPECT_GT(made, 0) << c.pattern;
    EXPECT_EQ(r, ref::ere_match(e, 0, c.subject.c_str(), 0, nullptr)) << c.pattern;
    ere_discard(e);
  }
}

}  // namespace
