// walk_unix.cpp: the walk below a filespec in the UNIX flavour, in one thread
// or in several, with the same output either way.
//
// The unit of work is a directory to be descended (a WALK_JOB). Processing a
// job opens the directory (relative to its parent's open listing when that
// is still open, else by path), reads its status from the open directory,
// makes the loop check, reads the whole listing and examines every child
// (its kind, then exclusion and selection as walk.cpp describes), and closes
// the directory unless its children will be opened relative to it. What it finds
// is not printed or stored but recorded in the job, in listing order, as
// events: a message, a match (the child's name), or a child directory to
// descend (a new job). The thread that called walk_filespec (the emitter)
// then replays the events depth first: a descend event replays the child's
// events before the parent's next one. That is exactly the order in which
// the one-thread recursive walk prints its messages and fills the match
// table, so the table, the messages and the point where "too many matching
// files" ends the run are the same whoever processed the jobs and in
// whatever order they finished.
//
// Where a child's kind comes from:
//  - the kind the listing gives (d_type) is taken as it is for a regular
//    file, a directory, a device, a FIFO or a socket, when the directory
//    may be searched (dirt_searchable; a status call on a child of a
//    directory that can be read but not searched fails, and the walk then
//    reports "can't stat" as it would by path);
//  - a symbolic link, an entry of unknown type and every entry of a
//    directory that cannot be searched get a status call (fstatat on the
//    directory, following links: the same answer as stat on the path);
//  - a directory's own status is read from the open directory (dirt_stat),
//    which also tells whether it may be searched. The loop check compares
//    it before anything below is examined; when the open fails, the status
//    is read by path first, so that a loop is reported as a loop, just as
//    when the status came before the open.
// So the walk makes one status call per directory (two for one that may not
// be searched), per symbolic link and per entry whose kind the listing does
// not give, and none for the other entries. Kinds are those the listing had
// when it was read: an entry replaced between the listing and its turn is
// seen as it was listed (stat by path would see the replacement), a window
// that the walk by path has between stat and open.
//
// Threads. With walk_threads == 1 the emitter processes every job itself
// when it reaches it: a plain depth-first walk. With more, worker threads
// are started once the emitter has processed walk_start_after directories
// itself (a small tree is walked before any thread exists), and from then on
// every new job is put in a queue ordered by the walk's own order (pre-order
// position: a job before its descendants, siblings in listing order), from
// which the workers take the first ones, a few at a time under one short
// lock. The emitter never sleeps while the job it needs next is still
// queued: it takes that job and processes it itself; only a job a worker has
// already begun is waited for. Workers never print, never touch the match
// table and never end the process; each uses pattern handles of its own
// (the engine allows distinct handles in different threads). A failure to
// allocate in a worker is recorded in the job and the emitter ends the run
// ("out of memory") when it reaches that job.
//
// Bounds. Memory: the events of processed jobs that the emitter has not yet
// replayed are limited to WALK_AHEAD_BYTES; past it, workers wait and the
// emitter goes on alone, so the memory held is that budget plus the events
// of the directories on the current path (each at most its own listing's
// matches, messages and subdirectories). Descriptors: a directory stays open
// after its listing only while fewer than `keep_limit` are kept open (about
// half of what RLIMIT_NOFILE leaves, at most WALK_KEEP_MAX); its children are
// opened by path otherwise, so a walk of any depth needs a bounded number of
// descriptors. Work: linear in the entries examined (times the depth for the
// loop check and for ordering the queue).
//
// Covered by tests/cli/threads_test.cpp (several threads against one on
// hostile and random trees, the match-table limit, a tree changed while it
// is walked, the thread-count setting), tests/sarn/walk_reference_test.cpp
// (against the walk by path: the same table, messages and status-call
// budget; few descriptors), tests/hostile (deep trees under a low
// descriptor limit), tests/sarn/walk_test.cpp and the command-line suites;
// CI runs them under ThreadSanitizer too.
#include "sarn.h"

