// The walk (src/sarn/walk.cpp) on small trees made for each test: pre-order
// and joining, the basename test, the order of the exclusion checks, kinds
// from stat, file-system loops, paths that do not fit, unreadable
// directories, the match table's capacity and its messages, and its compact
// storage (sorted by the whole paths across directory parts, paths of any
// length kept whole). The fixture is tests/support/walk_tree.h.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sarn.h"
#include "walk_tree.h"

namespace {

// A tree of its own for each test, a fresh run record, and the table
// emptied around it (tests/support/walk_tree.h).
class WalkTree : public WalkTreeTest {
protected:
  WalkTree() : WalkTreeTest("sarn_walk_") {}

  // Compiles the given patterns (null: none) into the test's record as main
  // would.
  void patterns(const char *n, const char *x, const char *y) { set_patterns(run, n, x, y); }

  // Walks the filespec; returns the table, with root replaced by "R", and
  // the messages in `err`.
  std::vector<std::string> walk(const std::string &filespec, std::string *err = nullptr) {
    std::string messages;
    std::vector<std::string> got = walk_table(filespec, &messages);
    if (err != nullptr)
      *err = relative(messages);
    for (std::string &p : got)
      p = relative(p);
    return got;
  }
  std::vector<std::string> walk_sorted(const std::string &filespec, std::string *err = nullptr) {
    std::vector<std::string> got = walk(filespec, err);
    std::sort(got.begin(), got.end());
    return got;
  }
  std::string relative(std::string s) const {
    for (std::size_t at; (at = s.find(root)) != std::string::npos;)
      s.replace(at, root.size(), "R");
    return s;
  }
};

using Paths = std::vector<std::string>;

TEST_F(WalkTree, PreOrderWithEachSubtreeComplete) {
  for (const char *d : {"a", "a/b", "a/c", "a/c/d", "e"})
    tree.dir(d);
  for (const char *f : {"a/f1", "a/b/f2", "a/c/d/f3", "e/f4", "f5"})
    tree.file(f);
  run.recurse = 1;
  const Paths got = walk(root);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[0], "R");
  // Every directory comes right before all of its descendants, which follow
  // it without a gap.
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string prefix = got[i] + "/";
    std::size_t j = i + 1;
    while (j < got.size() && got[j].compare(0, prefix.size(), prefix) == 0)
      ++j;
    for (std::size_t k = j; k < got.size(); ++k)
      EXPECT_NE(got[k].compare(0, prefix.size(), prefix), 0) << got[k] << " after the subtree of " << got[i];
  }
}

TEST_F(WalkTree, ChildPathsAreJoinedWithOneSeparator) {
  tree.dir("d");
  tree.file("d/x");
  tree.dir("back\\");  // on UNIX an ordinary name that happens to end in "\"
  tree.file("back\\/y");
  run.recurse = 1;
  EXPECT_EQ(walk(tree.path("d") + "/"), (Paths{"R/d/", "R/d/x"}));
  EXPECT_EQ(walk(tree.path("d") + "//"), (Paths{"R/d//", "R/d//x"}));
  // "\" is an ordinary character of a UNIX name: a path ending in it still
  // gets a "/", so the child is "R/back\/y", never the sibling "R/back\y"
  // (once joined without the "/", which named another entry or none).
  tree.file("back\\y");
  std::string err;
  EXPECT_EQ(walk(tree.path("back\\"), &err), (Paths{"R/back\\", "R/back\\/y"}));
  EXPECT_EQ(err, "");

  // The filespec "." is its own basename; children are joined as ./x.
  char cwd_buf[4096];
  ASSERT_NE(getcwd(cwd_buf, sizeof cwd_buf), nullptr);
  const std::string cwd = cwd_buf;
  ASSERT_EQ(chdir(tree.path("d").c_str()), 0);
  tree.dir("d/sub");
  tree.file("d/sub/y");
  const Paths dot = walk_sorted(".");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(dot, (Paths{".", "./sub", "./sub/y", "./x"}));
}

