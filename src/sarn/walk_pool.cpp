// walk_pool.cpp: the UNIX walk's workers: their loop, the emitter's side of
// the pool (claiming, running, waiting, releasing), and the workers' growth
// while listings wait on their file system. Where jobs wait is
// walk_sched.cpp's (lanes), the bound on memory ahead walk_budget.cpp's,
// every tuning number walk_tuning.h's.
//
// A worker's loop: free the records handed back to it; begin a job (its own
// lane's top, the first child of the job it ran last; else a job of the
// lane that ranks first, walk_sched.cpp; while the budget is pressed,
// the first-ranked top even before its own); run it; queue the jobs it made
// in its lane, and only then mark it done (the emitter may use and free the
// record as soon as it is done). No lock is taken on the way but a lane's
// own, held for a push or a pop. While the budget is full a worker begins
// only the first-ranked top, where the slack held leaves room
// (walk_budget.cpp); else it sleeps until the budget has room again. A
// worker with nothing to begin looks again a few times, yielding (on a fast
// tree), then sleeps on the one condition variable, woken when jobs are
// queued (one worker for each job, by the thread that queued them once the
// job that made them is marked done; while the budget is full one, where
// the slack leaves room), the budget has room or the walk stops. On a fast tree the workers past the
// CPUs' count (of the threads the walk was given) are not started until
// listings are seen to wait: they would only take turns with the others
// and with the emitter, whose turns the whole walk waits for, and their
// start (a stack, a thread, a pattern compile each) is the emitter's
// (bench/results/walk-pool.txt: 64 threads on the kernel tree took 3.9 ms
// longer than 15 while the rest were started and kept idle).
//
// The emitter claims the job it needs next wherever it waits (a
// compare-and-swap on its state; walk_sched.cpp then takes it out of its
// lane), so it never waits on a job no worker has begun. For one a worker
// has begun it runs the first-ranked pending job itself, looks again a few
// times, and sleeps only then, woken by the job's end.
//
// Growth: watched runs (one in WALK_IO_SAMPLE, every one
// while they are slow) during which the thread read blocks or blocked
// (getrusage), WALK_SLOW_STREAK in a row, ask the emitter for one more
// worker each, up to the plan's threads_max (WALK_DISK_THREADS once a run
// read blocks from a disk); once a thread saw a fast one, a watched run is
// first timed (the monotonic clock) and the counts read only for the run
// after one that took WALK_RUN_QUICK_NS or more. The emitter starts workers
// (their stacks WALK_STACK_BYTES, their patterns compiled on its own stack,
// each first placed on the CPUs other than the emitter's), and a thread
// that cannot be had lowers the cap. Each worker gives itself a credential
// record of its own, equal to the process's (own_credential). Cost per
// job: a lane's lock twice (its pop, its children's push), one atomic add
// of the budget, two reads of the clock for a watched one (a getrusage
// pair after a long one); a steal reads every lane's rank once.
//
// Covered by tests/sarn/walk_threads_test.cpp (growth through the seams,
// the bound on memory ahead, workers at the emitter's place while the
// budget is full, no worker startable), tests/cli/threads_test.cpp
// (every thread count against one; ulimit -v) and
// tests/sarn/walk_reference_test.cpp, under ThreadSanitizer in CI.
#include "walk_pool.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "own_line.h"
#include "sarn.h"
#include "walk_budget.h"
#include "walk_sched.h"
#include "walk_tuning.h"

namespace {
long thread_blocks_read();
long thread_waits();
}  // namespace

long (*walk_blocks_read)() = thread_blocks_read;
long (*walk_waits)() = thread_waits;
std::atomic<int> walk_workers_apart{0};
std::atomic<int> walk_workers_started{0};
const int walk_disk_threads = WALK_DISK_THREADS;