#if SARN_NONUNIX
// The DOS and OS/2 walks use one thread (their listing services keep one
// global record).
int walk_threads = 1;
void walk_finish() {}
#else

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dirt.h"
#include "walk_internal.h"

int walk_threads = 1;
int walk_threads_io = 1;
int walk_start_after = 16;

namespace {
long thread_blocks_read();
}  // namespace

long (*walk_blocks_read)() = thread_blocks_read;

namespace {

constexpr long WALK_AHEAD_BYTES = 1L << 20;     // events recorded ahead of the emitter
constexpr int WALK_KEEP_MAX = 512;              // directories kept open for their children
// The default thread count is the CPUs the process may run on, up to this
// many: past it more threads stopped making the walk faster (bench/walk.sh).
constexpr int WALK_THREADS_DEFAULT_MAX = 16;
constexpr int WALK_THREADS_MAX = 1024;
// The most threads of a walk whose listings wait on the disk (a cold
// cache), when the count is not set: listings in flight keep the disk busy.
constexpr int WALK_THREADS_IO_MAX = 64;
constexpr int WALK_BATCH_MAX = 8;  // jobs a worker pops from the queue at once
constexpr int WALK_IO_SAMPLE = 8;  // a worker watches one job in this many

enum EVENT_KIND : std::uint8_t { EV_MESSAGE, EV_MATCH, EV_DESCEND };

struct WALK_JOB;

struct WALK_EVENT {
  EVENT_KIND kind;
  std::uint32_t text;  // EV_MESSAGE, EV_MATCH: offset of the terminated text in the job's `text`
  WALK_JOB *child;     // EV_DESCEND
};

enum JOB_STATE : int { JOB_PENDING, JOB_TAKEN, JOB_DONE };

struct WALK_JOB {
  WALK_JOB *parent;       // null for the filespec's own directory
  std::vector<std::uint32_t> key;  // the walk's order (job_precedes)
  std::string path;       // the directory's path
  std::size_t name_at;    // where its name begins in `path` (its entry in the parent)
  bool have_status;       // dev and ino known from the parent's status call
  bool parent_owned;      // the parent directory is the effective user's
  bool owned;             // the directory is the effective user's (once its status is known)
  dev_t dev;
  ino_t ino;
  std::atomic<int> state{JOB_PENDING};
  // The open listing kept for the children's opens by the emitter (closed
  // when the job is freed); workers open by path.
  DIRT *kept = nullptr;
  // What processing found, in listing order.
  std::vector<WALK_EVENT> events;
  std::string text;
  std::uint32_t n_children = 0;  // its descend events
  bool add_sep = false;            // the children's paths are path, "/" and the name
  bool out_of_memory = false;
  long bytes = 0;              // counted against WALK_AHEAD_BYTES while buffered
  std::int64_t dir_number = -1;  // the children's directory part in the match table, once one matched
  // Who still refers to the record: the emitter, and the queue while the
  // job is in it; the one that lets go last deletes it.
  std::atomic<int> refs{1};
};

// A job comes before another in the walk's order: its key (the positions
// of it and its ancestors among their parents' descend events) is a prefix
// of its descendants' keys and below the nearest common ancestor the
// listing positions decide. The key is the job's own, so that a queued job
// can be ordered after its ancestors are gone.
bool job_precedes(const WALK_JOB *a, const WALK_JOB *b) {
  return std::lexicographical_compare(a->key.begin(), a->key.end(), b->key.begin(), b->key.end());
}

struct JOB_LATER {
  bool operator()(const WALK_JOB *a, const WALK_JOB *b) const { return job_precedes(b, a); }
};

// What each thread matches with: its own handles (the emitter uses the
// global ones) and its buffer for a lowered basename.
struct WALK_THREAD {
  ERE *fnmatch = nullptr;
  ERE *exclude = nullptr;
  ERE *exclude_dir = nullptr;
  bool own = false;
  std::string lowered;
};

// The state the threads share. It is allocated once and never freed, so a
// run that ends with fatal() while workers are idle destroys nothing they use.
struct WALK_SHARED {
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
  std::vector<WALK_JOB *> queue;  // a heap by JOB_LATER: the first in the walk's order on top
  bool parallel = false;          // new jobs are queued
  bool stop = false;
  std::vector<std::thread> workers;
  std::atomic<long> ahead{0};     // bytes of processed jobs not yet replayed
  std::atomic<bool> full{false};  // ahead reached the budget and has not yet fallen to half of it
  int kept = 0;                   // listings kept open (by the emitter only)
};
WALK_SHARED &shared = *new WALK_SHARED;

int keep_limit = 0;  // computed for each filespec (the limit may have changed)

uid_t walk_euid = 0;  // the effective user, read once per filespec
long fd_room = 0;     // descriptors left when the filespec's walk began
int threads_now = 1;  // the threads of this filespec's walk: walk_threads, fewer when descriptors are short

// Sets threads_now and keep_limit from the descriptors left: the soft limit
// less the lowest descriptor free now (those below it are taken). Each
// thread has at most one listing open while it reads it, and one more
// while it opens a child; what is left beyond a margin may keep listings
// open, half of it at most. With too few descriptors for every thread the
// walk uses fewer, down to one, so that no listing fails for want of a
// descriptor that the one-thread walk would have had.
void plan_descriptors() {
  long room = 1L << 20;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    room = static_cast<long>(rl.rlim_cur);
  const int lowest = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (lowest >= 0) {
    close(lowest);
    room -= lowest;
  } else {
    room = 0;  // none left at all: every open fails as it would with one thread
  }
  fd_room = room;
  threads_now = walk_threads;
  if (room < 4L * walk_threads + 16)
    threads_now = static_cast<int>(std::clamp((room - 16) / 4, 1L, static_cast<long>(walk_threads)));
  if (shared.parallel)
    threads_now = walk_threads;  // already running for an earlier filespec
  keep_limit = static_cast<int>(std::clamp((room - 2L * threads_now - 8) / 2, 0L, static_cast<long>(WALK_KEEP_MAX)));
}

// ---- processing a job -----------------------------------------------------

void add_text(WALK_JOB *job, EVENT_KIND kind, const char *a, const char *b = "", const char *c = "") {
  const auto at = static_cast<std::uint32_t>(job->text.size());
  job->text += a;
  job->text += b;
  job->text += c;
  job->text += '\0';
  job->events.push_back(WALK_EVENT{kind, at, nullptr});
}

void message(WALK_JOB *job, const char *a, const char *b = "", const char *c = "") {
  if (!quiet)
    add_text(job, EV_MESSAGE, a, b, c);
}

bool is_loop(const WALK_JOB *job, dev_t dev, ino_t ino) {
  for (const WALK_JOB *a = job->parent; a != nullptr; a = a->parent)
    if (a->dev == dev && a->ino == ino)
      return true;
  return false;
}

bool matches(WALK_THREAD &t, ERE *ere, const char *name) {
  if (!insensitive_fn)
    return ere_match(ere, 0, name, 0, nullptr) == static_cast<int>(std::strlen(name));
  t.lowered.assign(name);
  tolower_str(t.lowered.data());
  return ere_match(ere, 0, t.lowered.c_str(), 0, nullptr) == static_cast<int>(t.lowered.size());
}

// Opens the job's directory: relative to the parent's kept listing in the
// emitter, else by path (each worker has a descriptor table of its own, so
// that opens and closes in different threads do not wait on one lock). The
// fallback status, when the open fails and the kind came from the listing,
// is read by path.
DIRT *open_job(WALK_JOB *job, const WALK_THREAD &t, int *code) {
  if (walk_before_open != nullptr)
    walk_before_open(job->path.c_str());
  WALK_JOB *parent = job->parent;
  if (!t.own && parent != nullptr && parent->kept != nullptr)
    return dirt_open_at(parent->kept, job->path.c_str() + job->name_at, code);
  return dirt_open(job->path.c_str(), code);
}

void examine_children(WALK_JOB *job, DIRT *listing, WALK_THREAD &t);

void process_job(WALK_JOB *job, WALK_THREAD &t) {
  const char *path = job->path.c_str();
  if (job->have_status && is_loop(job, job->dev, job->ino)) {
    message(job, "file system loop: ", path);
    return;
  }
  int code = DIRT_ERR_OK;
  DIRT *listing = open_job(job, t, &code);
  if (listing == nullptr) {
    if (!job->have_status) {
      // The loop check comes before the open: one that is a loop says so,
      // whatever kept it from opening (no descriptor left, say).
      struct stat st;
      ++walk_status_calls;
      if (stat(path, &st) == 0 && S_ISDIR(st.st_mode) && is_loop(job, st.st_dev, st.st_ino)) {
        message(job, "file system loop: ", path);
        return;
      }
    }
    message(job, "can't open ", path, (std::string(": ") + dirt_error(code)).c_str());
    return;
  }
  if (!job->have_status) {
    // Where the parent is the effective user's, this directory most likely
    // is too: then fstat, whose owner bits also say whether it may be
    // searched; else its entry ".", a lookup that says so too.
    struct stat st;
    const bool by_fstat = job->parent_owned;
    if ((by_fstat ? dirt_fstat(listing, &st, walk_euid) : dirt_stat(listing, &st)) != 0) {
      // Never seen: the status of an open directory can always be read.
      ++walk_status_calls;
      dirt_close(listing);
      message(job, "can't stat ", path);
      return;
    }
    if (by_fstat)
      ++walk_status_calls;
    else
      walk_status_calls += dirt_searchable(listing) ? 1 : 2;  // known now: no call
    job->owned = st.st_uid == walk_euid;
    if (is_loop(job, st.st_dev, st.st_ino)) {
      dirt_close(listing);
      message(job, "file system loop: ", path);
      return;
    }
    job->dev = st.st_dev;
    job->ino = st.st_ino;
  }
  examine_children(job, listing, t);
  // Kept only while the emitter is alone: then it opens the children itself.
  if (job->n_children > 0 && !t.own && !shared.parallel && shared.kept < keep_limit) {
    ++shared.kept;
    job->kept = listing;
  } else {
    dirt_close(listing);
  }
}

void examine_children(WALK_JOB *job, DIRT *listing, WALK_THREAD &t) {
  const std::string &path = job->path;
  // A child path is the directory's path, a "/" unless it already ends in
  // one, and the name: "\" is an ordinary character of a UNIX name.
  job->add_sep = path.empty() || path.back() != '/';
  const std::size_t head = path.size() + (job->add_sep ? 1 : 0);
  const char *sep = job->add_sep ? "/" : "";
  std::string child_path;
  for (const char *name; (name = dirt_next(listing)) != nullptr;) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    const std::size_t name_len = std::strlen(name);
    if (head + name_len + 1 > SARN_PATH_SIZE) {
      message(job, "path too long: ", (path + sep).c_str(), name);
      continue;
    }
    // The kind: from the listing where that is the status's answer.
    struct stat st;
    mode_t type;
    bool have_status = false;
    const unsigned listed = dirt_kind(listing);
    if (listed_kind_is_enough(listed) && dirt_searchable(listing)) {
      type = static_cast<mode_t>(listed);
    } else {
      ++walk_status_calls;
      if (dirt_stat_at(listing, name, &st) != 0) {
        message(job, "can't stat ", (path + sep).c_str(), name);
        continue;
      }
      type = st.st_mode & S_IFMT;
      have_status = true;
    }
    if (type == S_IFREG) {
      if (t.exclude != nullptr && matches(t, t.exclude, name))
        continue;
    } else if (type == S_IFDIR) {
      if (t.exclude_dir != nullptr && matches(t, t.exclude_dir, name))
        continue;
    }
    bool wanted = kind_wanted(type);
    if (wanted && t.fnmatch != nullptr && !matches(t, t.fnmatch, name))
      wanted = false;
    if (wanted)
      add_text(job, EV_MATCH, name);
    if (recurse && type == S_IFDIR) {
      auto *child = new WALK_JOB;
      child->parent = job;
      child->key.reserve(job->key.size() + 1);
      child->key = job->key;
      child->key.push_back(job->n_children++);
      child_path.assign(path);
      child_path += sep;
      child->name_at = child_path.size();
      child_path += name;
      child->path = child_path;
      child->have_status = have_status;
      child->parent_owned = job->owned;
      child->owned = have_status && st.st_uid == walk_euid;
      child->dev = have_status ? st.st_dev : 0;
      child->ino = have_status ? st.st_ino : 0;
      job->events.push_back(WALK_EVENT{EV_DESCEND, 0, child});
    }
  }
}

