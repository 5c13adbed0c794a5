// The walk with several threads gives exactly the output of the walk with
// one: for each tree and option set below, sarn run with SARN_THREADS=2, 7
// and unset (the CPUs it may run on) must write the same standard output
// and standard error, byte for byte, and end with the same status as with
// SARN_THREADS=1. The trees have more directories than the walk lists
// before it starts its threads, so the threads really take part. Also: the
// match table's limit reached in the middle of the walk, a tree changed
// while it is walked, and the values SARN_THREADS may take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sarn_cli.h"

namespace {

using namespace clitest;

const char *const THREAD_COUNTS[] = {"2", "7", nullptr};  // nullptr: SARN_THREADS unset

RunResult run_with(const TempDir &d, const std::vector<std::string> &args, const char *threads,
                   RunOptions o = {}) {
  o.cwd = d.path();
  if (threads != nullptr)
    o.env.push_back(std::string("SARN_THREADS=") + threads);
  return run_program(sarn_binary, args, o);
}

// Every thread count against one thread, for each option set.
void expect_same_as_one_thread(const TempDir &d, const std::vector<std::vector<std::string>> &option_sets,
                               const RunOptions &o = {}) {
  for (const auto &args : option_sets) {
    SCOPED_TRACE(show_args(args));
    const RunResult one = run_with(d, args, "1", o);
    ASSERT_EQ(one.signal, 0);
    for (const char *threads : THREAD_COUNTS) {
      SCOPED_TRACE(threads == nullptr ? "SARN_THREADS unset" : std::string("SARN_THREADS=") + threads);
      const RunResult many = run_with(d, args, threads, o);
      EXPECT_EQ(many.signal, 0);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(first_difference(many.out, one.out), "") << "standard output";
      EXPECT_EQ(first_difference(many.err, one.err), "") << "standard error";
    }
  }
}

// A random tree from a fixed seed: up to `dirs` directories, files, links
// to files and directories (some back up the tree: loops), dangling links,
// FIFOs, directories that cannot be read or searched.
void random_tree(const TempDir &d, const std::string &top, unsigned seed, int dirs) {
  std::mt19937 rng(seed);
  std::vector<std::string> made = {top};
  d.dir(top);
  for (int n = 0; n < dirs * 12; ++n) {
    const std::string parent = made[rng() % made.size()];
    const std::string name = parent + "/" + "abcsxy"[rng() % 6] + std::to_string(n);
    switch (rng() % 12) {
    case 0: case 1: case 2:
      if (static_cast<int>(made.size()) < dirs) {
        d.dir(name);
        made.push_back(name);
        break;
      }
      [[fallthrough]];
    case 3: case 4: case 5: case 6:
      d.file(name + (rng() % 2 ? ".c" : ".h"));
      break;
    case 7:
      d.symlink(d / top, name);  // back to the top: a loop
      break;
    case 8:
      d.symlink("nowhere", name);
      break;
    case 9:
      d.fifo(name);
      break;
    case 10:
      d.symlink("..", name);  // a loop
      break;
    default:
      d.file(name);
      break;
    }
  }
  // Two links to directories elsewhere in the tree (each walked again).
  for (int i = 0; i < 2; ++i)
    d.symlink(d / made[made.size() - 1 - static_cast<std::size_t>(i)], top + "/elsewhere" + std::to_string(i));
  // A few directories the walk may not read or search.
  for (int i = 0; i < 3 && made.size() > 4; ++i) {
    const std::string &victim = made[1 + rng() % (made.size() - 1)];
    d.chmod(victim, i == 0 ? 0311 : i == 1 ? 0644 : 0000);
  }
}

// A fixture of every kind, names that need care, and a directory whose name
// ends in "\".
void hostile_tree(const TempDir &d) {
  d.mkdirs("h/sub/deeper");
  d.file("h/file");
  d.file("h/sub/deeper/x.c");
  d.file("h/sp ace");
  d.file("h/new\nline");
  d.file("h/-dash");
  d.file("h/\x80\xff");
  d.fifo("h/fifo");
  d.socket("h/sock");
  d.symlink("sub", "h/to_sub");
  d.symlink("file", "h/to_file");
  d.symlink("nowhere", "h/dangling");
  d.symlink(".", "h/self");
  d.symlink("/dev/null", "h/null");
  d.dir("h/back\\");
  d.file("h/back\\/y");
  d.mkdirs("h/r_only/in");
  d.file("h/r_only/f");
  d.chmod("h/r_only", 0444);
  d.dir("h/closed", 0000);
  d.mkdirs("h/x_only/in");
  d.chmod("h/x_only", 0111);
  for (int i = 0; i < 40; ++i) {  // more directories than the walk lists before threads start
    d.mkdirs("h/many/d" + std::to_string(i) + "/e");
    d.file("h/many/d" + std::to_string(i) + "/e/leaf" + std::to_string(i));
  }
}

const std::vector<std::vector<std::string>> OPTION_SETS = {
    {"-r", "h", "t1"},
    {"-r", "-q", "h", "t1"},
    {"-r", "-t", "dFsco", "t1", "h"},
    {"-r", "-s", "-N", "*[ab]*", "h", "missing", "t1"},
    {"-r", "-Y", "s*", "-X", "*.c", "t1", "h"},
    {"-r", "-j", "-n", ".*[AE].*", "-o", "v", "h", "t1"},
    {"-r", "-o", "nel/", "t2", "t1"},
    {"-r", "-N", "*.h", "-c", "printf '<%s>\\n' #", "t2"},
    {"h/sub", "h/file", "missing"},
};

class Threads : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    tree = new TempDir;
    hostile_tree(*tree);
    random_tree(*tree, "t1", 7, 120);
    random_tree(*tree, "t2", 11, 300);
  }
  static void TearDownTestSuite() {
    delete tree;
    tree = nullptr;
  }
  static TempDir *tree;
};
TempDir *Threads::tree = nullptr;

