// Tests of the UNIX directory iterator (src/dirt/dirt_unix.cpp) and the
// message table (src/dirt/dirt_error.cpp): listings with "." and ".." and
// hidden names, every failure code from its real cause, and nested listings
// that continue where they were; the listing against readdir's (the
// reference: the same names in the same order), opens relative to a parent
// listing against opens by path, the kinds of the listing against lstat's
// (and, for every type value, a kind stat gives or a request for a status),
// searchability against what stat on an entry's path does, opens that stay
// on the parent's mount (across a bind mount too, in a mount namespace of
// a child's own), and the inode numbers a listing gives against readdir's
// and lstat's. The trees
// are made by tests/support/temp_dir.h.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dirt.h"
#include "fail_alloc.h"
#include "fail_read.h"
#include "mount_ns.h"
#include "temp_dir.h"

namespace {

using testsupport::TempDir;

// A fresh directory under /tmp, removed with everything in it afterwards.
class DirtTree : public ::testing::Test {
protected:
  TempDir tree{"dirt_test_"};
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
  tree.dir("empty");
  EXPECT_EQ(list_all(tree.path("empty")), (std::vector<std::string>{".", ".."}));
}

TEST_F(DirtTree, HiddenNamesAreListedUnfiltered) {
  tree.dir("d");
  tree.file("d/a");
  tree.file("d/b");
  tree.file("d/.hidden");
  EXPECT_EQ(list_all(tree.path("d")), (std::vector<std::string>{".", "..", ".hidden", "a", "b"}));
}

TEST_F(DirtTree, FailureCodesFollowTheCause) {
  tree.file("file");
  tree.dir("loop_parent");
  tree.symlink("b", "loop_parent/a");
  tree.symlink("a", "loop_parent/b");
  const std::string long_name(300, 'n');  // beyond NAME_MAX: ENAMETOOLONG
  struct Case {
    std::string dir;
    int code;
  } cases[] = {
      {tree.path("file"), DIRT_ERR_NOT_DIR},
      {tree.path("missing"), DIRT_ERR_NOT_FOUND},
      {tree.path("file/below"), DIRT_ERR_NOT_DIR},
      {tree.path("loop_parent/a"), DIRT_ERR_GENERAL},  // ELOOP
      {tree.path(long_name), DIRT_ERR_GENERAL},
  };
  for (const Case &c : cases)
    EXPECT_EQ(open_code(c.dir), c.code) << c.dir;
}

TEST_F(DirtTree, UnreadableDirectoryIsAccessDenied) {
  tree.dir("locked");
  tree.chmod("locked", 0);
  const std::string dir = tree.path("locked");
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
  tree.dir("d");
  const std::string dir = tree.path("d");
  const int code = in_child([&] {
    const struct rlimit lim = {3, 3};  // standard input, output and error only
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
      return 99;
    return open_code(dir);
  });
  EXPECT_EQ(code, DIRT_ERR_RESOURCE);
}

// The names (other than "." and "..") a listing of `dir` gives, in order,
// and how it ended: dirt_failure after the null, which must stay null.
struct READ_END {
  std::vector<std::string> names;
  int failure = -1;
};
READ_END read_to_end(const std::string &dir) {
  READ_END r;
  int err = -1;
  DIRT *d = dirt_open(dir.c_str(), &err);
  EXPECT_NE(d, nullptr) << dir;
  if (d == nullptr)
    return r;
  for (const char *n; (n = dirt_next(d)) != nullptr;) {
    EXPECT_EQ(dirt_failure(d), DIRT_ERR_OK) << "told a failure while the listing still reads";
    if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
      r.names.emplace_back(n);
  }
  r.failure = dirt_failure(d);
  EXPECT_EQ(dirt_next(d), nullptr) << "an ended listing went on";
  EXPECT_EQ(dirt_failure(d), r.failure);
  dirt_close(d);
  return r;
}

// A listing whose reading fails (the hook of fail_read.h: after some names,
// or at once) ends as at its end, with the names read before the failure,
// and dirt_failure tells it from the end by the errno's code; a listing of
// another directory read at the same time is untouched. A directory removed
// while its listing is open, which the system refuses to read (ENOENT), has
// come to its end, as readdir has it, with either build.
TEST_F(DirtTree, AFailedReadEndsTheListingAndIsTold) {
  tree.dir("d");
  for (int i = 0; i < 40; ++i)
    tree.file("d/file" + std::to_string(i));
  tree.dir("other");
  tree.file("other/x");
  const std::string dir = tree.path("d");
  const std::vector<std::string> all = testsupport::readdir_names(dir);
  ASSERT_EQ(all.size(), 40u);
  const READ_END whole = read_to_end(dir);
  EXPECT_EQ(whole.names, all);
  EXPECT_EQ(whole.failure, DIRT_ERR_OK);
  struct Case {
    int names;  // read before the failure
    int error;
    int code;
  } cases[] = {
      {0, EIO, DIRT_ERR_GENERAL}, {3, EIO, DIRT_ERR_GENERAL},      {39, EIO, DIRT_ERR_GENERAL},
      {40, EIO, DIRT_ERR_GENERAL}, {5, ENOMEM, DIRT_ERR_MEMORY},  {5, EACCES, DIRT_ERR_ACCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("failing after " + std::to_string(c.names) + " names, errno " + std::to_string(c.error));
    testsupport::fail_read_arm(dir, c.names, c.error);
    const READ_END cut = read_to_end(dir);
    const READ_END beside = read_to_end(tree.path("other"));
    const int failures = testsupport::fail_read_failures();
    testsupport::fail_read_disarm();
    EXPECT_GT(failures, 0) << "the hook never failed a read";
    EXPECT_EQ(cut.names, std::vector<std::string>(all.begin(), all.begin() + c.names));
    EXPECT_EQ(cut.failure, c.code);
    EXPECT_EQ(beside.names, std::vector<std::string>{"x"});
    EXPECT_EQ(beside.failure, DIRT_ERR_OK);
  }

  tree.dir("removed");
  int err = -1;
  DIRT *d = dirt_open(tree.path("removed").c_str(), &err);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(rmdir(tree.path("removed").c_str()), 0);
  for (const char *n; (n = dirt_next(d)) != nullptr;)
    ADD_FAILURE() << "a removed directory listed " << n;
  EXPECT_EQ(dirt_failure(d), DIRT_ERR_OK);
  dirt_close(d);
}

TEST_F(DirtTree, NestedListingsContinueWhereTheyWere) {
  tree.dir("a");
  for (const char *n : {"b", "c", "d", "e"})
    tree.dir(std::string("a/") + n);
  tree.file("a/b/x");
  tree.file("a/b/y");

  int err = -1;
  DIRT *outer = dirt_open(tree.path("a").c_str(), &err);
  ASSERT_NE(outer, nullptr);
  std::vector<std::string> seen;
  int inner_listings = 0;
  for (const char *n; (n = dirt_next(outer)) != nullptr;) {
    const std::string name = n;  // copied before the inner listing runs
    seen.push_back(name);
    if (name == "." || name == "..")
      continue;
    DIRT *inner = dirt_open(tree.path("a/" + name).c_str(), &err);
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
  tree.dir("d");
  tree.file("d/f");
  const std::string dir = tree.path("d");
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

// The names of a directory as readdir gives them, in its order: the
// reference listing.
std::vector<std::string> readdir_order(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr) << dir;
  if (d == nullptr)
    return names;
  for (const struct dirent *e; (e = readdir(d)) != nullptr;)
    names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

std::vector<std::string> dirt_order(DIRT *d) {
  std::vector<std::string> names;
  for (const char *n; (n = dirt_next(d)) != nullptr;)
    names.emplace_back(n);
  return names;
}

TEST_F(DirtTree, ListingIsReaddirsInItsOrder) {
  // Enough names of every length to fill the listing buffer many times, so
  // that names are handed out across refills.
  tree.dir("big");
  for (int i = 0; i < 3000; ++i)
    tree.file("big/" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 240), 'n'));
  tree.dir("small");
  tree.file("small/.x");
  for (const char *dir : {"big", "small"}) {
    int err = -1;
    DIRT *d = dirt_open(tree.path(dir).c_str(), &err);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dirt_order(d), readdir_order(tree.path(dir))) << dir;
    dirt_close(d);
  }
}

// The directory p of the open tests: a subdirectory, a file, a FIFO, links
// to each, a dangling link, a loop of two links, and (made unsearchable
// unless the tests run as root) a directory with one inside.
void open_fixture(const TempDir &tree) {
  tree.dir("p");
  tree.dir("p/sub");
  tree.file("p/sub/x");
  tree.file("p/file");
  tree.fifo("p/fifo");
  tree.symlink("sub", "p/to_sub");
  tree.symlink("nowhere", "p/dangling");
  tree.symlink("loop2", "p/loop1");
  tree.symlink("loop1", "p/loop2");
  tree.symlink("file", "p/to_file");
  tree.dir("p/locked");
  tree.dir("p/locked/in");
  if (!testsupport::running_as_root())
    tree.chmod("p/locked", 0600);
}

TEST_F(DirtTree, OpenAtGivesWhatOpenByPathGives) {
  open_fixture(tree);
  const struct {
    std::string name;
    int code;
  } cases[] = {
      {"sub", DIRT_ERR_OK},           {"to_sub", DIRT_ERR_OK},
      {".", DIRT_ERR_OK},             {"..", DIRT_ERR_OK},
      {"file", DIRT_ERR_NOT_DIR},     {"to_file", DIRT_ERR_NOT_DIR},
      {"fifo", DIRT_ERR_NOT_DIR},     {"missing", DIRT_ERR_NOT_FOUND},
      {"dangling", DIRT_ERR_NOT_FOUND}, {"loop1", DIRT_ERR_GENERAL},
      {std::string(300, 'n'), DIRT_ERR_GENERAL},
  };
  int err = -1;
  DIRT *parent = dirt_open(tree.path("p").c_str(), &err);
  ASSERT_NE(parent, nullptr);
  for (const auto &c : cases) {
    err = -1;
    DIRT *at = dirt_open_at(parent, c.name.c_str(), &err);
    EXPECT_EQ(err, c.code) << c.name;
    EXPECT_EQ(open_code(tree.path("p/" + c.name)), c.code == DIRT_ERR_OK ? -1 : c.code) << c.name;
    EXPECT_EQ(at != nullptr, c.code == DIRT_ERR_OK) << c.name;
    if (at != nullptr) {
      EXPECT_EQ(dirt_order(at), readdir_order(tree.path("p/" + c.name))) << c.name;
      dirt_close(at);
    }
  }
  dirt_close(parent);
}

// Whether this system has openat2 (the opens within a mount need it).
bool have_openat2() {
#if defined(SYS_openat2)
  const long fd = syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0);
  return !(fd < 0 && errno == ENOSYS);  // (EFAULT or EINVAL: it is there)
#else
  return false;
#endif
}

