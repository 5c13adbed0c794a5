// walk_pool.h: the pool of the UNIX walk's threads (walk_pool.cpp): the
// workers that run jobs ahead of the emitter, from lanes of jobs in the
// walk's order (walk_sched.cpp), within a budget of memory ahead
// (walk_budget.cpp). The pool knows a job only by its key, its state, its
// references and the functions that run and destroy it (POOL_OPS); what a
// job is and does is walk_job.cpp's, and in which order results are used is
// walk_emit.cpp's.
#ifndef SARN_WALK_POOL_H
#define SARN_WALK_POOL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "walk_plan.h"

enum POOL_STATE : int { JOB_PENDING, JOB_TAKEN, JOB_DONE };

// What POOL_OPS::run returns for a job given back.
constexpr long POOL_GIVEN_BACK = -1;

// A job's place in the walk's order: its parent's key and its index among
// the parent's children (the root's is empty); a job comes before another
// when its key is less, lexicographically. Keys of up to POOL_KEY_NEAR
// levels live in the record itself, deeper ones in an array of their own:
// a lane ranks its top by the key at every push and pop, and a key in the
// record costs no further cache miss (nor an allocation per job).
constexpr std::uint32_t POOL_KEY_NEAR = 12;
struct POOL_KEY {
  std::uint32_t size = 0;
  std::uint32_t near[POOL_KEY_NEAR];
  std::unique_ptr<std::uint32_t[]> far;  // all `size` levels, when more than POOL_KEY_NEAR
  const std::uint32_t *levels() const { return size <= POOL_KEY_NEAR ? near : far.get(); }
};

// Makes `key` the key of the child `index` of the job whose key is `parent`
// (std::bad_alloc where a deep key cannot have its array).
void pool_key_child(POOL_KEY &key, const POOL_KEY &parent, std::uint32_t index);
// Whether `a` comes before `b` in the walk's order.
bool pool_key_less(const POOL_KEY &a, const POOL_KEY &b);
// The bytes a key holds outside its record.
inline long pool_key_bytes(const POOL_KEY &key) {
  return key.size > POOL_KEY_NEAR ? static_cast<long>(key.size * sizeof(std::uint32_t)) : 0;
}

struct POOL_JOB {
  // Its own copy, so that a queued job can be ordered after its ancestors
  // are gone.
  POOL_KEY key;
  std::atomic<int> state{JOB_PENDING};
  // Who still refers to the record: the emitter, and a lane while the job
  // waits in it; the one that lets go last destroys it (or hands it back
  // to the thread that ran it, walk_sched.cpp).
  std::atomic<int> refs{1};
  long bytes = 0;  // counted against the budget from its run until it is destroyed
  long over = 0;   // of those, a worker's counted while they exceeded the budget
  // Where it waits to be begun (walk_sched.cpp): its lane (-1: in none) and
  // its slot there (under the lane's lock).
  std::atomic<int> queued_in{-1};
  std::size_t slot = 0;
  // The lanes of the threads that ran it (-1: not run), which frees what
  // the run made (`cleared` then), and that made it (its parent's runner),
  // which frees the record itself.
  int owner = -1;
  int maker = 0;
  bool cleared = false;
  POOL_JOB *returned_next = nullptr;  // in the list of records handed back to a lane
};

struct POOL_OPS {
  // Runs the job in the thread whose context is `ctx`, appends the jobs it
  // made to `made` (in the walk's order) and returns the bytes its record
  // now holds; or, in a worker, POOL_GIVEN_BACK when the run could not be
  // had for want of memory and the job is as it was before it (`made`
  // empty): the worker then leaves, and the emitter runs the job itself.
  // Never throws.
  long (*run)(POOL_JOB *job, void *ctx, std::vector<POOL_JOB *> &made);
  // Frees what the job's run made (its events and texts), in the thread
  // that ran it; and the record itself, in the thread that made it.
  void (*clear)(POOL_JOB *job);
  void (*destroy)(POOL_JOB *job);
  // A worker's context, made in the worker (null when it cannot be had:
  // the worker then leaves), and its end.
  void *(*thread_begin)();
  void (*thread_end)(void *ctx);
};

// Called by a job's run as its record grows to `total` bytes: counts the
// growth against the budget of bytes ahead of the emitter. False in a
// worker whose job holds more than its slack while the budget is reached:
// the run is then to be undone and the job given back (POOL_GIVEN_BACK), as
// for a failed allocation; the worker stays and waits for the budget.
bool pool_charge(long total);

// Whether the calling thread is a worker with a descriptor table of its
// own (no other thread can use or close its descriptors).
bool pool_thread_apart();

// Called by the emitter only.
// Sets the functions of the jobs (once, before anything else).
void pool_set_ops(const POOL_OPS &ops);
// Whether workers run (until pool_stop).
bool pool_running();
// The plan of the filespec now walked (its growth bound).
void pool_set_plan(const WALK_PLAN &plan);
// Claims a pending job for the caller: false when a worker has it.
bool pool_claim(POOL_JOB *job);
// Runs a job the emitter claimed, with the emitter's context; while workers
// run, the jobs it made are queued. Before they start, says whether the run
// waited on its file system (slow listings: time to start them).
bool pool_run(POOL_JOB *job, void *ctx);
// Returns once a job a worker claimed is done, or pending again (given
// back: the emitter then claims and runs it); meanwhile the emitter runs
// the first pending jobs of the lanes itself rather than wait idle.
void pool_wait(POOL_JOB *job, void *ctx);
// Queues the pending jobs (in any order) and starts threads - 1 workers,
// each with a descriptor table of its own when `own_tables` (they then must
// use no descriptor of another thread's), else sharing the emitter's.
void pool_start(const std::vector<POOL_JOB *> &pending, int threads, bool own_tables);
// The emitter is done with the job: the emitter's reference is let go (its
// bytes leave the budget when the record is destroyed).
void pool_release(POOL_JOB *job);
// Stops and joins the workers and empties the lanes.
void pool_stop();

// ---- seams and counts for the tests (walk_pool.cpp) ----

// How many blocks the calling thread has had the file system read for it,
// and how many times it has blocked (getrusage: ru_inblock, ru_nvcsw): a
// run during which either grows waited on its file system (a cold disk, a
// network or FUSE mount), and the walk takes more threads. Seams that the
// tests replace.
extern long (*walk_blocks_read)();
extern long (*walk_waits)();
// The most threads that growth reaches once a listing read blocks from a
// disk (64), which more threads would only contend for; listings that wait
// without reading blocks grow to walk_threads_io.
extern const int walk_disk_threads;
// Workers started to have a descriptor table of their own (on a tree whose
// listings did not wait), since the process started: a count for the tests.
extern std::atomic<int> walk_workers_apart;
// Workers started, since the process started: a count for the tests.
extern std::atomic<int> walk_workers_started;

#endif
