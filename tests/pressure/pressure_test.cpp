// The walk under pressure gives the answer or says why not, at every thread
// count. Each case runs sarn in a child process on a small fixture:
//  - every allocation failed in turn (sarn_fail_alloc, tests/pressure's
//    build of sarn with the hook of fail_alloc.h): for n = 1, 2, ... until a
//    run no longer reaches its n-th allocation, at 1, 2, 7, 16 and 64
//    threads, once with the n-th allocation failing alone and once with
//    every one from the n-th on; each run must give what an allowed outcome
//    (below) allows, and never crash, abort or lose an entry without a word;
//  - an address space limit (RLIMIT_AS, ulimit -v) from the least in which
//    sarn starts upward, at 1, 2, 16 and 64 threads, the same outcomes;
//  - a chain of 51 directories linked by 50 symbolic links, which one path
//    cannot cross (the system allows about 40 links in one resolution): the
//    1,327 directories at every thread count, with descriptor limits of 20,
//    32 and 100 and with standard input closed, and a real loop still
//    reported;
//  - no thread to be had (RLIMIT_NPROC of 1, unprivileged): the one-thread
//    answer at every thread count.
// The allowed outcomes of a run that may have run short of memory:
//  - the exact answer (stdout, stderr and status of the run without
//    pressure);
//  - "out of memory" as the last line of stderr with status 1, where what
//    was written before is the beginning of the answer's stdout and stderr;
//  - either of those where directories D are reported "can't open D: out of
//    memory" (a listing that could not be allocated, reported as any
//    directory that cannot be opened) and everything below each D is
//    missing from the answer.
// ulimit -v cannot work under AddressSanitizer or ThreadSanitizer (their
// shadow memory is reserved up front), so those builds skip that case.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sarn_cli.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PRESSURE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PRESSURE_SANITIZED 1
#endif
#endif
#if !defined(PRESSURE_SANITIZED)
#define PRESSURE_SANITIZED 0
#endif

