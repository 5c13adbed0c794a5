// walk_pool.cpp: the UNIX walk's pool: the queue of jobs in the walk's order,
// claiming, the workers, their growth and the memory budget.
//
// While workers run, a job is queued once it is made, in a heap by key, so
// workers take the jobs the emitter will need soonest. A worker pops a few
// of the first jobs under one hold of the lock and claims them one by one (a
// compare-and-swap from pending to taken) as it begins them, while the
// budget is not full; a job is marked done only once its children are
// queued. The emitter runs a pending job it needs itself; for one a worker
// has begun it runs other queued jobs, and sleeps only when there are none.
//
// Budget: records count as they grow (pool_charge) until they are freed;
// past walk_ahead_budget (full: until they fall to half of it) a worker
// begins only the queue's first job, the one the emitter needs soonest, and
// only once listings were seen to wait (slow runs of the emitter started the
// workers, or watched runs of a worker or of the emitter, while workers run,
// were slow WALK_SLOW_STREAK in a row: where they do not wait, the emitter
// lists that job itself sooner than a worker could hand it over) and while
// the slack held leaves room for one more run (below); a worker's run past
// its slack (S, walk_ahead_slack) is given back whole (as
// one that cannot have its memory, after which the worker leaves). So while
// the emitter waits on a deep part of the tree and the budget is full of
// later records, the workers list the jobs it reaches next, in parallel,
// rather than leave it to list them one by one.
//
// The bound: ahead <= P + B + S x W, P the emitter's own (the jobs on its
// path), B the budget, W the workers. A charge of a worker's run that leaves
// ahead above B is allowed only while its record holds at most its slack, so
// a run adds at most S above B (its over-bytes). The slack held is S for
// each worker's run in progress (reserved before it is claimed) plus the
// over-bytes of the records those runs left, until the records are freed;
// a worker begins a job while the budget is full only where that leaves
// the slack held at most S x W. Take a moment t with ahead above B, and t0
// the last moment before it with ahead at most B: the budget is full all
// through (t0, t], so no job is begun then but first jobs under that rule.
// What ahead gained in (t0, t] beyond P is over-bytes of records alive at
// t, each from a run in progress at t0 (one per worker at most, S each) or
// begun after it; where some were begun after it, at the last such begin,
// tb, every one of those records was a run in progress (S reserved) or had
// its over-bytes held, so they are at most the slack held then plus the
// new run's S: at most S x W. Hence ahead(t) <= P + B + S x W.
//
// Growth: watched runs (one in WALK_IO_SAMPLE, every one
// while they are slow) during which the thread read blocks or blocked
// (getrusage), WALK_SLOW_STREAK in a row, ask the emitter for one more
// worker each, up to the plan's threads_max (WALK_DISK_THREADS once a run
// read blocks from a disk); the emitter starts workers
// (their stacks WALK_STACK_BYTES, their patterns compiled on its own stack),
// and a thread that cannot be had lowers the cap. Cost per job: O(log queue)
// key comparisons, and a getrusage pair for a watched one.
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
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "sarn.h"

namespace {
long thread_blocks_read();
long thread_waits();
}  // namespace

long (*walk_blocks_read)() = thread_blocks_read;
long (*walk_waits)() = thread_waits;
long walk_ahead_budget = 1L << 20;
std::atomic<long> walk_ahead_peak{0};
std::atomic<int> walk_workers_apart{0};

