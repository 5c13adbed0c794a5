// walk_budget.h: the bound on the memory that the UNIX walk's workers hold
// ahead of the emitter (walk_budget.cpp): records count as they grow until
// they are freed, a worker's run past its slack is given back, and a
// worker begins a job while the budget is full only where the slack held
// leaves room for it. The bound and its proof are in walk_budget.cpp.
#ifndef SARN_WALK_BUDGET_H
#define SARN_WALK_BUDGET_H

#include <atomic>

#include "own_line.h"

struct POOL_JOB;

// Sets B, the budget in force, to the lesser of walk_ahead_budget and
// `plan_bytes` (the plan's, fitted to the memory left); only while no
// worker runs, so B is one number all through a walk's runs.
void budget_set_bound(long plan_bytes);

// Before a run in the calling thread (a worker's or the emitter's).
void budget_run_begin(bool worker);
// After it: the run's record now holds `bytes` (POOL_GIVEN_BACK: the run was
// undone); sets the job's bytes and over-bytes, and gives a worker's
// reserve back. True when the run was given back for the budget
// (pool_charge said no), not for want of memory.
bool budget_run_end(POOL_JOB *job, long bytes, bool worker);
// A record destroyed: its bytes and over-bytes leave the budget.
void budget_freed(long bytes, long over);

// Whether the budget is full (reached, and not yet fallen to its part
// WALK_FULL_UNTIL).
bool budget_full();
// Whether the budget is pressed (WALK_PRESSED_PART of it used): workers
// then take the jobs nearest the emitter (walk_sched.cpp), which it frees
// soonest.
bool budget_pressed();
// True once after the budget stopped being full: the waiting workers are
// then to be woken.
bool budget_take_wake();

// What a worker may begin: any job, only the one the emitter needs soonest
// (the budget is full and the slack held leaves room for one more run), or
// none.
enum BUDGET_BEGIN { BEGIN_ANY, BEGIN_FIRST, BEGIN_NONE };
// Reserves a worker's slack, unless it holds it already since it woke
// (before it claims a job: so a run begun as the budget fills is seen by
// the next that reads the slack held), of `workers` workers, and says what
// it may begin; with BEGIN_NONE the reserve is given back (budget_idle).
BUDGET_BEGIN budget_begin(int workers);
// Whether, with the budget full, the slack held leaves room for one more
// run of `workers` workers' (a look, reserving nothing; the caller's own
// reserve, if it holds one, counted once).
bool budget_full_has_room(int workers);
// A worker about to sleep or to end: its reserve is given back and its
// frees held back are taken off the budget.
void budget_idle();

// ---- seams and counts for the tests (walk_budget.cpp) ----

// The bytes of jobs run and not yet used that the walk's workers may run
// ahead of the emitter (WALK_AHEAD_BUDGET, walk_tuning.h; a seam that the tests lower), what a
// worker's run may hold beyond it, and the most bytes held at once by jobs
// run and not yet used, since the process started (the tests reset it).
// The bound: walk_ahead_peak <= what the one-thread walk holds (the jobs on
// its current path) + walk_ahead_budget + walk_ahead_slack per worker.
extern long walk_ahead_budget;
extern const long walk_ahead_slack;
extern OWN_LINE<std::atomic<long>> walk_ahead_peak;

#endif