// An open that stays on the parent's mount gives what dirt_open_at gives;
// where that open fails, it answers nothing (null, DIRT_ERR_OK) and leaves
// the answer to dirt_open_at. Below a bind mount (in a mount namespace of
// the child's own) it answers nothing for the mount point and for paths
// through it, and dirt_open_at opens them.
TEST_F(DirtTree, OpenWithinTheMountGivesOpenAtsListingOrNothing) {
  open_fixture(tree);
  tree.mkdirs("p/sub/deeper");
  const bool openat2 = have_openat2();
  int err = -1;
  DIRT *parent = dirt_open(tree.path("p").c_str(), &err);
  ASSERT_NE(parent, nullptr);
  const struct {
    const char *name;
    bool opens;
  } cases[] = {{"sub", true},      {"to_sub", true},      {".", true},        {"..", true},
               {"sub/deeper", true}, {"file", false},     {"missing", false}, {"dangling", false},
               {"loop1", false},   {"to_file", false}};
  for (const auto &c : cases) {
    err = -1;
    DIRT *within = dirt_open_within(parent, c.name, &err);
    EXPECT_EQ(err, DIRT_ERR_OK) << c.name;
    EXPECT_EQ(within != nullptr, openat2 && c.opens) << c.name;
    if (within != nullptr) {
      EXPECT_EQ(dirt_order(within), readdir_order(tree.path("p/") + c.name)) << c.name;
      dirt_close(within);
    }
  }
  dirt_close(parent);

  tree.dir("p/mnt");
  tree.file("elsewhere_marker");
  const int status = in_child([&] {
    if (!testsupport::enter_own_mount_namespace() || !testsupport::bind_mount(tree.path("p/sub"), tree.path("p/mnt")))
      return 77;
    int e = -1;
    DIRT *p = dirt_open(tree.path("p").c_str(), &e);
    if (p == nullptr)
      return 2;
    for (const char *through : {"mnt", "mnt/deeper"}) {
      DIRT *w = dirt_open_within(p, through, &e);
      if (w != nullptr || e != DIRT_ERR_OK)
        return 3;  // it left the mount
      DIRT *at = dirt_open_at(p, through, &e);
      if (at == nullptr)
        return 4;
      dirt_close(at);
    }
    DIRT *w = dirt_open_within(p, "sub/deeper", &e);  // beside the mount point: stays
    if (openat2 && w == nullptr)
      return 5;
    if (w != nullptr)
      dirt_close(w);
    dirt_close(p);
    return 0;
  });
  if (status == 77)
    GTEST_SKIP() << "no mount namespace of our own here";
  EXPECT_EQ(status, 0) << "3: left the mount; 4: open_at failed; 5: within refused a path on the mount";
}