TEST_F(WalkTree, WithoutRecurseOnlyTheFilespecIsExamined) {
  tree.dir("d");
  tree.file("d/x");
  EXPECT_EQ(walk(tree.path("d")), (Paths{"R/d"}));
  run.recurse = 1;
  EXPECT_EQ(walk(tree.path("d/x")), (Paths{"R/d/x"}));
}

TEST_F(WalkTree, SelectionAndExclusionByBasename) {
  // R/ a  ab  keep.c  skip.o  obj/ (hidden.c)  sub/ (deep.c, obj, ABC, aBc)
  for (const char *d : {"obj", "sub"})
    tree.dir(d);
  for (const char *f : {"a", "ab", "keep.c", "skip.o", "obj/hidden.c", "sub/deep.c", "sub/obj",
                        "sub/ABC", "sub/aBc"})
    tree.file(f);
  run.recurse = 1;
  const struct {
    const char *n, *x, *y;
    int insensitive;
    Paths expected;
  } cases[] = {
      // Directories that do not match are not listed but are descended.
      {".*\\.c", nullptr, nullptr, 0, {"R/keep.c", "R/obj/hidden.c", "R/sub/deep.c"}},
      // The whole basename must match: "a" is not a match of "ab".
      {"a", nullptr, nullptr, 0, {"R/a"}},
      {"a.*", nullptr, nullptr, 0, {"R/a", "R/ab", "R/sub/aBc"}},
      {"a", nullptr, nullptr, 1, {"R/a"}},
      // Case folding: the pattern and the copy are lowered, the table keeps the case.
      {"ABC", nullptr, nullptr, 1, {"R/sub/ABC", "R/sub/aBc"}},
      {"ABC", nullptr, nullptr, 0, {"R/sub/ABC"}},
      // -y prunes the directory; a regular file of that name is still listed.
      {"obj|hidden\\.c", nullptr, "obj", 0, {"R/sub/obj"}},
      // -x applies to regular files only: the directory obj is listed and descended.
      {"obj|hidden\\.c", "obj", nullptr, 0, {"R/obj", "R/obj/hidden.c"}},
      // The directory exclusion never drops a file, the file exclusion never a directory.
      {nullptr, ".*", ".*\\.c", 0, {"R", "R/obj", "R/sub"}},
      // The filespec's own basename counts like any other.
      {nullptr, nullptr, "sarn_walk_.*", 0, {}},
  };
  for (const auto &c : cases) {
    run.insensitive_fn = c.insensitive;
    patterns(c.n, c.x, c.y);
    EXPECT_EQ(walk_sorted(root), c.expected)
        << (c.n ? c.n : "-") << " " << (c.x ? c.x : "-") << " " << (c.y ? c.y : "-");
  }
}

TEST_F(WalkTree, EmptyTypesListNothingButStillWalk) {
  tree.dir("d");
  tree.dir("d/locked");
  tree.file("d/locked/f");
  tree.chmod("d/locked", 0);
  run.recurse = 1;
  set_type_flags(run, "");
  // Run unprivileged, so that the locked directory cannot be opened.
  const std::string top = tree.path("d");
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
          std::exit(99);
        walk_filespec(run, top.c_str());
        std::exit(n_filenames);
      },
      ::testing::ExitedWithCode(0), "^sarn: can't open /tmp/sarn_walk_[^/]*/d/locked: access denied\n$");
  run.quiet = 1;
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
          std::exit(99);
        walk_filespec(run, top.c_str());
        std::exit(n_filenames);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(WalkTree, KindsComeFromStatFollowingLinks) {
  tree.dir("d");
  tree.file("d/f");
  tree.dir("d/sub");
  tree.file("d/sub/g");
  tree.fifo("d/fifo");
  tree.symlink("/dev/null", "d/null");
  tree.symlink("sub", "d/tosub");
  tree.symlink("f", "d/tof");
  tree.socket("d/sock");
  run.recurse = 1;
  const struct {
    const char *types;
    Paths expected;
  } cases[] = {
      // The default letters list everything but the socket; the link to a
      // directory is descended.
      {"fdbcFlo",
       {"R/d", "R/d/f", "R/d/fifo", "R/d/null", "R/d/sub", "R/d/sub/g", "R/d/tof", "R/d/tosub",
        "R/d/tosub/g"}},
      {"s", {"R/d/sock"}},
      {"F", {"R/d/fifo"}},
      {"c", {"R/d/null"}},
      {"d", {"R/d", "R/d/sub", "R/d/tosub"}},
      {"b", {}},
      {"o", {}},
  };
  for (const auto &c : cases) {
    set_type_flags(run, c.types);
    EXPECT_EQ(walk_sorted(tree.path("d")), c.expected) << c.types;
  }
}