// Runs the job and counts its record against the budget ahead of the
// emitter; out of memory is recorded, not thrown.
void run_job(WALK_JOB *job, WALK_THREAD &t) {
  try {
    process_job(job, t);
  } catch (const std::bad_alloc &) {
    job->out_of_memory = true;
  }
  long bytes = static_cast<long>(sizeof(WALK_JOB) + job->path.capacity() + job->text.capacity() +
                                 job->events.capacity() * sizeof(WALK_EVENT) +
                                 job->key.capacity() * sizeof(std::uint32_t));
  job->bytes = bytes;
  if (shared.ahead.fetch_add(bytes) + bytes >= WALK_AHEAD_BYTES)
    shared.full.store(true);
}

// Under the shared lock.
void push_job(WALK_JOB *job) {
  job->refs.fetch_add(1);
  shared.queue.push_back(job);
  std::push_heap(shared.queue.begin(), shared.queue.end(), JOB_LATER{});
}

// Queues the job's children (under the shared lock) and says how many.
int push_children(WALK_JOB *job) {
  for (const WALK_EVENT &e : job->events)
    if (e.kind == EV_DESCEND)
      push_job(e.child);
  return static_cast<int>(job->n_children);
}

// Wakes up to n idle workers (after the lock is released).
void wake(int n, int idle) {
  if (n >= idle)
    shared.work.notify_all();
  else
    for (int i = 0; i < n; ++i)
      shared.work.notify_one();
}

