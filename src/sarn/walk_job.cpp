// walk_job.cpp: a job of the UNIX walk, one directory turned into events.
//
// Running a job opens the directory, reads its status from the open directory
// unless the parent's status call gave it (or, where the process may search
// every directory and the file system lists the inode numbers a status
// gives, the directory was opened without leaving its parent's mount: its
// (dev, ino) are then the parent's device and the listing's number, and no
// status call is made), makes the loop check, reads the
// whole listing and decides each child's fate (its kind, then entry_fate, by
// the run record that the thread's context points to: the emitter's with
// the record's handles, a worker's with handles of its own compiled from
// the record's texts when the pool makes its context, begin_worker).
// What it finds is not printed or stored but recorded in the job, in listing
// order, as events: a message (formatted from walk_internal.h's formats, the
// walk by path's), a match (the child's name), or a child
// directory to descend (a new job, whose key is the parent's key and its
// index among the parent's descend events). A listing whose reading fails
// ends with the message "can't read PATH: REASON". A run records no more
// matches than the match table can still take, and one more (match_room):
// that one ends the run, so the run stops there.
//
// One answer for an open, whichever thread makes it: relative to the
// parent's listing, which the parent's run keeps open for its children
// within the plan's keep_open bound (while the threads share one descriptor
// table: walk_emit.cpp), else to the nearest ancestor's still open; while
// workers have tables of their own, relative to the nearest listing that
// the thread itself holds on its path (held_ancestor), or, for a job below
// none of them (one taken from another's lane), to its parent's listing,
// opened by path and held for the siblings the thread takes next
// (hold_parent); else by path, step by step when a path crosses too many
// links (open_job). A
// failed allocation never escapes a run: the emitter's run records it, a
// worker's run is undone and the job given back (run_job); job_root
// returns null for it.
//
// Kinds come from the listing where that is the status's answer (a regular
// file, directory, device, FIFO or socket, in a directory that may be
// searched); a link, an unknown type and every entry of a directory that
// cannot be searched get a status call (fstatat, following links). Cost per
// run: one status call per directory (two for one that may not be searched;
// none for one opened within its parent's mount, as above: 5.5 % of the
// one-thread walk of the 840k tree, bench/results/walk-pool.txt), one
// per link and per entry the listing gives no kind, one lookup for its own
// open; linear in the directory's entries (times the depth for an open step
// by step).
//
// Covered by tests/sarn/walk_reference_test.cpp (against the walk by path:
// the same table, messages and status-call budget), tests/pressure (every
// allocation failed in turn at 1, 2 and 7 threads, address space limits, a
// chain of 50 directory links under few descriptors and with standard input
// closed), tests/sarn/walk_test.cpp, tests/sarn/walk_failed_read_test.cpp
// (listings failing part way, at 1 to 64 threads),
// tests/sarn/walk_limit_test.cpp (no match recorded past the table's room),
// tests/cli/threads_test.cpp and tests/hostile (failed_read_test.cpp:
// sarn's own listings failed).
#include "walk_job.h"

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dirt.h"
#include "own_line.h"
#include "sarn.h"
#include "walk_tuning.h"