// The inode number a listing gives for each entry is readdir's d_ino; where
// dirt_lists_status_inodes says so, it is also the entry's own (lstat's
// st_ino) for every kind: directories, files, links, a FIFO.
TEST_F(DirtTree, ListedInodeNumbersAreReaddirsAndWhereSaidTheStatuss) {
  open_fixture(tree);
  std::vector<std::pair<std::string, ino_t>> want;
  DIR *dir = opendir(tree.path("p").c_str());
  ASSERT_NE(dir, nullptr);
  for (struct dirent *e; (e = readdir(dir)) != nullptr;)
    want.emplace_back(e->d_name, e->d_ino);
  closedir(dir);
  int err = -1;
  DIRT *d = dirt_open(tree.path("p").c_str(), &err);
  ASSERT_NE(d, nullptr);
  const bool same = dirt_lists_status_inodes(d);
  std::vector<std::pair<std::string, ino_t>> got;
  std::size_t agree = 0;
  for (const char *name; (name = dirt_next(d)) != nullptr;) {
    got.emplace_back(name, dirt_ino(d));
    struct stat st;
    if (same && std::strcmp(name, "..") != 0 && lstat(tree.path("p/" + std::string(name)).c_str(), &st) == 0) {
      EXPECT_EQ(dirt_ino(d), st.st_ino) << name;
      ++agree;
    }
  }
  dirt_close(d);
  EXPECT_EQ(got, want);
  if (same) {
    EXPECT_GE(agree, 10u);
  }
}

