// The OS/2 back end (dirt_os2.cpp) through the platform layer's DosFindFirst,
// DosFindNext and DosFindClose: the arguments passed, the search patterns
// (with the DOS back end's treatment of a trailing separator and a bare
// drive), path and name limits, result codes, search handles closed exactly
// when they exist, and nested listings.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dirt.h"
#include "drive_fixture.h"
#include "fail_alloc.h"
#include "os2_services.h"

namespace {

using Os2Test = DriveTest;

// Pins the exact string and arguments that reach find-first. A trailing slash or backslash becomes
// one backslash before the star, so "D:\SRC/" gives "D:\SRC\*". A bare drive letter gets no
// separator, so "D:" gives "D:*", while the empty path is searched as "\*".
TEST_F(Os2Test, SearchPatternAndArguments) {
  const std::string d = drive('D');
  make_dir(d + "/SRC");
  make_file(d + "/SRC/X.H");
  // "1:" has no drive letter, so it is treated as an ordinary name and gets a separator. The
  // directory must exist because the loop requires a handle for each case.
  make_dir(d + "/1:");
  ASSERT_EQ(::chdir(d.c_str()), 0);  // "SRC" and "1:" are relative to this machine's cwd
  struct Case {
    const char *path;
    const char *pattern;
  };
  const Case cases[] = {
      {"D:\\SRC", "D:\\SRC\\*"}, {"D:\\SRC\\", "D:\\SRC\\*"}, {"D:\\SRC/", "D:\\SRC\\*"},
      {"D:\\", "D:\\*"},         {"D:/", "D:\\*"},            {"D:", "D:*"},
      {"d:", "d:*"},             {"\\", "\\*"},               {"SRC", "SRC\\*"},
      {"", "\\*"},               {"1:", "1:\\*"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared for each case, since the counts checked below are per open.
    platform_log = PLATFORM_LOG{};
    int err = -1;
    DIRT *h = dirt_open(c.path, &err);
    ASSERT_NE(h, nullptr) << err;  // each of them names a directory
    EXPECT_EQ(platform_log.find_first_calls, 1);
    EXPECT_EQ(platform_log.last_pattern, c.pattern);
    EXPECT_EQ(platform_log.last_attributes, 0x37u);
    EXPECT_EQ(platform_log.last_handle_in, HDIR_CREATE);
    EXPECT_EQ(platform_log.last_count_in, 1u);
    EXPECT_EQ(platform_log.last_buffer_size, 286u);
    EXPECT_EQ(platform_log.last_level, FIL_STANDARD);
    // This name comes from the entry find-first already fetched. Only the second dirt_next asks
    // the platform for more, which is why find_next_calls is 1 after two names.
    ASSERT_NE(dirt_next(h), nullptr);
    // find-next passes the same buffer size and the count find-first returned
    platform_log.last_buffer_size = 0;
    EXPECT_NE(dirt_next(h), nullptr);
    EXPECT_EQ(platform_log.find_next_calls, 1);
    EXPECT_EQ(platform_log.last_buffer_size, 286u);
    EXPECT_EQ(platform_log.last_count_in, 1u);
    dirt_close(h);
  }
  // The working directory belongs to the whole process, so it is moved out of this test's scratch
  // tree before the next test runs.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(platform_os2_searches(), 0);
}

// The longest accepted path is built from 3 + 200 + 1 + 52 = 256 characters, and its directory
// really exists, so the open can succeed.
TEST_F(Os2Test, PathLengthLimits) {
  const std::string d = drive('D');
  // "D:\" and 253 more characters: 256 in all; one more is too long.
  const std::string rest = std::string(200, 'a') + "\\" + std::string(52, 'b');
  make_dir(d + "/" + std::string(200, 'a') + "/" + std::string(52, 'b'));
  const std::string p256 = "D:\\" + rest;
  ASSERT_EQ(p256.size(), 256u);

  int err = -1;
  DIRT *h = dirt_open(p256.c_str(), &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(err, DIRT_ERR_OK);
  EXPECT_EQ(read_all(h), (std::vector<std::string>{".", ".."}));
  dirt_close(h);

  // The successful open above has already counted a find-first, so the log starts again from zero.
  platform_log = PLATFORM_LOG{};
  const std::string p257 = p256 + "c";
  EXPECT_EQ(dirt_open(p257.c_str(), &err), nullptr);
  EXPECT_EQ(err, DIRT_ERR_NOT_FOUND);
  // The 257-character path names no existing directory, so "not found" alone would not show that
  // the length was checked. The zero count does.
  EXPECT_EQ(platform_log.find_first_calls, 0);
}

TEST_F(Os2Test, LongNamesComeBackWhole) {
  const std::string d = drive('D');
  const std::string n255(255, 'n');
  const std::string n13 = "ABCDEFGHI.TXT";  // too long for DOS, not for OS/2
  make_file(d + "/" + n255);
  make_file(d + "/" + n13);
  int err = -1;
  DIRT *h = dirt_open("D:", &err);
  ASSERT_NE(h, nullptr);
  const char *first = dirt_next(h);
  ASSERT_NE(first, nullptr);
  // Each name is compared before the next dirt_next, so the test does not depend on the returned
  // pointer staying valid across calls.
  EXPECT_EQ(std::string(first), n13);
  const char *second = dirt_next(h);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::strlen(second), 255u);
  EXPECT_EQ(std::string(second), n255);
  EXPECT_EQ(dirt_next(h), nullptr);
  dirt_close(h);
}

// An empty listing keeps its search handle and closes it; a failed open
// creates none and closes none.
TEST_F(Os2Test, EmptyListingAndFailedOpen) {
  drive('E');
  const std::string d = drive('D');
  make_dir(d + "/DIR");

  int err = -1;
  DIRT *h = dirt_open("E:\\", &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(err, DIRT_ERR_OK);
  EXPECT_EQ(dirt_next(h), nullptr);
  EXPECT_EQ(platform_log.find_next_calls, 0);
  // Find-first found no entries, yet the search stays open until dirt_close, which must release it
  // exactly once.
  EXPECT_EQ(platform_os2_searches(), 1);
  dirt_close(h);
  EXPECT_EQ(platform_log.find_close_calls, 1);
  EXPECT_EQ(platform_os2_searches(), 0);

  struct Case {
    const char *path;
    int inject;
    int err;
  };
  // With inject 0 the layer answers for itself, for a missing directory and an unmapped drive. The
  // other rows force a code on D:\DIR, which exists, so only the code decides the error: 2 and 3
  // mean "not found", 5 and 111 a general error.
  const Case cases[] = {
      {"D:\\MISSING", 0, DIRT_ERR_NOT_FOUND}, {"Q:", 0, DIRT_ERR_NOT_FOUND},
      {"D:\\DIR", 2, DIRT_ERR_NOT_FOUND},     {"D:\\DIR", 3, DIRT_ERR_NOT_FOUND},
      {"D:\\DIR", 5, DIRT_ERR_GENERAL},       {"D:\\DIR", 111, DIRT_ERR_GENERAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.inject));
    platform_log = PLATFORM_LOG{};
    platform_fail_find_first = c.inject;
    err = -1;
    EXPECT_EQ(dirt_open(c.path, &err), nullptr);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(platform_log.find_close_calls, 0);
    EXPECT_EQ(platform_os2_searches(), 0);
  }
}

TEST_F(Os2Test, DotsOnlyBelowTheRootAndHiddenListed) {
  const std::string d = drive('D');
  make_dir(d + "/SUB");
  make_file(d + "/SUB/.profile");
  make_file(d + "/README");
  int err = -1;
  DIRT *h = dirt_open("D:\\", &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(read_all(h), (std::vector<std::string>{"README", "SUB"}));
  dirt_close(h);
  h = dirt_open("D:\\SUB", &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(read_all(h), (std::vector<std::string>{".", "..", ".profile"}));
  dirt_close(h);
}

// The outer search stays open while an inner one is opened, read to its end and closed for each
// directory.
TEST_F(Os2Test, NestedListingsContinue) {
  const std::string d = drive('D');
  for (std::string n : {"A", "B", "C"}) {
    make_dir(d + "/" + n);
    for (std::string m : {"X", "Y"}) make_file(d + "/" + n + "/" + m);
  }
  make_file(d + "/Z");
  int err = -1;
  DIRT *outer = dirt_open("D:", &err);
  ASSERT_NE(outer, nullptr);
  std::vector<std::string> top, below;
  for (const char *name; (name = dirt_next(outer)) != nullptr;) {
    // The name is copied before the inner listing starts, and the rest of the loop uses the copy.
    top.emplace_back(name);
    if (top.back() == "Z") continue;
    DIRT *inner = dirt_open(("D:\\" + top.back()).c_str(), &err);
    ASSERT_NE(inner, nullptr);
    for (const std::string &n : read_all(inner)) below.push_back(top.back() + "\\" + n);
    dirt_close(inner);
  }
  dirt_close(outer);
  EXPECT_EQ(top, (std::vector<std::string>{"A", "B", "C", "Z"}));
  // Three directories with four names each, the two dot entries included, give these twelve.
  EXPECT_EQ(below, (std::vector<std::string>{"A\\.", "A\\..", "A\\X", "A\\Y", "B\\.", "B\\..",
                                             "B\\X", "B\\Y", "C\\.", "C\\..", "C\\X", "C\\Y"}));
  EXPECT_EQ(platform_os2_searches(), 0);
}

TEST_F(Os2Test, FailingFindNextEndsListingAndHandleIsClosed) {
  const std::string d = drive('D');
  for (const char *n : {"A", "B", "C"}) make_file(d + "/" + n);
  int err = -1;
  DIRT *h = dirt_open("D:\\", &err);
  ASSERT_NE(h, nullptr);
  ASSERT_STREQ(dirt_next(h), "A");
  // "A" came from find-first, so this fails the first find-next, and B and C are never returned.
  platform_fail_find_next = 8;
  EXPECT_EQ(dirt_next(h), nullptr);
  dirt_close(h);
  EXPECT_EQ(platform_log.find_close_calls, 1);
  EXPECT_EQ(platform_os2_searches(), 0);
}

// No memory for the handle: "out of memory", and the platform is not asked.
TEST_F(Os2Test, NoMemoryForTheHandle) {
  drive('D');
  int err = -1;
  // The flag makes every nothrow new in the program fail, so it is set only around the open and
  // cleared before the checks.
  fail_nothrow_new = true;
  DIRT *h = dirt_open("D:\\", &err);
  fail_nothrow_new = false;
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(err, DIRT_ERR_MEMORY);
  EXPECT_EQ(platform_log.find_first_calls, 0);
}

}  // namespace
