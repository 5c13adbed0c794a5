// walk_plan.h: the UNIX walk's thread plan (walk_plan.cpp), a pure function
// of the setting and the descriptors left, so that the tests can call it.
#ifndef SARN_WALK_PLAN_H
#define SARN_WALK_PLAN_H

// What one filespec's walk may use.
struct WALK_PLAN {
  int threads;      // threads to start with, the emitter included (1: no workers)
  int threads_max;  // the most that growth may reach while listings wait
  int start_after;  // directories the emitter lists alone before workers start
  int keep_open;    // listings the threads may keep open at once for their children's opens
};

// The plan for a walk of `threads` threads, growing to `threads_io` while
// listings wait (walk_threads, walk_threads_io), whose workers start after
// `start_after` directories (walk_start_after), with `fd_room` descriptors
// left (the soft limit less the lowest free descriptor); `running` when the
// workers already run for an earlier filespec (their count then stays).
WALK_PLAN walk_plan(int threads, int threads_io, int start_after, long fd_room, bool running);

// The descriptors left now: the soft limit of RLIMIT_NOFILE less the
// lowest free descriptor (those below it are taken); 0 when none is free.
long walk_fd_room();

#endif
