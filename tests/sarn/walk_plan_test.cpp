// The UNIX walk's thread plan (src/sarn/walk_plan.cpp), a pure function:
// a table of settings and descriptor rooms, and over every small room the
// two promises the walk relies on: every thread it starts or grows to has
// its descriptors (two at a time, with a margin) and the listings kept open
// leave the threads theirs; and with room enough nothing is cut. The
// descriptor probe with standard streams closed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "walk_plan.h"
#include "walk_tuning.h"

namespace {

TEST(WalkPlan, Cases) {
  const struct {
    int threads, threads_io, start_after;
    long room;
    bool running;
    WALK_PLAN want;
  } cases[] = {
      {16, 64, 16, 1L << 20, false, {16, 64, 16, 512, WALK_AHEAD_BUDGET}},  // the default on a large machine
      {1, 1, 16, 1L << 20, false, {1, 1, 16, 512, WALK_AHEAD_BUDGET}},      // SARN_THREADS=1
      {3, 3, 0, 1024, false, {3, 3, 0, 505, WALK_AHEAD_BUDGET}},            // a set count is exact
      {2, 1, 0, 1024, false, {2, 2, 0, 506, WALK_AHEAD_BUDGET}},            // growth bound below the count: none
      {16, 64, 16, 79, false, {15, 15, 16, 20, WALK_AHEAD_BUDGET}},         // one descriptor short of 16 threads
      {16, 64, 16, 20, false, {1, 1, 16, 5, WALK_AHEAD_BUDGET}},            // room for one thread only
      {16, 64, 16, 0, false, {1, 1, 16, 0, WALK_AHEAD_BUDGET}},             // no descriptor left
      {16, 64, 16, 40, true, {16, 16, 16, 0, WALK_AHEAD_BUDGET}},           // already running: the count stays
  };
  for (const auto &c : cases) {
    const WALK_PLAN got = walk_plan(c.threads, c.threads_io, c.start_after, c.room, WALK_MEMORY_UNLIMITED, c.running);
    EXPECT_EQ(got.threads, c.want.threads) << c.room;
    EXPECT_EQ(got.threads_max, c.want.threads_max) << c.room;
    EXPECT_EQ(got.start_after, c.want.start_after) << c.room;
    EXPECT_EQ(got.keep_open, c.want.keep_open) << c.room;
    EXPECT_EQ(got.ahead_budget, c.want.ahead_budget) << c.room;
  }
}

// Under a limit of memory the workers and the records ahead take at most a
// quarter of what is left: the budget ahead half of it (between the least
// and the whole budget), a worker's share each of the rest.
TEST(WalkPlan, ThreadsAndTheBudgetGiveWayToMemory) {
  constexpr long least = WALK_AHEAD_BUDGET_MIN, most = WALK_AHEAD_BUDGET, worker = WALK_THREAD_BYTES;
  static_assert(4 * most > 8 * least, "the middle case lies between the bounds");
  const struct {
    long mem_room;
    int threads, threads_max;
    long ahead;
  } cases[] = {
      {0, 1, 1, least},                                        // nothing left
      {4 * least, 1, 1, least},                                // a quarter holds the least budget only
      {4 * (least + 2 * worker) - 1, 2, 2, least},             // one worker, not quite two
      {8 * least + 4 * 4 * worker, 1 + 4, 1 + 4, least + 2 * worker},  // the budget half the share
      {8 * most, 16, 1 + static_cast<int>(most / worker), most},  // the whole budget from here on
      {4 * (most + 62 * worker), 16, 63, most},                // the count as set; growth to 62 workers
      {1L << 40, 16, 128, most},                               // room for every thread
      {WALK_MEMORY_UNLIMITED, 16, 128, most},
  };
  for (const auto &c : cases) {
    const WALK_PLAN p = walk_plan(16, 128, 16, 1L << 20, c.mem_room, false);
    EXPECT_EQ(p.threads, c.threads) << c.mem_room;
    EXPECT_EQ(p.threads_max, c.threads_max) << c.mem_room;
    EXPECT_EQ(p.ahead_budget, c.ahead) << c.mem_room;
    // Whatever the room, what the workers and the budget take fits its quarter.
    if (c.mem_room != WALK_MEMORY_UNLIMITED && p.threads_max > 1) {
      EXPECT_LE(p.ahead_budget + (p.threads_max - 1) * worker, c.mem_room / 4) << c.mem_room;
    }
  }
}

TEST(WalkPlan, ThreadsNeverOutgrowTheDescriptors) {
  for (long room = 0; room <= 400; ++room)
    for (int threads : {1, 2, 7, 16, 64})
      for (int io : {1, threads, 64, 128}) {
        const WALK_PLAN p = walk_plan(threads, io, 16, room, WALK_MEMORY_UNLIMITED, false);
        ASSERT_GE(p.threads, 1);
        ASSERT_LE(p.threads, threads);
        ASSERT_GE(p.threads_max, p.threads);
        ASSERT_LE(p.threads_max, std::max(threads, io));
        // More than one thread only where each has its four descriptors
        // beyond the margin of 16; one fewer than asked only where one
        // more would not have them.
        if (p.threads_max > 1) {
          EXPECT_LE(4L * p.threads_max + 16, room) << room << " " << threads << " " << io;
        }
        if (p.threads < threads) {
          EXPECT_GT(4L * (p.threads + 1) + 16, room) << room << " " << threads;
        }
        if (p.threads_max < std::max(threads, io)) {
          EXPECT_GT(4L * (p.threads_max + 1) + 16, room) << room << " " << threads << " " << io;
        }
        // Kept listings leave every thread two descriptors and a margin.
        EXPECT_GE(p.keep_open, 0);
        EXPECT_LE(2L * p.keep_open + 2L * p.threads + 8, std::max(room, 2L * p.threads + 8));
      }
}

// With any standard stream closed, or all three, the probe finds the room
// it finds with them open, less what the closed streams free: the walk keeps
// its threads.
TEST(WalkPlan, DescriptorProbeWithStandardStreamsClosed) {
  const long open_room = walk_fd_room();
  ASSERT_GT(open_room, 100);
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const long limit = rl.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(rl.rlim_cur);
  for (const int closed : {1, 2, 4, 7}) {  // bits: 1 stdin, 2 stdout, 4 stderr
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int fd = 0; fd <= 2; ++fd)
        if ((closed >> fd & 1) != 0)
          close(fd);
      const long room = walk_fd_room();
      const WALK_PLAN p = walk_plan(16, 64, 16, room, WALK_MEMORY_UNLIMITED, false);
      _exit(room >= open_room && room <= limit && p.threads == 16 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "closed streams " << closed;
  }
}

}  // namespace