namespace {

// The state the threads share. It is allocated once and never freed, so a
// run that ends with fatal() while workers are idle destroys nothing they use.
struct POOL {
  POOL_OPS ops{};
  // Held only to sleep and to wake: by a worker with nothing to begin, by
  // the emitter's growth, start and stop.
  std::mutex lock;
  std::condition_variable work;  // a job was queued, the budget has room, or stop
  OWN_LINE<std::atomic<int>> idle{0};  // workers asleep on `work` (or about to be)
  // The emitter's wait for a job a worker has begun: it sleeps on `done`
  // (with `emitter_lock`) while `emitter_waits`, and a worker that marks a
  // job done wakes it only then, so neither side makes a system call for a
  // job the emitter does not wait on.
  std::mutex emitter_lock;
  std::condition_variable done;
  OWN_LINE<std::atomic<bool>> emitter_waits{false};
  bool running = false;  // workers were started and new jobs are queued
  std::atomic<bool> stop{false};
  std::vector<pthread_t> workers;  // every worker started (joined by pool_stop); worker i has lane i + 1
  void *contexts[WALK_LANES] = {};  // a worker's context, by its lane (set before its thread starts)
  std::atomic<int> alive{0};       // workers that have not left
  // The most threads from now on (the emitter included): the plan's bound,
  // lowered to the threads there were when one could not be had.
  std::atomic<int> cap{1};
  std::atomic<int> grow_wanted{0};     // slow runs seen by workers, not yet answered
  std::atomic<bool> slow_seen{false};  // listings were seen to wait (wide steals; the workers past the CPUs run)
  std::atomic<bool> disk_seen{false};  // a watched run read blocks: growth stops at WALK_DISK_THREADS
  WALK_PLAN plan{1, 1, 0, 0, WALK_AHEAD_BUDGET};  // under `lock`
  std::atomic<bool> may_grow{false};   // plan.threads_max > plan.threads
  std::vector<POOL_JOB *> emitter_made;  // the jobs made by the emitter's last run
  int slow_runs = 0;                     // the emitter's, before the workers start
  // The emitter's runs once workers run, until listings were seen to wait
  // (watched as a worker's are).
  int emitter_sampled = 0, emitter_streak = 0;
  bool own_tables = false;  // each worker unshares its descriptor table
  // The threads the walk was given (the emitter included); those past the
  // CPUs are started only once listings were seen to wait (`start_owed`:
  // for the emitter to start them).
  int start_threads = 0;
  std::atomic<bool> start_owed{false};
  // The CPUs the process may run on, when known (read at the start).
  cpu_set_t cpus;
  bool have_cpus = false;
};
POOL &pool = *new POOL;

// Wakes up to n sleeping workers, if any sleeps (never under the lock). A
// worker going to sleep counts itself before it looks at the lanes, and a
// push counts its jobs before it reads the count: one of them sees the other.
void wake_idle(int n) {
  const int idle = pool.idle.load();
  // While the budget is full a sleeper may begin only where the slack held
  // leaves room, for one run: waking more (for every job queued) had them
  // wake, find no room and sleep again, one wake and two switches each, on
  // the emitter's way too (bench/results/walk-pool.txt).
  if (idle > 0 && n > 0 && budget_full())
    n = budget_full_has_room(pool.alive.load()) ? 1 : 0;
  if (idle > 0 && n > 0) {
    { std::lock_guard<std::mutex> guard(pool.lock); }  // no worker between its test and its wait
    if (n >= idle) {
      pool.work.notify_all();
    } else {
      for (int i = 0; i < n; ++i)
        pool.work.notify_one();
    }
  }
}

void wake_all() {
  { std::lock_guard<std::mutex> guard(pool.lock); }
  pool.work.notify_all();
}

// Wakes every worker once the budget has room again (never under the lock).
void pay_wake() {
  if (budget_take_wake())
    wake_all();
}

// Listings were seen to wait, while workers run: the workers not started
// beyond the CPUs are owed (the emitter starts them, grow_if_asked).
void see_slow() {
  if (!pool.slow_seen.exchange(true, std::memory_order_relaxed) && pool.alive.load() + 1 < pool.start_threads)
    pool.start_owed.store(true);
}

enum RAN { RAN_DONE, RAN_REFUSED, RAN_NO_MEMORY };

// Runs the job in the calling thread, which from now on owns its record,
// and counts the record against the budget (walk_budget.cpp).
RAN run_counted(POOL_JOB *job, void *ctx, std::vector<POOL_JOB *> &made, bool worker) {
  made.clear();
  job->owner = sched_lane;
  budget_run_begin(worker);
  const long bytes = pool.ops.run(job, ctx, made);
  for (POOL_JOB *child : made)
    child->maker = sched_lane;
  const bool refused = budget_run_end(job, bytes, worker);
  if (bytes == POOL_GIVEN_BACK)
    return refused ? RAN_REFUSED : RAN_NO_MEMORY;
  return RAN_DONE;
}

// Marks a job done (or, given back, pending again) and wakes the emitter if
// it waits for one. The record may be freed as soon as the state is stored,
// so nothing of it is touched after that.
void mark_done(POOL_JOB *job, int state = JOB_DONE) {
  job->state.store(state);
  if (pool.emitter_waits.load()) {
    { std::lock_guard<std::mutex> guard(pool.emitter_lock); }  // not between its test and its sleep
    pool.done.notify_one();
  }
}

// Queues the jobs a run made in the caller's lane (none once no worker is
// left: the lanes are emptied, and the emitter runs every job when it
// reaches it); returns how many sleeping workers they may keep busy, for
// the caller to wake once the job is marked done (a wake takes the pool's
// lock, which workers going to sleep and waking contend for: taken before
// the job was done, it kept the emitter waiting on the job for hundreds of
// microseconds while the budget was full, bench/results/walk-pool.txt).
int queue_made(const std::vector<POOL_JOB *> &made) {
  if (made.empty())
    return 0;
  if (pool.alive.load() == 0) {
    sched_drain_all();
    return 0;
  }
  const int n = sched_push(made);
  return sched_lane == 0 ? n : n - 1;  // (a worker takes one of its own itself)
}

// The blocks this thread has had the file system read for it.
long thread_blocks_read() {
  struct rusage ru;
  return getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_inblock : 0;
}

// The times this thread has blocked (voluntary context switches).
long thread_waits() {
  struct rusage ru;
  return getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_nvcsw : 0;
}

// The times this thread was preempted (involuntary context switches).
long thread_preempted() {
  struct rusage ru;
  return getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_nivcsw : 0;
}

enum PACE { PACE_FAST, PACE_SLOW, PACE_UNKNOWN };

// How a run between the two readings went: slow when it waited on its file
// system (blocks read from the disk, or blocked in its calls: a network or
// FUSE file system, a cold disk); unknown when it was preempted (a machine
// short of CPUs, where a thread preempted while it holds a lock makes the
// others block too: no reason for more threads); else fast.
struct USAGE {
  long blocks, waits, preempted;
};

// This thread's counts: one getrusage, unless a test replaced a seam.
USAGE usage_now() {
  if (walk_blocks_read == thread_blocks_read && walk_waits == thread_waits) {
    struct rusage ru;
    if (getrusage(RUSAGE_THREAD, &ru) != 0)
      return USAGE{0, 0, 0};
    return USAGE{ru.ru_inblock, ru.ru_nvcsw, ru.ru_nivcsw};
  }
  return USAGE{walk_blocks_read(), walk_waits(), thread_preempted()};
}

// The next sampled run of this thread is watched by its counts: the last
// one's time (or counts) did not say it was fast, or the thread has not yet
// seen a fast one (a worker started by growth, where listings wait, asks
// for the next at its third slow run, not its fourth: latfs at 1 ms took
// 4 % longer while each worker's first watch was only timed).
thread_local bool watch_counts = true;

long now_ns() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

// A watched run. Timed (two reads of the monotonic clock, no system call):
// one quicker than WALK_RUN_QUICK_NS is fast, a longer one tells nothing
// yet but has the thread's next run watched by its counts. Counted (a
// getrusage before and after, which also takes a reference on the
// process's one memory map, a count every thread writes): as USAGE says.
// On a tree in the caches nearly every run is quick, so the counts are
// read only for the few long ones (bench/results/walk-pool.txt).
struct WAIT_WATCH {
  explicit WAIT_WATCH(bool counted) : counts(counted) {
    if (counts)
      before = usage_now();
    else
      start = now_ns();
  }
  PACE pace() const {
    if (!counts) {
      watch_counts = now_ns() - start >= WALK_RUN_QUICK_NS;
      return watch_counts ? PACE_UNKNOWN : PACE_FAST;
    }
    const PACE p = counted_pace();
    watch_counts = p != PACE_FAST;
    return p;
  }

private:
  PACE counted_pace() const {
    const USAGE after = usage_now();
    if (after.blocks > before.blocks) {
      pool.disk_seen.store(true, std::memory_order_relaxed);
      return PACE_SLOW;
    }
    if (after.preempted != before.preempted)
      return PACE_UNKNOWN;
    return after.waits - before.waits >= WALK_WAITS_SLOW ? PACE_SLOW : PACE_FAST;
  }
  bool counts;
  USAGE before{};
  long start = 0;
};

// Follows a thread's watched runs (`sampled` runs since the last watched,
// `streak` slow ones in a row): after a slow run the next is watched too,
// after a fast one the next in WALK_IO_SAMPLE; after a preempted one (which
// tells nothing) the next. True from the WALK_SLOW_STREAK-th slow run in a
// row on (on a warm tree a run blocks now and then, for a lock of the
// kernel's, but seldom three times running).
bool slow_streak_after(PACE pace, int *sampled, int *streak) {
  if (pace == PACE_SLOW) {
    *sampled = WALK_IO_SAMPLE - 1;
    return ++*streak >= WALK_SLOW_STREAK;
  }
  if (pace == PACE_FAST) {
    *streak = 0;
    *sampled = 0;
  } else {
    *sampled = WALK_IO_SAMPLE - 1;
  }
  return false;
}

void *worker_main(void *arg);

// Starts one worker with the context `ctx` (made by the emitter), with a
// stack sized for a worker; false when the thread cannot be had (then the
// context is ended here). By the emitter only.
bool start_worker(void *ctx) {
  const std::size_t lane = pool.workers.size() + 1;
  try {
    if (lane >= static_cast<std::size_t>(WALK_LANES) || !sched_open_lane(static_cast<int>(lane)))
      throw std::bad_alloc();
    pool.workers.reserve(lane);
  } catch (const std::bad_alloc &) {
    pool.ops.thread_end(ctx);
    return false;
  }
  pool.contexts[lane] = ctx;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    pool.ops.thread_end(ctx);
    return false;
  }
  (void)pthread_attr_setstacksize(&attr, WALK_STACK_BYTES);
  // A new thread is first placed on its creator's CPU, and on two CPUs
  // the worker took turns with the emitter there for 50 ms or more, the
  // other CPU idle, before the kernel moved it (linux10: a fifth of the
  // walk). It is started on the process's other CPUs instead, and lets
  // itself be run on all of them again as soon as it runs (worker_main).
  cpu_set_t elsewhere;
  if (pool.have_cpus && CPU_COUNT(&pool.cpus) > 1) {
    elsewhere = pool.cpus;
    const int here = sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE)
      CPU_CLR(here, &elsewhere);
    if (CPU_COUNT(&elsewhere) > 0)
      (void)pthread_attr_setaffinity_np(&attr, sizeof elsewhere, &elsewhere);
  }
  pthread_t thread;
  pool.alive.fetch_add(1);
  const int failed = pthread_create(&thread, &attr, worker_main, reinterpret_cast<void *>(lane));
  pthread_attr_destroy(&attr);
  if (failed != 0) {
    sched_close_lane(static_cast<int>(lane));
    pool.alive.fetch_sub(1);
    pool.ops.thread_end(ctx);
    return false;
  }
  pool.workers.push_back(thread);
  walk_workers_started.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Starts workers until there are `threads` threads with the emitter, or