void queue_children(WALK_JOB *job) {
  int n, idle;
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    n = push_children(job);
    idle = shared.idle;
  }
  if (n > 0 && idle > 0)
    wake(n, idle);
}

// One reference to the record let go; the last deletes it.
void drop_job(WALK_JOB *job) {
  if (job->refs.fetch_sub(1) == 1)
    delete job;
}

// ---- the workers ------------------------------------------------------------

// The first job of the queue, popped (under the shared lock) with its queue
// reference; the queue is not empty.
WALK_JOB *pop_first() {
  std::pop_heap(shared.queue.begin(), shared.queue.end(), JOB_LATER{});
  WALK_JOB *job = shared.queue.back();
  shared.queue.pop_back();
  return job;
}

// Claims a job popped from the queue if it is still pending, and lets go of
// its queue reference (the emitter still holds the record of a job claimed;
// one it listed itself may be freed here).
bool claim(WALK_JOB *job) {
  int expected = JOB_PENDING;
  const bool taken = job->state.compare_exchange_strong(expected, JOB_TAKEN);
  drop_job(job);
  return taken;
}

// The first pending job of the queue, claimed (under the shared lock); null
// when there is none.
WALK_JOB *take_first() {
  while (!shared.queue.empty()) {
    WALK_JOB *job = pop_first();
    if (claim(job))
      return job;
  }
  return nullptr;
}

