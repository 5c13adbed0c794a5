// walk_tuning.h: every tuning number of the UNIX walk's threads, in one
// place (the pool's scheduling, its budget and its workers, walk_pool.cpp,
// walk_sched.cpp, walk_budget.cpp; the thread plan, walk_plan.cpp), with
// the sizes derived from them tied to their parts by static_asserts. Each
// number says where it was measured (bench/results/walk-pool.txt, walk.txt).
#ifndef SARN_WALK_TUNING_H
#define SARN_WALK_TUNING_H

#include <cstddef>
#include <cstdint>

// ---- the memory ahead of the emitter (walk_budget.cpp) ----------------------

// The bytes of records run and not yet used that workers may hold ahead of
// the emitter (walk_ahead_budget starts at this; the tests lower it). Large
// enough that workers keeping to the subtrees they listed seldom fill it on
// a fast tree (at 1 MiB they did, and waited while the emitter walked
// alone), small enough that 64 threads stay within one thread's peak
// resident memory + 24 MB (bench/results/walk-pool.txt).
constexpr long WALK_AHEAD_BUDGET = 8L << 20;
// Under a limit of memory (ulimit -v, a memory cgroup) the plan fits the
// budget to the workers' share of what is left (walk_plan.cpp): half of
// it, between this and WALK_AHEAD_BUDGET; this was the budget before the
// workers kept to their subtrees, which every limit that let workers
// start held.
constexpr long WALK_AHEAD_BUDGET_MIN = 1L << 20;
static_assert(WALK_AHEAD_BUDGET_MIN <= WALK_AHEAD_BUDGET, "the budget fitted to memory is at most the budget");
// A run counts its record against the budget in steps of this many bytes.
constexpr long WALK_CHARGE_STEP = 4 * 1024;
// What a worker's run may hold beyond the budget: its job is given back only
// once it holds more than this.
constexpr long WALK_SLACK_BYTES = 64 * 1024;
// What one worker's run adds above the budget at most (walk_ahead_slack):
// its slack, and the last two steps of its count (the step that crossed
// the slack, and the rest counted at the run's end).
constexpr long WALK_AHEAD_SLACK = WALK_SLACK_BYTES + 2 * WALK_CHARGE_STEP;
static_assert(WALK_CHARGE_STEP < WALK_SLACK_BYTES, "a run's slack holds whole steps of its count");
// A worker's frees may wait this many bytes before they are taken off the
// budget, while it is not full (walk_budget.cpp: a free is then one add
// to the thread's own count, not to the one all threads write).
constexpr long WALK_FREE_BATCH = 16 * 1024;
// The budget is pressed once WALK_PRESSED_PART / WALK_PRESSED_OF of it is
// used: workers then take the jobs nearest the emitter, which it frees
// soonest, before the rest of their own subtrees or others'. Half, five
// eighths and three quarters gave the 840k tree the same CPU within 0.4 %
// with thieves taking the rest of a subtree (bench/results/walk-pool.txt);
// half leaves the most room before the budget is full.
constexpr long WALK_PRESSED_PART = 1;
constexpr long WALK_PRESSED_OF = 2;
static_assert(0 < WALK_PRESSED_PART && WALK_PRESSED_PART < WALK_PRESSED_OF, "pressed before full");
// The budget stops being full once it falls below this fraction of it
// (1/WALK_FULL_UNTIL): the waiting workers are then woken all at once, not
// for one record each.
constexpr long WALK_FULL_UNTIL = 2;

// ---- scheduling (walk_sched.cpp) --------------------------------------------

// A lane's rank, the order of its top job as a number that others read
// without its lock: the first WALK_RANK_LEVELS levels of the key,
// WALK_RANK_BITS each (an index past the field's largest saturates; deeper
// levels tie).
constexpr int WALK_RANK_LEVELS = 8;
constexpr int WALK_RANK_BITS = 8;
static_assert(WALK_RANK_LEVELS * WALK_RANK_BITS == 64, "a rank is one 64-bit word");
// A lane's lock is taken by spinning (its holds are a few pointers long):
// after this many tries the spinning thread yields its CPU.
constexpr int WALK_SPIN_YIELD = 64;
// An idle worker looks for work this many times (yielding between) before
// it sleeps, and the emitter as many times for a job in progress: a sleep
// and its wake are two system calls, a look a few dozen loads.
constexpr int WALK_IDLE_LOOKS = 32;

// ---- growth while listings wait (walk_pool.cpp) -------------------------------

constexpr int WALK_IO_SAMPLE = 8;  // a worker watches one job in this many
// A watched run quicker than this did not wait on its file system (one
// that read a block from a disk or waited for a network's answer takes
// longer; a listing of a warm directory of the kernel's tree takes 5-10
// microseconds): its thread's counts are not read (walk_pool.cpp).
constexpr long WALK_RUN_QUICK_NS = 50 * 1000;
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

// ---- threads (walk_pool.cpp, walk_plan.cpp) -------------------------------------

// A worker's stack: its frames are the job's run and the matcher's, a few
// KiB (its patterns are compiled by the emitter, whose stack is the
// process's). The sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t WALK_STACK_BYTES = 4u << 20;
#else
constexpr std::size_t WALK_STACK_BYTES = 256u << 10;
#endif
// What a worker costs in address space, at most (the plan's fit under
// ulimit -v): its stack, its listing buffer, its pattern handles and its
// slack of records ahead, with the allocator's rounding.
constexpr long WALK_THREAD_BYTES = 512L << 10;
static_assert(WALK_THREAD_BYTES >= 256L * 1024 + WALK_AHEAD_SLACK + 128L * 1024,
              "a worker's share holds its stack, its slack and its listing");
// The default count: the CPUs the process may run on, at most this many
// (past it more threads stopped making the walk faster on a warm tree,
// bench/walk.sh).
constexpr int WALK_THREADS_DEFAULT_MAX = 16;
// The most threads that SARN_THREADS may set.
constexpr int WALK_THREADS_MAX = 1024;
// The most threads of a walk whose listings wait on their file system (a
// cold cache, a network or FUSE mount), when the count is not set: each
// waiting listing is a request in flight, and the waits overlap.
constexpr int WALK_THREADS_IO_MAX = 128;
static_assert(WALK_THREADS_DEFAULT_MAX <= WALK_DISK_THREADS && WALK_DISK_THREADS <= WALK_THREADS_IO_MAX &&
                  WALK_THREADS_IO_MAX <= WALK_THREADS_MAX,
              "growth goes from the default up to the disk's and the file system's bounds");
// The descriptors one thread holds at once, at most (the listing it reads
// and the child it opens), and those kept free for the rest of the process
// (the standard streams, a command's pipe, the allocator's): the plan gives
// the threads and this margin at most half of the descriptors left, and
// half of what is left past them to the listings kept open
// (walk_plan.cpp).
constexpr long WALK_FD_PER_THREAD = 2;
constexpr long WALK_FD_MARGIN = 8;
// Listings kept open for their children's opens, at most.
constexpr int WALK_KEEP_MAX = 512;
// Listings one thread holds on its path for its own children's opens, at
// most, while workers have descriptor tables of their own (deeper jobs open
// relative to the deepest held: a few components more).
constexpr int WALK_HELD_MAX = 16;
static_assert(WALK_HELD_MAX <= WALK_KEEP_MAX, "what a thread holds is within what the threads may keep");
// A lane per thread that may run: the emitter's and one per worker.
constexpr int WALK_LANES = WALK_THREADS_MAX + 1;

#endif