// a/sub/x made and a opened (null where it could not be).
DIRT *open_a_with_sub(const TempDir &tree) {
  tree.mkdirs("a/sub");
  tree.file("a/sub/x");
  int err = -1;
  return dirt_open(tree.path("a").c_str(), &err);
}

// The names of `sub`'s listing, sorted, are ".", ".." and "x"; closes it.
void expect_sub_of_a(DIRT *sub) {
  std::vector<std::string> names = dirt_order(sub);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "x"}));
  dirt_close(sub);
}

TEST_F(DirtTree, OpenAtIsRelativeToTheOpenDirectory) {
  DIRT *a = open_a_with_sub(tree);
  ASSERT_NE(a, nullptr);
  int err = -1;
  // The directory moves away after it was opened: by path its child is gone,
  // relative to the open listing it is still there.
  ASSERT_EQ(rename(tree.path("a").c_str(), tree.path("moved").c_str()), 0);
  EXPECT_EQ(open_code(tree.path("a/sub")), DIRT_ERR_NOT_FOUND);
  DIRT *sub = dirt_open_at(a, "sub", &err);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(err, DIRT_ERR_OK);
  expect_sub_of_a(sub);
  dirt_close(a);
}

// A directory held only to open below it: its listing ended unread gives no
// name and no failure, and the handle still resolves its entries (a buffer
// let go twice, or a stale position, would show here or under ASan).
TEST_F(DirtTree, ListingEndedUnreadStillOpensBelowIt) {
  DIRT *a = open_a_with_sub(tree);
  ASSERT_NE(a, nullptr);
  int err = -1;
  dirt_end_listing(a);
  dirt_end_listing(a);  // (again: nothing left to let go)
  EXPECT_EQ(dirt_next(a), nullptr);
  EXPECT_EQ(dirt_failure(a), DIRT_ERR_OK);
  for (int i = 0; i < 2; ++i) {
    DIRT *sub = dirt_open_at(a, "sub", &err);
    ASSERT_NE(sub, nullptr);
    expect_sub_of_a(sub);
  }
  dirt_close(a);
}

TEST_F(DirtTree, OpenAtWithNoDescriptorLeftIsOutOfResource) {
  tree.dir("d");
  tree.dir("d/e");
  const std::string dir = tree.path("d");
  const int code = in_child([&] {
    int err = -1;
    DIRT *d = dirt_open(dir.c_str(), &err);
    if (d == nullptr)
      return 98;
    const int lowest_free = dup(0);  // the descriptor after d's
    if (lowest_free < 0)
      return 97;
    close(lowest_free);
    const rlim_t n = static_cast<rlim_t>(lowest_free);
    const struct rlimit lim = {n, n};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
      return 99;
    DIRT *e = dirt_open_at(d, "e", &err);
    if (e != nullptr)
      return 96;
    dirt_close(d);
    return err;
  });
  EXPECT_EQ(code, DIRT_ERR_RESOURCE);
}

// The lowest descriptor free now: what a call left open shows above it.
int lowest_free_descriptor() {
  const int fd = dup(0);
  if (fd >= 0)
    close(fd);
  return fd;
}

