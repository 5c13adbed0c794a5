// walk_budget.cpp: the budget of memory ahead of the UNIX walk's emitter:
// what the records of jobs run and not yet freed hold, counted as they grow
// (pool_charge, in steps of WALK_CHARGE_STEP) and when they are freed.
//
// Rules: past B (walk_ahead_budget, or less where the plan fitted the
// budget to a limit of memory: budget_set_bound) the budget is full until it falls
// below B / WALK_FULL_UNTIL; while it is full a worker begins only the job
// the emitter needs soonest, and only where the slack held, its own reserve
// in it, is within S x W (budget_begin): the emitter frees that record first, so the
// workers go on listing beside it rather than leave it to walk alone; a worker's
// run whose record holds more than WALK_SLACK_BYTES while the budget is
// exceeded is refused (pool_charge) and given back whole, for the emitter
// to run. The emitter's runs are never refused.
//
// The bound: ahead <= P + B + S x W, P the emitter's own (the jobs on its
// path), B the budget, S walk_ahead_slack, W the workers. A charge of a
// worker's run that leaves ahead above B is allowed only while its record
// holds at most WALK_SLACK_BYTES, so a run adds at most S above B (its
// over-bytes: the slack and the last two steps of its count). The slack
// held is S for each worker awake (reserved by its first begin after it
// woke, before it claims a job, and given back only when it sleeps or
// ends: so every run in progress has its S) plus the over-bytes of the
// records those runs left, until the records are freed; a worker begins a
// job while the budget is full only where the slack held, its own S in it,
// is at most S x W (each worker adds at most one S, so the reserves alone
// never pass it). Take a moment t with ahead above B, and t0 the last
// moment before it with ahead at most B: the budget is full all through
// (t0, t], so no job is begun then but under that rule (a worker that
// reserved before t0 and read the budget after it reads it full). What
// ahead gained in (t0, t] beyond P is over-bytes of records alive at t,
// each from a run in progress at t0 (one per worker at most, S each) or
// begun after it; where some were begun after it, at the last such begin,
// tb, every one of those records was a run in progress (S reserved) or had
// its over-bytes held, so they are at most the slack held then: at most
// S x W. Hence ahead(t) <= P + B + S x W, whatever the tree's size.
// A worker lets its frees wait while the budget is not full (they are
// taken off with its next count, or at WALK_FREE_BATCH bytes, or before it
// sleeps): ahead is then more than the records hold, never less, and no
// free is held back in (t0, t], so the argument is about ahead as counted
// and the records hold at most that. Which job a worker begins, and in
// which lane it was queued (walk_sched.cpp), does not enter the argument.
//
// Cost: per run, an atomic add at its end (its record's bytes, less the
// frees held back), one more per step of a large record's growth, and one
// on the slack held only for a run that passed the budget; the peak is a
// compare-and-swap only when it rises. (Two adds of the slack held and two
// of ahead per run, on lines every thread wrote, were 2.6 % of the walk's
// samples at 15 threads: bench/results/walk-pool.txt.)
//
// Covered by tests/sarn/walk_threads_test.cpp (1, 16 and 64 threads with
// the budget lowered; the budget full from the start; no worker startable)
// and measured by bench/pressure.sh.
#include "walk_budget.h"

#include "own_line.h"

#include <algorithm>
#include <atomic>

#include "sarn.h"
#include "walk_pool.h"
#include "walk_tuning.h"

long walk_ahead_budget = WALK_AHEAD_BUDGET;
const long walk_ahead_slack = WALK_AHEAD_SLACK;
OWN_LINE<std::atomic<long>> walk_ahead_peak{0};