// one cannot be had: then the cap comes down to what there is (the run goes
// on with fewer). Called by the emitter only: a worker's context is made on
// the emitter's stack.
void add_workers(int threads) {
  threads = std::min(threads, pool.cap.load());
  while (pool.alive.load() + 1 < threads) {
    void *ctx = pool.ops.thread_begin();
    if (ctx == nullptr || !start_worker(ctx)) {
      pool.cap.store(pool.alive.load() + 1);
      return;
    }
  }
}

// The emitter answers the slow runs the workers saw: one more worker for
// each, up to the plan's threads_max, while queued work remains for it.
void answer_growth() {
  const int wanted = pool.grow_wanted.exchange(0, std::memory_order_relaxed);
  int threads_max;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    threads_max = pool.plan.threads_max;
  }
  const int n = pool.alive.load() + 1;  // with the emitter
  if (pool.stop.load() || pool.alive.load() == 0)
    return;
  const long more = std::min(static_cast<long>(wanted), sched_queued() - n);
  const int most = pool.disk_seen.load(std::memory_order_relaxed) ? std::min(threads_max, WALK_DISK_THREADS) : threads_max;
  // (Not under the lock: the threads made meanwhile would keep the workers
  // from sleeping and waking, which take it.)
  if (more > 0)
    add_workers(static_cast<int>(std::min(n + more, static_cast<long>(most))));
}

