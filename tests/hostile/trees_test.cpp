// Hostile trees: the walk of sarn -r over trees built to break it, each run
// checked for its exact output, messages and status, and never a crash.
//
//   - a directory holding two symbolic links back to itself;
//   - a chain of 1100 nested directories, past the 2000-byte path buffer;
//   - names of 255 bytes, and names holding a newline, an apostrophe, a
//     blank, a leading dash, shell syntax and every byte from 128 to 255,
//     which must reach -c as one literal word each;
//   - a process with almost no file descriptors left, in a deep tree.
// The directory changed in the middle of the walk is in changed_test.cpp;
// 100000 and 100001 selected entries are in tests/cli.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile.h"

namespace {

using clitest::RunOptions;
using clitest::TempDir;
using clitest::sarn_msg;
using hostile::expected_walk;
using hostile::sarn_in;

void expect_listing(const clitest::RunResult &r, const hostile::LISTING &l) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, l.out);
  EXPECT_EQ(r.err, l.err);
}

// A walk of a tree with loops must end, and promptly: without the loop check
// the two links make the walk branch twice per level until the path buffer
// stops it, 2^500 paths. Each link is listed (stat follows it to a
// directory) and reported once, as it is not descended.
TEST(HostileTree, TwoSymbolicLinksBackToTheDirectory) {
  TempDir t;
  t.dir("d");
  t.symlink(".", "d/self");
  t.symlink("../d", "d/again");
  std::string out = "d\n", err;
  for (const std::string &n : clitest::readdir_names(t / "d")) {
    out += "d/" + n + "\n";
    err += sarn_msg("file system loop: d/" + n);
  }
  RunOptions opt;
  opt.timeout_seconds = 60;
  expect_listing(sarn_in(t, {"-r", "d"}, opt), {out, err});
  expect_listing(sarn_in(t, {"-r", "-q", "d"}, opt), {out, ""});
  // A link to a directory above the filespec is a loop too, met one level
  // further down.
  TempDir u;
  u.mkdirs("top/mid");
  u.symlink("../..", "top/mid/up");
  expect_listing(sarn_in(u, {"-r", "top/mid"}, opt),
                 {"top/mid\ntop/mid/up\ntop/mid/up/top\ntop/mid/up/top/mid\n",
                  sarn_msg("file system loop: top/mid/up/top/mid")});
}

// t/d/d/... 1100 levels: a path of k levels is 1 + 2k characters, so levels
// up to 999 fit the path buffer with their terminator; level 1000 is
// reported as too long and nothing below it is looked at. At level 998 a
// file "f" fits exactly (1999 characters) and a file "ff" does not.
TEST(HostileTree, NestingPastThePathBuffer) {
  TempDir t;
  std::string p = "t";
  t.dir(p);
  for (int level = 1; level <= 1100; ++level) {
    p += "/d";
    t.dir(p);
    if (level == 998) {
      t.file(p + "/f");
      t.file(p + "/ff");
    }
  }
  const hostile::LISTING l = expected_walk(t, "t");
  std::string deepest = "t", level998 = "t";
  for (int level = 1; level <= 999; ++level)
    deepest += "/d";
  level998 = deepest.substr(0, deepest.size() - 2);
  ASSERT_NE(l.out.find("\n" + deepest + "\n"), std::string::npos);
  ASSERT_NE(l.out.find("\n" + level998 + "/f\n"), std::string::npos);
  const std::string too_deep = sarn_msg("path too long: " + deepest + "/d");
  const std::string too_long = sarn_msg("path too long: " + level998 + "/ff");
  ASSERT_TRUE(l.err == too_deep + too_long || l.err == too_long + too_deep) << l.err;

  // The walk keeps a bounded number of listings open, so 64 descriptors
  // reach the leaf, with one thread or several.
  for (const char *threads : {"1", "3"}) {
    RunOptions opt;
    opt.rlimits.push_back({RLIMIT_NOFILE, 64, 64});
    opt.env.push_back(std::string("SARN_THREADS=") + threads);
    expect_listing(sarn_in(t, {"-r", "t"}, opt), l);
  }
  RunOptions opt;
  // The same tree named by an absolute filespec: the prefix takes room, so
  // the cut comes higher up; everything that fits is still listed.
  expect_listing(sarn_in(t, {"-r", t / "t"}, opt), expected_walk(t, t / "t"));
}

