// walk_sched.cpp: the UNIX walk's lanes of jobs waiting to be begun, and
// the ends of their records.
//
// Each thread that runs jobs has a lane (the emitter's is 0): a stack of the
// jobs its runs made, the children of a run pushed last child first, so the
// top is the first child of the job it ran last. Its owner takes the top:
// it goes on depth first in the subtree it just listed, whose records and
// directories its caches hold (and whose listings it holds open for the
// next opens, walk_job.cpp). A lane's stack, as its owner pushes and pops
// it, stays in the walk's order, its top first: the children of the job
// just taken from the top come after it and before everything beneath it.
// Each lane publishes the rank of its top (the key's first WALK_RANK_LEVELS
// levels packed in one word, an index past a field's largest saturating)
// and the depth of its bottom, read without the lanes' locks. A thread with
// nothing of its own takes from the lane whose top ranks first, the lane
// nearest the place the emitter reaches next (pre-order: the smaller the
// key, the sooner): from a worker's lane its oldest job, the largest part
// of that subtree left, where the thief then goes on as in a subtree of
// its own (that lane's top would be its owner's next job, and thief and
// owner would take turns at one directory's children: thieves began
// 14,600-21,200 of the 840k tree's 52,000 jobs, and 7,100-15,000 so,
// bench/results/walk-pool.txt); from the emitter's lane, whose oldest is
// the far end of the walk, its top. While the budget is pressed it takes
// the top instead, the job nearest the emitter, whose record the emitter
// uses and frees soonest, so the records ahead stay near the emitter
// whatever the tree's size. Where listings wait on their file system, it
// takes the oldest job of the lane whose oldest is shallowest, the largest
// part of a subtree left anywhere, so that more directories are listed at
// once. Ties and ranks read stale only make
// a thread take a job a little later in the order, never a job twice
// (claiming is a compare-and-swap on its state). A thief skips a lane whose
// lock is held at that moment for the next best.

// The emitter claims the job it needs wherever it waits, and then takes it
// out of its lane (the slot is left empty), so a lane holds only jobs
// still pending (and, for a moment, one claimed). A lane's lock is a spin
// on an atomic flag, held for a push of a run's children or a pop; nothing
// here sleeps or makes a system call but a yield while the lock is held by
// another.
//
// Records: a job's record (its events and texts) is made by the thread that
// runs it, mostly the one that made the job too. When the last reference
// is let go in another thread (the emitter, once it has used the record),
// the record is handed back to the lane of the thread that ran it (a
// lock-free stack, emptied whole by its owner at each turn of its loop), so
// that no allocator's lock is taken by a free from another thread on the
// way. Where the thread that ran it has left, sleeps, or the budget is full
// (sleeping workers would hold their records and the budget would stay
// full), the record is destroyed where it was let go.
//
// Cost: a push is one lock hold for a run's children; a pop or a claim's
// removal one hold; a steal a read of every lane's rank and one hold.
//
// Covered by tests/sarn/walk_threads_test.cpp, walk_reference_test.cpp and
// tests/cli/threads_test.cpp (every thread count gives the one-thread
// walk's bytes), under ThreadSanitizer in CI.
#include "walk_sched.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

#include "walk_budget.h"
#include "walk_pool.h"
#include "walk_tuning.h"

thread_local int sched_lane = 0;