// The emitter's part in growth: the workers owed since listings were seen
// to wait (those past the CPUs), then one more for each slow run seen.
void grow_if_asked() {
  if (pool.start_owed.load(std::memory_order_relaxed) && pool.start_owed.exchange(false) && !pool.stop.load() &&
      pool.alive.load() > 0)
    add_workers(pool.start_threads);
  if (pool.grow_wanted.load(std::memory_order_relaxed) > 0)
    answer_growth();
}

// Gives the calling thread a descriptor table of its own, a copy of the
// process's. ThreadSanitizer takes a descriptor number for one object in
// the whole process and reports two threads closing their own copies of
// one number as a race: its builds keep one table (the opens are by path
// all the same, which is what these builds test).
// True when the thread has it.
bool unshare_descriptors() {
#if defined(__SANITIZE_THREAD__)
#define SARN_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SARN_TSAN_BUILD 1
#endif
#endif
#if !defined(SARN_TSAN_BUILD)
  return unshare(CLONE_FILES) == 0;
#else
  return false;
#endif
}

thread_local bool table_apart = false;  // this thread's descriptor table is its own

// Gives the calling thread a credential record of its own, equal to the
// one it shares with every other thread of the process. The kernel counts
// references to a thread's record at every open (the file keeps one) and
// close: on the one shared record that count's cache line went from CPU to
// CPU at every directory (init_file, __fput; bench/results/walk-pool.txt).
// capset for the calling thread (pid 0) makes it a fresh copy and commits
// that to this thread alone; it is given exactly what capget returned, so
// the capabilities, users and groups are those it had, and nothing that
// the process may do changes. Where either call is refused (a seccomp
// filter, an older kernel's version) the thread keeps the shared record.
void own_credential() {
#if defined(__linux__) && defined(_LINUX_CAPABILITY_VERSION_3)
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) == 0 && header.version == _LINUX_CAPABILITY_VERSION_3)
    (void)syscall(SYS_capset, &header, data);
