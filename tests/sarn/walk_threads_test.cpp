// The walk's threads in the test process itself (the command-line suite
// compares whole runs): several threads against one on a tree with
// messages and matches, while workers start more workers as their listings
// read from the disk (two seams stand for a cold cache: every listing reads
// a block, and takes a while), and the same again after the threads were
// ended and started anew; listings that block (the seam walk_waits) start
// the workers before walk_start_after and make more, listings that do not
// make none; growth stops at walk_disk_threads only where listings read
// blocks; workers past the CPUs start only once listings wait; with
// standard streams closed the threads still take part; and
// the memory ahead of the emitter (walk_ahead_peak, with the
// budget lowered) within its bound at 1, 16 and 64 threads, and when no
// worker can be started at all (RLIMIT_NPROC of 1, unprivileged); and with
// the budget full from the start and slow listings, the workers list the
// directories the emitter reaches next rather than leave them to it; and a
// worker goes on in the subtree it listed. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sarn.h"
#include "temp_dir.h"
#include "threaded_walk.h"
#include "walk_budget.h"
#include "walk_plan.h"
#include "walk_pool.h"

namespace {

using testsupport::TempDir;

std::atomic<long> blocks{0};
long every_listing_reads_a_block() { return blocks.fetch_add(1); }

std::mutex seen_lock;
std::set<std::thread::id> seen;  // the threads that opened a directory

// Notes the calling thread as one that opened a directory.
void note_opener() {
  std::lock_guard<std::mutex> guard(seen_lock);
  seen.insert(std::this_thread::get_id());
}

// An open hook: every open takes a while, and its thread is noted.
void slow_open_noted(const char *) {
  note_opener();
  std::this_thread::sleep_for(std::chrono::microseconds(500));
}

TEST(WalkThreads, GrowingWorkersGiveTheOneThreadWalk) {
  TempDir t("sarn_threads_");
  mixed_tree(t, 60);
  const WALKED one = walk(t.path("top"), 1, 1);
  ASSERT_GT(one.table.size(), 100u);
  ASSERT_NE(one.messages.find("can't stat"), std::string::npos);
  walk_before_open = slow_open_noted;
  long (*const saved)() = walk_blocks_read;
  walk_blocks_read = every_listing_reads_a_block;
  for (int round = 0; round < 2; ++round) {
    const WALKED many = walk(t.path("top"), 3, 12);
    EXPECT_EQ(many.table, one.table) << "round " << round;
    EXPECT_EQ(many.messages, one.messages) << "round " << round;
    // More threads listed than the three asked for: workers were added.
    std::lock_guard<std::mutex> guard(seen_lock);
    EXPECT_GT(seen.size(), 3u) << "round " << round;
    seen.clear();
  }
  walk_before_open = nullptr;
  walk_blocks_read = saved;
}

// ---- growth on waits ---------------------------------------------------------

std::atomic<bool> listings_block{false};
std::atomic<int> listing_ms{1};  // how long a blocking listing takes

// Where listings block, every open waits twice (a request and its answer,
// as on a network file system) and takes a while; the threads that opened
// are noted.
void open_noted(const char *) {
  if (listings_block.load()) {
    waits_here += 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(listing_ms.load()));
  }
  note_opener();
}

TEST(WalkThreads, ListingsThatBlockStartAndGrowWorkersOthersDoNot) {
  TempDir t("sarn_threads_");
  mixed_tree(t, 60);
  const WALKED one = walk(t.path("top"), 1, 1);
  long (*const saved_waits)() = walk_waits;
  long (*const saved_blocks)() = walk_blocks_read;
  walk_waits = counted_waits;
  walk_blocks_read = no_blocks;
  walk_before_open = open_noted;
  walk_start_after = 100000;  // only listings seen to block start the workers
  for (const bool block : {true, false}) {
    listings_block.store(block);
    const WALKED many = walk(t.path("top"), 2, 12);
    EXPECT_EQ(many.table, one.table) << block;
    EXPECT_EQ(many.messages, one.messages) << block;
    std::lock_guard<std::mutex> guard(seen_lock);
    if (block)
      EXPECT_GT(seen.size(), 2u) << "blocking listings started workers and more of them";
    else
      EXPECT_EQ(seen.size(), 1u) << "listings that do not block made workers";
    seen.clear();
  }
  walk_start_after = 16;
  walk_before_open = nullptr;
  walk_waits = saved_waits;
  walk_blocks_read = saved_blocks;
}

