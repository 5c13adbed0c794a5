// walk_job.h: a job of the UNIX walk (walk_job.cpp): one directory to
// descend, and the events its run records for the emitter (walk_emit.cpp).
#ifndef SARN_WALK_JOB_H
#define SARN_WALK_JOB_H

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dirt.h"
#include "walk_internal.h"
#include "walk_pool.h"

enum EVENT_KIND : std::uint8_t { EV_MESSAGE, EV_MATCH, EV_DESCEND };

struct WALK_JOB;

struct WALK_EVENT {
  EVENT_KIND kind;
  std::uint32_t text;  // EV_MESSAGE, EV_MATCH: offset of the terminated text in the job's `text`
  WALK_JOB *child;     // EV_DESCEND
};

// The pool's part (key, state, references, bytes) comes first.
struct WALK_JOB : POOL_JOB {
  WALK_JOB *parent;       // null for the filespec's own directory
  // The loop check's node: the directory's (dev, ino), once known, and the
  // parent's node.
  WALK_ANCESTOR dir{0, 0, nullptr};
  std::string path;       // the directory's path
  std::size_t name_at;    // where its name begins in `path` (its entry in the parent)
  bool have_status;       // dev and ino known from the parent's status call
  ino_t listed_ino = 0;   // the inode number its parent's listing gave
  // Its file system's listings give the inode numbers its status does
  // (dirt_lists_status_inodes) and this process may search every directory
  // there (walk_searches_all): a child opened without leaving its mount
  // takes its (dev, ino) from it and the listing, and needs no status call.
  bool same_inodes = false;
  bool parent_owned;      // the parent directory is the effective user's
  bool owned;             // the directory is the effective user's (once its status is known)
  // The open listing kept for the children's opens (null when it was not
  // kept), with its holds: one for each child until the child's open, and
  // one for each descendant opening through it at the moment; the thread
  // that lets go of the last closes it (walk_job.cpp). `holds_parent`: this
  // job's hold on its parent's listing, until its own open.
  DIRT *kept = nullptr;
  std::atomic<int> kept_holds{0};
  bool holds_parent = false;
  // What the run found, in listing order.
  std::vector<WALK_EVENT> events;
  std::string text;
  std::uint32_t n_children = 0;    // its descend events
  bool add_sep = false;            // the children's paths are path, "/" and the name
  bool out_of_memory = false;      // (the emitter's run) ends the run where the emitter uses the job
  std::int64_t dir_number = -1;    // the children's directory part in the match table, once one matched
};

// What each thread selects with: the run record (its options and kinds),
// and its patterns: the emitter the record's handles, a worker handles of
// its own; `in_worker` in a worker's (whose failed allocations give its job
// back to the emitter).
struct WALK_THREAD {
  const SARN_RUN *run = nullptr;
  WALK_PATTERNS patterns;
  bool in_worker = false;
};

// Whether this process may search every directory of a local file system,
// whatever its permission bits (search_all.cpp: the capability, in the
// first user namespace, with no security module's label and no idmapped
// mount), read once per process; walk_search_all_set, a seam for the tests,
// decides instead where it is 0 or 1.
bool walk_searches_all();
extern int walk_search_all_set;

// The functions the pool runs jobs with.
extern const POOL_OPS walk_job_ops;

// Begins a directory's walk: the run record the workers select by (their
// pattern copies are compiled from it; the same record for every filespec
// of a run), the effective user, and how many listings the
// threads may keep open at once, which `keep_open` gives when it is first
// needed: at the end of the first run that made children, the emitter's
// (so a walk of one directory makes no descriptor probe). None is kept
// while workers with tables of their own run, from jobs_keep_none to
// jobs_end.
void jobs_begin(const SARN_RUN &run, int (*keep_open)());
// Decides how many listings may be kept if no run has yet (before workers
// start: only the emitter decides).
void jobs_decide();
// From now on no listing is kept, and the holds that the pending jobs have
// on their parents' kept listings are let go (the last closes each): called
// before workers with descriptor tables of their own start, which must
// neither use nor close a descriptor of the emitter's. Opens are then by
// path.
void jobs_keep_none(const std::vector<POOL_JOB *> &pending);
// The walk has ended and its workers are stopped: the next may keep
// listings again (the emitter lets go of those it held).
void jobs_end();
// The entries of the match table now (the emitter, as it adds them): a run
// records no more matches than the table can take, and one more.
void jobs_table_used(int n);
// The job of the filespec directory `path`, whose status is `st`; null
// when its memory cannot be had (nothing is thrown).
WALK_JOB *job_root(const char *path, const struct stat &st);
// Closes the job's kept listing if it is still open (the emitter, once it
// has used the job's events: every child has been opened by then).
void job_close_kept(WALK_JOB *job);

#endif
