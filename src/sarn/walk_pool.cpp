// walk_pool.cpp: the UNIX walk's pool: the queue of jobs in the walk's order,
// claiming, the workers, their growth and the memory budget.
//
// While workers run, a job is queued once it is made, in a heap by key, so
// workers take the jobs the emitter will need soonest. A worker pops up to
// WALK_BATCH_MAX of the first jobs under one short hold of the lock but
// claims them one by one as it begins them (a compare-and-swap of the state
// from pending to taken), so that the emitter may still claim one of them;
// the jobs a run made are queued, and the next batch popped, under one hold
// of the lock, and a job is marked done only once its children are queued
// (the emitter may release a child as soon as it has used it). The emitter
// runs a pending job it needs itself; for one a worker has begun it runs
// other queued jobs, and sleeps only when there are none. A job a worker's
// run gives back (it could not have its memory) is pending again, for the
// emitter, and that worker leaves; jobs the queue cannot take for want of
// memory stay pending out of it, for the emitter too.
//
// Budget: the bytes of jobs run and not yet released stay below
// WALK_AHEAD_BYTES; past it workers wait until half of it is free again,
// and the emitter goes on alone. Growth: a worker watches one job in
// WALK_IO_SAMPLE and, when the file system read blocks for it
// (walk_blocks_read), starts one more worker while queued work remains, up
// to the plan's threads_max. Cost per job: O(log queue) key comparisons.
//
// Covered by tests/sarn/walk_threads_test.cpp (growth through the seam),
// tests/cli/threads_test.cpp and tests/sarn/walk_reference_test.cpp (every
// thread count against one), under ThreadSanitizer in CI.
#include "walk_pool.h"

#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "sarn.h"

namespace {
long thread_blocks_read();
}  // namespace

long (*walk_blocks_read)() = thread_blocks_read;

namespace {

constexpr long WALK_AHEAD_BYTES = 1L << 20;  // bytes of jobs run ahead of the emitter
constexpr int WALK_BATCH_MAX = 8;            // jobs a worker pops from the queue at once
constexpr int WALK_IO_SAMPLE = 8;            // a worker watches one job in this many

bool job_precedes(const POOL_JOB *a, const POOL_JOB *b) {
  return std::lexicographical_compare(a->key.begin(), a->key.end(), b->key.begin(), b->key.end());
}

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
  bool running = false;           // workers run and new jobs are queued
  bool stop = false;
  std::vector<std::thread> workers;
  std::atomic<long> ahead{0};     // bytes of jobs run and not yet released
  std::atomic<bool> full{false};  // ahead reached the budget and has not yet fallen to half of it
  WALK_PLAN plan{1, 1, 0, 0};      // under `lock`
  std::atomic<bool> may_grow{false};  // plan.threads_max > plan.threads
  std::vector<POOL_JOB *> emitter_made;  // the jobs made by the emitter's last run
};
POOL &pool = *new POOL;

// Runs the job and counts its record against the budget; false when it was
// given back.
bool run_counted(POOL_JOB *job, void *ctx, std::vector<POOL_JOB *> &made) {
  made.clear();
  const long bytes = pool.ops.run(job, ctx, made);
  if (bytes == POOL_GIVEN_BACK) {
    job->bytes = 0;
    return false;
  }
  job->bytes = bytes;
  if (pool.ahead.fetch_add(bytes) + bytes >= WALK_AHEAD_BYTES)
    pool.full.store(true);
  return true;
}

// One reference to the record let go; the last destroys it.
void drop_job(POOL_JOB *job) {
  if (job->refs.fetch_sub(1) == 1)
    pool.ops.destroy(job);
}

// Under the lock.
void push_job(POOL_JOB *job) {
  pool.queue.push_back(job);  // first: a failure leaves the job as it was
  job->refs.fetch_add(1);
  std::push_heap(pool.queue.begin(), pool.queue.end(), JOB_LATER{});
}