// Marks a processed job done and wakes the emitter if it waits for one. The
// record may be freed as soon as the state is stored, so nothing of it is
// touched after that.
void mark_done(WALK_JOB *job) {
  job->state.store(JOB_DONE);
  if (shared.emitter_waits.load()) {
    { std::lock_guard<std::mutex> guard(shared.emitter_lock); }  // not between its test and its sleep
    shared.done.notify_one();
  }
}

// Pops up to a few of the first queued jobs (under the shared lock), more
// when the queue is long, without claiming them; their queue references go
// with them. Returns how many.
int pop_batch(WALK_JOB **batch) {
  const long share = static_cast<long>(shared.queue.size()) / (2 * (static_cast<long>(shared.workers.size()) + 1));
  const int k = static_cast<int>(std::clamp(share, 1L, static_cast<long>(WALK_BATCH_MAX)));
  int n = 0;
  while (n < k && !shared.queue.empty())
    batch[n++] = pop_first();
  return n;
}

// Claims the next job of the batch that is still pending; the others (the
// emitter listed them itself) are let go.
WALK_JOB *claim_next(WALK_JOB **batch, int *at, int n) {
  while (*at < n) {
    WALK_JOB *job = batch[(*at)++];
    if (claim(job))
      return job;
  }
  return nullptr;
}

