// walk_emit.cpp: the UNIX walk below a filespec: the emitter, which uses the
// jobs' events in the walk's order, whoever ran the jobs.
//
// The thread that called walk_filespec (the emitter) replays the events of
// the filespec directory's job depth first, on an explicit stack: a message
// is printed, a match goes into the match table, and a descend event
// replays the child's events before the parent's next one. That is exactly
// the order in which the one-thread recursive walk prints its messages and
// fills the table, so the table, the messages and the point where "too many
// matching files" ends the run are the same whoever ran the jobs and in
// whatever order they finished. A job not yet run when the emitter reaches
// it is claimed and run by the emitter itself; one a worker has begun is
// waited for (walk_pool.cpp), and one the worker gave back (it could not
// have the memory) is run by the emitter itself. A failed allocation of the
// emitter's (in its own run of a job, its stack, the match table or a
// message) ends the run with "out of memory", where the emitter reaches the
// job or at once, after the workers are stopped.
//
// The plan (walk_plan.cpp) is made when the filespec's directory turns out
// to have children: its run keeps its listing for their opens, or workers
// are about to start, whichever comes first.
//
// Threads: with a plan of one thread the emitter runs every job itself, a
// plain depth-first walk. With more, it runs the first plan.start_after
// directories alone (a small tree is walked before any thread exists;
// three listings that waited on their file system end that at once), then
// queues every job not yet run below its position and starts the workers;
// from then on every new job is queued. The stack holds one frame per level
// of the current path; a job is released (its events freed) once replayed.
//
// Covered by tests/sarn/walk_reference_test.cpp (1, 2 and 7 threads against
// the walk by path), tests/cli/threads_test.cpp, tests/sarn/walk_test.cpp and
// the command-line suites.
#include <new>
#include <string>
#include <vector>

#include "match_table.h"
#include "sarn.h"
#include "walk_internal.h"
#include "walk_job.h"
#include "walk_plan.h"
#include "walk_pool.h"
#include "walk_tuning.h"