// Growth by the kind of wait, on 1,860 directories whose every open takes a
// while: listings that read blocks (a local disk, cold) make at most
// walk_disk_threads threads, which a disk's queue fills; listings that wait
// without reading blocks (a network or FUSE mount) make more than that.
// Either way the output is the one-thread walk's.
TEST(WalkThreads, GrowthStopsAtTheDiskBoundOnlyWhereListingsReadBlocks) {
  TempDir t("sarn_threads_");
  t.dir("top");
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 30; ++j)
      t.mkdirs("top/d" + std::to_string(i) + "/e" + std::to_string(j));
  const WALKED one = walk(t.path("top"), 1, 1);
  ASSERT_EQ(one.table.size(), 1860u);
  long (*const saved_waits)() = walk_waits;
  long (*const saved_blocks)() = walk_blocks_read;
  const int most = walk_disk_threads + 40;
  for (const bool disk : {true, false}) {
    SCOPED_TRACE(disk ? "listings read blocks" : "listings wait without reading blocks");
    walk_blocks_read = disk ? every_listing_reads_a_block : no_blocks;
    walk_waits = disk ? saved_waits : counted_waits;
    listings_block.store(!disk);
    // How far growth gets before the walk ends depends on how fast threads
    // start (a loaded machine, ThreadSanitizer): where listings only wait
    // they take 5 ms, the growth's pace is then the waits', and one walk
    // of up to four must pass the disk's bound; none may where they read
    // blocks, and every walk gives the one-thread output.
    listing_ms.store(disk ? 1 : 5);
    std::size_t most_seen = 0;
    for (int attempt = 0; attempt < (disk ? 1 : 4) && most_seen <= static_cast<std::size_t>(walk_disk_threads);
         ++attempt) {
      walk_before_open = disk ? slow_open_noted : open_noted;
      const WALKED many = walk(t.path("top"), 2, most);
      walk_before_open = nullptr;
      EXPECT_EQ(many.table, one.table);
      EXPECT_EQ(many.messages, one.messages);
      std::lock_guard<std::mutex> guard(seen_lock);
      if (disk) {
        EXPECT_LE(seen.size(), static_cast<std::size_t>(walk_disk_threads));
      }
      EXPECT_GT(seen.size(), 2u) << "the listings' waits grew no worker";
      most_seen = std::max(most_seen, seen.size());
      seen.clear();
    }
    if (!disk) {
      EXPECT_GT(most_seen, static_cast<std::size_t>(walk_disk_threads));
    }
    listing_ms.store(1);
  }
  listings_block.store(false);
  walk_waits = saved_waits;
  walk_blocks_read = saved_blocks;
}