// A path resolved one component at a time gives what it gives in one
// resolution: the same code, or the same listing; relative to an open
// listing and from "/" alike.
TEST_F(DirtTree, OpenStepsGivesWhatOpenByPathGives) {
  open_fixture(tree);
  const bool root = testsupport::running_as_root();
  const struct {
    std::string rel;
    int code;
  } cases[] = {
      {"p", DIRT_ERR_OK},
      {"p/sub", DIRT_ERR_OK},
      {"p/to_sub", DIRT_ERR_OK},
      {"p/to_sub/", DIRT_ERR_OK},
      {"p//sub", DIRT_ERR_OK},
      {"p/./to_sub/../sub", DIRT_ERR_OK},
      {"p/file", DIRT_ERR_NOT_DIR},
      {"p/file/x", DIRT_ERR_NOT_DIR},
      {"p/missing/x", DIRT_ERR_NOT_FOUND},
      {"p/dangling", DIRT_ERR_NOT_FOUND},
      {"p/loop1", DIRT_ERR_GENERAL},
      {"p/loop1/x", DIRT_ERR_GENERAL},
      {"p/" + std::string(300, 'n') + "/x", DIRT_ERR_GENERAL},
      {"p/locked/in", root ? DIRT_ERR_OK : DIRT_ERR_ACCESS},
  };
  int err = -1;
  DIRT *top = dirt_open(tree.path().c_str(), &err);
  ASSERT_NE(top, nullptr);
  for (const auto &c : cases) {
    const std::string path = tree.path(c.rel);
    ASSERT_EQ(open_code(path), c.code == DIRT_ERR_OK ? -1 : c.code) << c.rel;
    for (const bool relative : {true, false}) {
      SCOPED_TRACE(relative ? "relative to a listing" : "absolute");
      err = -1;
      DIRT *d = dirt_open_steps(relative ? top : nullptr, (relative ? c.rel : path).c_str(), &err);
      EXPECT_EQ(err, c.code) << c.rel;
      EXPECT_EQ(d != nullptr, c.code == DIRT_ERR_OK) << c.rel;
      if (d != nullptr) {
        EXPECT_EQ(dirt_order(d), readdir_order(path)) << c.rel;
        dirt_close(d);
      }
    }
  }
  err = -1;
  EXPECT_EQ(dirt_open_steps(top, "", &err), nullptr);
  EXPECT_EQ(err, DIRT_ERR_NOT_FOUND);
  DIRT *slash = dirt_open_steps(nullptr, "/", &err);
  ASSERT_NE(slash, nullptr);
  EXPECT_EQ(dirt_order(slash), readdir_order("/"));
  dirt_close(slash);
  dirt_close(top);
}

// A chain of 51 directories, each but the last with a link n to the next:
// D0/n/n/.../n (50 links) is D50, which one resolution cannot reach (the
// system allows about 40 links in one), and step by step can.
TEST_F(DirtTree, OpenStepsCrossesAChainOfLinksThatAPathCannot) {
  for (int i = 0; i <= 50; ++i)
    tree.dir("D" + std::to_string(i));
  for (int i = 0; i < 50; ++i)
    tree.symlink("../D" + std::to_string(i + 1), "D" + std::to_string(i) + "/n");
  tree.file("D50/end");
  std::string rel = "D0";
  for (int i = 0; i < 50; ++i)
    rel += "/n";
  EXPECT_EQ(open_code(tree.path(rel)), DIRT_ERR_GENERAL) << "the system crossed 50 links in one resolution";
  const int free_before = lowest_free_descriptor();
  int err = -1;
  DIRT *d = dirt_open_steps(nullptr, tree.path(rel).c_str(), &err);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(err, DIRT_ERR_OK);
  EXPECT_EQ(dirt_order(d), readdir_order(tree.path("D50")));
  dirt_close(d);
  EXPECT_EQ(lowest_free_descriptor(), free_before) << "a directory passed through was left open";
}

