// walk_plan.h: the UNIX walk's thread plan (walk_plan.cpp): walk_plan, a
// pure function of the setting, the descriptors and the memory left and
// whether workers already run, so that the tests can call it; the probes of
// the descriptors and the memory left; and the walk's thread settings.
#ifndef SARN_WALK_PLAN_H
#define SARN_WALK_PLAN_H

// What one filespec's walk may use.
struct WALK_PLAN {
  int threads;      // threads to start with, the emitter included (1: no workers)
  int threads_max;  // the most that growth may reach while listings wait
  int start_after;  // directories the emitter lists alone before workers start
  int keep_open;    // listings the threads may keep open at once for their children's opens
  long ahead_budget;  // bytes the workers may hold ahead of the emitter (walk_budget.cpp's B)
};

constexpr long WALK_MEMORY_UNLIMITED = -1;

// The plan for a walk of `threads` threads, growing to `threads_io` while
// listings wait (walk_threads, walk_threads_io), whose workers start after
// `start_after` directories (walk_start_after), with `fd_room` descriptors
// left (walk_fd_room) and `mem_room`
// bytes of memory (walk_mem_room; WALK_MEMORY_UNLIMITED without a limit); `running`
// when the workers already run for an earlier filespec (their count then
// stays).
WALK_PLAN walk_plan(int threads, int threads_io, int start_after, long fd_room, long mem_room, bool running);

// The memory left now: the soft limit of RLIMIT_AS less what the process
// has mapped, or the room under its memory cgroup's limit
// (cgroup_mem_room) where that is less; WALK_MEMORY_UNLIMITED without
// either limit.
long walk_mem_room();

// The descriptors left now: the soft limit of RLIMIT_NOFILE less the
// descriptors open below it (where /proc/self/fd cannot be listed, less the
// lowest free descriptor); 0 when none is free.
// Any standard stream may be closed.
long walk_fd_room();

// ---- the settings (walk_plan.cpp; main sets them, the tests too) ----

// The thread counts of a run (walk_threads and walk_threads_io, which main
// sets from them): the value of SARN_THREADS for both when set (fatal
// unless it is a whole number from 1 to 1024), else the CPUs the process
// may run on, capped where more threads stop helping, growing to more while
// listings wait. UNIX flavour only.
struct WALK_THREAD_COUNT {
  int threads;
  int threads_io;
};
WALK_THREAD_COUNT walk_thread_count(const char *setting);
// The most threads when listings wait on their file system: walk_threads
// when the count is set, else more (a cold cache or a network mount is
// walked faster with many listings in flight).
extern int walk_threads_io;
// The directories the calling thread lists itself before the walk starts
// its threads (16: a small walk starts none); the tests set 0 so that their
// small trees are walked by threads too.
extern int walk_start_after;

#endif