namespace {

uid_t walk_euid = 0;         // the effective user, read once per filespec
// walk_searches_all(), asked by the emitter once a filespec's directory is
// seen to have directories below it (a walk of one without any asks
// nothing: the start-up of a walk of an empty directory took 0.1 ms more);
// read by the workers in the runs of that walk's jobs, queued after it.
std::atomic<bool> searches_all{false};
// The run record, for the workers' contexts (begin_worker, which the pool
// calls with no argument, in the emitter); the same for every filespec.
const SARN_RUN *walk_run = nullptr;
// Listings the threads may keep open at once; below 0 not yet decided
// (keep_decide then says, in the emitter: no worker runs before it has).
std::atomic<int> keep_limit{0};
int (*keep_decide)() = nullptr;
bool keep_none = false;          // none, until the walk ends (jobs_keep_none)
OWN_LINE<std::atomic<int>> kept{0};    // listings kept open now
// The entries of the match table, as the emitter last stored them (only it
// adds to the table; a worker reads this copy, which is never ahead of the
// table and only grows during a filespec's walk).
OWN_LINE<std::atomic<int>> table_used{0};
// The status calls of this thread's runs not yet added to
// walk_status_calls: a worker adds its own when it ends, the emitter after
// each run (one shared count added to at every directory by every thread
// had its cache line bounce between the CPUs: 20 % of process_job's samples
// at 15 threads, bench/results/walk-pool.txt). Every worker has ended
// before the walk's end, where the count is read.
thread_local long status_calls = 0;
// The same for walk_opens_by_path.
thread_local long path_opens = 0;

void flush_counts() {
  if (status_calls != 0)
    walk_status_calls.fetch_add(status_calls, std::memory_order_relaxed);
  if (path_opens != 0)
    walk_opens_by_path.fetch_add(path_opens, std::memory_order_relaxed);
  status_calls = path_opens = 0;
}

// The bytes the job's record holds.
long record_bytes(const WALK_JOB *job) {
  return static_cast<long>(sizeof(WALK_JOB) + job->path.capacity() + job->text.capacity() +
                           job->events.capacity() * sizeof(WALK_EVENT) +
                           pool_key_bytes(job->key));
}

// The run's refusal by the pool's budget (pool_charge): undone and given
// back like a run that could not have its memory.
struct JOB_REFUSED : std::bad_alloc {};

// Counts the record's growth against the budget as it is made.
void charge(const WALK_JOB *job) {
  if (!pool_charge(record_bytes(job)))
    throw JOB_REFUSED();
}

void add_text(WALK_JOB *job, EVENT_KIND kind, const char *text) {
  const auto at = static_cast<std::uint32_t>(job->text.size());
  job->text += text;
  job->text += '\0';
  job->events.push_back(WALK_EVENT{kind, at, nullptr});
  charge(job);
}

// A message about one path (walk_internal.h's formats), formatted into the
// record as info would print it. info shows nothing under -q; a job does
// not even record the text then, which would only take memory ahead of the
// emitter.
__attribute__((format(printf, 3, 4))) void message(const WALK_THREAD &t, WALK_JOB *job, const char *fmt, ...) {
  if (t.run->quiet)
    return;
  std::va_list ap;
  va_start(ap, fmt);
  std::va_list again;
  va_copy(again, ap);
  const int len = std::max(0, std::vsnprintf(nullptr, 0, fmt, ap));
  va_end(ap);
  const auto at = static_cast<std::uint32_t>(job->text.size());
  try {
    job->text.resize(at + static_cast<std::size_t>(len) + 1);  // the text and its terminator
  } catch (const std::bad_alloc &) {
    va_end(again);
    throw;
  }
  std::vsnprintf(job->text.data() + at, static_cast<std::size_t>(len) + 1, fmt, again);
  va_end(again);
  job->events.push_back(WALK_EVENT{EV_MESSAGE, at, nullptr});
  charge(job);
}

// Whether (dev, ino) is that of a directory above the job.
bool is_loop(const WALK_JOB *job, dev_t dev, ino_t ino) { return walk_is_loop(job->dir.up, dev, ino); }

// ---- listings kept for the children's opens ---------------------------------

// Where the children's paths begin in a job's path: after its own and the
// separator.
std::size_t children_head(const WALK_JOB *job) { return job->path.size() + (job->add_sep ? 1 : 0); }

// One hold on the job's kept listing let go; the last closes it.
void let_go_kept(WALK_JOB *job) {
  if (job->kept_holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    dirt_close(job->kept);
    kept.fetch_sub(1, std::memory_order_relaxed);
  }
}

// A hold taken on the job's kept listing while it is still open (some
// child of it has not been opened yet): false when it is closed or was
// never kept.
bool hold_kept(WALK_JOB *job) {
  int n = job->kept_holds.load(std::memory_order_acquire);
  while (n > 0)
    if (job->kept_holds.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel))
      return true;
  return false;
}