namespace {

constexpr int WALK_BATCH_MAX = 8;  // jobs a worker pops from the queue at once
constexpr int WALK_IO_SAMPLE = 8;  // a worker watches one job in this many
// What a worker's run may hold beyond the budget: its job is given back
// only once it holds more than this (walk_ahead_slack: this and the last
// two steps of its count).
constexpr long WALK_SLACK_BYTES = 64 * 1024;
// A run counts its record against the budget in steps of this many bytes.
constexpr long WALK_CHARGE_STEP = 4 * 1024;
// A watched run that blocked this many times (voluntary context switches:
// waits for the file system, not for the CPU) found its listings slow.
constexpr long WALK_WAITS_SLOW = 2;
// Watched runs in a row that must be slow before a worker asks for another.
constexpr int WALK_SLOW_STREAK = 3;
// Slow runs of the emitter that start the workers before plan.start_after.
constexpr int WALK_SLOW_START = 3;
// The most threads that growth reaches once a run read blocks from a disk
// (a local file system, its cache cold): past about this many a disk's
// queue is full and more threads only contend for it (bench: the cold
// kernel tree 62-63 ms at 64 threads, 66-67 ms at 128). Listings that wait
// without reading blocks (a network or FUSE file system, whose round trips
// overlap) grow to the plan's threads_max.
constexpr int WALK_DISK_THREADS = 64;
// A worker's stack: its frames are the job's run and the matcher's, a few
// KiB (its patterns are compiled by the emitter, whose stack is the
// process's). The sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t WALK_STACK_BYTES = 4u << 20;
#else
constexpr std::size_t WALK_STACK_BYTES = 256u << 10;
#endif

}  // namespace

const long walk_ahead_slack = WALK_SLACK_BYTES + 2 * WALK_CHARGE_STEP;
const int walk_disk_threads = WALK_DISK_THREADS;