#endif
}


// Whether a thief takes the oldest job of a lane rather than its top:
// where listings wait (more of them in flight at once), while the budget
// is not pressed (records far from the emitter wait longest).
bool wide_steals() { return pool.slow_seen.load(std::memory_order_relaxed) && !budget_pressed(); }

// The job a worker begins next, with its slack reserved; null when it may
// begin none (nothing queued, or the budget full).
POOL_JOB *begin_next() {
  POOL_JOB *job = nullptr;
  switch (budget_begin(pool.alive.load())) {
  case BEGIN_ANY:
    // While the budget is pressed, the jobs nearest the emitter, whose
    // records it frees soonest, rather than the rest of the worker's own
    // subtree further on (which would fill the budget with records the
    // emitter reaches last, and leave the emitter to list alone).
    job = budget_pressed() ? sched_steal(STEAL_NEAREST) : sched_pop_own();
    if (job == nullptr)
      job = sched_steal(wide_steals() ? STEAL_OLDEST : STEAL_REST);
    break;
  case BEGIN_FIRST:
    job = sched_steal(STEAL_NEAREST);  // the first-ranked top: where the emitter goes next
    break;
  case BEGIN_NONE:
    return nullptr;
  }
  return job;  // (with none, the reserve stays until the worker sleeps)
}