namespace {

// B in force: the lesser of walk_ahead_budget and the plan's budget, fitted
// to the memory left (budget_set_bound, before workers start).
OWN_LINE<std::atomic<long>> bound{WALK_AHEAD_BUDGET};

// Each on a cache line of its own: ahead is added to by every thread at
// every run, the slack held when a worker wakes or sleeps and by a run
// past the budget, the flags read at every begin and seldom written.
OWN_LINE<std::atomic<long>> ahead{0};  // bytes of jobs run and not yet destroyed (a worker's frees held back in it)
// walk_ahead_slack for each worker awake, and the over-bytes of the
// records workers ran, until they are freed.
OWN_LINE<std::atomic<long>> slack_held{0};
OWN_LINE<std::atomic<bool>> full{false};  // ahead reached the budget and has not yet fallen below its part
OWN_LINE<std::atomic<bool>> wake_owed{false};  // full was cleared: the waiting workers are to be woken

// The running job of this thread, as pool_charge sees it.
thread_local long run_charged = 0;  // bytes counted so far
thread_local bool run_in_worker = false;
thread_local bool run_refused = false;  // pool_charge said no: the job is given back
thread_local long run_over = 0;  // a worker's: bytes counted that left ahead above the budget
thread_local bool slack_reserved = false;  // a worker's S is in the slack held
thread_local long frees_held = 0;  // a worker's frees not yet taken off ahead

// Takes bytes off the budget; once it has fallen below its part the workers
// are owed a wake, to all at once (at every record freed they would wake
// for one job each).
void ahead_fell(long now) {
  if (full.load() && now < bound.load(std::memory_order_relaxed) / WALK_FULL_UNTIL && full.exchange(false))
    wake_owed.store(true);
}

// Counts bytes against the budget; a worker's that leave it exceeded are
// its run's over-bytes.
void add_ahead(long bytes) {
  const long net = bytes - frees_held;
  frees_held = 0;
  const long now = ahead.fetch_add(net) + net;
  if (now >= bound.load(std::memory_order_relaxed) && !full.load(std::memory_order_relaxed))
    full.store(true);
  if (net < 0)
    ahead_fell(now);
  if (run_in_worker && now > bound.load(std::memory_order_relaxed))
    run_over += bytes;
  long peak = walk_ahead_peak.load(std::memory_order_relaxed);
  while (now > peak && !walk_ahead_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void sub_ahead(long bytes) { ahead_fell(ahead.fetch_sub(bytes) - bytes); }

void take_held_frees() {
  if (frees_held != 0) {
    sub_ahead(frees_held);
    frees_held = 0;
  }
}

}  // namespace

void budget_set_bound(long plan_bytes) {
  bound.store(std::min(walk_ahead_budget, plan_bytes), std::memory_order_relaxed);
}

bool pool_charge(long total) {
  const long delta = total - run_charged;
  if (delta < WALK_CHARGE_STEP)
    return true;
  if (run_in_worker && total > WALK_SLACK_BYTES && ahead.load() + delta > bound.load(std::memory_order_relaxed)) {
    run_refused = true;
    return false;
  }
  add_ahead(delta);
  run_charged = total;
  return true;
}

void budget_run_begin(bool worker) {
  run_charged = 0;
  run_in_worker = worker;
  run_refused = false;
  run_over = 0;
}

bool budget_run_end(POOL_JOB *job, long bytes, bool worker) {
  job->over = 0;
  if (bytes == POOL_GIVEN_BACK) {
    job->bytes = 0;
    sub_ahead(run_charged);
    run_charged = 0;
    return run_refused;  // (a worker keeps its S for its next run)
  }
  job->bytes = bytes;
  add_ahead(bytes - run_charged);
  run_charged = 0;
  if (worker) {
    job->over = run_over;
    if (run_over != 0)
      slack_held.fetch_add(run_over);
  }
  return false;
}

void budget_freed(long bytes, long over) {
  if (over != 0)
    slack_held.fetch_sub(over);
  if (slack_reserved && !full.load(std::memory_order_relaxed)) {
    // A worker's, with room left: taken off later (the proof above).
    frees_held += bytes;
    if (frees_held >= WALK_FREE_BATCH)
      take_held_frees();
    return;
  }
  take_held_frees();
  sub_ahead(bytes);
}

bool budget_full() { return full.load(); }

bool budget_pressed() {
  return full.load(std::memory_order_relaxed) ||
         WALK_PRESSED_OF * ahead.load(std::memory_order_relaxed) >=
             WALK_PRESSED_PART * bound.load(std::memory_order_relaxed);
}

bool budget_take_wake() {
  return wake_owed.load(std::memory_order_relaxed) && wake_owed.exchange(false);
}

BUDGET_BEGIN budget_begin(int workers) {
  long held;
  if (!slack_reserved) {
    held = slack_held.fetch_add(walk_ahead_slack) + walk_ahead_slack;
    slack_reserved = true;
  } else {
    held = slack_held.load();
  }
  if (!full.load())
    return BEGIN_ANY;
  take_held_frees();
  if (held <= workers * walk_ahead_slack)
    return BEGIN_FIRST;
  budget_idle();
  return BEGIN_NONE;
}

void budget_idle() {
  take_held_frees();
  if (slack_reserved) {
    slack_held.fetch_sub(walk_ahead_slack);
    slack_reserved = false;
  }
}

bool budget_full_has_room(int workers) {
  return slack_held.load() + (slack_reserved ? 0 : walk_ahead_slack) <= workers * walk_ahead_slack;
}