// Keeps the listing of a job with children open for their opens, while
// fewer than keep_limit are kept: each child holds it until its own open.
bool keep_listing(WALK_JOB *job, DIRT *listing, std::vector<POOL_JOB *> &made) {
  if (job->n_children == 0)
    return false;
  jobs_decide();
  const int limit = keep_limit.load(std::memory_order_relaxed);
  if (limit == 0)
    return false;
  if (kept.fetch_add(1, std::memory_order_relaxed) >= limit) {
    kept.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  job->kept = listing;
  job->kept_holds.store(static_cast<int>(job->n_children), std::memory_order_release);
  for (POOL_JOB *child : made)
    static_cast<WALK_JOB *>(child)->holds_parent = true;
  return true;
}

// ---- listings a thread holds for its own children's opens ------------------

// While workers have descriptor tables of their own no listing is kept for
// another thread; instead the emitter and each worker whose table is its
// own (not one that could not have its own and shares the emitter's, nor a
// ThreadSanitizer build's) hold the listings of directories they listed
// themselves on the path down to the job they run, up to held_limit each
// (the plan's listings that may be kept, in each table), and open a job
// below one relative to the nearest
// (a lookup of a component or a few instead of the whole path: on a tree in
// the caches the lanes keep a thread in the subtree it listed, so its
// next job is most often a child of the last). A held entry is known by its
// job and that job's (dev, ino): a job's ancestors are alive while it runs
// (the emitter uses a record only after all of its subtree), and a record
// made anew where a held one was is taken for it only if it is the same
// directory, so the open's answer is that of resolving it from there.
struct HELD {
  const WALK_JOB *job;
  dev_t dev;
  ino_t ino;
  std::uint32_t depth;  // its key's size
  DIRT *listing;
};
thread_local HELD held[WALK_HELD_MAX];
thread_local int n_held = 0;
std::atomic<int> held_limit{0};  // listings each thread may hold (0: none)

void let_go_held(int keep) {
  while (n_held > keep)
    dirt_close(held[--n_held].listing);
}

// The nearest held listing of an ancestor of the job's; those held that are
// not its ancestors are let go.
const HELD *held_ancestor(const WALK_JOB *job) {
  while (n_held > 0) {
    const HELD &h = held[n_held - 1];
    const WALK_JOB *a = job->parent;
    while (a != nullptr && a->key.size > h.depth)
      a = a->parent;
    if (a == h.job && a->dir.dev == h.dev && a->dir.ino == h.ino)
      return &h;
    let_go_held(n_held - 1);
  }
  return nullptr;
}

// Whether the calling thread may hold listings (in this mode, and not a
// worker in the emitter's table).
bool may_hold(const WALK_THREAD &t) {
  return held_limit.load(std::memory_order_relaxed) > 0 && (!t.in_worker || pool_thread_apart());
}

// Holds the listing of a job with children for the thread's next opens;
// false when none is held (not in this mode, held_limit reached, or a
// worker in the emitter's table). The emitter holds too: on two CPUs it
// runs half the jobs, which it opened by their whole paths
// (bench/results/walk-pool.txt). A worker started later copies the
// emitter's table, its held listings with it, which it never uses: its
// table then has at most twice held_limit listings, within the room the
// plan gives the listings kept (walk_plan.cpp: held_limit is at most the
// plan's keep_open, half of what is left past the threads' descriptors).
bool hold_listing(const WALK_JOB *job, DIRT *listing, const WALK_THREAD &t) {
  if (job->n_children == 0 || n_held >= held_limit.load(std::memory_order_relaxed) || !may_hold(t))
    return false;
  held[n_held++] = HELD{job, job->dir.dev, job->dir.ino, job->key.size, listing};
  return true;
}

// A job that the thread holds no ancestor of (most often one taken from
// another's lane): the listing of its parent, opened by path and held, when
// the parent has other children. The next top of the lane it was taken
// from is most often one of them, which this thread takes next (the lane
// still ranks first) and opens relative to the parent: one lookup instead
// of the whole path (bench/results/walk-pool.txt: 19,000-28,000 opens by
// path of 52,000 at 15 and 64 threads before, 1,100-1,500 after). The held
// entry is the parent's record's directory (dev, ino), which the open by
// path finds unless the tree changes under the walk; then its children are
// resolved from the directory now at the parent's path, as their opens by
// path would be. Null when none was held (no room, a root, a parent that
// cannot be opened now: the job is then opened by path).
const HELD *hold_parent(const WALK_JOB *job, const WALK_THREAD &t) {
  const WALK_JOB *p = job->parent;
  if (p == nullptr || p->n_children < 2 || n_held != 0 || !may_hold(t))
    return nullptr;
  int code = DIRT_ERR_OK;
  ++path_opens;
  DIRT *listing = dirt_open(p->path.c_str(), &code);
  if (listing == nullptr)
    return nullptr;
  dirt_end_listing(listing);  // (never read: its buffer goes to the job's listing)
  held[n_held++] = HELD{p, p->dir.dev, p->dir.ino, p->key.size, listing};
  return &held[0];
}

// The open of a job's directory: where it was opened from (the nearest
// ancestor whose listing is open, held until done() lets it go; null: by
// path) and the listing.
struct JOB_OPEN {
  WALK_JOB *from = nullptr;
  DIRT *listing = nullptr;
  bool within = false;  // opened without leaving the parent's mount (dirt_open_within)
  void done(WALK_JOB *job) {
    if (from != nullptr) {
      let_go_kept(from);
      from = nullptr;
    }
    job->holds_parent = false;
  }
};

// Opens the job's directory below the open listing `from` (the rest of its
// path past `head` bytes), or by its whole path where `from` is null (then
// counted in walk_opens_by_path). The rest may cross more symbolic links
// than one resolution may (a chain of directory links), and a resolution
// refused for that ("general error": ELOOP) is made again one component at
// a time (dirt_open_steps), which is resolving each from its parent; any
// other failure is the answer.
//
// A job whose parent's file system lists the inode numbers its status
// gives (same_inodes) is opened, below `from`, only where that stays on the
// parent's mount (`within` then set): its device is then the parent's and
// its inode number the listing's, and it needs no status call. Where the
// open would leave the mount (a mount point, a bind mount: the loops of a
// bind mount are found by the status of such a directory) or fails, the
// open below is made as ever and its answer stands.
DIRT *open_relative(DIRT *from, const char *rest, const WALK_JOB *job, int *code, bool *within) {
  if (within != nullptr && !job->have_status && job->parent != nullptr && job->parent->same_inodes) {
    DIRT *listing = dirt_open_within(from, rest, code);
    if (listing != nullptr || *code != DIRT_ERR_OK) {
      *within = listing != nullptr;
      return listing;
    }
  }
  return dirt_open_at(from, rest, code);
}

DIRT *open_below(DIRT *from, const WALK_JOB *job, std::size_t head, int *code, bool *within = nullptr) {
  const char *rest = job->path.c_str() + head;
  path_opens += from == nullptr ? 1 : 0;
  DIRT *listing = from != nullptr ? open_relative(from, rest, job, code, within) : dirt_open(rest, code);
  if (listing == nullptr && *code == DIRT_ERR_GENERAL)
    listing = dirt_open_steps(from, rest, code);
  return listing;
}

// Opens the job's directory as resolving it from its parent would: relative
// to the parent's kept listing (one lookup, the one-thread walk's open), else
// relative to the nearest ancestor whose listing is still open, else by
// path (open_below). While workers have tables of their own: relative to
// a listing the thread holds, or to the parent it holds for that
// (hold_parent), else by path.
JOB_OPEN open_job(WALK_JOB *job, const WALK_THREAD &t, int *code) {
  if (walk_before_open != nullptr)
    walk_before_open(job->path.c_str());
  JOB_OPEN o;
  if (held_limit.load(std::memory_order_relaxed) > 0) {
    const HELD *h = held_ancestor(job);
    if (h == nullptr)
      h = hold_parent(job, t);
    o.listing = h != nullptr ? open_below(h->listing, job, children_head(h->job), code, &o.within)
                             : open_below(nullptr, job, 0, code);
    return o;
  }
  if (job->holds_parent) {
    o.from = job->parent;
  } else if (keep_limit.load(std::memory_order_relaxed) > 0) {
    // (None is kept while workers have tables of their own: no ancestor
    // to look for.)
    for (WALK_JOB *a = job->parent; a != nullptr && o.from == nullptr; a = a->parent)
      if (hold_kept(a))
        o.from = a;
  }
  if (o.from == job->parent && o.from != nullptr) {
    o.listing = open_relative(o.from->kept, job->path.c_str() + job->name_at, job, code, &o.within);
    return o;
  }
  o.listing = o.from != nullptr ? open_below(o.from->kept, job, children_head(o.from), code, &o.within)
                                : open_below(nullptr, job, 0, code);
  return o;
}

// Closes a listing when it goes out of scope, unless it was kept.
struct LISTING_GUARD {
  DIRT *listing;
  ~LISTING_GUARD() {
    if (listing != nullptr)
      dirt_close(listing);
  }
};

void examine_children(WALK_JOB *job, DIRT *listing, WALK_THREAD &t, std::vector<POOL_JOB *> &made);

// Runs the job. In a worker, a listing that cannot have its memory throws
// std::bad_alloc, like any failed allocation, so that the job is given back
// (run_job) and the emitter's run gives the answer: its "can't open ...:
// out of memory", or the listing.
void process_job(WALK_JOB *job, WALK_THREAD &t, std::vector<POOL_JOB *> &made) {
  const char *path = job->path.c_str();
  if (job->have_status && is_loop(job, job->dir.dev, job->dir.ino)) {
    if (job->holds_parent)
      let_go_kept(job->parent);
    job->holds_parent = false;
    message(t, job, WALK_MSG_LOOP, path);
    return;
  }
  int code = DIRT_ERR_OK;
  JOB_OPEN opened = open_job(job, t, &code);
  LISTING_GUARD guard{opened.listing};
  if (opened.listing == nullptr) {
    if (code == DIRT_ERR_MEMORY && t.in_worker) {
      opened.done(job);
      throw std::bad_alloc();
    }
    if (!job->have_status) {
      // The loop check comes before the open: one that is a loop says so,
      // whatever kept it from opening (no descriptor left, say). The status
      // is asked where the open was.
      struct stat st;
      ++status_calls;
      const bool got = opened.from == job->parent && opened.from != nullptr
                           ? dirt_stat_at(opened.from->kept, job->path.c_str() + job->name_at, &st) == 0
                           : stat(path, &st) == 0;
      opened.done(job);
      if (got && S_ISDIR(st.st_mode) && is_loop(job, st.st_dev, st.st_ino)) {
        message(t, job, WALK_MSG_LOOP, path);
        return;
      }
    }
    opened.done(job);
    message(t, job, WALK_MSG_OPEN, path, dirt_error(code));
    return;
  }
  opened.done(job);
  DIRT *listing = opened.listing;
  if (opened.within) {
    // On the parent's mount and file system: the parent's device and the
    // listing's inode number are its status's.
    job->dir.dev = job->parent->dir.dev;
    job->dir.ino = job->listed_ino;
    job->same_inodes = true;
    if (is_loop(job, job->dir.dev, job->dir.ino)) {
      message(t, job, WALK_MSG_LOOP, path);
      return;
    }
  } else if (!job->have_status) {
    // Where the parent is the effective user's, this directory most likely
    // is too: then the status of the open directory itself, whose owner
    // bits also say whether it may be searched; else its entry ".", a
    // lookup that says so too.
    struct stat st;
    const bool by_fstat = job->parent_owned;
    if ((by_fstat ? dirt_fstat(listing, &st, walk_euid) : dirt_stat(listing, &st)) != 0) {
      // Never seen: the status of an open directory can always be read.
      ++status_calls;
      message(t, job, WALK_MSG_STAT, path, "", "");
      return;
    }
    if (by_fstat)
      ++status_calls;
    else
      status_calls += dirt_searchable(listing) ? 1 : 2;  // known now: no call
    job->owned = st.st_uid == walk_euid;
    if (is_loop(job, st.st_dev, st.st_ino)) {
      message(t, job, WALK_MSG_LOOP, path);
      return;
    }
    job->dir.dev = st.st_dev;
    job->dir.ino = st.st_ino;
  }
  if (!opened.within && job->parent != nullptr && searches_all.load(std::memory_order_relaxed)) {
    // On its parent's device it is on its file system; elsewhere (a mount
    // point, a link to another file system) asked once.
    job->same_inodes = job->dir.dev == job->parent->dir.dev ? job->parent->same_inodes : dirt_lists_status_inodes(listing);
  }
  examine_children(job, listing, t, made);
  if (job->parent == nullptr && job->n_children > 0) {
    // The filespec's directory (the emitter's run): asked once it has
    // directories below it, before any of them is queued.
    const bool all = walk_searches_all();
    searches_all.store(all, std::memory_order_relaxed);
    job->same_inodes = all && dirt_lists_status_inodes(listing);
  }
  if (keep_listing(job, listing, made) || hold_listing(job, listing, t))
    guard.listing = nullptr;
}

// The matches a run records at most: what the table can still take, and one
// more. However the jobs before this one in the walk's order end up, the
// table holds at least table_used entries, plus this job's earlier matches,
// when the emitter reaches each match of this job, so the last match
// recorded ends the run with "too many matching files" at the latest, and
// nothing the job would find after it is ever used. (A worker's copy may
// lag behind the table: the room is then larger, never too small.)
long match_room() {
  return static_cast<long>(SARN_MATCH_TABLE_MAX) + 1 - table_used.load(std::memory_order_relaxed);
}

void examine_children(WALK_JOB *job, DIRT *listing, WALK_THREAD &t, std::vector<POOL_JOB *> &made) {
  const std::string &path = job->path;
  // A child path is the directory's path, a "/" unless it already ends in
  // one, and the name: "\" is an ordinary character of a UNIX name.
  job->add_sep = path.empty() || path.back() != '/';
  const std::size_t head = path.size() + (job->add_sep ? 1 : 0);
  const char *sep = job->add_sep ? "/" : "";
  std::string child_path;
  long room = match_room();
  for (const char *name; (name = dirt_next(listing)) != nullptr;) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    const std::size_t name_len = std::strlen(name);
    if (head + name_len + 1 > SARN_PATH_SIZE) {
      message(t, job, WALK_MSG_TOO_LONG, path.c_str(), sep, name);
      continue;
    }
    // The kind: from the listing where that is the status's answer (a
    // status call on a child of a directory that can be read but not
    // searched fails, and the walk then reports "can't stat" as it would
    // by path). Kinds are those the listing had when it was read: an entry
    // replaced between the listing and its turn is seen as it was listed,
    // a window that the walk by path has between stat and open.
    struct stat st;
    mode_t type;
    bool have_status = false;
    const unsigned listed = dirt_kind(listing);
    if (listed_kind_is_enough(listed) && (job->same_inodes || dirt_searchable(listing))) {
      type = static_cast<mode_t>(listed);
    } else {
      ++status_calls;
      if (dirt_stat_at(listing, name, &st) != 0) {
        message(t, job, WALK_MSG_STAT, path.c_str(), sep, name);
        continue;
      }
      type = st.st_mode & S_IFMT;
      have_status = true;
    }
    const ENTRY_FATE fate = entry_fate(*t.run, t.patterns, type, name, name_len);
    if (fate.listed) {
      add_text(job, EV_MATCH, name);
      if (--room == 0)
        return;  // the table cannot take this one: the run ends there
    }
    if (fate.descend) {
      // Owned here until its descend event holds it (a failed allocation
      // between leaves nothing behind).
      auto owned_child = std::make_unique<WALK_JOB>();
      WALK_JOB *child = owned_child.get();
      child->parent = job;
      pool_key_child(child->key, job->key, job->n_children);
      child_path.assign(path);
      child_path += sep;
      child->name_at = child_path.size();
      child_path += name;
      child->path = child_path;
      child->have_status = have_status;
      child->listed_ino = dirt_ino(listing);
      child->parent_owned = job->owned;
      child->owned = have_status && st.st_uid == walk_euid;
      child->dir = WALK_ANCESTOR{have_status ? st.st_dev : 0, have_status ? st.st_ino : 0, &job->dir};
      job->events.push_back(WALK_EVENT{EV_DESCEND, 0, child});
      owned_child.release();
      ++job->n_children;
      made.push_back(child);
      charge(job);
    }
  }
  // A listing whose reading failed (an input/output error on a failing disk
  // or a network or FUSE mount) is reported as "can't read PATH: REASON",
  // with the reasons of "can't open" (dirt_error), where the listing ended:
  // after the entries read before the failure, which were examined as
  // usual (and their subtrees). Not "can't open": the directory did open,
  // and what it listed is there. Like every message about one path it is
  // left out under -q, and the run goes on to its status 0. A worker's run
  // that failed for want of memory is given back, as for its open, so that
  // the emitter's own reading gives the answer.
  if (const int code = dirt_failure(listing); code != DIRT_ERR_OK) {
    if (code == DIRT_ERR_MEMORY && t.in_worker)
      throw std::bad_alloc();
    message(t, job, WALK_MSG_READ, path.c_str(), dirt_error(code));
  }
}

