// Tests of the UNIX directory iterator (src/dirt/dirt_unix.cpp) and the
// message table (src/dirt/dirt_error.cpp): listings with "." and ".." and
// hidden names, every failure code from its real cause, and nested listings
// that continue where they were.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dirt.h"

namespace {

// A fresh directory under /tmp, removed with everything in it afterwards.
class DirtTree : public ::testing::Test {
protected:
  void SetUp() override {
    char templ[] = "/tmp/dirt_test_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root = templ;
    // Searchable by everyone, so that an unprivileged child reaches its entries.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  }
  void TearDown() override {
    const std::string cmd = "chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const std::string &rel) const { return root + "/" + rel; }
  void make_dir(const std::string &rel) const { ASSERT_EQ(mkdir(path(rel).c_str(), 0755), 0); }
  void make_file(const std::string &rel) const { std::ofstream(path(rel)) << "x"; }

  std::string root;
};

std::vector<std::string> list_all(const std::string &dir) {
  int err = -1;
  DIRT *d = dirt_open(dir.c_str(), &err);
  EXPECT_NE(d, nullptr) << dir;
  EXPECT_EQ(err, DIRT_ERR_OK);
  std::vector<std::string> names;
  if (d == nullptr)
    return names;
  for (const char *n; (n = dirt_next(d)) != nullptr;)
    names.emplace_back(n);
  dirt_close(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The code dirt_open stores for `dir`, or -1 when it opened after all.
int open_code(const std::string &dir) {
  int err = -1;
  DIRT *d = dirt_open(dir.c_str(), &err);
  if (d != nullptr) {
    dirt_close(d);
    return -1;
  }
  return err;
}

// Runs `body` in a forked child and returns its exit status.
int in_child(const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(DirtTree, EmptyDirectoryYieldsDotAndDotDotOnly) {
  make_dir("empty");
  EXPECT_EQ(list_all(path("empty")), (std::vector<std::string>{".", ".."}));
}

TEST_F(DirtTree, HiddenNamesAreListedUnfiltered) {
  make_dir("d");
  make_file("d/a");
  make_file("d/b");
  make_file("d/.hidden");
  EXPECT_EQ(list_all(path("d")), (std::vector<std::string>{".", "..", ".hidden", "a", "b"}));
}

TEST_F(DirtTree, FailureCodesFollowTheCause) {
  make_file("file");
  make_dir("loop_parent");
  ASSERT_EQ(symlink("b", path("loop_parent/a").c_str()), 0);
  ASSERT_EQ(symlink("a", path("loop_parent/b").c_str()), 0);
  const std::string long_name(300, 'n');  // beyond NAME_MAX: ENAMETOOLONG
  struct Case {
    std::string dir;
    int code;
  } cases[] = {
      {path("file"), DIRT_ERR_NOT_DIR},
      {path("missing"), DIRT_ERR_NOT_FOUND},
      {path("file/below"), DIRT_ERR_NOT_DIR},
      {path("loop_parent/a"), DIRT_ERR_GENERAL},  // ELOOP
      {path(long_name), DIRT_ERR_GENERAL},
  };
  for (const Case &c : cases)
    EXPECT_EQ(open_code(c.dir), c.code) << c.dir;
}

TEST_F(DirtTree, UnreadableDirectoryIsAccessDenied) {
  make_dir("locked");
  ASSERT_EQ(chmod(path("locked").c_str(), 0), 0);
  const std::string dir = path("locked");
  const int code = in_child([&] {
    // Root reads everything: drop to an unprivileged user first.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      return 99;
    return open_code(dir);
  });
  ASSERT_NE(code, 99) << "cannot drop privileges to uid 65534";
  EXPECT_EQ(code, DIRT_ERR_ACCESS);
}

TEST_F(DirtTree, NoFileDescriptorLeftIsOutOfResource) {
  make_dir("d");
  const std::string dir = path("d");
  const int code = in_child([&] {
    const struct rlimit lim = {3, 3};  // standard input, output and error only
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
      return 99;
    return open_code(dir);
  });
  EXPECT_EQ(code, DIRT_ERR_RESOURCE);
}

TEST_F(DirtTree, NestedListingsContinueWhereTheyWere) {
  make_dir("a");
  for (const char *n : {"b", "c", "d", "e"})
    make_dir(std::string("a/") + n);
  make_file("a/b/x");
  make_file("a/b/y");

  int err = -1;
  DIRT *outer = dirt_open(path("a").c_str(), &err);
  ASSERT_NE(outer, nullptr);
  std::vector<std::string> seen;
  int inner_listings = 0;
  for (const char *n; (n = dirt_next(outer)) != nullptr;) {
    const std::string name = n;  // copied before the inner listing runs
    seen.push_back(name);
    if (name == "." || name == "..")
      continue;
    DIRT *inner = dirt_open(path("a/" + name).c_str(), &err);
    ASSERT_NE(inner, nullptr) << name;
    while (dirt_next(inner) != nullptr) {
    }
    dirt_close(inner);
    ++inner_listings;
  }
  dirt_close(outer);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "b", "c", "d", "e"}));
  EXPECT_EQ(inner_listings, 4);
}

TEST_F(DirtTree, ListingClosedEarlyLeavesNoDescriptorOpen) {
  make_dir("d");
  make_file("d/f");
  const std::string dir = path("d");
  // With one descriptor to spare, a thousand opened-and-closed listings
  // succeed only if each close gives its descriptor back.
  const int code = in_child([&] {
    const int lowest_free = dup(0);  // whatever the test runner left open
    if (lowest_free < 0)
      return 98;
    close(lowest_free);
    const rlim_t n = static_cast<rlim_t>(lowest_free) + 1;
    const struct rlimit lim = {n, n};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
      return 99;
    for (int i = 0; i < 1000; ++i) {
      int err = -1;
      DIRT *d = dirt_open(dir.c_str(), &err);
      if (d == nullptr)
        return err;
      (void)dirt_next(d);
      dirt_close(d);
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(DirtError, MessagesByCode) {
  EXPECT_EQ(dirt_error(DIRT_ERR_OK), nullptr);
  const struct {
    int code;
    const char *text;
  } cases[] = {
      {DIRT_ERR_GENERAL, "general error"},   {DIRT_ERR_MEMORY, "out of memory"},
      {DIRT_ERR_NOT_FOUND, "not found"},     {DIRT_ERR_NOT_DIR, "not a directory"},
      {DIRT_ERR_ACCESS, "access denied"},    {DIRT_ERR_RESOURCE, "out of resource"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(dirt_error(c.code), c.text) << c.code;
  EXPECT_EQ(dirt_error(7), nullptr);
  EXPECT_EQ(dirt_error(-1), nullptr);
}

}  // namespace