// On two CPUs, 8 threads start one worker while listings do not wait (the
// rest would only take turns with it and with the emitter); where they
// wait from the start, or only from the 150th open on, all 7 are started;
// the output is the one-thread walk's each way.
std::atomic<int> opens_seen{0};
std::atomic<int> block_from{0};  // the opens from which on listings wait (-1: never)
void open_waits_from(const char *) {
  const int n = opens_seen.fetch_add(1);
  if (block_from.load() >= 0 && n >= block_from.load()) {
    waits_here += 2;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
}

TEST(WalkThreads, WorkersPastTheCPUsStartOnlyWhereListingsWait) {
  cpu_set_t saved_cpus, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved_cpus, &saved_cpus), 0);
  if (CPU_COUNT(&saved_cpus) < 2)
    GTEST_SKIP() << "one CPU";
  CPU_ZERO(&two);
  for (int c = 0, kept = 0; c < CPU_SETSIZE && kept < 2; ++c)
    if (CPU_ISSET(c, &saved_cpus)) {
      CPU_SET(c, &two);
      ++kept;
    }
  TempDir t("sarn_threads_");
  mixed_tree(t, 60);
  const WALKED one = walk(t.path("top"), 1, 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  long (*const saved_waits)() = walk_waits;
  long (*const saved_blocks)() = walk_blocks_read;
  walk_waits = counted_waits;
  walk_blocks_read = no_blocks;
  walk_before_open = open_waits_from;
  const struct {
    int block_from, started;
  } cases[] = {{-1, 1}, {0, 7}, {150, 7}};
  for (const auto &c : cases) {
    opens_seen.store(0);
    block_from.store(c.block_from);
    const int before = walk_workers_started.load();
    const WALKED many = walk(t.path("top"), 8, 8);
    EXPECT_EQ(many.table, one.table) << c.block_from;
    EXPECT_EQ(many.messages, one.messages) << c.block_from;
    EXPECT_EQ(walk_workers_started.load() - before, c.started) << "listings wait from open " << c.block_from;
  }
  walk_before_open = nullptr;
  walk_waits = saved_waits;
  walk_blocks_read = saved_blocks;
  ASSERT_EQ(sched_setaffinity(0, sizeof saved_cpus, &saved_cpus), 0);
}

// With standard input closed, or all three standard streams, the walk
// still plans its threads and they take part (in a child, whose exit status
// says what went wrong): every open takes a while, so a walk that kept one
// thread would be seen opening from one thread only. The child's messages
// go to /dev/null, not to a capture, which would take a closed descriptor.

TEST(WalkThreads, StandardStreamsClosedKeepTheThreads) {
  TempDir t("sarn_threads_");
  mixed_tree(t, 60);
  const WALKED one = walk(t.path("top"), 1, 1);
  ASSERT_GT(one.table.size(), 100u);
  for (const int closed : {1, 7}) {  // bits: 1 stdin, 2 stdout, 4 stderr
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 2) < 0)
        _exit(4);
      close(null);
      for (int fd = 0; fd <= 2; ++fd)
        if ((closed >> fd & 1) != 0)
          close(fd);
      walk_before_open = slow_open_noted;
      walk_start_after = 0;
      const SARN_RUN run = set_up_walk(4, 4);
      clear_filenames();
      walk_filespec(run, t.path("top").c_str());
      walk_finish();
      if (match_paths() != one.table)
        _exit(2);
      _exit(seen.size() > 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "closed streams " << closed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closed streams " << closed << "; 2: another answer; 3: one thread; 4: no /dev/null";
  }
}

// ---- workers keep to the subtree they listed -------------------------------

std::mutex opener_lock;
std::map<std::string, std::thread::id> opener;  // each directory's, by its path