TEST_F(WalkTree, CantStatIsReportedUnlessQuiet) {
  tree.dir("d");
  tree.symlink("nowhere", "d/dangling");
  run.recurse = 1;
  std::string err;
  EXPECT_EQ(walk(tree.path("d"), &err), (Paths{"R/d"}));
  EXPECT_EQ(err, "sarn: can't stat R/d/dangling\n");
  EXPECT_EQ(walk(tree.path("missing"), &err), Paths{});
  EXPECT_EQ(err, "sarn: can't stat R/missing\n");
  run.quiet = 1;
  EXPECT_EQ(walk(tree.path("d"), &err), (Paths{"R/d"}));
  EXPECT_EQ(err, "");
}

TEST_F(WalkTree, FileSystemLoopIsListedButNotDescended) {
  tree.dir("loop");
  tree.file("loop/f");
  tree.symlink(".", "loop/self1");
  tree.symlink(".", "loop/self2");
  tree.dir("loop/down");
  tree.symlink("../..", "loop/down/up");  // back to R, the filespec itself
  run.recurse = 1;
  std::string err;
  const Paths got = walk_sorted(root, &err);
  EXPECT_EQ(got, (Paths{"R", "R/loop", "R/loop/down", "R/loop/down/up", "R/loop/f",
                        "R/loop/self1", "R/loop/self2"}));
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(err.substr(at, nl - at));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"sarn: file system loop: R/loop/down/up",
                                             "sarn: file system loop: R/loop/self1",
                                             "sarn: file system loop: R/loop/self2"}));
  run.quiet = 1;
  EXPECT_EQ(walk_sorted(root, &err).size(), 7u);
  EXPECT_EQ(err, "");
}

TEST_F(WalkTree, SameDirectoryTwiceSideBySideIsNoLoop) {
  tree.dir("real");
  tree.file("real/f");
  tree.symlink("real", "alias");
  run.recurse = 1;
  std::string err;
  EXPECT_EQ(walk_sorted(root, &err),
            (Paths{"R", "R/alias", "R/alias/f", "R/real", "R/real/f"}));
  EXPECT_EQ(err, "");
}

TEST_F(WalkTree, DeepTreeEndsWherePathsStopFitting) {
  // A chain R/a/a/a/... whose deepest paths are longer than a path buffer
  // holds; about a thousand levels of recursion on the way.
  std::string rel;
  std::vector<std::string> levels;
  while (tree.path(rel).size() < SARN_PATH_SIZE + 4) {
    rel += rel.empty() ? "a" : "/a";
    tree.dir(rel);
    levels.push_back(tree.path(rel));
  }
  run.recurse = 1;
  std::string err;
  const Paths got = walk(root, &err);
  // Every level whose path fits (at most SARN_PATH_SIZE - 1 characters) is
  // listed, in order; the first that does not is reported once.
  std::size_t fitting = 0;
  while (levels[fitting].size() < SARN_PATH_SIZE)
    ++fitting;
  ASSERT_EQ(got.size(), fitting + 1);
  EXPECT_EQ(got.back(), relative(levels[fitting - 1]));
  EXPECT_EQ(err, "sarn: path too long: " + relative(levels[fitting]) + "\n");
  run.quiet = 1;
  EXPECT_EQ(walk(root, &err).size(), fitting + 1);
  EXPECT_EQ(err, "");
}