// Every allocation of an open failed in turn, for each way to open: the open
// fails with "out of memory" and leaves nothing open (LeakSanitizer sees what
// it would leave allocated), until it no longer reaches that allocation.
// And a listing that opened is read to its end with every allocation
// failing: dirt_next needs none, so no listing is cut short for want of it.
TEST_F(DirtTree, EveryAllocationOfAnOpenFailedInTurn) {
  tree.dir("d");
  tree.dir("d/e");
  for (int i = 0; i < 300; ++i)
    tree.file("d/e/file_with_a_longer_name_" + std::to_string(i));
  int err = -1;
  DIRT *d = dirt_open(tree.path("d").c_str(), &err);
  ASSERT_NE(d, nullptr);
  const std::vector<std::string> want = readdir_order(tree.path("d/e"));
  const std::string path = tree.path("d/e");  // made before the hook is armed
  const std::function<DIRT *(int *)> opens[] = {
      [&](int *e) { return dirt_open(path.c_str(), e); },
      [&](int *e) { return dirt_open_at(d, "e", e); },
      [&](int *e) { return dirt_open_steps(nullptr, path.c_str(), e); },
      [&](int *e) {
        DIRT *h = dirt_open_within(d, "e", e);
        return h != nullptr || *e != DIRT_ERR_OK ? h : dirt_open_at(d, "e", e);
      },
  };
  for (const auto &open : opens) {
    long n = 1;
    for (;; ++n) {
      ASSERT_LT(n, 100);
      const int free_before = lowest_free_descriptor();
      err = -1;
      fail_alloc_arm(n);
      DIRT *e = open(&err);
      const long made = fail_alloc_count();
      fail_alloc_arm(0);
      if (made < n) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(err, DIRT_ERR_OK);
        // Names and their bytes counted without allocating anything.
        std::size_t names = 0, bytes = 0, want_bytes = 0;
        for (const std::string &w : want)
          want_bytes += w.size();
        fail_alloc_arm(1, true);
        for (const char *name; (name = dirt_next(e)) != nullptr;) {
          ++names;
          bytes += std::strlen(name);
        }
        const long while_reading = fail_alloc_count();
        fail_alloc_arm(0);
        dirt_close(e);
        EXPECT_EQ(names, want.size());
        EXPECT_EQ(bytes, want_bytes);
        EXPECT_EQ(while_reading, 0) << "dirt_next allocated";
        break;
      }
      EXPECT_EQ(e, nullptr) << "allocation " << n;
      EXPECT_EQ(err, DIRT_ERR_MEMORY) << "allocation " << n;
      EXPECT_EQ(lowest_free_descriptor(), free_before) << "allocation " << n;
      if (e != nullptr)
        dirt_close(e);
    }
    EXPECT_GT(n, 1) << "the open allocated nothing";
  }
  dirt_close(d);
}

// Every listing type value gives either 0, which asks the caller for a
// status call (a link, whose status follows it, an unknown type, anything
// else), or a kind a status call itself reports, never the same one for
// two values.
TEST(DirtKind, EveryTypeValueIsAStatKindOrAsksForAStatus) {
  const unsigned stat_kinds[] = {S_IFREG, S_IFDIR, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK};
  std::vector<int> type_of_kind(S_IFMT + 1, -1);
  for (int t = 0; t < 256; ++t) {
    const unsigned kind = dirt_kind_of_type(static_cast<unsigned char>(t));
    if (kind == 0)
      continue;
    EXPECT_NE(std::find(std::begin(stat_kinds), std::end(stat_kinds), kind), std::end(stat_kinds))
        << "type " << t << " gives " << std::oct << kind;
    if (kind <= S_IFMT) {
      EXPECT_EQ(type_of_kind[kind], -1) << "types " << type_of_kind[kind] << " and " << t << " give one kind";
      type_of_kind[kind] = t;
    }
  }
  EXPECT_EQ(dirt_kind_of_type(DT_LNK), 0u);
  EXPECT_EQ(dirt_kind_of_type(DT_UNKNOWN), 0u);
}

// /dev holds character devices and links, which no fixture tree can make
// without privileges: every kind the listing gives is the one lstat gives.
TEST(DirtKind, ListedKindsOfDevAreThoseOfLstat) {
  int err = -1;
  DIRT *d = dirt_open("/dev", &err);
  ASSERT_NE(d, nullptr);
  int devices = 0;
  for (const char *n; (n = dirt_next(d)) != nullptr;) {
    const unsigned kind = dirt_kind(d);
    struct stat st;
    if (kind == 0 || lstat((std::string("/dev/") + n).c_str(), &st) != 0)
      continue;  // asks for a status, or gone since the listing
    EXPECT_EQ(kind, st.st_mode & S_IFMT) << n;
    devices += S_ISCHR(st.st_mode) ? 1 : 0;
  }
  dirt_close(d);
  EXPECT_GT(devices, 0) << "no character device in /dev";
}

TEST_F(DirtTree, KindsComeFromTheListing) {
  tree.dir("d");
  tree.file("d/file");
  tree.dir("d/dir");
  tree.fifo("d/fifo");
  tree.symlink("file", "d/link");
  tree.socket("d/sock");

  int err = -1;
  DIRT *d = dirt_open(tree.path("d").c_str(), &err);
  ASSERT_NE(d, nullptr);
  std::vector<std::pair<std::string, unsigned>> got;
  for (const char *n; (n = dirt_next(d)) != nullptr;)
    got.emplace_back(n, dirt_kind(d));
  dirt_close(d);
  std::sort(got.begin(), got.end());
  // ext4, xfs, btrfs and tmpfs fill d_type; the link's kind is left to stat.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, unsigned>>{{".", S_IFDIR},
                                                                  {"..", S_IFDIR},
                                                                  {"dir", S_IFDIR},
                                                                  {"fifo", S_IFIFO},
                                                                  {"file", S_IFREG},
                                                                  {"link", 0},
                                                                  {"sock", S_IFSOCK}}));
}