namespace {

using namespace clitest;

const std::string fail_alloc_binary = SARN_FAIL_ALLOC_BINARY;

RunResult run_threads(const std::string &binary, const TempDir &d, const std::vector<std::string> &args,
                      const std::string &threads, RunOptions o = {}) {
  o.cwd = d.path();
  o.env.push_back("SARN_THREADS=" + threads);
  return run_program(binary, args, o);
}

// The thread counts the chain and process-limit cases run at; null for
// SARN_THREADS unset.
constexpr const char *COUNTS_AND_UNSET[] = {"1", "2", "16", "64", nullptr};

// `o` with SARN_THREADS set to `threads` (left unset for null), and the
// trace that names it.
RunOptions with_count(RunOptions o, const char *threads) {
  if (threads != nullptr)
    o.env.push_back(std::string("SARN_THREADS=") + threads);
  return o;
}
std::string count_trace(const char *threads) {
  return threads == nullptr ? "SARN_THREADS unset" : std::string("SARN_THREADS=") + threads;
}

bool starts_with(const std::string &s, const std::string &head) { return s.compare(0, head.size(), head) == 0; }

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the lines `got` are the first lines of `want`.
bool is_prefix(const std::vector<std::string> &got, const std::vector<std::string> &want) {
  if (got.size() > want.size())
    return false;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return false;
  return true;
}

// Whether the output or message line names a path below `dir`.
bool below(const std::string &line, const std::string &dir) {
  const std::string head = dir + "/";
  return starts_with(line, head) || line.find(" " + head) != std::string::npos;
}

// Empty when `got` is an allowed outcome of a run whose answer is `want`,
// else what is wrong with it.
std::string judge(const RunResult &got, const RunResult &want) {
  if (got.signal != 0 || got.timed_out)
    return "killed by signal " + std::to_string(got.signal) + "; stderr: " + got.err;
  // The directories that could not be opened for want of memory.
  const std::string cant = "sarn: can't open ", oom = ": out of memory";
  std::vector<std::string> dirs, err;
  for (const std::string &l : split_lines(got.err)) {
    if (starts_with(l, cant) && ends_with(l, oom))
      dirs.push_back(l.substr(cant.size(), l.size() - cant.size() - oom.size()));
    else
      err.push_back(l);
  }
  auto without_below = [&dirs](const std::string &text) {
    std::vector<std::string> kept;
    for (const std::string &l : split_lines(text)) {
      bool drop = false;
      for (const std::string &d : dirs)
        drop = drop || below(l, d);
      if (!drop)
        kept.push_back(l);
    }
    return kept;
  };
  const std::vector<std::string> want_out = without_below(want.out), want_err = without_below(want.err);
  const std::vector<std::string> out = split_lines(got.out);
  if (got.status == want.status && out == want_out && err == want_err)
    return "";
  if (got.status != 1 || err.empty())
    return "status " + std::to_string(got.status) + ", neither the answer nor out of memory; stderr: " + got.err;
  const std::string last = err.back();
  err.pop_back();
  const bool oom_line = last == "sarn: out of memory" ||
                        (starts_with(last, "sarn: bad ") && ends_with(last, " extended regular expression (out of memory)"));
  if (!oom_line)
    return "status 1 with \"" + last + "\"";
  if (!is_prefix(out, want_out))
    return "out of memory after an output that is not the answer's beginning";
  if (!is_prefix(err, want_err))
    return "out of memory after messages that are not the answer's beginning: " + got.err;
  return "";
}

// A small tree with something of every kind the walk meets: 40 directories
// (more than the walk lists before its threads start), files that match and
// files that do not, links to files and directories, links back up the tree
// (loops), a dangling link, a FIFO, a directory that cannot be read and one
// that cannot be searched, a chain of links, and a name near the path limit.
void hostile_tree(const TempDir &d) {
  for (int i = 0; i < 8; ++i) {
    const std::string a = "t/a" + std::to_string(i);
    d.mkdirs(a);
    d.file(a + "/x.c");
    d.file(a + "/y.h");
    for (int j = 0; j < 4; ++j) {
      const std::string b = a + "/b" + std::to_string(j);
      d.mkdirs(b);
      d.file(b + "/m" + std::to_string(j) + ".c");
      d.file(b + "/n.txt");
    }
  }
  d.symlink("..", "t/a0/b0/up");                 // a loop
  d.symlink("../../a1", "t/a0/b1/across");       // a directory seen twice
  d.symlink("../x.c", "t/a2/b0/file.c");
  d.symlink("nowhere", "t/a3/dangling.c");
  d.fifo("t/a4/fifo.c");
  d.mkdirs("t/chain/c0");
  for (int i = 1; i < 6; ++i) {
    d.mkdirs("t/chain/c" + std::to_string(i));
    d.symlink("../c" + std::to_string(i), "t/chain/c" + std::to_string(i - 1) + "/next");
  }
  d.dir("t/a5/closed");
  d.file("t/a5/closed/hidden.c");
  d.dir("t/a6/noexec");
  d.file("t/a6/noexec/seen.c");
  d.file("t/a7/" + std::string(200, 'l') + ".c");
  if (!running_as_root()) {
    d.chmod("t/a5/closed", 0300);
    d.chmod("t/a6/noexec", 0600);
  }
}

const std::vector<std::vector<std::string>> OPTION_SETS = {
    {"-r", "t"},
    {"-r", "-s", "-N", "*.c", "-Y", "b3", "t"},
    {"-r", "-N", "*.c", "-c", "echo '#'", "t/a0"},  // the output's commands too
};

// Every allocation of the run failed in turn, for each option set and
// thread count; `from_then_on` fails every allocation from the n-th on.
void sweep(const TempDir &d, bool from_then_on) {
  const std::string report = d.path("alloc.count");
  for (const auto &args : OPTION_SETS) {
    SCOPED_TRACE(show_args(args));
    const RunResult want = run_threads(sarn_binary, d, args, "1");
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_GT(split_lines(want.out).size(), 4u);
    for (const char *threads : {"1", "2", "7", "16", "64"}) {
      // Under a sanitizer a run at 64 threads costs minutes for the option
      // sets that sort or run commands: there the plain walk alone is swept
      // at 64 (the plain build sweeps every set at every count).
      if (PRESSURE_SANITIZED && &args != &OPTION_SETS[0] && std::string(threads) == "64")
        continue;
      SCOPED_TRACE(std::string("SARN_THREADS=") + threads);
      int out_of_memory = 0, cant_open = 0;
      long n = 1;
      for (;; ++n) {
        ASSERT_LT(n, 100000) << "the run never stops allocating";
        RunOptions o;
        o.env = {"SARN_TEST_FAIL_ALLOC=" + std::to_string(n) + (from_then_on ? "+" : ""),
                 "SARN_TEST_ALLOC_REPORT=" + report};
        ::unlink(report.c_str());
        const RunResult got = run_threads(fail_alloc_binary, d, args, threads, o);
        long made = 0;
        std::ifstream(report) >> made;
        const std::string verdict = judge(got, want);
        ASSERT_EQ(verdict, "") << "allocation " << n << " of " << made << " failed";
        if (got.status != 0)
          ++out_of_memory;
        else if (got.err != want.err)
          ++cant_open;
        if (made < n)
          break;  // the n-th allocation was never made: the run was whole
      }
      const int failed_runs = out_of_memory + cant_open;
      std::printf("%s, %s threads%s: %ld runs, %d whole, %d out of memory, %d with a listing short of memory\n",
                  show_args(args).c_str(), threads, from_then_on ? ", every allocation from the n-th" : "", n,
                  static_cast<int>(n) - failed_runs, out_of_memory, cant_open);
      EXPECT_GT(n, 50) << "the run allocated almost nothing";
      if (from_then_on) {
        EXPECT_GT(failed_runs, n / 2) << "most runs should have been cut short";
      }
    }
  }
}

TEST(AllocationFailure, EachAllocationFailedAloneGivesTheAnswerOrOutOfMemory) {
  TempDir d("pressure-");
  hostile_tree(d);
  sweep(d, false);
}

TEST(AllocationFailure, AllocationsFailingFromTheNthOnGiveTheAnswerOrOutOfMemory) {
  TempDir d("pressure-");
  hostile_tree(d);
  sweep(d, true);
}

TEST(AddressSpaceLimit, EveryLimitGivesTheAnswerOrOutOfMemory) {
  if (PRESSURE_SANITIZED) {
    GTEST_SKIP() << "ulimit -v cannot work under a sanitizer, which reserves its shadow memory up front";
  }
  TempDir d("pressure-");
  hostile_tree(d);
  // Enough directories that listings, jobs and threads want memory at once,
  // and enough long matching names that the match table needs a few hundred
  // KiB more than the program's start.
  for (int i = 0; i < 60; ++i) {
    const std::string w = "t/wide/w" + std::to_string(i);
    for (int j = 0; j < 5; ++j)
      d.mkdirs(w + "/v" + std::to_string(j));
    for (int j = 0; j < 40; ++j)
      d.file(w + "/" + std::string(150, 'f') + std::to_string(j));
  }
  const std::vector<std::string> args = {"-r", "-N", "*", "t"};
  const RunResult want = run_threads(sarn_binary, d, args, "1");
  ASSERT_EQ(want.status, 0) << want.err;
  auto limited = [](rlim_t bytes) {
    RunOptions o;
    o.rlimits.push_back(RLimit{RLIMIT_AS, bytes, bytes});
    return o;
  };
  // The least limit (in steps of 64 KiB) in which sarn starts and examines
  // one file: below it the program cannot even be loaded.
  rlim_t least = 0;
  for (rlim_t kb = 256; kb <= (64u << 10) && least == 0; kb += 64)
    if (run_threads(sarn_binary, d, {"t/a7"}, "1", limited(kb << 10)).status == 0)
      least = kb << 10;
  ASSERT_NE(least, 0u) << "sarn did not start in 64 MiB";
  for (const char *threads : {"1", "2", "16", "64"}) {
    SCOPED_TRACE(std::string("SARN_THREADS=") + threads);
    int whole = 0, short_of_memory = 0;
    // 32 KiB steps for the first 2 MiB, then 1 MiB steps to 40 MiB, then 8
    // MiB steps to 160 MiB (64 threads' stacks and buffers).
    for (rlim_t extra = 0; extra <= (160u << 20);
         extra += extra < (2u << 20) ? (32u << 10) : extra < (40u << 20) ? (1u << 20) : (8u << 20)) {
      const RunResult got = run_threads(sarn_binary, d, args, threads, limited(least + extra));
      ASSERT_EQ(judge(got, want), "") << "limit " << ((least + extra) >> 10) << " KiB";
      if (got.status == 0 && got.out == want.out && got.err == want.err)
        ++whole;
      else
        ++short_of_memory;
    }
    EXPECT_GT(whole, 0) << "no limit was enough (from " << (least >> 10) << " KiB)";
    EXPECT_GT(short_of_memory, 0) << "no limit was too little (from " << (least >> 10) << " KiB)";
  }
}

// The chain of the issue: D0 .. D50, and in each D<i> but the last a link n
// to ../D<i+1>.
void link_chain(const TempDir &d, const std::string &top, int dirs) {
  d.mkdirs(top);
  for (int i = 0; i < dirs; ++i)
    d.dir(top + "/D" + std::to_string(i));
  for (int i = 0; i + 1 < dirs; ++i)
    d.symlink("../D" + std::to_string(i + 1), top + "/D" + std::to_string(i) + "/n");
}

TEST(LinkChain, IsWalkedToItsEndAtEveryThreadCountAndLimit) {
  TempDir d("pressure-");
  link_chain(d, "c", 51);
  RunOptions in_c;
  in_c.cwd = d.path("c");
  // One line for ".", one per directory, and below D<i> the 50 - i
  // directories of the chain from it: 1 + 51 + 1,275.
  const RunResult one = run_program(sarn_binary, {"-r", "-t", "d", "."}, [&] {
    RunOptions o = in_c;
    o.env.push_back("SARN_THREADS=1");
    return o;
  }());
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(split_lines(one.out).size(), 1327u);
  std::string end = "./D0";
  for (int i = 0; i < 50; ++i)
    end += "/n";
  EXPECT_NE(one.out.find(end + "\n"), std::string::npos) << "the chain's end";
  for (const char *threads : COUNTS_AND_UNSET) {
    SCOPED_TRACE(count_trace(threads));
    const RunOptions o = with_count(in_c, threads);
    RunResult got = run_program(sarn_binary, {"-r", "-t", "d", "."}, o);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(first_difference(got.out, one.out), "");
    // Descriptor limits from next to nothing (the walk's margin alone) to
    // fewer than the listings one thread would keep open.
    for (const rlim_t fds : {20, 32, 100}) {
      RunOptions few = o;
      few.rlimits.push_back(RLimit{RLIMIT_NOFILE, fds, fds});
      got = run_program(sarn_binary, {"-r", "-t", "d", "."}, few);
      EXPECT_EQ(got.status, 0) << "ulimit -n " << fds;
      EXPECT_EQ(got.err, "") << "ulimit -n " << fds;
      EXPECT_EQ(first_difference(got.out, one.out), "") << "ulimit -n " << fds;
    }
    // Standard input closed: the shell closes it and becomes sarn.
    got = run_program("/bin/sh", {"-c", "exec \"$0\" -r -t d . <&-", sarn_binary}, o);
    EXPECT_EQ(got.status, 0) << "standard input closed";
    EXPECT_EQ(got.err, "") << "standard input closed";
    EXPECT_EQ(first_difference(got.out, one.out), "") << "standard input closed";
  }
}

TEST(LinkChain, ARealLoopIsStillALoop) {
  TempDir d("pressure-");
  link_chain(d, "c", 45);
  d.symlink("../D0", "c/D44/n");  // the chain closed into a ring
  RunOptions o;
  o.cwd = d.path("c");
  for (const char *threads : {"1", "2", "16", "64"}) {
    SCOPED_TRACE(std::string("SARN_THREADS=") + threads);
    RunOptions t = o;
    t.env.push_back(std::string("SARN_THREADS=") + threads);
    const RunResult got = run_program(sarn_binary, {"-r", "-t", "d", "D0"}, t);
    EXPECT_EQ(got.status, 0);
    // From D0 the ring is walked once round: D0/n ... (45 links) is D0
    // again, listed, and not descended.
    std::string chain = "D0", want_out = "D0\n";
    for (int i = 1; i <= 45; ++i) {
      chain += "/n";
      want_out += chain + "\n";
    }
    EXPECT_EQ(first_difference(got.out, want_out), "");
    EXPECT_EQ(got.err, "sarn: file system loop: " + chain + "\n");
  }
}

// No thread to be had: a limit of one process for a user that is not root
// (root's threads pass any such limit; the suite's root drops to a uid of
// this test's own, which no other process has). Workers cannot start, and
// every thread count must give the one-thread answer on a tree with more
// listings than the walk makes before it starts its workers, and messages
// among the matches.
TEST(ProcessLimit, NoThreadToBeHadGivesTheOneThreadAnswer) {
  TempDir d("pressure-");
  for (int i = 0; i < 40; ++i) {
    const std::string dir = "p/" + std::string(100, 'p') + "/d" + std::to_string(i);
    d.mkdirs(dir + "/inner");
    d.file(dir + "/inner/f" + std::to_string(i));
    for (int l = 0; l < 20; ++l)
      d.symlink("nowhere", dir + "/l" + std::to_string(l));
  }
  const std::vector<std::string> args = {"-r", "p"};
  const RunResult want = run_threads(sarn_binary, d, args, "1");
  ASSERT_EQ(want.status, 0);
  ASSERT_EQ(split_lines(want.err).size(), 800u);
  RunOptions o;
  o.rlimits.push_back(RLimit{RLIMIT_NPROC, 1, 1});
  o.drop_privileges = true;
  o.drop_uid = 64998;
  // LeakSanitizer needs a thread of its own at exit, which this limit
  // forbids; the sanitizer builds check leaks everywhere else.
  o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  // The limit holds: under it a shell cannot start a child.
  const RunResult sh = run_threads("/bin/sh", d, {"-c", "/bin/true & wait $! || exit 3"}, "1", o);
  ASSERT_NE(sh.status, 0) << "a process was made under the limit";
  for (const char *threads : COUNTS_AND_UNSET) {
    SCOPED_TRACE(count_trace(threads));
    RunOptions t = with_count(o, threads);
    t.cwd = d.path();
    const RunResult got = run_program(sarn_binary, args, t);
    EXPECT_EQ(got.status, 0) << got.err.substr(0, 200);
    EXPECT_EQ(first_difference(got.out, want.out), "");
    EXPECT_EQ(first_difference(got.err, want.err), "");
  }
}

}  // namespace