TEST_F(WalkTree, FilespecThatDoesNotFitIsSkipped) {
  const std::string fits(SARN_PATH_SIZE - 1, 'x'), too_long(SARN_PATH_SIZE, 'x');
  std::string err;
  EXPECT_EQ(walk(fits, &err), Paths{});
  EXPECT_EQ(err, "sarn: can't stat " + fits + "\n");  // examined
  EXPECT_EQ(walk(too_long, &err), Paths{});
  EXPECT_EQ(err, "sarn: path too long: " + too_long + "\n");
  run.quiet = 1;
  EXPECT_EQ(walk(too_long, &err), Paths{});
  EXPECT_EQ(err, "");
}

TEST_F(WalkTree, TableSortsByTheWholePaths) {
  // The table stores a directory part once and the names apart; sorting
  // must still order the joined paths by strcmp (unsigned bytes), across
  // directory parts that are prefixes of one another, against entries
  // stored whole, and with bytes above 127.
  const char *dirs[] = {"a", "a/b", "a-", "a\xe9", "ab", "a b", "A"};
  for (const char *d : dirs)
    tree.dir(d);
  std::mt19937 rng(7);
  const std::string alphabet = "ab-/ A\xe9.";
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    std::string name;
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
      const char c = alphabet[rng() % alphabet.size()];
      name += c == '/' ? 'b' : c;
    }
    const std::string rel = std::string(dirs[rng() % 7]) + "/" + name;
    struct stat st;
    if (lstat(tree.path(rel).c_str(), &st) != 0)
      tree.file(rel);
  }
  run.recurse = 1;
  clear_filenames();
  walk_filespec(run, root.c_str());
  // Entries stored whole among them, some equal to walked paths.
  for (int i = 0; i < 100; ++i) {
    const std::string p = i % 3 == 0 ? match_path(static_cast<int>(rng() % 50))
                                     : root + "/a" + alphabet.substr(rng() % alphabet.size(), 2);
    add_filename(p.c_str());
  }
  expected = match_paths();
  ASSERT_GT(expected.size(), 300u);
  std::sort(expected.begin(), expected.end(), [](const std::string &x, const std::string &y) {
    return std::strcmp(x.c_str(), y.c_str()) < 0;
  });
  sort_matches();
  const std::vector<std::string> got = match_paths();
  EXPECT_EQ(got, expected);
  for (int i = 0; i < n_filenames; ++i)
    EXPECT_EQ(match_length(i), got[static_cast<std::size_t>(i)].size());
}

TEST(MatchTable, KeepsPathsOfAnyLengthWhole) {
  // add_filename stores a path as it is, also one longer than a storage block.
  clear_filenames();
  const std::string sizes[] = {std::string(1, 'p'), std::string(SARN_PATH_SIZE + 5, 'q'),
                               std::string(70000, 'r'), std::string(""), "s/t"};
  for (const auto &p : sizes)
    add_filename(p.c_str());
  ASSERT_EQ(n_filenames, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(match_path(i), sizes[i]);
    EXPECT_EQ(match_length(i), sizes[i].size());
  }
  clear_filenames();
  EXPECT_EQ(n_filenames, 0);
}

TEST(MatchTableDeathTest, OneEntryMoreThanTheTableHoldsIsFatal) {
  EXPECT_EXIT(
      {
        clear_filenames();
        for (int i = 0; i < SARN_MATCH_TABLE_MAX; ++i)
          add_filename("p");
        if (n_filenames != SARN_MATCH_TABLE_MAX)
          std::exit(2);
        add_filename("one more");
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^sarn: too many matching files\n$");
}

}  // namespace
