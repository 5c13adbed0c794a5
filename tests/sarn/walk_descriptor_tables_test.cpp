// The workers' descriptor tables: on a tree whose listings do not wait the
// workers get tables of their own and open by path; where listings wait
// they share the emitter's and open relative to the listings kept open.
// Both give the one-thread walk on a chain of 51 directory links (more
// than one resolution of a path may cross) and on a tree of matches and
// messages, at several thread counts, with the walk's start early and
// late. Each worker has a credential record of its own, with the rights,
// users and groups the emitter has, and may run on the emitter's CPUs
// (though started off the emitter's own). Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sarn.h"
#include "temp_dir.h"
#include "threaded_walk.h"
#include "walk_plan.h"
#include "walk_pool.h"

#if defined(__SANITIZE_THREAD__)
#define SARN_TSAN_TESTS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SARN_TSAN_TESTS 1
#endif
#endif
#if defined(SARN_TSAN_TESTS)
constexpr bool workers_hold = false;  // (the workers share the emitter's table)
#else
constexpr bool workers_hold = true;
#endif

namespace {

using testsupport::TempDir;

bool listings_wait = false;  // set before each walk, read by its threads
void open_waits(const char *) {
  if (listings_wait) {
    waits_here += 2;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// d0 .. d50 below top, each with a link l to the next: top/d0/l/l/... is
// reached through up to 50 links.
void link_chain(const TempDir &t) {
  t.dir("top");
  for (int i = 0; i <= 50; ++i)
    t.dir("top/d" + std::to_string(i));
  for (int i = 0; i < 50; ++i)
    t.symlink("../d" + std::to_string(i + 1), "top/d" + std::to_string(i) + "/l");
}

// Matches, skipped directories and "can't stat" messages in 40 directories.
void forty_mixed(const TempDir &t) { mixed_tree(t, 40); }

TEST(WalkDescriptorTables, OwnAndSharedTablesGiveTheOneThreadWalk) {
  long (*const saved_waits)() = walk_waits;
  long (*const saved_blocks)() = walk_blocks_read;
  walk_waits = counted_waits;
  walk_blocks_read = no_blocks;
  walk_before_open = open_waits;
  for (void (*make)(const TempDir &) : {link_chain, forty_mixed}) {
    TempDir t("sarn_tables_");
    make(t);
    listings_wait = false;
    const WALKED one = walk(t.path("top"), 1, 1);
    ASSERT_GT(one.table.size(), 40u);
    for (const bool wait : {false, true}) {
      // Workers start at once or after three listings on the fast tree;
      // where listings wait, as in a run (after 16) or only because they
      // wait: three in a row start them then, sharing the table.
      for (const int start_after : wait ? std::vector<int>{16, 100000} : std::vector<int>{0, 3}) {
        for (const int threads : {2, 16, 64}) {
          SCOPED_TRACE((wait ? "listings wait, " : "listings do not wait, ") + std::to_string(threads) +
                       " threads, start after " + std::to_string(start_after));
          listings_wait = wait;
          walk_start_after = start_after;
          const int apart = walk_workers_apart.load();
          const WALKED many = walk(t.path("top"), threads, threads);
          EXPECT_EQ(many.table, one.table);
          EXPECT_EQ(many.messages, one.messages);
          if (wait)
            EXPECT_EQ(walk_workers_apart.load(), apart) << "workers for waiting listings have tables apart";
          else
            EXPECT_GT(walk_workers_apart.load(), apart) << "workers on a fast tree share the table";
        }
      }
    }
  }
  listings_wait = false;
  walk_start_after = 16;
  walk_before_open = nullptr;
  walk_waits = saved_waits;
  walk_blocks_read = saved_blocks;
}

// The calling thread's credentials as the kernel reports them: its users,
// groups and capability sets (the lines of /proc/thread-self/status that
// say what it may do).
std::string own_credentials() {
  std::ifstream status("/proc/thread-self/status");
  std::string line, creds;
  while (std::getline(status, line))
    for (const char *key : {"Uid:", "Gid:", "Groups:", "CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:", "NoNewPrivs:"})
      if (line.rfind(key, 0) == 0)
        creds += line + "\n";
  return creds;
}

// The CPUs the calling thread may run on.
std::string own_cpus() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
    return "unknown";
  std::string list;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &cpus))
      list += std::to_string(i) + " ";
  return list;
}