namespace {

struct EMIT_FRAME {
  WALK_JOB *job;
  std::size_t next;  // the next event to replay
};

WALK_PLAN plan{1, 1, 0, 0, WALK_AHEAD_BUDGET};  // this filespec's
bool planned = false;        // `plan` made from the probes, not yet only from the setting
int listed_by_emitter = 0;   // directories the emitter ran before the workers started

// The plan from the descriptors and address space left, made once the
// filespec's directory has children (the first listing kept, or at the
// latest before workers start): a walk of one directory probes nothing.
// Until then `plan` is the setting's count alone, which only says whether
// the emitter's runs are watched.
void make_plan() {
  if (planned)
    return;
  planned = true;
  plan = walk_plan(walk_threads, walk_threads_io, walk_start_after, walk_fd_room(), walk_mem_room(), pool_running());
  pool_set_plan(plan);
}

int plan_keep_open() {
  make_plan();
  return plan.keep_open;
}

// Queues every job not yet run below the emitter's position (the rest of
// each frame's events, and all of the job just run) and starts the workers.
// Workers started because listings waited on their file system share the
// emitter's descriptor table: each job opens relative to a listing its
// parent's run kept open, in whichever thread, which saves a lookup per
// component of the path (a round trip each on a network file system).
// Workers started on a fast tree get tables of their own and open relative
// to listings they hold themselves on their path, else by path:
// on a tree in the kernel's caches a lookup costs less than what a shared
// table costs each call (its lock on every open and close, a reference to
// the open file on every call). Either way the answer of an open is that of
// resolving the directory from its parent (walk_job.cpp).
void start_workers(const std::vector<EMIT_FRAME> &stack, WALK_JOB *just_done, bool slow) {
  std::vector<POOL_JOB *> pending;
  auto add_from = [&pending](const WALK_JOB *job, std::size_t from) {
    for (std::size_t i = from; i < job->events.size(); ++i)
      if (job->events[i].kind == EV_DESCEND && job->events[i].child->state.load() == JOB_PENDING)
        pending.push_back(job->events[i].child);
  };
  try {
    for (const EMIT_FRAME &f : stack)
      add_from(f.job, f.next);
    add_from(just_done, 0);
  } catch (const std::bad_alloc &) {
    return;  // no workers: the emitter goes on alone
  }
  if (!slow)
    jobs_keep_none(pending);
  pool_start(pending, plan.threads, !slow);
}

// Makes sure the job has been run: by the emitter itself while no worker
// has taken it, else by waiting for the worker; a job the worker gave back
// (for want of memory) is then run by the emitter.
void complete(WALK_JOB *job, WALK_THREAD &t, std::vector<EMIT_FRAME> &stack) {
  for (;;) {
    if (pool_claim(job)) {
      const bool slow = pool_run(job, &t);
      ++listed_by_emitter;
      if (!pool_running() && plan.threads > 1 && (slow || listed_by_emitter >= plan.start_after)) {
        make_plan();
        jobs_decide();  // the listings that may be kept, from the plan, before any worker runs
        if (plan.threads > 1)
          start_workers(stack, job, slow);
      }
      return;
    }
    pool_wait(job, &t);
    if (job->state.load() == JOB_DONE)
      return;
  }
}

void release(WALK_JOB *job) {
  job_close_kept(job);
  pool_release(job);  // (its record is freed by the threads that ran and made it, walk_sched.cpp)
}

void add_match(WALK_JOB *job, const char *name) {
  if (n_filenames == SARN_MATCH_TABLE_MAX)
    pool_stop();  // table_add ends the run
  if (job->dir_number < 0) {
    std::string prefix(job->path);
    if (job->add_sep)
      prefix += '/';
    job->dir_number = table_add_dir(prefix.c_str(), prefix.size());
  }
  table_add(static_cast<std::uint32_t>(job->dir_number), name);
  jobs_table_used(n_filenames);  // so that no run records matches past the table's room
}

// Uses the events of the filespec directory's job and its descendants
// depth first. Whatever allocation fails here (a frame, the match table, a
// message) ends the run with "out of memory", once the workers are stopped
// (with the stack still in place: what the run had stays reachable).
void emit(WALK_JOB *root, WALK_THREAD &t) {
  std::vector<EMIT_FRAME> stack;
  try {
    complete(root, t, stack);
    stack.push_back(EMIT_FRAME{root, 0});
    while (!stack.empty()) {
      EMIT_FRAME &f = stack.back();
      WALK_JOB *job = f.job;
      if (f.next == 0 && job->out_of_memory)
        throw std::bad_alloc();
      if (f.next == job->events.size()) {
        stack.pop_back();
        release(job);
        continue;
      }
      const WALK_EVENT e = job->events[f.next++];
      switch (e.kind) {
      case EV_MESSAGE:
        info(*t.run, "%s", job->text.c_str() + e.text);
        break;
      case EV_MATCH:
        add_match(job, job->text.c_str() + e.text);
        break;
      case EV_DESCEND:
        complete(e.child, t, stack);
        stack.push_back(EMIT_FRAME{e.child, 0});
        break;
      }
    }
  } catch (const std::bad_alloc &) {
    pool_stop();
    fatal("out of memory");
  }
}

}  // namespace

void walk_descend_unix(const SARN_RUN &run, const char *path, const struct stat &st) {
  static const bool ops_set = (pool_set_ops(walk_job_ops), true);
  (void)ops_set;
  planned = false;
  plan = WALK_PLAN{walk_threads, walk_threads, walk_start_after, 0, WALK_AHEAD_BUDGET};
  if (pool_running())
    make_plan();  // workers of an earlier filespec run on: its growth bound now
  else
    pool_set_plan(plan);
  jobs_begin(run, plan_keep_open);
  jobs_table_used(n_filenames);  // the filespecs' own entries, and earlier walks'
  WALK_THREAD t;
  t.run = &run;
  use_run_patterns(run, t.patterns);
  WALK_JOB *root = job_root(path, st);
  if (root == nullptr)
    fatal("out of memory");
  emit(root, t);
}

void walk_end_unix() {
  if (pool_running())
    pool_stop();
  jobs_end();
  listed_by_emitter = 0;
}