// Runs a job taken from the queue, queues its children and marks it done.
void run_taken(WALK_JOB *job, WALK_THREAD &t) {
  run_job(job, t);
  queue_children(job);
  mark_done(job);
}

void worker_main();

// A worker whose listing had blocks read from the disk asks for one more
// worker, up to walk_threads_io (and the descriptors left), as
// long as there is queued work for it.
void grow_workers() {
  std::lock_guard<std::mutex> guard(shared.lock);
  const long n = static_cast<long>(shared.workers.size()) + 1;  // with the emitter
  if (shared.stop || n >= walk_threads_io || 4 * (n + 1) + 16 > fd_room ||
      static_cast<long>(shared.queue.size()) <= n)
    return;
  try {
    shared.workers.emplace_back(worker_main);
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
  // A descriptor table of its own: the opens and closes of the threads
  // would otherwise all wait on the one lock of a shared table. (Not under
  // ThreadSanitizer, which takes descriptors to be the process's: the same
  // number closed in two tables looks like a race to it. The walk is the
  // same either way, as workers only use descriptors they opened.)
#if !defined(__SANITIZE_THREAD__)
  (void)unshare(CLONE_FILES);
#endif
  WALK_THREAD t;
  t.own = true;
  if (!compile_pattern_copies(&t.fnmatch, &t.exclude, &t.exclude_dir))
    return;  // out of memory: the emitter processes every job itself
  auto ready = [] { return shared.stop || (!shared.queue.empty() && !shared.full.load()); };
  // Jobs are popped from the queue a few at a time into `batch` but claimed
  // one by one as they are begun, so that the emitter may still list one
  // of them itself meanwhile. The children of the job before are queued,
  // and the next batch popped when needed, under one hold of the lock. A
  // job with children is marked done only once they are queued: the
  // emitter may free a child as soon as it has replayed it, so it must not
  // be queued after that. One without is done at once.
  WALK_JOB *batch[WALK_BATCH_MAX];
  int at = 0, n = 0;
  WALK_JOB *done = nullptr;
  int sampled = 0;
  for (;;) {
    const bool must_push = done != nullptr && done->n_children > 0;
    if (done != nullptr && !must_push) {
      mark_done(done);
      done = nullptr;
    }
    WALK_JOB *job = must_push ? nullptr : claim_next(batch, &at, n);
    if (job == nullptr) {
      int pushed = 0, idle = 0;
      bool stop = false;
      {
        std::unique_lock<std::mutex> guard(shared.lock);
        if (done != nullptr)
          pushed = push_children(done);
        if (at == n) {
          if (!ready()) {
            if (done != nullptr) {
              mark_done(done);
              done = nullptr;
            }
            ++shared.idle;
            shared.work.wait(guard, ready);
            --shared.idle;
          }
          stop = shared.stop;
          if (!stop) {
            n = pop_batch(batch);
            at = 0;
          }
        }
        idle = shared.idle;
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
    if (walk_threads_io > threads_now && ++sampled == WALK_IO_SAMPLE) {
      // Watched: a listing during which the thread read blocks from the
      // disk found a cold cache. (Waits of other kinds, on a lock or on
      // the CPU, are no reason for more threads, and do not count.)
      sampled = 0;
      const long before = walk_blocks_read();
      run_job(job, t);
      if (walk_blocks_read() > before)
        grow_workers();
    } else {
      run_job(job, t);
    }
    done = job;
  }
  discard_pattern_copies(t.fnmatch, t.exclude, t.exclude_dir);
}

// Queues every job not yet processed below the emitter's position and starts
// the workers.
struct EMIT_FRAME {
  WALK_JOB *job;
  std::size_t next;  // the next event to replay
};

void start_workers(const std::vector<EMIT_FRAME> &stack, WALK_JOB *just_done) {
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    auto queue_from = [](WALK_JOB *job, std::size_t from) {
      for (std::size_t i = from; i < job->events.size(); ++i)
        if (job->events[i].kind == EV_DESCEND && job->events[i].child->state.load() == JOB_PENDING)
          push_job(job->events[i].child);
    };
    for (const EMIT_FRAME &f : stack)
      queue_from(f.job, f.next);
    queue_from(just_done, 0);
    shared.parallel = true;
    // Started under the lock, as a worker may start another (grow_workers).
    for (int i = 1; i < threads_now; ++i) {
      try {
        shared.workers.emplace_back(worker_main);
      } catch (const std::exception &) {
        break;  // fewer workers; the emitter processes whatever is left itself
      }
    }
  }
  shared.work.notify_all();
}

// ---- the emitter ------------------------------------------------------------

// Makes sure the job has been processed: by the emitter itself while no
// worker has taken it, else by waiting for the worker.
void complete(WALK_JOB *job, WALK_THREAD &t, int *listed_here, std::vector<EMIT_FRAME> &stack) {
  int expected = JOB_PENDING;
  if (job->state.compare_exchange_strong(expected, JOB_TAKEN)) {
    run_job(job, t);
    ++*listed_here;
    job->state.store(JOB_DONE);
    if (shared.parallel)
      queue_children(job);
    else if (threads_now > 1 && *listed_here >= walk_start_after)
      start_workers(stack, job);
    return;
  }
  // Taken by a worker: meanwhile the emitter lists the next pending job of
  // the queue rather than wait idle.
  while (job->state.load() != JOB_DONE) {
    WALK_JOB *other = nullptr;
    if (shared.parallel && !shared.full.load()) {
      std::lock_guard<std::mutex> guard(shared.lock);
      other = take_first();
    }
    if (other != nullptr) {
      run_taken(other, t);
      continue;
    }
    std::unique_lock<std::mutex> guard(shared.emitter_lock);
    shared.emitter_waits.store(true);
    // Woken by any job done (or now and then, to look at the queue again).
    shared.done.wait_for(guard, std::chrono::milliseconds(1),
                         [job] { return job->state.load() == JOB_DONE; });
    shared.emitter_waits.store(false);
  }
}

void free_job(WALK_JOB *job) {
  if (job->kept != nullptr) {
    dirt_close(job->kept);
    --shared.kept;
  }
  const long bytes = job->bytes;
  drop_job(job);  // a worker may still pop it from the queue: then it deletes it
  const long before = shared.ahead.fetch_sub(bytes);
  // The workers go on once half the budget is free again, all at once
  // (waking them at every job freed would wake them for one job each).
  if (shared.full.load() && before - bytes < WALK_AHEAD_BYTES / 2) {
    {
      std::lock_guard<std::mutex> guard(shared.lock);  // no worker between its test and its wait
      shared.full.store(false);
    }
    shared.work.notify_all();
  }
}

void stop_workers() {
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.stop = true;
  }
  shared.work.notify_all();
  for (std::thread &w : shared.workers)
    w.join();
  shared.workers.clear();
  for (WALK_JOB *job : shared.queue)
    drop_job(job);
  shared.queue.clear();
  shared.stop = false;
  shared.parallel = false;
}

int listed_by_emitter = 0;  // directories the emitter processed before the workers started

void add_match(WALK_JOB *job, const char *name) {
  if (n_filenames == SARN_MATCH_TABLE_MAX)
    stop_workers();  // table_add ends the run
  if (job->dir_number < 0) {
    std::string prefix(job->path);
    if (job->add_sep)
      prefix += '/';
    job->dir_number = table_add_dir(prefix.c_str(), prefix.size());
  }
  table_add(static_cast<std::uint32_t>(job->dir_number), name);
}

}  // namespace