std::mutex creds_lock;
std::set<std::string> creds_seen;          // by every thread that opened a directory
std::set<std::thread::id> creds_threads;  // those threads
// Every open takes a while, so that workers list some directories
// whatever the machine's load.
void open_notes_credentials(const char *) {
  const std::string c = own_credentials() + "CPUs: " + own_cpus() + "\n";
  {
    std::lock_guard<std::mutex> guard(creds_lock);
    creds_seen.insert(c);
    creds_threads.insert(std::this_thread::get_id());
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// A worker gives itself a fresh copy of its credentials (so the kernel's
// count of their references is its own): the copy must be what the
// emitter has, whatever the rights of the user running the tests (root has
// every capability in its sets, an ordinary user none). It is started on
// the CPUs other than the emitter's, and then may run on all of them.
TEST(WalkDescriptorTables, WorkersKeepTheEmittersCredentialsAndCPUs) {
  const std::string emitter = own_credentials() + "CPUs: " + own_cpus() + "\n";
  ASSERT_NE(emitter.find("CapEff:"), std::string::npos) << "no capabilities in /proc/thread-self/status";
  TempDir t("sarn_creds_");
  mixed_tree(t, 40);
  const WALKED one = walk(t.path("top"), 1, 1);
  walk_before_open = open_notes_credentials;
  walk_start_after = 0;
  const WALKED many = walk(t.path("top"), 8, 8);
  walk_before_open = nullptr;
  walk_start_after = 16;
  EXPECT_EQ(many.table, one.table);
  EXPECT_GT(creds_threads.size(), 1u) << "no worker opened a directory";
  ASSERT_EQ(creds_seen.size(), 1u);
  EXPECT_EQ(*creds_seen.begin(), emitter);
}

std::mutex openers_lock;
std::set<std::thread::id> openers;  // the threads that opened a directory
// Every open takes a while (not counted as a wait: the tables stay apart),
// so that workers take jobs from each other's lanes whatever the load.
void open_slowly_noted(const char *) {
  {
    std::lock_guard<std::mutex> guard(openers_lock);
    openers.insert(std::this_thread::get_id());
  }
  std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// 300 leaf directories in one: a worker that takes one from another's lane
// holds none of its ancestors, opens their parent by path once and every
// sibling it takes after relative to it. Opened by path: the root, the one
// directory (whose parent has no other child), and each thread's parent at
// most twice; each leaf by its whole path would be hundreds. Under
// ThreadSanitizer the workers share the emitter's table and hold nothing.
TEST(WalkDescriptorTables, SiblingsTakenFromAnotherLaneOpenRelativeToTheirParent) {
  long (*const saved_waits)() = walk_waits;
  long (*const saved_blocks)() = walk_blocks_read;
  walk_waits = counted_waits;
  walk_blocks_read = no_blocks;
  TempDir t("sarn_siblings_");
  t.mkdirs("top/p");
  for (int i = 0; i < 300; ++i)
    t.dir("top/p/c" + std::to_string(i));
  t.file("top/p/c7/afile");
  const WALKED one = walk(t.path("top"), 1, 1);
  walk_before_open = open_slowly_noted;
  walk_start_after = 0;
  for (const int threads : {4, 16}) {
    openers.clear();
    const long before = walk_opens_by_path.load();
    const WALKED many = walk(t.path("top"), threads, threads);
    const long by_path = walk_opens_by_path.load() - before;
    EXPECT_EQ(many.table, one.table) << threads;
    EXPECT_EQ(many.messages, one.messages) << threads;
    ASSERT_GT(openers.size(), 1u) << threads << " threads: no worker opened a directory";
    if (workers_hold) {
      EXPECT_LE(by_path, 2 + 2 * static_cast<long>(openers.size()))
          << threads << " threads, " << openers.size() << " of them opened directories";
    }
  }
  walk_before_open = nullptr;
  walk_start_after = 16;
  walk_waits = saved_waits;
  walk_blocks_read = saved_blocks;
}

}  // namespace