TEST_F(DirtTree, SearchableIsWhetherStatReachesTheEntries) {
  // For each mode of a directory: whether dirt_searchable says yes for the
  // listing opened by path and for the one opened relative to its parent,
  // whether dirt_stat_at reaches an entry, against whether stat on the
  // entry's path does; unprivileged and, when the tests run as root,
  // privileged as well.
  const unsigned modes[] = {0755, 0555, 0444, 0400, 0700, 0711};
  for (unsigned mode : modes) {
    const std::string rel = "m" + std::to_string(mode);
    tree.dir(rel);
    tree.file(rel + "/f");
    tree.symlink("f", rel + "/link");
    tree.chmod(rel, mode);
  }
  const std::string top = tree.root;
  for (bool drop : {true, false}) {
    if (!drop && geteuid() != 0)
      continue;
    for (unsigned mode : modes) {
      const std::string name = "m" + std::to_string(mode);
      const std::string dir = top + "/" + name;
      // Bit 0: dirt_searchable (opened by path); bit 1: dirt_stat_at on "f"
      // succeeded; bit 2: stat on the path succeeded; bit 3: stat_at on the
      // link gave a file; bit 4: dirt_searchable (opened relative); bit 5:
      // dirt_searchable after dirt_stat, which must read the directory's
      // own status whether or not it may be searched.
      const int code = in_child([&] {
        if (drop && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
          return 99;
        struct stat st;
        const bool by_path = stat((dir + "/f").c_str(), &st) == 0;
        int err = -1;
        DIRT *parent = dirt_open(top.c_str(), &err);
        DIRT *d = dirt_open(dir.c_str(), &err);
        DIRT *at = parent != nullptr ? dirt_open_at(parent, name.c_str(), &err) : nullptr;
        if (d == nullptr || at == nullptr)
          return d == nullptr && at == nullptr ? 64 : 65;  // refused: nothing to compare
        DIRT *at2 = dirt_open_at(parent, name.c_str(), &err);
        struct stat own, want;
        if (at2 == nullptr || dirt_stat(at2, &own) != 0 || stat(dir.c_str(), &want) != 0 ||
            own.st_ino != want.st_ino || own.st_dev != want.st_dev)
          return 66;
        const bool searchable_after_stat = dirt_searchable(at2);
        dirt_close(at2);
        const bool searchable = dirt_searchable(d);
        const bool searchable_at = dirt_searchable(at);
        const bool at_f = dirt_stat_at(d, "f", &st) == 0;
        const bool link_to_file = dirt_stat_at(d, "link", &st) == 0 && S_ISREG(st.st_mode);
        dirt_close(at);
        dirt_close(d);
        dirt_close(parent);
        return (searchable ? 1 : 0) | (at_f ? 2 : 0) | (by_path ? 4 : 0) | (link_to_file ? 8 : 0) |
               (searchable_at ? 16 : 0) | (searchable_after_stat ? 32 : 0);
      });
      ASSERT_NE(code, 99) << "cannot drop privileges to uid 65534";
      ASSERT_NE(code, 65) << std::oct << mode;
      ASSERT_NE(code, 66) << std::oct << mode << ": dirt_stat";
      if (code == 64) {
        EXPECT_FALSE(drop && (mode & 0004) != 0) << std::oct << mode;  // others may read it
        continue;
      }
      EXPECT_EQ(code, (code & 4) != 0 ? 63 : 0) << std::oct << mode << (drop ? " unprivileged" : " as root");
      if (drop) {
        EXPECT_EQ((code & 1) != 0, (mode & 0001) != 0) << std::oct << mode;
      }
    }
  }
}

TEST_F(DirtTree, SearchabilityOfAPathTooLongToTryWithADotIsAsked) {
  // A path of 4094 characters opens, but "path/." would not fit PATH_MAX:
  // the handle asks the system instead, with the same answer.
  std::string rel;
  while ((tree.root + "/" + rel).size() < 4094 - 201)
    rel += (rel.empty() ? "" : "/") + std::string(200, 'd');
  rel += "/" + std::string(4094 - (tree.root + "/" + rel + "/").size(), 'e');
  ASSERT_EQ((tree.root + "/" + rel).size(), 4094u);
  for (std::size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
    tree.dir(rel.substr(0, at));
  tree.dir(rel);
  tree.chmod(rel, 0444);
  const std::string dir = tree.path(rel);
  for (bool drop : {true, false}) {
    if (!drop && geteuid() != 0)
      continue;
    const int code = in_child([&] {
      if (drop && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        return 99;
      int err = -1;
      DIRT *d = dirt_open(dir.c_str(), &err);
      if (d == nullptr)
        return 90 + err;
      const bool searchable = dirt_searchable(d);
      dirt_close(d);
      return searchable ? 1 : 0;
    });
    // Only root may search a directory of mode 0444.
    EXPECT_EQ(code, geteuid() == 0 && !drop ? 1 : 0) << (drop ? "unprivileged" : "as root");
  }
}

TEST_F(DirtTree, StatIsTheOpenDirectorysOwn) {
  tree.dir("d");
  tree.dir("d/sub");
  tree.symlink("sub", "d/to_sub");
  struct stat want;
  ASSERT_EQ(stat(tree.path("d/sub").c_str(), &want), 0);
  int err = -1;
  DIRT *d = dirt_open(tree.path("d").c_str(), &err);
  ASSERT_NE(d, nullptr);
  for (const char *name : {"sub", "to_sub"}) {
    DIRT *sub = dirt_open_at(d, name, &err);
    ASSERT_NE(sub, nullptr) << name;
    struct stat st;
    ASSERT_EQ(dirt_stat(sub, &st), 0) << name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
    EXPECT_EQ(st.st_ino, want.st_ino) << name;
    EXPECT_EQ(st.st_dev, want.st_dev) << name;
    dirt_close(sub);
  }
  dirt_close(d);
}

TEST_F(DirtTree, FstatIsTheOwnStatusAndTheOwnerBitsDecideForTheOwner) {
  // dirt_fstat reads the open directory's own status; the searchability it
  // then reports (from the owner bits for the owner, else by asking) is
  // whether stat on an entry's path succeeds. For directories of the user
  // and (as root) of another user, walked as that user and as the other.
  const unsigned modes[] = {0755, 0700, 0600, 0500, 0311, 0000};
  const bool root = geteuid() == 0;
  for (unsigned mode : modes) {
    const std::string rel = "f" + std::to_string(mode);
    tree.dir(rel);
    tree.file(rel + "/f");
    if (root) {
      ASSERT_EQ(chown(tree.path(rel).c_str(), 65534, 65534), 0);
    }
    tree.chmod(rel, mode);
  }
  for (bool drop : {false, true}) {
    if (drop && !root)
      continue;
    for (unsigned mode : modes) {
      const std::string dir = tree.path("f" + std::to_string(mode));
      // 1: dirt_searchable, 2: stat on the entry's path; 64: not opened.
      const int code = in_child([&] {
        if (drop && (setgid(65534) != 0 || setuid(65534) != 0))
          return 99;
        struct stat own, want, st;
        const bool by_path = stat((dir + "/f").c_str(), &st) == 0;
        int err = -1;
        DIRT *d = dirt_open(dir.c_str(), &err);
        if (d == nullptr)
          return 64;
        if (dirt_fstat(d, &own, geteuid()) != 0 || stat(dir.c_str(), &want) != 0 ||
            own.st_ino != want.st_ino || own.st_dev != want.st_dev || own.st_mode != want.st_mode)
          return 66;
        const bool searchable = dirt_searchable(d);
        dirt_close(d);
        return (searchable ? 1 : 0) | (by_path ? 2 : 0);
      });
      ASSERT_NE(code, 99);
      ASSERT_NE(code, 66) << std::oct << mode;
      if (code != 64) {
        const bool owner = !root || drop;
        EXPECT_TRUE(code == 0 || code == 3) << std::oct << mode << (owner ? " as the owner" : " as another user")
                                            << ": searchable " << (code & 1) << ", stat " << (code >> 1);
      }
    }
  }
}

TEST_F(DirtTree, StatAtFollowsLinks) {
  tree.dir("d");
  tree.dir("d/sub");
  tree.symlink("sub", "d/to_sub");
  tree.symlink("nowhere", "d/dangling");
  int err = -1;
  DIRT *d = dirt_open(tree.path("d").c_str(), &err);
  ASSERT_NE(d, nullptr);
  struct stat at, by_path;
  ASSERT_EQ(dirt_stat_at(d, "to_sub", &at), 0);
  ASSERT_EQ(stat(tree.path("d/sub").c_str(), &by_path), 0);
  EXPECT_TRUE(S_ISDIR(at.st_mode));
  EXPECT_EQ(at.st_ino, by_path.st_ino);
  EXPECT_EQ(at.st_dev, by_path.st_dev);
  EXPECT_EQ(dirt_stat_at(d, "dangling", &at), -1);
  EXPECT_EQ(dirt_stat_at(d, "missing", &at), -1);
  dirt_close(d);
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