// Puts the job back as it was before its run: its events, texts and the
// children it made (not yet seen by anyone) go, and so does what its run
// learnt of its own status.
void undo_run(WALK_JOB *job, std::vector<POOL_JOB *> &made) {
  for (const WALK_EVENT &e : job->events)
    if (e.kind == EV_DESCEND)
      delete e.child;
  made.clear();
  std::vector<WALK_EVENT>().swap(job->events);
  std::string().swap(job->text);
  job->n_children = 0;
  job->add_sep = false;
  if (!job->have_status) {
    job->dir.dev = 0;
    job->dir.ino = 0;
    job->owned = false;
  }
}

// Runs the job; returns the bytes its record holds. A failed allocation is
// never thrown out of it: the emitter's run records it (out_of_memory), and
// the emitter ends the run where it uses the job, as the one-thread walk
// would; a worker's run is undone and the job given back whole
// (POOL_GIVEN_BACK), for the emitter to run it itself, so that the answer
// is the emitter's whoever ran out.
long run_job(POOL_JOB *pool_job, void *ctx, std::vector<POOL_JOB *> &made) {
  auto *job = static_cast<WALK_JOB *>(pool_job);
  auto &t = *static_cast<WALK_THREAD *>(ctx);
  try {
    process_job(job, t, made);
  } catch (const std::bad_alloc &) {
    if (t.in_worker) {
      undo_run(job, made);  // (its status calls were made all the same)
      return POOL_GIVEN_BACK;
    }
    job->out_of_memory = true;
  }
  if (!t.in_worker)
    flush_counts();
  return record_bytes(job);
}