// Whether a worker may have something to begin (or the walk stops).
bool ready() {
  return pool.stop.load() ||
         (sched_any_queued() && (!budget_full() || budget_full_has_room(pool.alive.load())));
}

// A worker with nothing to begin: looks again a few times, yielding, then
// sleeps until it may have. False once the walk stops.
bool wait_for_work(int lane) {
  // (Where listings wait, a sleep and its wake cost nothing beside a
  // listing, and looking again only takes CPU from the threads that list.)
  const int looks = pool.slow_seen.load(std::memory_order_relaxed) ? 0 : WALK_IDLE_LOOKS;
  for (int i = 0; i < looks; ++i) {
    if (ready())
      return !pool.stop.load();
    std::this_thread::yield();
  }
  sched_set_idle(lane, true);
  sched_free_returned();  // (from now on records are freed where they are let go)
  budget_idle();
  {
    std::unique_lock<std::mutex> guard(pool.lock);
    pool.idle.fetch_add(1);
    pool.work.wait(guard, ready);
    pool.idle.fetch_sub(1);
  }
  sched_set_idle(lane, false);
  return !pool.stop.load();
}

void *worker_main(void *arg) {
  const int lane = static_cast<int>(reinterpret_cast<std::uintptr_t>(arg));
  void *ctx = pool.contexts[lane];
  sched_lane = lane;
  if (pool.have_cpus && CPU_COUNT(&pool.cpus) > 1)
    (void)sched_setaffinity(0, sizeof pool.cpus, &pool.cpus);  // (started elsewhere than the emitter: start_worker)
  // Either the threads share one descriptor table, and a job opens its
  // directory relative to the listing its parent's run kept open, whichever
  // thread ran the parent (walk_job.cpp), or each worker has a table of its
  // own, a copy of the emitter's, where no listing is kept for others: the
  // worker holds the listings on its own path and opens below them
  // (walk_job.cpp's hold_listing, hold_parent; walk_emit.cpp says which
  // way, and why). A copy that cannot be had leaves the worker in the
  // shared table, where it holds nothing and opens by path.
  if (pool.own_tables) {
    walk_workers_apart.fetch_add(1, std::memory_order_relaxed);
    table_apart = unshare_descriptors();
  }
  own_credential();
  std::vector<POOL_JOB *> made;
  int sampled = WALK_IO_SAMPLE - 1;  // its first run is watched
  int slow_streak = 0;                // watched runs in a row that were slow
  while (!pool.stop.load(std::memory_order_relaxed)) {
    sched_free_returned();
    pay_wake();
    POOL_JOB *job = begin_next();
    if (job == nullptr) {
      if (!wait_for_work(lane))
        break;
      continue;
    }
    // More than this one was waiting: the wake is passed on, at once where
    // listings wait (a run takes a round trip or more), else after the run.
    // (Before the run, the wake took the pool's lock while the job it had
    // taken, often the one the emitter needed next, waited: with the budget
    // full, 1 MiB of it on the 840k tree, the walk took 0.13-0.15 s on
    // average against 0.04-0.06, bench/results/walk-pool.txt.)
    const bool pass_wake = pool.idle.load(std::memory_order_relaxed) > 0 && sched_any_queued();
    if (pass_wake && pool.slow_seen.load(std::memory_order_relaxed))
      wake_idle(1);
    RAN ran;
    // Runs are watched while the walk may grow, and, with a set count,
    // until listings were seen to wait (so that workers started on a fast
    // top of the tree still keep to the frontier where it turns slow).
    const bool may_grow = pool.may_grow.load(std::memory_order_relaxed);
    if ((may_grow || !pool.slow_seen.load(std::memory_order_relaxed)) && ++sampled >= WALK_IO_SAMPLE) {
      // Watched: from the third slow run in a row on, each asks for one
      // more worker.
      const WAIT_WATCH watch(watch_counts);
      ran = run_counted(job, ctx, made, true);
      if (slow_streak_after(watch.pace(), &sampled, &slow_streak)) {
        if (may_grow)
          pool.grow_wanted.fetch_add(1, std::memory_order_relaxed);
        see_slow();
      }
    } else {
      ran = run_counted(job, ctx, made, true);
    }
    if (ran == RAN_DONE) {
      int wakes = queue_made(made);  // before it is done: the emitter may free it then
      mark_done(job);
      if (pass_wake && wakes == 0 && !pool.slow_seen.load(std::memory_order_relaxed))
        wakes = 1;
      wake_idle(wakes);
      continue;
    }
    // Given back whole: the emitter runs it itself. Refused for the budget,
    // the worker waits for the budget; for want of memory it leaves (one
    // thread fewer; the jobs in its lane are taken by the others and by
    // the emitter).
    mark_done(job, JOB_PENDING);
    if (ran == RAN_NO_MEMORY) {
      int cap = pool.cap.load();
      while (cap > pool.alive.load() && !pool.cap.compare_exchange_weak(cap, pool.alive.load())) {
      }
      break;
    }
  }
  sched_close_lane(lane);
  sched_free_returned();
  budget_idle();
  pool.ops.thread_end(ctx);
  pool.alive.fetch_sub(1);
  return nullptr;
}

}  // namespace