namespace {

bool job_precedes(const POOL_JOB *a, const POOL_JOB *b) { return pool_key_less(a->key, b->key); }

struct JOB_LATER {
  bool operator()(const POOL_JOB *a, const POOL_JOB *b) const { return job_precedes(b, a); }
};

// The state the threads share. It is allocated once and never freed, so a
// run that ends with fatal() while workers are idle destroys nothing they use.
struct POOL {
  POOL_OPS ops{};
  std::mutex lock;
  std::condition_variable work;   // a job was queued, the budget freed, or stop
  int idle = 0;                   // workers waiting on `work`
  // The emitter's wait for a job a worker has begun: it sleeps on `done`
  // (with `emitter_lock`) while `emitter_waits`, and a worker that marks a
  // job done wakes it only then, so neither side spins nor makes a system
  // call for a job the emitter does not wait on.
  std::mutex emitter_lock;
  std::condition_variable done;
  std::atomic<bool> emitter_waits{false};
  std::vector<POOL_JOB *> queue;  // a heap by JOB_LATER: the first in the walk's order on top
  bool running = false;           // workers were started and new jobs are queued
  bool stop = false;
  std::vector<pthread_t> workers;  // every worker started (joined by pool_stop)
  std::atomic<int> alive{0};       // workers that have not left
  // The most threads from now on (the emitter included): the plan's bound,
  // lowered to the threads there were when one could not be had.
  int cap = 1;
  std::atomic<int> grow_wanted{0};  // slow runs seen by workers, not yet answered
  std::atomic<long> ahead{0};     // bytes of jobs run and not yet destroyed
  std::atomic<bool> full{false};  // ahead reached the budget and has not yet fallen to half of it
  std::atomic<bool> wake_owed{false};  // full was cleared: the waiting workers are to be woken
  // walk_ahead_slack for each worker's run in progress, and the over-bytes
  // of the records workers ran, until they are freed: at most
  // walk_ahead_slack per worker while workers begin jobs with the budget full.
  std::atomic<long> slack_held{0};
  std::atomic<bool> slow_seen{false};  // listings were seen to wait: workers may begin the first job while full
  std::atomic<bool> disk_seen{false};  // a watched run read blocks: growth stops at WALK_DISK_THREADS
  WALK_PLAN plan{1, 1, 0, 0};      // under `lock`
  std::atomic<bool> may_grow{false};  // plan.threads_max > plan.threads
  std::vector<POOL_JOB *> emitter_made;  // the jobs made by the emitter's last run
  int slow_runs = 0;                     // the emitter's, before the workers start
  // The emitter's runs once workers run, until listings were seen to wait
  // (watched as a worker's are).
  int emitter_sampled = 0, emitter_streak = 0;
  bool own_tables = false;               // each worker unshares its descriptor table
};
POOL &pool = *new POOL;

// The running job of this thread, as pool_charge sees it.
thread_local long run_charged = 0;     // bytes counted so far
thread_local bool run_in_worker = false;
thread_local bool run_refused = false;  // pool_charge said no: the job is given back
thread_local long run_over = 0;  // a worker's: bytes counted that left ahead above the budget

// Counts bytes against the budget; a worker's that leave it exceeded are
// its run's over-bytes.
void add_ahead(long bytes) {
  const long now = pool.ahead.fetch_add(bytes) + bytes;
  if (now >= walk_ahead_budget)
    pool.full.store(true);
  if (run_in_worker && now > walk_ahead_budget)
    run_over += bytes;
  long peak = walk_ahead_peak.load(std::memory_order_relaxed);
  while (now > peak && !walk_ahead_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Takes bytes off the budget (with or without the lock); once half of it
// is free again the workers are owed a wake, paid by pay_wake outside the
// lock, to all at once (waking them at every record freed would wake them
// for one job each).
void sub_ahead(long bytes) {
  const long before = pool.ahead.fetch_sub(bytes);
  if (pool.full.load() && before - bytes < walk_ahead_budget / 2) {
    pool.full.store(false);
    pool.wake_owed.store(true);
  }
}

// Wakes the workers if a wake is owed (never under the lock).
void pay_wake() {
  if (pool.wake_owed.load(std::memory_order_relaxed) && pool.wake_owed.exchange(false)) {
    { std::lock_guard<std::mutex> guard(pool.lock); }  // no worker between its test and its wait
    pool.work.notify_all();
  }
}

enum RAN { RAN_DONE, RAN_REFUSED, RAN_NO_MEMORY };

// Runs the job and counts its record against the budget: as it grows
// (pool_charge), and the rest at its end. A worker's run has its slack
// reserved (begin_next, take_front); at its end the reserve gives way to
// the over-bytes its record holds (none when it is given back).
RAN run_counted(POOL_JOB *job, void *ctx, std::vector<POOL_JOB *> &made, bool worker) {
  made.clear();
  run_charged = 0;
  run_in_worker = worker;
  run_refused = false;
  run_over = 0;
  const long bytes = pool.ops.run(job, ctx, made);
  job->over = 0;
  if (bytes == POOL_GIVEN_BACK) {
    job->bytes = 0;
    sub_ahead(run_charged);
    run_charged = 0;
    if (worker)
      pool.slack_held.fetch_sub(walk_ahead_slack);
    return run_refused ? RAN_REFUSED : RAN_NO_MEMORY;
  }
  job->bytes = bytes;
  add_ahead(bytes - run_charged);
  run_charged = 0;
  if (worker) {
    job->over = run_over;
    pool.slack_held.fetch_add(run_over - walk_ahead_slack);
  }
  return RAN_DONE;
}

// One reference to the record let go; the last destroys it, and its bytes
// leave the budget then (not when the emitter is done with it: a record the
// queue still refers to is still held).
void drop_job(POOL_JOB *job) {
  if (job->refs.fetch_sub(1) == 1) {
    const long bytes = job->bytes, over = job->over;
    pool.ops.destroy(job);
    if (over != 0)
      pool.slack_held.fetch_sub(over);
    sub_ahead(bytes);
  }
}

// Under the lock.
void push_job(POOL_JOB *job) {
  pool.queue.push_back(job);  // first: a failure leaves the job as it was
  job->refs.fetch_add(1);
  std::push_heap(pool.queue.begin(), pool.queue.end(), JOB_LATER{});
}

// Lets go of every queued job (under the lock): once no worker is left,
// the emitter runs them itself when it reaches them, and their records are
// freed as soon as it has used them.
void drain_queue() {
  for (POOL_JOB *job : pool.queue)
    drop_job(job);
  pool.queue.clear();
}

// Queues the jobs made (under the lock) and says how many. Where the queue
// cannot grow for want of memory, the rest stay out of it: still pending,
// they are run by the emitter when it reaches them. With no worker left
// nothing is queued.
int push_made(const std::vector<POOL_JOB *> &made) {
  if (pool.alive.load() == 0) {
    drain_queue();
    return 0;
  }
  int n = 0;
  try {
    for (POOL_JOB *child : made) {
      push_job(child);
      ++n;
    }
  } catch (const std::bad_alloc &) {
  }
  return n;
}

// Wakes up to n idle workers (after the lock is released).
void wake(int n, int idle) {
  if (n >= idle)
    pool.work.notify_all();
  else
    for (int i = 0; i < n; ++i)
      pool.work.notify_one();
}

void queue_made(const std::vector<POOL_JOB *> &made) {
  int n, idle;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    n = push_made(made);
    idle = pool.idle;
  }
  if (n > 0 && idle > 0)
    wake(n, idle);
}

// The first job of the queue, popped (under the lock) with its queue
// reference; the queue is not empty.
POOL_JOB *pop_first() {
  std::pop_heap(pool.queue.begin(), pool.queue.end(), JOB_LATER{});
  POOL_JOB *job = pool.queue.back();
  pool.queue.pop_back();
  return job;
}

// Lets go of the jobs at the queue's head that are no longer pending (the
// emitter claimed them), under the lock.
void drop_run_head() {
  while (!pool.queue.empty() && pool.queue.front()->state.load() != JOB_PENDING)
    drop_job(pop_first());
}

// Claims a job popped from the queue if it is still pending, and lets go of
// its queue reference (the emitter still holds the record of a job claimed;
// one it ran itself may be freed here).
bool claim_popped(POOL_JOB *job) {
  const bool taken = pool_claim(job);
  drop_job(job);
  return taken;
}

// The first pending job of the queue, claimed (under the lock); null when
// there is none.
POOL_JOB *take_first() {
  while (!pool.queue.empty()) {
    POOL_JOB *job = pop_first();
    if (claim_popped(job))
      return job;
  }
  return nullptr;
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

// Pops up to a few of the first queued jobs (under the lock), more when the
// queue is long, without claiming them; their queue references go with
// them. Returns how many.
int pop_batch(POOL_JOB **batch) {
  const long share = static_cast<long>(pool.queue.size()) / (2 * (static_cast<long>(pool.alive.load()) + 1));
  const int k = static_cast<int>(std::clamp(share, 1L, static_cast<long>(WALK_BATCH_MAX)));
  int n = 0;
  while (n < k && !pool.queue.empty())
    batch[n++] = pop_first();
  return n;
}

// Claims the next job of the batch that is still pending; the others (the
// emitter ran them itself) are let go.
POOL_JOB *claim_next(POOL_JOB **batch, int *at, int n) {
  while (*at < n) {
    POOL_JOB *job = batch[(*at)++];
    if (claim_popped(job))
      return job;
  }
  return nullptr;
}

// The job `claim` claims, with a worker's slack reserved before the claim
// (so a worker that begins a job as the budget fills is seen by one that
// reads the slack held) and given back when there is none.
template <class CLAIM>
POOL_JOB *claim_with_slack(CLAIM claim) {
  pool.slack_held.fetch_add(walk_ahead_slack);
  POOL_JOB *job = claim();
  if (job == nullptr)
    pool.slack_held.fetch_sub(walk_ahead_slack);
  return job;
}

// Begins the next job of the batch that is still pending while the budget
// is not full; null when there is none or the budget is full.
POOL_JOB *begin_next(POOL_JOB **batch, int *at, int n) {
  return claim_with_slack([&] { return pool.full.load() ? nullptr : claim_next(batch, at, n); });
}

// Whether, with the budget full, a worker may begin one more job: listings
// were seen to wait, and the slack held leaves room for its run's (at most
// walk_ahead_slack per worker).
bool front_has_room() {
  return pool.slow_seen.load(std::memory_order_relaxed) &&
         pool.slack_held.load() + walk_ahead_slack <= pool.alive.load() * walk_ahead_slack;
}

// With the budget full, the queue's first pending job (every job before it
// is done or taken: its records are the next the emitter needs), claimed
// with its slack reserved, when there is room for it; else null. Under the
// lock, after drop_run_head.
POOL_JOB *take_front() {
  if (pool.queue.empty() || !front_has_room())
    return nullptr;
  return claim_with_slack(take_first);
}

// Puts the batch's jobs not begun back in the queue (under the lock), with
// the queue references they came with.
void unpop(POOL_JOB **batch, int *at, int n) {
  for (; *at < n; ++*at) {
    pool.queue.push_back(batch[*at]);  // never grows: they were in it
    std::push_heap(pool.queue.begin(), pool.queue.end(), JOB_LATER{});
  }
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

struct WAIT_WATCH {
  USAGE before = usage_now();
  PACE pace() const {
    const USAGE after = usage_now();
    if (after.blocks > before.blocks) {
      pool.disk_seen.store(true, std::memory_order_relaxed);
      return PACE_SLOW;
    }
    if (after.preempted != before.preempted)
      return PACE_UNKNOWN;
    return after.waits - before.waits >= WALK_WAITS_SLOW ? PACE_SLOW : PACE_FAST;
  }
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

void *worker_main(void *ctx);

// Starts one worker with the context `ctx` (made by the emitter), with a
// stack sized for a worker; false when the thread cannot be had (then the
// context is ended here). Under the lock.
bool start_worker(void *ctx) {
  try {
    pool.workers.reserve(pool.workers.size() + 1);
  } catch (const std::bad_alloc &) {
    pool.ops.thread_end(ctx);
    return false;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    pool.ops.thread_end(ctx);
    return false;
  }
  (void)pthread_attr_setstacksize(&attr, WALK_STACK_BYTES);
  pthread_t thread;
  pool.alive.fetch_add(1);
  const int failed = pthread_create(&thread, &attr, worker_main, ctx);
  pthread_attr_destroy(&attr);
  if (failed != 0) {
    pool.alive.fetch_sub(1);
    pool.ops.thread_end(ctx);
    return false;
  }
  pool.workers.push_back(thread);
  return true;
}

// Starts workers until there are `threads` threads with the emitter, or
// one cannot be had: then the cap comes down to what there is (the run goes
// on with fewer). Called by the emitter only: a worker's context is made on
// the emitter's stack. Under the lock.
void add_workers(int threads) {
  threads = std::min(threads, pool.cap);
  while (pool.alive.load() + 1 < threads) {
    void *ctx = pool.ops.thread_begin();
    if (ctx == nullptr || !start_worker(ctx)) {
      pool.cap = pool.alive.load() + 1;
      return;
    }
  }
}

// The emitter answers the slow runs the workers saw: one more worker for
// each, up to the plan's threads_max, while queued work remains for it.
void answer_growth() {
  const int wanted = pool.grow_wanted.exchange(0, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(pool.lock);
  const int n = pool.alive.load() + 1;  // with the emitter
  if (pool.stop || pool.alive.load() == 0)
    return;
  const long more = std::min(static_cast<long>(wanted), static_cast<long>(pool.queue.size()) - n);
  const int most = pool.disk_seen.load(std::memory_order_relaxed) ? std::min(pool.plan.threads_max, WALK_DISK_THREADS)
                                                                  : pool.plan.threads_max;
  if (more > 0)
    add_workers(static_cast<int>(std::min(n + more, static_cast<long>(most))));
}

// Gives the calling thread a descriptor table of its own, a copy of the
// process's. ThreadSanitizer takes a descriptor number for one object in
// the whole process and reports two threads closing their own copies of
// one number as a race: its builds keep one table (the opens are by path
// all the same, which is what these builds test).
void unshare_descriptors() {
#if defined(__SANITIZE_THREAD__)
#define SARN_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SARN_TSAN_BUILD 1
#endif
#endif
#if !defined(SARN_TSAN_BUILD)
  (void)unshare(CLONE_FILES);
#endif
}

void *worker_main(void *ctx) {
  // Either the threads share one descriptor table, and a job opens its
  // directory relative to the listing its parent's run kept open, whichever
  // thread ran the parent (walk_job.cpp), or each worker has a table of its
  // own, a copy of the emitter's, and no listing is kept (walk_emit.cpp
  // says which, and why). A copy that cannot be had leaves the worker in
  // the shared table, opening by path all the same.
  if (pool.own_tables) {
    walk_workers_apart.fetch_add(1, std::memory_order_relaxed);
    unshare_descriptors();
  }
  // Ready: a job to begin (while the budget is full, the queue's first,
  // where there is room for its slack), or, while the budget is full,
  // queued jobs the emitter has run itself at the queue's head (the first
  // in the walk's order, where the emitter is), whose records the queue
  // alone still holds.
  auto ready = [] {
    return pool.stop || (!pool.queue.empty() && (!pool.full.load() || front_has_room() ||
                                                 pool.queue.front()->state.load() != JOB_PENDING));
  };
  // `done` is the job run last, whose children (`made`) are queued, and
  // the next batch popped when needed, under one hold of the lock. A job of
  // the batch is begun only while the budget is not full; the rest of the
  // batch then goes back to the queue, and the worker begins the queue's
  // first job where there is room for it (take_front).
  POOL_JOB *batch[WALK_BATCH_MAX];
  std::vector<POOL_JOB *> made;
  int at = 0, n = 0;
  POOL_JOB *done = nullptr;
  int sampled = WALK_IO_SAMPLE - 1;  // its first run is watched
  int slow_streak = 0;                // watched runs in a row that were slow
  for (;;) {
    pay_wake();
    const bool must_push = done != nullptr && !made.empty();
    if (done != nullptr && !must_push) {
      mark_done(done);
      done = nullptr;
    }
    POOL_JOB *job = must_push ? nullptr : begin_next(batch, &at, n);
    if (job == nullptr) {
      POOL_JOB *front = nullptr;
      int pushed = 0, idle = 0;
      bool stop = false;
      {
        std::unique_lock<std::mutex> guard(pool.lock);
        if (done != nullptr) {
          pushed = push_made(made);
          made.clear();
        }
        if (pool.full.load())
          unpop(batch, &at, n);
        if (at == n) {
          if (!ready()) {
            if (done != nullptr) {
              mark_done(done);
              done = nullptr;
            }
            ++pool.idle;
            pool.work.wait(guard, ready);
            --pool.idle;
          }
          stop = pool.stop;
          if (!stop && pool.full.load()) {
            drop_run_head();
            front = take_front();
          } else if (!stop) {
            n = pop_batch(batch);
            at = 0;
          }
        }
        idle = pool.idle;
      }
      if (done != nullptr) {
        mark_done(done);
        done = nullptr;
      }
      if (pushed > 1 && idle > 0)
        wake(pushed - 1, idle);  // this worker takes one itself
      if (stop)
        break;
      job = front != nullptr ? front : begin_next(batch, &at, n);
      if (job == nullptr)
        continue;
    }
    RAN ran;
    // Runs are watched while the walk may grow, and, with a set count,
    // until listings were seen to wait (so that workers started on a fast
    // top of the tree still keep to the frontier where it turns slow).
    const bool may_grow = pool.may_grow.load(std::memory_order_relaxed);
    if ((may_grow || !pool.slow_seen.load(std::memory_order_relaxed)) && ++sampled >= WALK_IO_SAMPLE) {
      // Watched: from the third slow run in a row on, each asks for one
      // more worker.
      const WAIT_WATCH watch;
      ran = run_counted(job, ctx, made, true);
      if (slow_streak_after(watch.pace(), &sampled, &slow_streak)) {
        if (may_grow)
          pool.grow_wanted.fetch_add(1, std::memory_order_relaxed);
        pool.slow_seen.store(true, std::memory_order_relaxed);
      }
    } else {
      ran = run_counted(job, ctx, made, true);
    }
    if (ran == RAN_DONE) {
      done = job;
      continue;
    }
    // Given back whole: the emitter runs it itself. Refused for the budget,
    // the worker waits for the budget; for want of memory it leaves, with
    // the jobs it popped (one thread fewer).
    mark_done(job, JOB_PENDING);
    if (ran == RAN_NO_MEMORY) {
      std::lock_guard<std::mutex> guard(pool.lock);
      while (at < n)
        drop_job(batch[at++]);
      pool.cap = std::min(pool.cap, pool.alive.load());
      break;
    }
  }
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

bool pool_charge(long total) {
  const long delta = total - run_charged;
  if (delta < WALK_CHARGE_STEP)
    return true;
  if (run_in_worker && total > WALK_SLACK_BYTES && pool.ahead.load() + delta > walk_ahead_budget) {
    run_refused = true;
    return false;
  }
  add_ahead(delta);
  run_charged = total;
  return true;
}

void pool_set_ops(const POOL_OPS &ops) { pool.ops = ops; }

bool pool_running() { return pool.running; }

void pool_set_plan(const WALK_PLAN &plan) {
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.plan = plan;
  pool.may_grow.store(plan.threads_max > plan.threads, std::memory_order_relaxed);
  if (!pool.running)
    pool.cap = plan.threads_max;
}

bool pool_claim(POOL_JOB *job) {
  int expected = JOB_PENDING;
  return job->state.compare_exchange_strong(expected, JOB_TAKEN);
}

bool pool_run(POOL_JOB *job, void *ctx) {
  bool slow = false;
  if (!pool.running && pool.plan.threads > 1) {
    // Before the workers start, every run is watched: a few slow ones
    // start them at once (one alone may be a page fault or a chance).
    const WAIT_WATCH watch;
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
    const WAIT_WATCH watch;
    run_counted(job, ctx, pool.emitter_made, false);
    if (slow_streak_after(watch.pace(), &pool.emitter_sampled, &pool.emitter_streak))
      pool.slow_seen.store(true, std::memory_order_relaxed);
  } else {
    run_counted(job, ctx, pool.emitter_made, false);  // the emitter's run is never given back
  }
  job->state.store(JOB_DONE);
  if (pool.running) {
    queue_made(pool.emitter_made);
    if (pool.grow_wanted.load(std::memory_order_relaxed) > 0)
      answer_growth();
  }
  return slow;
}

void pool_wait(POOL_JOB *job, void *ctx) {
  while (job->state.load() == JOB_TAKEN) {
    pay_wake();
    if (pool.grow_wanted.load(std::memory_order_relaxed) > 0)
      answer_growth();
    POOL_JOB *other = nullptr;
    if (pool.running && !pool.full.load()) {
      std::lock_guard<std::mutex> guard(pool.lock);
      other = take_first();
    }
    if (other != nullptr) {
      run_counted(other, ctx, pool.emitter_made, false);
      queue_made(pool.emitter_made);
      mark_done(other);
      continue;
    }
    std::unique_lock<std::mutex> guard(pool.emitter_lock);
    pool.emitter_waits.store(true);
    // Woken by any job done (or now and then, to look at the queue again).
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
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.running = true;
    pool.own_tables = own_tables;
    add_workers(threads);
    if (pool.alive.load() > 0) {
      for (POOL_JOB *job : pending) {
        try {
          push_job(job);
        } catch (const std::bad_alloc &) {
          break;  // the rest stay pending: the emitter runs them
        }
      }
    }
  }
  pool.work.notify_all();
}

void pool_release(POOL_JOB *job) {
  drop_job(job);  // a worker may still pop it from the queue: then it destroys it
  if (pool.full.load(std::memory_order_relaxed)) {
    // The workers wait: the jobs the emitter ran itself, at the queue's
    // head, are let go of here, or the queue would hold them all; and a
    // record freed may leave room for a worker to begin the first job.
    bool room;
    {
      std::lock_guard<std::mutex> guard(pool.lock);
      drop_run_head();
      room = pool.idle > 0 && !pool.queue.empty() && front_has_room();
    }
    if (room)
      pool.work.notify_one();
  }
  pay_wake();
  if (pool.grow_wanted.load(std::memory_order_relaxed) > 0)
    answer_growth();
}

void pool_stop() {
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.stop = true;
  }
  pool.work.notify_all();
  for (pthread_t w : pool.workers)
    pthread_join(w, nullptr);
  pool.workers.clear();
  drain_queue();
  pool.stop = false;
  pool.running = false;
  pool.grow_wanted.store(0);
  pool.slow_runs = 0;
  pool.emitter_sampled = pool.emitter_streak = 0;
  pool.slow_seen.store(false, std::memory_order_relaxed);
  pool.disk_seen.store(false, std::memory_order_relaxed);
}