// Every open takes a while (the workers, not the emitter, list most), and
// its thread is noted by the directory's path.
void open_by_path_noted(const char *path) {
  {
    std::lock_guard<std::mutex> guard(opener_lock);
    opener[path] = std::this_thread::get_id();
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Four subtrees of 40 directories (three levels of three below each): a
// worker goes on with the children of the directory it listed, so many
// directories are listed by the thread that listed their parent (where
// every job went through one queue in the walk's order, each went to
// whichever thread was free: 25 to 46 of the 156); and the output is the
// one-thread walk's.  How many depends on which worker is idle when, so a
// thread count gets three tries and its best must pass a third of them:
// on a loaded two-core machine 8 threads have given 75, and a free one 120.
TEST(WalkThreads, WorkersGoOnInTheSubtreeTheyListed) {
  TempDir t("sarn_locality_");
  std::vector<std::string> level{"top/a", "top/b", "top/c", "top/d"};
  t.dir("top");
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<std::string> next;
    for (const std::string &d : level) {
      t.dir(d);
      t.file(d + "/file");
      for (int i = 0; i < 3 && depth < 3; ++i)
        next.push_back(d + "/" + static_cast<char>('a' + i) + std::to_string(depth));
    }
    level = next;
  }
  const WALKED one = walk(t.path("top"), 1, 1);
  walk_before_open = open_by_path_noted;
  walk_start_after = 0;
  for (const int threads : {4, 8}) {
    int best = 0;
    for (int attempt = 0; attempt < 3 && best <= 4 * 39 / 3; ++attempt) {
      opener.clear();
      const WALKED many = walk(t.path("top"), threads, threads);
      EXPECT_EQ(many.table, one.table) << threads;
      EXPECT_EQ(many.messages, one.messages) << threads;
      int children = 0, with_parent = 0;
      for (const auto &[path, id] : opener) {
        const std::string parent = path.substr(0, path.rfind('/'));
        if (const auto p = opener.find(parent); p != opener.end() && parent != t.path("top")) {
          ++children;
          with_parent += p->second == id ? 1 : 0;
        }
      }
      ASSERT_EQ(children, 4 * 39) << threads;
      best = std::max(best, with_parent);
    }
    EXPECT_GT(best, 4 * 39 / 3) << threads << " threads: at best " << best << " of " << 4 * 39
                                << " directories listed by the thread that listed their parent";
  }
  walk_start_after = 16;
  walk_before_open = nullptr;
}

// ---- memory ahead of the emitter ---------------------------------------------

// 64 directories of 100 dangling links below a path of about 1,200 bytes:
// each directory's run holds about 130 KB of messages, twice a worker's
// slack.
void long_messages(const TempDir &t, std::string *top) {
  std::string deep = "m";
  for (int i = 0; i < 6; ++i)
    deep += "/" + std::string(200, static_cast<char>('a' + i));
  t.mkdirs(deep);
  for (int d = 0; d < 64; ++d) {
    const std::string dir = deep + "/d" + std::to_string(d);
    t.dir(dir);
    for (int l = 0; l < 100; ++l)
      t.symlink("nowhere", dir + "/l" + std::to_string(l));
  }
  *top = t.path("m");
}

// The walk at `threads` threads with the budget at 64 KiB; the peak of
// bytes held ahead in *peak.
WALKED walk_measured(const std::string &top, int threads, long *peak) {
  const long saved = walk_ahead_budget;
  walk_ahead_budget = 64 * 1024;
  walk_start_after = 0;
  walk_ahead_peak.store(0);
  WALKED w = walk(top, threads, threads);
  *peak = walk_ahead_peak.load();
  walk_ahead_budget = saved;
  walk_start_after = 16;
  return w;
}

TEST(WalkThreads, MemoryAheadStaysWithinTheBudgetAndASlackPerThread) {
  TempDir t("sarn_ahead_");
  std::string top;
  long_messages(t, &top);
  long one_peak = 0;
  const WALKED one = walk_measured(top, 1, &one_peak);
  ASSERT_GT(one.messages.size(), 64u * 100u * 1200u);
  for (const int threads : {16, 64}) {
    long peak = 0;
    const WALKED many = walk_measured(top, threads, &peak);
    EXPECT_EQ(many.table, one.table) << threads;
    EXPECT_EQ(many.messages, one.messages) << threads;
    EXPECT_LE(peak, one_peak + 64 * 1024 + threads * walk_ahead_slack)
        << threads << " threads; one thread held " << one_peak;
  }
}

// ---- workers at the emitter's frontier ---------------------------------------

// Listings below a directory "slow" take 2 ms each and block twice (a file
// system far away: the seam walk_waits); which thread opened them is
// counted: the emitter is the thread that called the walk.
std::thread::id emitter_id;
std::atomic<int> slow_by_emitter{0}, slow_by_workers{0};
void slow_below(const char *path) {
  if (std::strstr(path, "/slow") == nullptr)
    return;
  (std::this_thread::get_id() == emitter_id ? slow_by_emitter : slow_by_workers).fetch_add(1);
  waits_here += 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// 24 fast directories beside a slow part of 53 (slow/s*/t*/u*); every
// directory has a match and a "can't stat".
void fast_and_slow(const TempDir &t) {
  std::vector<std::string> dirs{"top", "top/slow"};
  for (int i = 0; i < 8; ++i)
    for (const char *d : {"", "/g", "/g/h"})
      dirs.push_back("top/f" + std::to_string(i) + d);
  for (int s = 0; s < 4; ++s) {
    const std::string sd = "top/slow/s" + std::to_string(s);
    dirs.push_back(sd);
    for (int u = 0; u < 4; ++u) {
      const std::string td = sd + "/t" + std::to_string(u);
      dirs.push_back(td);
      for (int v = 0; v < 2; ++v)
        dirs.push_back(td + "/u" + std::to_string(v));
    }
  }
  for (const std::string &d : dirs) {
    t.dir(d);
    t.file(d + "/file");
    t.symlink("nowhere", d + "/dangling");
  }
}

// The budget of a few records is full from the start: the workers begin
// the jobs the emitter reaches next (the queue's first) rather than leave
// the slow listings to it, and the memory ahead stays within its bound;
// whether they start on the emitter's slow listings, or at once on the
// fast top of the tree with the count set (no growth), before any listing
// waited: then the watched runs see the slow part.
TEST(WalkThreads, WithTheBudgetFullWorkersListWhereTheEmitterIs) {
  TempDir t("sarn_frontier_");
  fast_and_slow(t);
  const long saved = walk_ahead_budget;
  long (*const saved_waits)() = walk_waits;
  long (*const saved_blocks)() = walk_blocks_read;
  walk_waits = counted_waits;
  walk_blocks_read = no_blocks;
  walk_ahead_budget = 2048;
  emitter_id = std::this_thread::get_id();
  walk_ahead_peak.store(0);
  const WALKED one = walk(t.path("top"), 1, 1);
  const long one_peak = walk_ahead_peak.load();
  ASSERT_NE(one.messages.find("can't stat"), std::string::npos);
  walk_before_open = slow_below;
  for (const int start_after : {100000, 0}) {
    walk_start_after = start_after;
    for (const int threads : {8, 32}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, workers started " +
                   (start_after == 0 ? "at once" : "by slow listings"));
      slow_by_emitter.store(0);
      slow_by_workers.store(0);
      walk_ahead_peak.store(0);
      const WALKED many = walk(t.path("top"), threads, threads);
      const long peak = walk_ahead_peak.load();
      EXPECT_EQ(many.table, one.table);
      EXPECT_EQ(many.messages, one.messages);
      EXPECT_EQ(slow_by_emitter.load() + slow_by_workers.load(), 53);
      EXPECT_LT(2 * slow_by_emitter.load(), slow_by_workers.load())
          << "the emitter listed " << slow_by_emitter.load() << " slow directories alone";
      EXPECT_LE(peak, one_peak + walk_ahead_budget + threads * walk_ahead_slack);
    }
  }
  walk_before_open = nullptr;
  walk_ahead_budget = saved;
  walk_waits = saved_waits;
  walk_blocks_read = saved_blocks;
  walk_start_after = 16;
}

// In a child: unprivileged, and no thread can be made (RLIMIT_NPROC 1), so
// the workers never start. The records the emitter has used are freed all
// the same: the peak stays that of one thread (plus the budget).
TEST(WalkThreads, RecordsAreFreedWhenNoWorkerCanStart) {
  TempDir t("sarn_nproc_");
  std::string top;
  long_messages(t, &top);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(2);
    const struct rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0)
      _exit(3);
    std::thread probe;  // the limit holds: no thread can be made
    try {
      probe = std::thread([] {});
      probe.join();
      _exit(4);
    } catch (const std::exception &) {
    }
    long one_peak = 0, many_peak = 0;
    const WALKED a = walk_measured(top, 1, &one_peak);
    const WALKED b = walk_measured(top, 16, &many_peak);
    if (a.table != b.table || a.messages != b.messages)
      _exit(5);
    if (a.messages.size() < 64u * 100u * 1200u)
      _exit(7);  // the tree was not walked: nothing was held to be freed
    _exit(many_peak <= one_peak + 64 * 1024 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2, 3: could not drop privileges or set the limit; 4: a thread "
                                       "was made anyway; 5: another answer; 6: records were kept; 7: the tree "
                                       "was not walked";
}

}  // namespace