void walk_descend_unix(const char *path, const struct stat &st) {
  plan_descriptors();
  WALK_THREAD t;
  t.fnmatch = ere_fnmatch;
  t.exclude = ere_exclude;
  t.exclude_dir = ere_exclude_dir;
  auto *root = new WALK_JOB;
  root->parent = nullptr;
  root->path = path;
  root->name_at = 0;
  root->have_status = true;
  walk_euid = geteuid();
  root->parent_owned = root->owned = st.st_uid == walk_euid;
  root->dev = st.st_dev;
  root->ino = st.st_ino;
  std::vector<EMIT_FRAME> stack;
  complete(root, t, &listed_by_emitter, stack);
  stack.push_back(EMIT_FRAME{root, 0});
  while (!stack.empty()) {
    EMIT_FRAME &f = stack.back();
    WALK_JOB *job = f.job;
    if (f.next == 0 && job->out_of_memory) {
      stop_workers();
      fatal("out of memory");
    }
    if (f.next == job->events.size()) {
      stack.pop_back();
      free_job(job);
      continue;
    }
    const WALK_EVENT e = job->events[f.next++];
    switch (e.kind) {
    case EV_MESSAGE:
      info("%s", job->text.c_str() + e.text);
      break;
    case EV_MATCH:
      add_match(job, job->text.c_str() + e.text);
      break;
    case EV_DESCEND:
      complete(e.child, t, &listed_by_emitter, stack);
      stack.push_back(EMIT_FRAME{e.child, 0});
      break;
    }
  }
}

void walk_finish() {
  if (shared.parallel)
    stop_workers();
  listed_by_emitter = 0;
}

int walk_thread_count(const char *setting) {
  if (setting != nullptr) {
    // A whole number from 1 to 1024, digits only.
    long n = 0;
    const char *p = setting;
    for (; *p >= '0' && *p <= '9' && n <= WALK_THREADS_MAX; ++p)
      n = n * 10 + (*p - '0');
    if (p == setting || *p != '\0' || n < 1 || n > WALK_THREADS_MAX)
      fatal("SARN_THREADS must be a whole number from 1 to %d, not \"%s\"", WALK_THREADS_MAX, setting);
    walk_threads_io = static_cast<int>(n);
    return static_cast<int>(n);
  }
  cpu_set_t cpus;
  int n = 1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
    n = CPU_COUNT(&cpus);
  n = std::clamp(n, 1, WALK_THREADS_DEFAULT_MAX);
  // One CPU: a thread would only take turns with the emitter.
  walk_threads_io = n > 1 ? WALK_THREADS_IO_MAX : 1;
  return n;
}

#endif