// Queues the jobs made (under the lock) and says how many. Where the queue
// cannot grow for want of memory, the rest stay out of it: still pending,
// they are run by the emitter when it reaches them.
int push_made(const std::vector<POOL_JOB *> &made) {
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
  const long share = static_cast<long>(pool.queue.size()) / (2 * (static_cast<long>(pool.workers.size()) + 1));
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

void worker_main();

// A worker whose job had blocks read from the disk asks for one more
// worker, up to the plan's threads_max, as long as there is queued work for
// it.
void grow_workers() {
  std::lock_guard<std::mutex> guard(pool.lock);
  const long n = static_cast<long>(pool.workers.size()) + 1;  // with the emitter
  if (pool.stop || n >= pool.plan.threads_max || static_cast<long>(pool.queue.size()) <= n)
    return;
  try {
    pool.workers.emplace_back(worker_main);
  } catch (const std::exception &) {
    // as many as could be started
  }
}

// The blocks this thread has had the file system read for it.
long thread_blocks_read() {
  struct rusage ru;
  return getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_inblock : 0;
}

void worker_main() {
  // The threads share one descriptor table: a job opens its directory
  // relative to the listing its parent's run kept open, whichever thread
  // ran the parent (walk_job.cpp).
  void *ctx = pool.ops.thread_begin();
  if (ctx == nullptr)
    return;  // out of memory: the emitter runs every job itself
  auto ready = [] { return pool.stop || (!pool.queue.empty() && !pool.full.load()); };
  // `done` is the job run last, whose children (`made`) are queued, and
  // the next batch popped when needed, under one hold of the lock.
  POOL_JOB *batch[WALK_BATCH_MAX];
  std::vector<POOL_JOB *> made;
  int at = 0, n = 0;
  POOL_JOB *done = nullptr;
  int sampled = 0;
  bool ran = true;
  for (;;) {
    const bool must_push = done != nullptr && !made.empty();
    if (done != nullptr && !must_push) {
      mark_done(done);
      done = nullptr;
    }
    POOL_JOB *job = must_push ? nullptr : claim_next(batch, &at, n);
    if (job == nullptr) {
      int pushed = 0, idle = 0;
      bool stop = false;
      {
        std::unique_lock<std::mutex> guard(pool.lock);
        if (done != nullptr) {
          pushed = push_made(made);
          made.clear();
        }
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
          if (!stop) {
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
      job = claim_next(batch, &at, n);
      if (job == nullptr)
        continue;
    }
    if (pool.may_grow.load(std::memory_order_relaxed) && ++sampled == WALK_IO_SAMPLE) {
      // Watched: a job during which the thread read blocks from the disk
      // found a cold cache. (Waits of other kinds, on a lock or on the CPU,
      // are no reason for more threads, and do not count.)
      sampled = 0;
      const long before = walk_blocks_read();
      ran = run_counted(job, ctx, made);
      if (walk_blocks_read() > before)
        grow_workers();
    } else {
      ran = run_counted(job, ctx, made);
    }
    if (!ran) {
      // Given back for want of memory: the emitter runs it, and the jobs
      // popped with it, itself; this worker leaves (one thread fewer).
      mark_done(job, JOB_PENDING);
      while (at < n)
        drop_job(batch[at++]);
      break;
    }
    done = job;
  }
  pool.ops.thread_end(ctx);
}

}  // namespace

void pool_set_ops(const POOL_OPS &ops) { pool.ops = ops; }

bool pool_running() { return pool.running; }

void pool_set_plan(const WALK_PLAN &plan) {
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.plan = plan;
  pool.may_grow.store(plan.threads_max > plan.threads, std::memory_order_relaxed);
}

bool pool_claim(POOL_JOB *job) {
  int expected = JOB_PENDING;
  return job->state.compare_exchange_strong(expected, JOB_TAKEN);
}

void pool_run(POOL_JOB *job, void *ctx) {
  run_counted(job, ctx, pool.emitter_made);
  job->state.store(JOB_DONE);
  if (pool.running)
    queue_made(pool.emitter_made);
}

void pool_wait(POOL_JOB *job, void *ctx) {
  while (job->state.load() == JOB_TAKEN) {
    POOL_JOB *other = nullptr;
    if (pool.running && !pool.full.load()) {
      std::lock_guard<std::mutex> guard(pool.lock);
      other = take_first();
    }
    if (other != nullptr) {
      run_counted(other, ctx, pool.emitter_made);  // the emitter's run is never given back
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

void pool_start(const std::vector<POOL_JOB *> &pending, int threads) {
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    for (POOL_JOB *job : pending)
      push_job(job);
    pool.running = true;
    // Started under the lock, as a worker may start another (grow_workers).
    for (int i = 1; i < threads; ++i) {
      try {
        pool.workers.emplace_back(worker_main);
      } catch (const std::exception &) {
        break;  // fewer workers; the emitter runs whatever is left itself
      }
    }
  }
  pool.work.notify_all();
}

void pool_release(POOL_JOB *job) {
  const long bytes = job->bytes;
  drop_job(job);  // a worker may still pop it from the queue: then it destroys it
  const long before = pool.ahead.fetch_sub(bytes);
  // The workers go on once half the budget is free again, all at once
  // (waking them at every job released would wake them for one job each).
  if (pool.full.load() && before - bytes < WALK_AHEAD_BYTES / 2) {
    {
      std::lock_guard<std::mutex> guard(pool.lock);  // no worker between its test and its wait
      pool.full.store(false);
    }
    pool.work.notify_all();
  }
}

void pool_stop() {
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.stop = true;
  }
  pool.work.notify_all();
  for (std::thread &w : pool.workers)
    w.join();
  pool.workers.clear();
  for (POOL_JOB *job : pool.queue)
    drop_job(job);
  pool.queue.clear();
  pool.stop = false;
  pool.running = false;
}