namespace {

constexpr std::uint64_t RANK_NONE = ~std::uint64_t{0};
constexpr std::uint32_t DEPTH_NONE = ~std::uint32_t{0};

struct alignas(64) LANE {
  std::atomic<bool> held{false};
  std::atomic<bool> alive{false};
  std::atomic<bool> idle{false};
  std::atomic<int> size{0};  // jobs queued (slots not empty)
  std::atomic<std::uint64_t> top_rank{RANK_NONE};
  std::atomic<std::uint32_t> bottom_depth{DEPTH_NONE};  // the key size of its oldest job
  std::vector<POOL_JOB *> jobs;  // under `held`; the top at the back; null: an empty slot
  std::size_t base = 0;          // under `held`: the slots below are empty
  alignas(64) std::atomic<POOL_JOB *> returned{nullptr};  // records handed back
};

// The lanes, made as threads start and never freed (a run that ends with
// fatal() while workers run destroys nothing they use).
std::atomic<LANE *> lanes[WALK_LANES];
std::atomic<int> lanes_made{0};  // one past the highest lane made
void (*clear_record)(POOL_JOB *) = nullptr;
void (*destroy_record)(POOL_JOB *) = nullptr;

void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool try_lock(LANE &l) {
  return !l.held.load(std::memory_order_relaxed) && !l.held.exchange(true, std::memory_order_acquire);
}

void lock(LANE &l) {
  for (int tries = 0; !try_lock(l);) {
    if (++tries >= WALK_SPIN_YIELD) {
      std::this_thread::yield();
      tries = 0;
    } else {
      pause_a_moment();
    }
  }
}

void unlock(LANE &l) { l.held.store(false, std::memory_order_release); }

// The rank of a key: its first levels, each index + 1 (a key's ancestor,
// shorter, ranks before it), saturating at the field's largest.
std::uint64_t rank_of(const POOL_KEY &key) {
  constexpr std::uint32_t most = (1u << WALK_RANK_BITS) - 1;
  const std::uint32_t *levels = key.levels();
  std::uint64_t rank = 0;
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(WALK_RANK_LEVELS); ++i) {
    const std::uint32_t v = i < key.size ? (levels[i] < most ? levels[i] + 1 : most) : 0;
    rank = (rank << WALK_RANK_BITS) | v;
  }
  return rank;
}

// Under the lane's lock: drops the empty slots on top and publishes the
// rank of the top.
void settle(LANE &l) {
  while (l.jobs.size() > l.base && l.jobs.back() == nullptr)
    l.jobs.pop_back();
  if (l.jobs.size() <= l.base) {
    l.jobs.clear();
    l.base = 0;
  } else if (l.base >= 64 && 2 * l.base >= l.jobs.size()) {
    // The empty slots below are let go of (each job's slot moves down).
    l.jobs.erase(l.jobs.begin(), l.jobs.begin() + static_cast<std::ptrdiff_t>(l.base));
    l.base = 0;
    for (std::size_t i = 0; i < l.jobs.size(); ++i)
      if (l.jobs[i] != nullptr)
        l.jobs[i]->slot = i;
  }
  l.top_rank.store(l.jobs.empty() ? RANK_NONE : rank_of(l.jobs.back()->key), std::memory_order_relaxed);
  std::size_t b = l.base;
  while (b < l.jobs.size() && l.jobs[b] == nullptr)
    ++b;
  l.base = b;
  l.bottom_depth.store(b < l.jobs.size() ? l.jobs[b]->key.size : DEPTH_NONE, std::memory_order_relaxed);
}

LANE *lane_at(int i) { return lanes[i].load(std::memory_order_acquire); }

// Whether a record may be handed back to lane `lane`'s thread, for it to
// free: it runs, does not sleep, and the budget is not full.
bool may_hand_back(int lane) {
  if (lane < 0 || lane == sched_lane || budget_full())
    return false;
  const LANE *l = lane_at(lane);
  return l != nullptr && l->alive.load() && !l->idle.load();
}

void hand_back(POOL_JOB *job, int lane) {
  LANE &l = *lane_at(lane);
  job->returned_next = l.returned.load(std::memory_order_relaxed);
  while (!l.returned.compare_exchange_weak(job->returned_next, job, std::memory_order_release,
                                           std::memory_order_relaxed)) {
  }
}

// A record no one refers to: what its run made is freed by the thread that
// ran it (its bytes then leave the budget), the record by the one that
// made it; each here or handed back to that thread.
void pass_on(POOL_JOB *job) {
  if (!job->cleared) {
    if (may_hand_back(job->owner)) {
      hand_back(job, job->owner);
      return;
    }
    const long bytes = job->bytes, over = job->over;
    clear_record(job);
    job->cleared = true;
    budget_freed(bytes, over);
  }
  if (may_hand_back(job->maker)) {
    hand_back(job, job->maker);
    return;
  }
  destroy_record(job);
}

