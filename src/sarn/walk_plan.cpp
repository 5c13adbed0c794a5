// walk_plan.cpp: how many threads the UNIX walk uses and how many listings it
// keeps open, decided once per filespec from the setting, the descriptors
// and the memory left (once the filespec's directory has children:
// walk_emit.cpp; reading /proc/self/fd is about 8 % of the start-up of a
// walk of one directory); and the setting itself (SARN_THREADS or the CPUs).
//
// A thread holds at most WALK_FD_PER_THREAD (two) descriptors at once (the
// listing it reads and the child it opens), and WALK_FD_MARGIN (eight) are
// kept for the rest of the process; the threads' descriptors and the margin
// take at most half of the room, so `n` threads need 4n + 16 descriptors
// (threads_for_descriptors), and what is left past the threads' and the
// margin, halved, is the listings kept open (keep_open). With
// too few descriptors for every thread the walk uses fewer, down to one, so
// that no listing fails for want of a descriptor that the one-thread walk
// would have had; growth stops at the same bound. What is left beyond the
// threads' share and a margin may keep listings open for the children's
// opens: half of it, at most WALK_KEEP_MAX. Memory is given way to in the
// same way: under a limit of the address space (ulimit -v) or of the
// memory cgroup (cgroup_mem.cpp: the kernel kills a process past it rather
// than fail its allocation) the workers, their stacks and the records ahead
// of the emitter may take a quarter of what is left (threads_for_memory),
// the rest staying the emitter's; a thread that cannot be had all the same
// means one fewer. A quarter (decision): the emitter's own growth (its
// records, the match table of up to 100,000 paths, the output) is what the
// one-thread walk needs too and does not shrink with the threads, so most
// of what is left stays for it; a set count gives way as the default does
// (decision: fewer threads give the same output, a killed walk none).
//
// The default count is the CPUs the process may run on, up to
// WALK_THREADS_DEFAULT_MAX (past it more threads stopped making the walk
// faster on a warm tree, bench/walk.sh), growing to WALK_THREADS_IO_MAX while
// listings wait on their file system; a set count is exact. walk_plan is
// constant time and pure; the probes (walk_fd_room, walk_mem_room) make a
// few system calls, and work with any standard stream closed; the descriptor
// probe counts the open descriptors (/proc/self/fd), so that descriptors a
// parent left open above a free one are not counted as free.
//
// Covered by tests/sarn/walk_plan_test.cpp (the plan's tables, the probe
// with standard streams closed), tests/cli/threads_test.cpp (the setting and
// its message, ulimit -v), tests/hostile (few descriptors),
// tests/sarn/cgroup_mem_test.cpp (the cgroup's room) and
// bench/cgroup_sweep.sh (real cgroup limits).
#include "walk_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cgroup_mem.h"
#include "sarn.h"
#include "walk_tuning.h"

int walk_threads_io = 1;
int walk_start_after = 16;

namespace {

// The threads that `fd_room` descriptors leave room for: each thread has at
// most one listing open while it reads it and one more while it opens a
// child, and a margin is kept for the rest of the process; the threads'
// descriptors and the margin take at most half of the room.
long threads_for_descriptors(long fd_room) {
  return (fd_room - 2 * WALK_FD_MARGIN) / (2 * WALK_FD_PER_THREAD);
}

// The listings that may be kept open for the children's opens by `threads`
// threads with `fd_room` descriptors: half of what is left past the
// threads' descriptors and the margin, at most WALK_KEEP_MAX.
int keep_for_descriptors(long fd_room, int threads) {
  const long left = fd_room - WALK_FD_PER_THREAD * threads - WALK_FD_MARGIN;
  return static_cast<int>(std::clamp(left / 2, 0L, static_cast<long>(WALK_KEEP_MAX)));
}

// The budget ahead that `mem_room` bytes of memory leave room for: half of
// the workers' quarter, between WALK_AHEAD_BUDGET_MIN and WALK_AHEAD_BUDGET
// (so a limit never gives more threads than a budget of the least would).
long ahead_for_memory(long mem_room) {
  if (mem_room == WALK_MEMORY_UNLIMITED)
    return WALK_AHEAD_BUDGET;
  return std::clamp(mem_room / 8, WALK_AHEAD_BUDGET_MIN, WALK_AHEAD_BUDGET);
}

// The threads that `mem_room` bytes of memory leave room for: the
// workers and the records ahead take at most a quarter of it, the rest is
// the emitter's (what the one-thread walk would have had, nearly).
long threads_for_memory(long mem_room) {
  if (mem_room == WALK_MEMORY_UNLIMITED)
    return WALK_THREADS_MAX;
  return 1 + std::max(0L, (mem_room / 4 - ahead_for_memory(mem_room)) / WALK_THREAD_BYTES);
}

}  // namespace