void clear_job(POOL_JOB *pool_job) {
  auto *job = static_cast<WALK_JOB *>(pool_job);
  std::vector<WALK_EVENT>().swap(job->events);
  std::string().swap(job->text);
}

void destroy_job(POOL_JOB *job) { delete static_cast<WALK_JOB *>(job); }

// A worker's own pattern handles; null for want of memory.
void *begin_worker() {
  auto *t = new (std::nothrow) WALK_THREAD;
  if (t == nullptr)
    return nullptr;
  t->run = walk_run;
  t->in_worker = true;
  if (!compile_pattern_copies(*t->run, t->patterns)) {
    delete t;
    return nullptr;
  }
  return t;
}

void end_worker(void *ctx) {
  let_go_held(0);
  flush_counts();
  auto *t = static_cast<WALK_THREAD *>(ctx);
  discard_pattern_copies(t->patterns);
  delete t;
}

}  // namespace

const POOL_OPS walk_job_ops{run_job, clear_job, destroy_job, begin_worker, end_worker};

void jobs_begin(const SARN_RUN &run, int (*keep_open)()) {
  walk_run = &run;
  walk_euid = geteuid();
  keep_decide = keep_open;
  keep_limit.store(keep_none ? 0 : -1, std::memory_order_relaxed);
}