void free_list(POOL_JOB *job) {
  while (job != nullptr) {
    POOL_JOB *next = job->returned_next;
    pass_on(job);
    job = next;
  }
}

bool claim(POOL_JOB *job) {
  int expected = JOB_PENDING;
  return job->state.compare_exchange_strong(expected, JOB_TAKEN);
}

// Under the lane's lock: the next job off one end of the lane that could
// be claimed, out of the lane (the lane's reference let go: the claimer's
// is the emitter's, which it keeps until it has used the job); null when
// the lane has none. Jobs the emitter claimed already are dropped on the way.
template <typename NEXT>
POOL_JOB *take_claimed(LANE &l, NEXT next) {
  POOL_JOB *found = nullptr;
  POOL_JOB *job = nullptr;
  while (found == nullptr && next(job)) {
    if (job == nullptr)
      continue;
    l.size.fetch_sub(1);
    job->queued_in.store(-1, std::memory_order_relaxed);
    if (claim(job))
      found = job;
    sched_drop(job);
  }
  settle(l);
  return found;
}

// The top pending job (the first child of the owner's last run).
POOL_JOB *take_top(LANE &l) {
  return take_claimed(l, [&l](POOL_JOB *&job) {
    if (l.jobs.size() <= l.base)
      return false;
    job = l.jobs.back();
    l.jobs.pop_back();
    return true;
  });
}

// The bottom pending job (the oldest: nearest the root of the lane's
// subtree, the largest part of it left).
POOL_JOB *take_bottom(LANE &l) {
  return take_claimed(l, [&l](POOL_JOB *&job) {
    if (l.base >= l.jobs.size())
      return false;
    job = l.jobs[l.base];
    l.jobs[l.base++] = nullptr;
    return true;
  });
}

}  // namespace

void sched_set_destroy(void (*clear)(POOL_JOB *job), void (*destroy)(POOL_JOB *job)) {
  clear_record = clear;
  destroy_record = destroy;
}

bool sched_open_lane(int lane) {
  LANE *l = lane_at(lane);
  if (l == nullptr) {
    l = new (std::nothrow) LANE;
    if (l == nullptr)
      return false;
    lanes[lane].store(l, std::memory_order_release);
    int made = lanes_made.load();
    while (made < lane + 1 && !lanes_made.compare_exchange_weak(made, lane + 1)) {
    }
  }
  l->idle.store(false);
  l->alive.store(true);
  return true;
}

void sched_close_lane(int lane) {
  if (LANE *l = lane_at(lane))
    l->alive.store(false);
}

void sched_set_idle(int lane, bool idle) { lane_at(lane)->idle.store(idle); }

