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
      {16, 64, 16, 1L << 20, false, {16, 64, 16, 512}},  // the default on a large machine
      {1, 1, 16, 1L << 20, false, {1, 1, 16, 512}},      // SARN_THREADS=1
      {3, 3, 0, 1024, false, {3, 3, 0, 505}},            // a set count is exact
      {2, 1, 0, 1024, false, {2, 2, 0, 506}},            // growth bound below the count: none
      {16, 64, 16, 79, false, {15, 15, 16, 20}},         // one descriptor short of 16 threads
      {16, 64, 16, 20, false, {1, 1, 16, 5}},            // room for one thread only
      {16, 64, 16, 0, false, {1, 1, 16, 0}},             // no descriptor left
      {16, 64, 16, 40, true, {16, 16, 16, 0}},           // already running: the count stays
  };
  for (const auto &c : cases) {
    const WALK_PLAN got = walk_plan(c.threads, c.threads_io, c.start_after, c.room, WALK_MEMORY_UNLIMITED, c.running);
    EXPECT_EQ(got.threads, c.want.threads) << c.room;
    EXPECT_EQ(got.threads_max, c.want.threads_max) << c.room;
    EXPECT_EQ(got.start_after, c.want.start_after) << c.room;
    EXPECT_EQ(got.keep_open, c.want.keep_open) << c.room;
  }
}

// Under a limit of the address space the workers and the records ahead
// take at most a quarter of what is left (512 KiB a worker, 1 MiB ahead).
TEST(WalkPlan, ThreadsGiveWayToMemory) {
  // A quarter of the room holds the records ahead and a worker's share each.
  constexpr long ahead = WALK_AHEAD_BUDGET, worker = WALK_THREAD_BYTES;
  const struct {
    long mem_room;
    int threads, threads_max;
  } cases[] = {
      {0, 1, 1},                                // nothing left
      {4 * ahead, 1, 1},                        // a quarter holds the records ahead only
      {4 * (ahead + 6 * worker) - 1, 6, 6},     // five workers, not quite six
      {4 * (ahead + 62 * worker), 16, 63},      // the count as set; growth to 62 workers
      {1L << 40, 16, 128},                      // room for every thread
      {WALK_MEMORY_UNLIMITED, 16, 128},
  };
  for (const auto &c : cases) {
    const WALK_PLAN p = walk_plan(16, 128, 16, 1L << 20, c.mem_room, false);
    EXPECT_EQ(p.threads, c.threads) << c.mem_room;
    EXPECT_EQ(p.threads_max, c.threads_max) << c.mem_room;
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