WALK_PLAN walk_plan(int threads, int threads_io, int start_after, long fd_room, long mem_room, bool running) {
  const long room_threads = std::min(threads_for_descriptors(fd_room), threads_for_memory(mem_room));
  WALK_PLAN plan;
  plan.threads = running ? threads : static_cast<int>(std::clamp(room_threads, 1L, static_cast<long>(threads)));
  plan.threads_max = static_cast<int>(std::max(static_cast<long>(plan.threads), std::min(static_cast<long>(threads_io), room_threads)));
  plan.start_after = start_after;
  plan.keep_open = keep_for_descriptors(fd_room, plan.threads);
  plan.ahead_budget = ahead_for_memory(mem_room);
  return plan;
}

namespace {

// The descriptors open below `limit`, counted in /proc/self/fd (its own
// descriptor left out); -1 where it cannot be listed. A parent may leave
// descriptors open above a free one, so the lowest free descriptor alone
// would count those as free.
long open_below(long limit) {
  DIR *fds = opendir("/proc/self/fd");
  if (fds == nullptr)
    return -1;
  const int own = dirfd(fds);
  long open = 0;
  while (const dirent *e = readdir(fds)) {
    char *end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && fd != own && fd < limit)
      ++open;
  }
  closedir(fds);
  return open;
}

}  // namespace

long walk_fd_room() {
  long room = 1L << 20;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    room = static_cast<long>(rl.rlim_cur);
  if (const long open = open_below(room); open >= 0)
    return std::max(0L, room - open);
  // Without /proc: the lowest free descriptor, from a copy of any open
  // standard stream; with all three closed, 0 is free.
  for (int fd = 0; fd <= 2; ++fd) {
    const int lowest = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lowest >= 0) {
      close(lowest);
      return room - lowest;
    }
    if (errno != EBADF)
      return 0;  // none left at all: every open fails as it would with one thread
  }
  return room;
}

long walk_mem_room() {
  // The cgroup's room is counted as the address space's: under either
  // limit the workers take at most their share of what is left.
  const long cgroup = cgroup_mem_room();
  static_assert(CGROUP_MEM_UNLIMITED == WALK_MEMORY_UNLIMITED);
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
    return cgroup;
  // The address space taken now: the first field of /proc/self/statm, in
  // pages (where it cannot be read, none is counted).
  long pages = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1)
      pages = 0;
    std::fclose(f);
  }
  const long taken = pages * sysconf(_SC_PAGESIZE);
  const long limit = rl.rlim_cur > static_cast<rlim_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(rl.rlim_cur);
  const long address_space = std::max(0L, limit - taken);
  return cgroup == CGROUP_MEM_UNLIMITED ? address_space : std::min(cgroup, address_space);
}

WALK_THREAD_COUNT walk_thread_count(const char *setting) {
  if (setting != nullptr) {
    // A whole number from 1 to 1024, digits only.
    long n = 0;
    const char *p = setting;
    for (; *p >= '0' && *p <= '9' && n <= WALK_THREADS_MAX; ++p)
      n = n * 10 + (*p - '0');
    if (p == setting || *p != '\0' || n < 1 || n > WALK_THREADS_MAX)
      fatal("SARN_THREADS must be a whole number from 1 to %d, not \"%s\"", WALK_THREADS_MAX, setting);
    return WALK_THREAD_COUNT{static_cast<int>(n), static_cast<int>(n)};
  }
  cpu_set_t cpus;
  int n = 1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
    n = CPU_COUNT(&cpus);
  n = std::clamp(n, 1, WALK_THREADS_DEFAULT_MAX);
  // One CPU: a thread would only take turns with the emitter.
  return WALK_THREAD_COUNT{n, n > 1 ? WALK_THREADS_IO_MAX : 1};
}