int sched_push(const std::vector<POOL_JOB *> &made) {
  LANE &l = *lane_at(sched_lane);
  const std::size_t n = made.size();
  lock(l);
  if (l.jobs.size() + n > l.jobs.capacity()) {
    try {
      l.jobs.reserve(std::max<std::size_t>({2 * l.jobs.capacity(), l.jobs.size() + n, 64}));
    } catch (const std::bad_alloc &) {
      unlock(l);
      return 0;
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    POOL_JOB *job = made[i];
    job->refs.fetch_add(1);
    job->slot = l.jobs.size();
    job->queued_in.store(sched_lane, std::memory_order_relaxed);
    l.jobs.push_back(job);
  }
  l.size.fetch_add(static_cast<int>(n));  // (sequentially consistent: a worker going to sleep sees it)
  settle(l);
  unlock(l);
  return static_cast<int>(n);
}

POOL_JOB *sched_pop_own() {
  LANE &l = *lane_at(sched_lane);
  if (l.size.load(std::memory_order_relaxed) == 0)
    return nullptr;
  lock(l);
  POOL_JOB *job = take_top(l);
  unlock(l);
  return job;
}

POOL_JOB *sched_steal(STEAL how) {
  const bool oldest = how == STEAL_OLDEST;
  // The first-ranked lane whose lock is free: thieves do not queue up on
  // one lane's lock (and spin where its holder may have been preempted),
  // the next best serves as well.
  for (int tries = 0; tries < 4; ++tries) {
    LANE *best = nullptr;
    std::uint64_t best_rank = RANK_NONE;
    std::uint32_t best_depth = DEPTH_NONE;
    const int n = lanes_made.load();
    for (int i = 0; i < n; ++i) {
      LANE *l = lane_at(i);
      if (l == nullptr || l->held.load(std::memory_order_relaxed))
        continue;
      // Oldest: the shallowest bottom first, then the first-ranked top.
      const std::uint64_t r = l->top_rank.load(std::memory_order_relaxed);
      const std::uint32_t d = oldest ? l->bottom_depth.load(std::memory_order_relaxed) : 0;
      if (r != RANK_NONE && (d < best_depth || (d == best_depth && r < best_rank))) {
        best_rank = r;
        best_depth = d;
        best = l;
      }
    }
    if (best == nullptr) {
      if (!sched_any_queued())
        return nullptr;
      std::this_thread::yield();  // every lane with jobs is held this moment
      continue;
    }
    if (!try_lock(*best))
      continue;
    // (The rest of the emitter's own lane is the rest of the whole walk:
    // from there the nearest job.)
    const bool top = how == STEAL_NEAREST || (how == STEAL_REST && best == lane_at(0));
    POOL_JOB *job = top ? take_top(*best) : take_bottom(*best);
    unlock(*best);
    if (job != nullptr)
      return job;
  }
  return nullptr;
}

void sched_unqueue(POOL_JOB *job) {
  const int in = job->queued_in.load(std::memory_order_relaxed);
  if (in < 0)
    return;
  LANE &l = *lane_at(in);
  bool taken_out = false;
  lock(l);
  // Queued once only: where it still says this lane, it is at its slot.
  if (job->queued_in.load(std::memory_order_relaxed) == in && job->slot < l.jobs.size() && l.jobs[job->slot] == job) {
    l.jobs[job->slot] = nullptr;
    job->queued_in.store(-1, std::memory_order_relaxed);
    l.size.fetch_sub(1);
    settle(l);
    taken_out = true;
  }
  unlock(l);
  if (taken_out)
    sched_drop(job);
}

bool sched_any_queued() {
  const int n = lanes_made.load();
  for (int i = 0; i < n; ++i)
    if (LANE *l = lane_at(i); l != nullptr && l->size.load() > 0)
      return true;
  return false;
}

long sched_queued() {
  long total = 0;
  const int n = lanes_made.load();
  for (int i = 0; i < n; ++i)
    if (LANE *l = lane_at(i))
      total += l->size.load(std::memory_order_relaxed);
  return total;
}

void sched_drain_all() {
  const int n = lanes_made.load();
  for (int i = 0; i < n; ++i) {
    LANE *l = lane_at(i);
    if (l == nullptr)
      continue;
    lock(*l);
    std::vector<POOL_JOB *> jobs;
    jobs.swap(l->jobs);
    l->base = 0;
    l->size.store(0);
    settle(*l);
    unlock(*l);
    for (POOL_JOB *job : jobs)
      if (job != nullptr) {
        job->queued_in.store(-1, std::memory_order_relaxed);
        sched_drop(job);
      }
  }
}

void sched_drop(POOL_JOB *job) {
  if (job->refs.fetch_sub(1) == 1)
    pass_on(job);
}

void sched_free_returned() {
  LANE *l = lane_at(sched_lane);
  if (l != nullptr && l->returned.load(std::memory_order_relaxed) != nullptr)
    free_list(l->returned.exchange(nullptr, std::memory_order_acquire));
}

void sched_free_all_returned() {
  const int n = lanes_made.load();
  for (int i = 0; i < n; ++i)
    if (LANE *l = lane_at(i); l != nullptr && l->returned.load(std::memory_order_relaxed) != nullptr)
      free_list(l->returned.exchange(nullptr, std::memory_order_acquire));
}