// A name of 255 bytes, the longest the file system allows, through the plain
// output, a pattern, the output letters and a Tessel line.
TEST(HostileTree, NameOf255Bytes) {
  TempDir t;
  const std::string stem(250, 'n');
  const std::string name = stem + ".long";
  ASSERT_EQ(name.size(), 255u);
  t.dir("d");
  t.file("d/" + name);
  std::string tessel = "/*...vd\\47\\" + stem + "\\46\\long:0:*/\n";
  struct CASE {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-r", "d"}, "d\nd/" + name + "\n"},
      {{"-r", "-t", "f", "-n", "n+\\.long", "d"}, "d/" + name + "\n"},
      {{"-r", "-t", "f", "-N", "*.long", "-o", "n", "d"}, stem + "\n"},
      {{"-r", "-t", "f", "-o", "pe", "d"}, "d/.long\n"},
      {{"-r", "-t", "f", "-o", "pnev", "d"}, tessel},
      {{"-r", "-t", "f", "-c", "printf '%s|' #", "d"}, "d/" + name + "|"},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.args.back());
    expect_listing(sarn_in(t, c.args), {c.out, ""});
  }
}

// Names that a shell would split, expand or run, and bytes from 128 to 255:
// each reaches the command of -c as one literal word. printf '%s\0' writes
// each argument followed by a NUL, so the output shows every word byte for
// byte; the name that would run a command must not run it.
TEST(HostileTree, NamesReachTheCommandAsOneLiteralWord) {
  TempDir t;
  std::string high;
  for (int c = 128; c <= 255; ++c)
    high += static_cast<char>(c);
  const std::vector<std::string> names = {
      "new\nline", "it's",        "a blank",   "-dash",      high,      "$(touch pwned)",
      "`touch pwned`", "semi;colon", "back\\slash", "dq\"uote", "tab\tx", "*",
      "''",        "'\\''",       "#hash",     "~",          "a\\",     "!bang",
  };
  t.dir("d");
  for (const std::string &n : names)
    t.file("d/" + n);
  std::string words, lines;
  for (const std::string &n : clitest::readdir_names(t / "d")) {
    words += "d/" + n + std::string(1, '\0');
    lines += "d/" + n + "\n";
  }
  expect_listing(sarn_in(t, {"-r", "-t", "f", "-c", "printf '%s\\0' #", "d"}), {words, ""});
  struct stat st;
  EXPECT_NE(stat((t / "pwned").c_str(), &st), 0) << "a name was run as a command";
  EXPECT_NE(stat((t / "d/pwned").c_str(), &st), 0) << "a name was run as a command";
  // Without -c the names come out as they are, one per line.
  expect_listing(sarn_in(t, {"-r", "-t", "f", "d"}), {lines, ""});
  // Twice in one template, and as filespecs: a leading dash after "--".
  std::string twice = "-dash" + std::string(1, '\0') + "-dash" + std::string(1, '\0') + high +
                      std::string(1, '\0') + high + std::string(1, '\0');
  RunOptions in_d;
  in_d.cwd = t / "d";
  expect_listing(clitest::run_program(hostile::sarn_binary,
                                      {"-c", "printf '%s\\0' # #", "--", "-dash", high}, in_d),
                 {twice, ""});
}

// With only a few descriptors left the walk still reaches every leaf, with
// one thread or several: it keeps a bounded number of listings open (the
// rest are opened by path) and uses fewer threads when descriptors are too
// short for each to hold one. The child has exactly 0, 1 and 2 open.
TEST(HostileTree, FewDescriptorsLeft) {
  TempDir t;
  t.dir("t");
  for (const char *branch : {"a", "b"}) {
    std::string p = "t";
    for (int level = 1; level <= 9; ++level) {
      p += std::string("/") + branch;
      t.dir(p);
      t.file(p + "/f");
    }
  }
  const hostile::LISTING l = expected_walk(t, "t", 1 << 20);
  for (int budget : {1, 2, 5})
    for (const char *threads : {"1", "4"}) {
      SCOPED_TRACE(std::to_string(budget) + " descriptors, SARN_THREADS=" + threads);
      RunOptions opt;
      opt.rlimits.push_back({RLIMIT_NOFILE, static_cast<rlim_t>(3 + budget), static_cast<rlim_t>(3 + budget)});
      opt.env.push_back(std::string("SARN_THREADS=") + threads);
      expect_listing(sarn_in(t, {"-r", "t"}, opt), l);
      expect_listing(sarn_in(t, {"-r", "-q", "t"}, opt), {l.out, ""});
    }
}

}  // namespace
