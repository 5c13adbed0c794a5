// walk_plan.cpp: how many threads the UNIX walk uses and how many listings it
// keeps open, decided once per filespec from the setting and the
// descriptors left; and the setting itself (SARN_THREADS or the CPUs).
//
// A thread holds at most two descriptors at once (the listing it reads and
// the child it opens), so `n` threads need 4n + 16 descriptors with the
// margin (threads_for_descriptors, the one place of that formula). With
// too few descriptors for every thread the walk uses fewer, down to one, so
// that no listing fails for want of a descriptor that the one-thread walk
// would have had; growth stops at the same bound. What is left beyond the
// threads' share and a margin may keep listings open for the children's
// opens: half of it, at most WALK_KEEP_MAX.
//
// The default count is the CPUs the process may run on, up to
// WALK_THREADS_DEFAULT_MAX (past it more threads stopped making the walk
// faster on a warm tree, bench/walk.sh), growing to WALK_THREADS_IO_MAX while
// listings read from the disk; a set count is exact. Constant time, no
// system call but the CPU count in walk_thread_count.
//
// Covered by tests/sarn/walk_plan_test.cpp (the plan's table of cases),
// tests/cli/threads_test.cpp (the setting and its message) and
// tests/hostile (deep trees under a low descriptor limit).
#include "walk_plan.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>

#include "sarn.h"

int walk_threads_io = 1;
int walk_start_after = 16;

namespace {

constexpr int WALK_KEEP_MAX = 512;  // listings kept open for their children
constexpr int WALK_THREADS_DEFAULT_MAX = 16;
constexpr int WALK_THREADS_MAX = 1024;
// The most threads of a walk whose listings wait on the disk (a cold
// cache), when the count is not set: listings in flight keep the disk busy.
constexpr int WALK_THREADS_IO_MAX = 64;

// The threads that `fd_room` descriptors leave room for: each thread has at
// most one listing open while it reads it and one more while it opens a
// child, and a margin is kept for the rest of the process.
long threads_for_descriptors(long fd_room) { return (fd_room - 16) / 4; }

}  // namespace

WALK_PLAN walk_plan(int threads, int threads_io, int start_after, long fd_room, bool running) {
  const long fd_threads = threads_for_descriptors(fd_room);
  WALK_PLAN plan;
  plan.threads = running ? threads : static_cast<int>(std::clamp(fd_threads, 1L, static_cast<long>(threads)));
  plan.threads_max = static_cast<int>(std::max(static_cast<long>(plan.threads), std::min(static_cast<long>(threads_io), fd_threads)));
  plan.start_after = start_after;
  plan.keep_open = static_cast<int>(std::clamp((fd_room - 2L * plan.threads - 8) / 2, 0L, static_cast<long>(WALK_KEEP_MAX)));
  return plan;
}

long walk_fd_room() {
  long room = 1L << 20;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    room = static_cast<long>(rl.rlim_cur);
  const int lowest = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (lowest < 0)
    return 0;  // none left at all: every open fails as it would with one thread
  close(lowest);
  return room - lowest;
}

int walk_thread_count(const char *setting) {
  if (setting != nullptr) {
    // A whole number from 1 to 1024, digits only.
    long n = 0;
    const char *p = setting;
    for (; *p >= '0' && *p <= '9' && n <= WALK_THREADS_MAX; ++p)
      n = n * 10 + (*p - '0');
    if (p == setting || *p != '\0' || n < 1 || n > WALK_THREADS_MAX)
      fatal("SARN_THREADS must be a whole number from 1 to %d, not \"%s\"", WALK_THREADS_MAX, setting);
    walk_threads_io = static_cast<int>(n);
    return static_cast<int>(n);
  }
  cpu_set_t cpus;
  int n = 1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
    n = CPU_COUNT(&cpus);
  n = std::clamp(n, 1, WALK_THREADS_DEFAULT_MAX);
  // One CPU: a thread would only take turns with the emitter.
  walk_threads_io = n > 1 ? WALK_THREADS_IO_MAX : 1;
  return n;
}