void jobs_decide() {
  if (keep_limit.load(std::memory_order_relaxed) < 0)
    keep_limit.store(keep_decide(), std::memory_order_relaxed);
}

void jobs_end() {
  keep_none = false;
  held_limit.store(0, std::memory_order_relaxed);
  let_go_held(0);  // the emitter's (the workers let go of theirs as they end)
}

void jobs_keep_none(const std::vector<POOL_JOB *> &pending) {
  keep_none = true;
  // Each thread's table is its own: the listings the plan lets the threads
  // keep, up to WALK_HELD_MAX, may be held by each.
  jobs_decide();
  held_limit.store(std::min(WALK_HELD_MAX, keep_limit.load(std::memory_order_relaxed)), std::memory_order_relaxed);
  keep_limit.store(0, std::memory_order_relaxed);
  for (POOL_JOB *p : pending) {
    auto *job = static_cast<WALK_JOB *>(p);
    if (job->holds_parent) {
      job->holds_parent = false;
      let_go_kept(job->parent);
    }
  }
}

void jobs_table_used(int n) { table_used.store(n, std::memory_order_relaxed); }

WALK_JOB *job_root(const char *path, const struct stat &st) {
  auto *root = new (std::nothrow) WALK_JOB;
  if (root == nullptr)
    return nullptr;
  try {
    root->path = path;
  } catch (const std::bad_alloc &) {
    delete root;
    return nullptr;
  }
  root->parent = nullptr;
  root->name_at = 0;
  root->have_status = true;
  root->parent_owned = root->owned = st.st_uid == walk_euid;
  root->dir = WALK_ANCESTOR{st.st_dev, st.st_ino, nullptr};
  return root;
}

void job_close_kept(WALK_JOB *job) {
  // Every child has been opened (or found a loop) by now, so the holds are
  // gone and the listing closed; one left (a child never run, as when the
  // run ends early) is closed here, where no thread uses it.
  if (job->kept != nullptr && job->kept_holds.exchange(0) > 0) {
    dirt_close(job->kept);
    kept.fetch_sub(1, std::memory_order_relaxed);
  }
  job->kept = nullptr;
}