bool pool_key_less(const POOL_KEY &a, const POOL_KEY &b) {
  const std::uint32_t *x = a.levels(), *y = b.levels();
  return std::lexicographical_compare(x, x + a.size, y, y + b.size);
}

void pool_key_child(POOL_KEY &key, const POOL_KEY &parent, std::uint32_t index) {
  const std::uint32_t size = parent.size + 1;
  std::uint32_t *to = key.near;
  if (size > POOL_KEY_NEAR) {
    key.far.reset(new std::uint32_t[size]);
    to = key.far.get();
  }
  const std::uint32_t *from = parent.levels();
  std::copy(from, from + parent.size, to);
  to[parent.size] = index;
  key.size = size;
}

void pool_set_ops(const POOL_OPS &ops) {
  pool.ops = ops;
  sched_set_destroy(ops.clear, ops.destroy);
}

bool pool_running() { return pool.running; }

bool pool_thread_apart() { return table_apart; }

void pool_set_plan(const WALK_PLAN &plan) {
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.plan = plan;
  pool.may_grow.store(plan.threads_max > plan.threads, std::memory_order_relaxed);
  if (!pool.running) {
    pool.cap.store(plan.threads_max);
    budget_set_bound(plan.ahead_budget);
  }
}

bool pool_claim(POOL_JOB *job) {
  int expected = JOB_PENDING;
  if (!job->state.compare_exchange_strong(expected, JOB_TAKEN))
    return false;
  sched_unqueue(job);  // the emitter's claim: out of the lane it waited in
  return true;
}

bool pool_run(POOL_JOB *job, void *ctx) {
  bool slow = false;
  if (!pool.running && pool.plan.threads > 1) {
    // Before the workers start, every run is watched: a few slow ones
    // start them at once (one alone may be a page fault or a chance).
    const WAIT_WATCH watch(true);
    run_counted(job, ctx, pool.emitter_made, false);
    if (watch.pace() == PACE_SLOW)
      ++pool.slow_runs;
    slow = pool.slow_runs >= WALK_SLOW_START;
    if (slow)
      pool.slow_seen.store(true, std::memory_order_relaxed);
  } else if (pool.running && !pool.slow_seen.load(std::memory_order_relaxed) &&
             ++pool.emitter_sampled >= WALK_IO_SAMPLE) {
    // Workers started on a fast top of the tree begin no job while the
    // budget is full until listings were seen to wait, so where the tree
    // turns slow the emitter, listing alone, is the one to see it.
    const WAIT_WATCH watch(watch_counts);
    run_counted(job, ctx, pool.emitter_made, false);
    if (slow_streak_after(watch.pace(), &pool.emitter_sampled, &pool.emitter_streak))
      see_slow();
  } else {
    run_counted(job, ctx, pool.emitter_made, false);  // the emitter's run is never given back
  }
  const int wakes = pool.running ? queue_made(pool.emitter_made) : 0;
  job->state.store(JOB_DONE);
  wake_idle(wakes);
  if (pool.running)
    grow_if_asked();
  return slow;
}

