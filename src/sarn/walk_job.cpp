// walk_job.cpp: a job of the UNIX walk, one directory turned into events.
//
// Running a job opens the directory (relative to its parent's kept listing
// in the emitter, else by path), reads its status from the open directory
// unless the parent's status call gave it, makes the loop check, reads the
// whole listing and decides each child's fate (its kind, then entry_fate),
// and closes the directory unless the emitter keeps it for its children's
// opens. What it finds is not printed or stored but recorded in the job, in
// listing order, as events: a message, a match (the child's name), or a
// child directory to descend (a new job, whose key is the parent's key and
// its index among the parent's descend events). A failed allocation is
// recorded in the job (out_of_memory), never thrown.
//
// Kinds come from the listing where that is the status's answer (a regular
// file, directory, device, FIFO or socket, in a directory that may be
// searched); a symbolic link, an entry of unknown type and every entry of a
// directory that cannot be searched get a status call (fstatat, following
// links). So a run makes one status call per directory (two for one that
// may not be searched), per link and per entry whose kind the listing does
// not give. Work: linear in the directory's entries.
//
// Covered by tests/sarn/walk_reference_test.cpp (against the walk by path:
// the same table, messages and status-call budget), tests/sarn/walk_test.cpp,
// tests/cli/threads_test.cpp and tests/hostile.
#include "walk_job.h"

#include <unistd.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

#include "dirt.h"
#include "sarn.h"

namespace {

uid_t walk_euid = 0;  // the effective user, read once per filespec
int keep_limit = 0;   // listings the emitter may keep open
int kept = 0;         // listings kept open (by the emitter only)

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

// Whether (dev, ino) is that of a directory above the job.
bool is_loop(const WALK_JOB *job, dev_t dev, ino_t ino) { return walk_is_loop(job->dir.up, dev, ino); }

// Opens the job's directory: relative to the parent's kept listing in the
// emitter, else by path (each worker has a descriptor table of its own, so
// that opens and closes in different threads do not wait on one lock).
DIRT *open_job(WALK_JOB *job, const WALK_THREAD &t, int *code) {
  if (walk_before_open != nullptr)
    walk_before_open(job->path.c_str());
  WALK_JOB *parent = job->parent;
  if (!t.own && parent != nullptr && parent->kept != nullptr)
    return dirt_open_at(parent->kept, job->path.c_str() + job->name_at, code);
  return dirt_open(job->path.c_str(), code);
}

void examine_children(WALK_JOB *job, DIRT *listing, WALK_THREAD &t, std::vector<POOL_JOB *> &made);

void process_job(WALK_JOB *job, WALK_THREAD &t, std::vector<POOL_JOB *> &made) {
  const char *path = job->path.c_str();
  if (job->have_status && is_loop(job, job->dir.dev, job->dir.ino)) {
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
    job->dir.dev = st.st_dev;
    job->dir.ino = st.st_ino;
  }
  examine_children(job, listing, t, made);
  // Kept only while the emitter is alone: then it opens the children itself.
  if (job->n_children > 0 && !t.own && !pool_running() && kept < keep_limit) {
    ++kept;
    job->kept = listing;
  } else {
    dirt_close(listing);
  }
}

void examine_children(WALK_JOB *job, DIRT *listing, WALK_THREAD &t, std::vector<POOL_JOB *> &made) {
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
    const ENTRY_FATE fate = entry_fate(t.patterns, type, name);
    if (fate.listed)
      add_text(job, EV_MATCH, name);
    if (fate.descend) {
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
      child->dir = WALK_ANCESTOR{have_status ? st.st_dev : 0, have_status ? st.st_ino : 0, &job->dir};
      job->events.push_back(WALK_EVENT{EV_DESCEND, 0, child});
      made.push_back(child);
    }
  }
}

// Runs the job; out of memory is recorded, not thrown. Returns the bytes
// its record holds.
long run_job(POOL_JOB *pool_job, void *ctx, std::vector<POOL_JOB *> &made) {
  auto *job = static_cast<WALK_JOB *>(pool_job);
  try {
    process_job(job, *static_cast<WALK_THREAD *>(ctx), made);
  } catch (const std::bad_alloc &) {
    job->out_of_memory = true;
  }
  return static_cast<long>(sizeof(WALK_JOB) + job->path.capacity() + job->text.capacity() +
                           job->events.capacity() * sizeof(WALK_EVENT) +
                           job->key.capacity() * sizeof(std::uint32_t));
}

void destroy_job(POOL_JOB *job) { delete static_cast<WALK_JOB *>(job); }

// A worker's own pattern handles; null for want of memory.
void *begin_worker() {
  auto *t = new (std::nothrow) WALK_THREAD;
  if (t == nullptr)
    return nullptr;
  t->own = true;
  if (!compile_pattern_copies(&t->patterns.fnmatch, &t->patterns.exclude, &t->patterns.exclude_dir)) {
    delete t;
    return nullptr;
  }
  return t;
}

void end_worker(void *ctx) {
  auto *t = static_cast<WALK_THREAD *>(ctx);
  discard_pattern_copies(t->patterns.fnmatch, t->patterns.exclude, t->patterns.exclude_dir);
  delete t;
}

}  // namespace

const POOL_OPS walk_job_ops{run_job, destroy_job, begin_worker, end_worker};

void jobs_begin(int keep_open) {
  walk_euid = geteuid();
  keep_limit = keep_open;
}

WALK_JOB *job_root(const char *path, const struct stat &st) {
  auto *root = new WALK_JOB;
  root->parent = nullptr;
  root->path = path;
  root->name_at = 0;
  root->have_status = true;
  root->parent_owned = root->owned = st.st_uid == walk_euid;
  root->dir = WALK_ANCESTOR{st.st_dev, st.st_ino, nullptr};
  return root;
}

void job_close_kept(WALK_JOB *job) {
  if (job->kept != nullptr) {
    dirt_close(job->kept);
    job->kept = nullptr;
    --kept;
  }
}