TEST_F(Threads, SameOutputAsOneThread) { expect_same_as_one_thread(*tree, OPTION_SETS); }

TEST_F(Threads, SameOutputAsOneThreadUnprivileged) {
  if (!running_as_root())
    GTEST_SKIP() << "the suite's own user is the unprivileged case (SameOutputAsOneThread)";
  RunOptions o;
  o.drop_privileges = true;
  expect_same_as_one_thread(*tree, {OPTION_SETS[0], OPTION_SETS[3], OPTION_SETS[5]}, o);
}

// The table's limit met in the middle of a walk with messages before and
// after it: the same messages, "too many matching files" where one thread
// says it, nothing on standard output, status 1. And 100000 entries fit.
TEST(ThreadsLimit, TooManyMatchingFilesAtTheSameEntry) {
  TempDir d;
  d.dir("big");
  for (int dn = 0; dn < 200; ++dn) {
    const std::string dir = "big/d" + std::to_string(dn);
    d.dir(dir);
    for (int i = 0; i < 500; ++i)
      d.file(dir + "/f" + std::to_string(i));
    if (dn % 40 == 7)
      d.symlink("nowhere", dir + "/dangling");  // a message before the limit, and after it
  }
  RunOptions o;
  o.timeout_seconds = 600;
  // 200 x 500 files: exactly the table's capacity.
  const RunResult full = run_with(d, {"-r", "-t", "f", "big"}, "1", o);
  ASSERT_EQ(full.status, 0);
  ASSERT_EQ(split_lines(full.out).size(), 100000u);
  d.file("big/d150/one_more");
  const RunResult one = run_with(d, {"-r", "-t", "f", "big"}, "1", o);
  ASSERT_EQ(one.status, 1);
  ASSERT_EQ(one.out, "");
  const std::string last = sarn_msg("too many matching files");
  ASSERT_GE(one.err.size(), last.size());
  ASSERT_EQ(one.err.substr(one.err.size() - last.size()), last);
  for (const char *threads : THREAD_COUNTS) {
    SCOPED_TRACE(threads == nullptr ? "SARN_THREADS unset" : threads);
    const RunResult many = run_with(d, {"-r", "-t", "f", "big"}, threads, o);
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(many.out, "");
    EXPECT_EQ(many.err, one.err);
  }
  expect_same_as_one_thread(d, {{"-r", "-t", "f", "-s", "big"}, {"-r", "-t", "d", "big"}}, o);
}

// A tree changed all the time while it is walked: no crash, no hang, no
// line twice, and every line a path that some listing had.
TEST(ThreadsChurn, TreeChangedWhileWalked) {
  TempDir d;
  d.dir("c");
  std::set<std::string> possible = {"c"};
  for (int i = 0; i < 30; ++i) {
    const std::string a = "c/a" + std::to_string(i);
    d.mkdirs(a + "/b");
    d.file(a + "/b/f");
    for (const std::string &p : {a, a + "/b", a + "/b/f", a + "/g", a + "/b2", a + "/b2/f"})
      possible.insert(p);
  }
  std::atomic<bool> stop{false};
  std::thread churner([&] {
    unsigned n = 0;
    while (!stop.load()) {
      const std::string a = d / ("c/a" + std::to_string(n++ % 30));
      (void)std::rename((a + "/b").c_str(), (a + "/b2").c_str());
      if (FILE *f = std::fopen((a + "/g").c_str(), "w"))
        std::fclose(f);
      (void)std::rename((a + "/b2").c_str(), (a + "/b").c_str());
      (void)std::remove((a + "/g").c_str());
    }
  });
  for (int round = 0; round < 20; ++round)
    for (const char *threads : {"1", "4"}) {
      RunOptions o;
      o.timeout_seconds = 60;
      const RunResult r = run_with(d, {"-r", "-q", "c"}, threads, o);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0);
      std::set<std::string> seen;
      for (const std::string &line : split_lines(r.out)) {
        EXPECT_TRUE(possible.count(line)) << "not a path of the tree: " << line;
        EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
      }
    }
  stop.store(true);
  churner.join();
}

TEST(ThreadsSetting, WholeNumbersFromOneTo1024) {
  TempDir d;
  d.dir("x");
  const std::string bad = "SARN_THREADS must be a whole number from 1 to 1024, not ";
  for (const char *value : {"0", "1025", "-1", "4x", "", " 4", "+4", "99999999999999999999"})
    check(d, {"x"}, {"", sarn_msg(bad + "\"" + value + "\""), 1},
          [&] {
            RunOptions o;
            o.env.push_back(std::string("SARN_THREADS=") + value);
            return o;
          }());
  for (const char *value : {"1", "1024", "007"}) {
    RunOptions o;
    o.env.push_back(std::string("SARN_THREADS=") + value);
    check(d, {"-r", "x"}, {"x\n", "", 0}, o);
  }
}

}  // namespace