void pool_wait(POOL_JOB *job, void *ctx) {
  for (int looks = 0; job->state.load() == JOB_TAKEN;) {
    sched_free_returned();
    pay_wake();
    grow_if_asked();
    POOL_JOB *other = pool.running && !budget_full() ? sched_steal(STEAL_NEAREST) : nullptr;
    if (other != nullptr) {
      run_counted(other, ctx, pool.emitter_made, false);
      const int wakes = queue_made(pool.emitter_made);
      mark_done(other);
      wake_idle(wakes);
      continue;
    }
    if (++looks < WALK_IDLE_LOOKS) {
      std::this_thread::yield();
      continue;
    }
    std::unique_lock<std::mutex> guard(pool.emitter_lock);
    pool.emitter_waits.store(true);
    // Woken by any job done (or now and then, to look at the lanes again).
    pool.done.wait_for(guard, std::chrono::milliseconds(1),
                       [job] { return job->state.load() != JOB_TAKEN; });
    pool.emitter_waits.store(false);
  }
}

void pool_start(const std::vector<POOL_JOB *> &pending, int threads, bool own_tables) {
#if defined(__GLIBC__) && defined(M_ARENA_MAX) && defined(M_MMAP_THRESHOLD)
  // Each thread allocates from an arena of its own, which keeps what it
  // freed: a large record (a directory of many messages) made by a worker
  // and freed by the emitter would stay in every worker's arena. Records
  // from 128 KiB up are mapped and unmapped whole instead (the threshold
  // fixed, not raised by each large free). Under a limit of the address
  // space the threads share the process's arena: one of their own reserves
  // 64 MiB of it for each.
  (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    (void)mallopt(M_ARENA_MAX, 1);
#endif
  if (!sched_open_lane(0))
    return;  // no workers: the emitter goes on alone
  std::vector<POOL_JOB *> first;
  try {
    first = pending;
  } catch (const std::bad_alloc &) {
    return;
  }
  // In the walk's order, as a run's children are queued: the first on top.
  std::sort(first.begin(), first.end(), [](const POOL_JOB *a, const POOL_JOB *b) { return pool_key_less(a->key, b->key); });
  pool.have_cpus = sched_getaffinity(0, sizeof pool.cpus, &pool.cpus) == 0;
  pool.start_threads = threads;
  // Past the CPUs, only where listings were seen to wait already (see_slow
  // starts the rest when they are).
  const int first_threads = pool.have_cpus && !pool.slow_seen.load(std::memory_order_relaxed)
                        ? std::min(threads, std::max(2, CPU_COUNT(&pool.cpus)))
                        : threads;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.running = true;
    pool.own_tables = own_tables;
    add_workers(first_threads);
  }
  if (pool.alive.load() > 0)
    (void)sched_push(first);  // none queued for want of memory: the emitter runs them
  { std::lock_guard<std::mutex> guard(pool.lock); }
  pool.work.notify_all();
}

void pool_release(POOL_JOB *job) {
  sched_drop(job);
  sched_free_returned();
  if (budget_full()) {
    // The workers wait, or soon will: the records handed back to them are
    // freed here, or the budget would stay full.
    sched_free_all_returned();
    // A record freed may leave room for a worker to begin the first job.
    if (pool.idle.load(std::memory_order_relaxed) > 0 && budget_full_has_room(pool.alive.load()))
      wake_idle(1);
  }
  pay_wake();
  grow_if_asked();
}

void pool_stop() {
  pool.stop.store(true);
  wake_all();
  for (pthread_t w : pool.workers)
    pthread_join(w, nullptr);
  pool.workers.clear();
  sched_drain_all();
  sched_free_all_returned();
  sched_close_lane(0);
  pool.stop.store(false);
  pool.running = false;
  pool.grow_wanted.store(0);
  pool.start_owed.store(false);
  pool.slow_runs = 0;
  pool.emitter_sampled = pool.emitter_streak = 0;
  pool.slow_seen.store(false, std::memory_order_relaxed);
  pool.disk_seen.store(false, std::memory_order_relaxed);
}
