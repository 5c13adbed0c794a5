// The DOS back end (dirt_dos.cpp) through the platform layer's interrupt 21h
// services: search patterns and attributes, path limits, result codes, the
// DTA kept around every call, and nested listings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dirt.h"
#include "dos_services.h"
#include "drive_fixture.h"
#include "fail_alloc.h"

namespace {

using DosTest = DriveTest;

// The pattern that reaches find-first, for each shape of path.
TEST_F(DosTest, SearchPatternAndAttributes) {
  const std::string d = drive('D');
  make_dir(d + "/SRC");
  make_file(d + "/SRC/X.H");
  ASSERT_EQ(::chdir(d.c_str()), 0);  // "SRC" is relative to this machine's cwd
  struct Case {
    const char *path;
    const char *pattern;
  };
  const Case cases[] = {
      {"D:", "D:*.*"},           {"d:", "d:*.*"},
      {"D:\\", "D:\\*.*"},       {"D:/", "D:\\*.*"},
      {"SRC", "SRC\\*.*"},       {"SRC\\", "SRC\\*.*"},
      {"\\", "\\*.*"},           {"D:\\SRC", "D:\\SRC\\*.*"},
      {"D:/SRC/", "D:/SRC\\*.*"}, {"D:SRC", "D:SRC\\*.*"},
      {"1:", "1:\\*.*"},  // not a drive letter: an ordinary name
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    platform_log = PLATFORM_LOG{};
    int err = -1;
    DIRT *h = dirt_open(c.path, &err);
    if (h != nullptr) dirt_close(h);
    EXPECT_EQ(platform_log.find_first_calls, 1);
    EXPECT_EQ(platform_log.last_pattern, c.pattern);
    EXPECT_EQ(platform_log.last_attributes, 0x16u);
  }
  ASSERT_EQ(::chdir("/"), 0);
}

// Hidden, system and directory entries are listed along with plain files;
// a drive's root has no "." and "..", a subdirectory has both, first.
TEST_F(DosTest, ListsEverythingAndDotsOnlyBelowTheRoot) {
  const std::string d = drive('D');
  make_file(d + "/A.TXT");
  make_file(d + "/.hidden");
  make_dir(d + "/SUB");
  ASSERT_EQ(::mkfifo((d + "/PIPE").c_str(), 0600), 0);
  make_file(d + "/SUB/B.C");

  int err = -1;
  DIRT *h = dirt_open("D:\\", &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(err, DIRT_ERR_OK);
  const std::vector<std::string> root = read_all(h);
  dirt_close(h);
  EXPECT_EQ(root, (std::vector<std::string>{".hidden", "A.TXT", "PIPE", "SUB"}));

  h = dirt_open("D:\\SUB", &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(read_all(h), (std::vector<std::string>{".", "..", "B.C"}));
  dirt_close(h);
}

TEST_F(DosTest, PathLengthLimits) {
  const std::string d = drive('D');
  // "D:\" and 75 more characters: 78 in all; one more is too long.
  const std::string dir75 = std::string(70, 'a') + "\\bbbb";
  make_dir(d + "/" + std::string(70, 'a') + "/bbbb");
  const std::string p78 = "D:\\" + dir75;
  ASSERT_EQ(p78.size(), 78u);

  int err = -1;
  DIRT *h = dirt_open(p78.c_str(), &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(err, DIRT_ERR_OK);
  EXPECT_EQ(read_all(h), (std::vector<std::string>{".", ".."}));
  dirt_close(h);

  for (const std::string &bad : {p78 + "c", std::string()}) {
    SCOPED_TRACE(bad.size());
    platform_log = PLATFORM_LOG{};
    err = -1;
    EXPECT_EQ(dirt_open(bad.c_str(), &err), nullptr);
    EXPECT_EQ(err, DIRT_ERR_NOT_FOUND);
    EXPECT_EQ(platform_log.find_first_calls, 0);  // refused before any call
  }
}

// Find-first's results: 18 is an empty listing; 2 and 3 are "not found";
// everything else is a general error.
TEST_F(DosTest, FindFirstResults) {
  const std::string d = drive('D');
  drive('E');  // an empty root: no entries, no "." and ".."
  make_file(d + "/FILE.TXT");
  make_dir(d + "/DIR");

  int err = -1;
  DIRT *h = dirt_open("E:\\", &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(err, DIRT_ERR_OK);
  EXPECT_EQ(dirt_next(h), nullptr);
  EXPECT_EQ(dirt_next(h), nullptr);
  EXPECT_EQ(platform_log.find_next_calls, 0);
  dirt_close(h);

  struct Case {
    const char *path;
    int inject;  // find-first result forced by the layer, or 0
    int err;
  };
  const Case cases[] = {
      {"D:\\MISSING", 0, DIRT_ERR_NOT_FOUND},
      {"D:\\FILE.TXT", 0, DIRT_ERR_NOT_FOUND},  // DOS: path not found
      {"Q:\\", 0, DIRT_ERR_NOT_FOUND},          // a drive that does not exist
      {"D:\\DIR", 2, DIRT_ERR_NOT_FOUND},
      {"D:\\DIR", 3, DIRT_ERR_NOT_FOUND},
      {"D:\\DIR", 5, DIRT_ERR_GENERAL},  // access denied
      {"D:\\DIR", 15, DIRT_ERR_GENERAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.inject));
    platform_fail_find_first = c.inject;
    err = -1;
    EXPECT_EQ(dirt_open(c.path, &err), nullptr);
    EXPECT_EQ(err, c.err);
  }
}

// Every find call points the DTA at the handle's record and puts the
// caller's DTA back: the caller's DTA is the same, and untouched, after
// every dirt call, and the layer sees the DTA changed twice per find.
TEST_F(DosTest, CallersDtaSurvivesEveryCall) {
  const std::string d = drive('D');
  make_file(d + "/ONE");
  make_file(d + "/TWO");
  unsigned char mine[128];
  std::memset(mine, 0x5A, sizeof mine);
  dos_set_dta(mine);
  platform_log = PLATFORM_LOG{};

  int err = -1;
  DIRT *h = dirt_open("D:\\", &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dos_get_dta(), mine);
  std::vector<std::string> names;
  for (const char *name; (name = dirt_next(h)) != nullptr;) {
    EXPECT_EQ(dos_get_dta(), mine);
    names.emplace_back(name);
  }
  EXPECT_EQ(dos_get_dta(), mine);
  dirt_close(h);
  EXPECT_EQ(dos_get_dta(), mine);
  EXPECT_EQ(dirt_open("D:\\NONE", &err), nullptr);
  EXPECT_EQ(dos_get_dta(), mine);

  EXPECT_EQ(names, (std::vector<std::string>{"ONE", "TWO"}));
  // Finds: first (D:\), next (TWO), next (end), first (D:\NONE).
  EXPECT_EQ(platform_log.find_first_calls + platform_log.find_next_calls, 4);
  EXPECT_EQ(platform_log.dta_changes, 2 * 4);
  EXPECT_TRUE(std::all_of(mine, mine + sizeof mine, [](unsigned char c) { return c == 0x5A; }));
}

// Open A, read one name, list a subdirectory to its end, read on in A: A's
// remaining names all come, once each. Two levels of nesting, so that each
// inner search's state sits in the DTA between the outer's calls.
TEST_F(DosTest, NestedListingsContinue) {
  const std::string d = drive('D');
  const std::vector<std::string> top = {"A", "B", "C", "D.TXT", "E.TXT"};
  for (std::string n : {"A", "B", "C"}) {
    make_dir(d + "/" + n);
    for (std::string m : {"1", "2", "3"}) {
      make_dir(d + "/" + n + "/" + m);
      make_file(d + "/" + n + "/" + m + "/F");
    }
  }
  make_file(d + "/D.TXT");
  make_file(d + "/E.TXT");

  int err = -1;
  DIRT *outer = dirt_open("D:\\", &err);
  ASSERT_NE(outer, nullptr);
  std::vector<std::string> seen_top, seen_all;
  for (const char *name; (name = dirt_next(outer)) != nullptr;) {
    const std::string n = name;
    seen_top.push_back(n);
    if (n.find('.') != std::string::npos) continue;
    DIRT *mid = dirt_open(("D:\\" + n).c_str(), &err);
    ASSERT_NE(mid, nullptr);
    for (const char *m; (m = dirt_next(mid)) != nullptr;) {
      const std::string ms = m;
      if (ms == "." || ms == "..") continue;
      DIRT *inner = dirt_open(("D:\\" + n + "\\" + ms).c_str(), &err);
      ASSERT_NE(inner, nullptr);
      for (const std::string &f : read_all(inner))
        seen_all.push_back(n + "\\" + ms + "\\" + f);
      dirt_close(inner);
    }
    dirt_close(mid);
  }
  dirt_close(outer);
  EXPECT_EQ(seen_top, top);
  EXPECT_EQ(seen_all.size(), 3u * 3u * 3u);
  EXPECT_EQ(std::set<std::string>(seen_all.begin(), seen_all.end()).size(), seen_all.size());
  EXPECT_EQ(std::count(seen_all.begin(), seen_all.end(), "B\\2\\F"), 1);
  EXPECT_EQ(platform_dos_searches(), 0);  // every search ran to its end
}

// A failing find-next ends the listing like its end.
TEST_F(DosTest, FailingFindNextEndsListing) {
  const std::string d = drive('D');
  for (const char *n : {"A", "B", "C"}) make_file(d + "/" + n);
  int err = -1;
  DIRT *h = dirt_open("D:", &err);
  ASSERT_NE(h, nullptr);
  ASSERT_STREQ(dirt_next(h), "A");
  ASSERT_STREQ(dirt_next(h), "B");
  platform_fail_find_next = 31;
  EXPECT_EQ(dirt_next(h), nullptr);
  dirt_close(h);
}

// The name returned is the record's: a 12-byte name (8.3) comes back whole.
TEST_F(DosTest, TwelveByteNameComesBackWhole) {
  const std::string d = drive('D');
  make_file(d + "/ABCDEFGH.TXT");
  int err = -1;
  DIRT *h = dirt_open("D:\\", &err);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(dirt_next(h), "ABCDEFGH.TXT");
  EXPECT_EQ(dirt_next(h), nullptr);
  dirt_close(h);
}

// No memory for the handle: "out of memory", and the platform is not asked.
TEST_F(DosTest, NoMemoryForTheHandle) {
  drive('D');
  int err = -1;
  fail_nothrow_new = true;
  DIRT *h = dirt_open("D:\\", &err);
  fail_nothrow_new = false;
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(err, DIRT_ERR_MEMORY);
  EXPECT_EQ(platform_log.find_first_calls, 0);
}

}  // namespace
