// walk.cpp: the filespecs, the selection rule and the loop check of both
// walks, the workers' own pattern handles (compile_pattern_copies, from the
// run record's texts), and the walk by path. Both walks take the run record
// (options, kinds, patterns) by const reference from walk_filespec down.
//
// process_filespec examines one path by its status (stat, following links)
// and decides its fate with entry_fate, in this order: a regular file whose
// basename the file exclusion matches is dropped; a directory whose basename
// the directory exclusion matches is dropped and not descended; an entry of
// a wanted kind whose basename the match pattern covers in full (or any,
// without a pattern; under -j a lowered copy) goes into the match table;
// under -r a directory is then descended whether or not it was listed.
//
// Below a filespec the UNIX flavour walks in walk_emit.cpp; the DOS and OS/2
// flavours walk here, depth first, pre-order, names in the platform's order,
// "." and ".." skipped, every entry examined by path (platform_stat), one
// open listing per level. A child path is the directory's path, a separator
// unless it already ends in "/" or "\", and the name. Reported unless -q:
// "path too long: %s" for a path that does not fit the path buffer (2000
// bytes, 500 on non-UNIX), neither examined nor descended; "file system
// loop: %s" for a directory whose (st_dev, st_ino) is that of one above it,
// listed if selected but not descended; "can't read %s: %s" where a listing
// ends whose back end tells that its reading failed (the DOS and OS/2 back
// ends tell none). A level keeps one small frame, its listing and one heap
// buffer (a deep tree cannot overflow the stack); work is linear in the
// entries, times the depth for the loop check.
//
// Covered by tests/sarn/walk_test.cpp, tests/sarn_nonunix, the reference
// walk of tests/sarn/walk_reference_test.cpp and the command-line suites.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "dirt.h"
#include "match_table.h"
#include "sarn.h"
#include "walk_internal.h"
#if SARN_NONUNIX
#include "platform.h"
#endif

OWN_LINE<std::atomic<long>> walk_status_calls{0};
OWN_LINE<std::atomic<long>> walk_opens_by_path{0};
void (*walk_before_open)(const char *path) = nullptr;

// The DOS and OS/2 walks use one thread (their listing services keep one
// global record); main sets the UNIX walk's from SARN_THREADS.
int walk_threads = 1;

void walk_finish() {
  if constexpr (!SARN_IS_NONUNIX)
    walk_end_unix();
}

namespace {

// Whether entries of the kind (S_IFMT bits) are listed, by the type letters.
bool kind_wanted(const SARN_RUN &run, mode_t type) {
  for (const TYPE_LETTER &t : type_letters)
    if (t.kind == type && !(SARN_IS_NONUNIX && t.unix_only))
      return run.*t.flag;
  return run.t_other;
}

// The basename test: lowered in the thread's buffer under -j, matched in
// place otherwise (the matcher only reads its subject); it passes when the
// longest match covers the whole basename.
bool base_matches(const SARN_RUN &run, WALK_PATTERNS &p, ERE *ere, const char *base, std::size_t len) {
  if (len >= sizeof p.lowered)
    return false;  // never from a walk: its paths are shorter than a path buffer
  const char *subject = base;
  if (run.insensitive_fn) {
    std::memcpy(p.lowered, base, len + 1);
    tolower_str(p.lowered);
    subject = p.lowered;
  }
  return ere_match(ere, 0, subject, 0, nullptr) == static_cast<int>(len);
}

}  // namespace

ENTRY_FATE entry_fate(const SARN_RUN &run, WALK_PATTERNS &p, mode_t type, const char *base, std::size_t len) {
  if (type == S_IFREG) {
    if (p.exclude != nullptr && base_matches(run, p, p.exclude, base, len))
      return ENTRY_FATE{false, false};
  } else if (type == S_IFDIR) {
    if (p.exclude_dir != nullptr && base_matches(run, p, p.exclude_dir, base, len))
      return ENTRY_FATE{false, false};
  }
  bool listed = kind_wanted(run, type);
  if (listed && p.name != nullptr && !base_matches(run, p, p.name, base, len))
    listed = false;
  return ENTRY_FATE{listed, run.recurse != 0 && type == S_IFDIR};
}

void use_run_patterns(const SARN_RUN &run, WALK_PATTERNS &p) {
  p.name = run.ere_fnmatch.get();
  p.exclude = run.ere_exclude.get();
  p.exclude_dir = run.ere_exclude_dir.get();
}

bool compile_pattern_copies(const SARN_RUN &run, WALK_PATTERNS &p) {
  const std::optional<std::string> *texts[3] = {&run.name_text, &run.exclude_text, &run.exclude_dir_text};
  ERE **out[3] = {&p.name, &p.exclude, &p.exclude_dir};
  for (int i = 0; i < 3; ++i)
    *out[i] = nullptr;
  for (int i = 0; i < 3; ++i) {
    if (!*texts[i])
      continue;
    int code = ERE_ERR_OK;
    *out[i] = compile_text(run, **texts[i], &code);
    if (*out[i] == nullptr) {
      discard_pattern_copies(p);
      return false;
    }
  }
  return true;
}

void discard_pattern_copies(WALK_PATTERNS &p) {
  for (ERE **e : {&p.name, &p.exclude, &p.exclude_dir}) {
    if (*e != nullptr)
      ere_discard(*e);
    *e = nullptr;
  }
}

bool walk_is_loop(const WALK_ANCESTOR *innermost, dev_t dev, ino_t ino) {
  for (const WALK_ANCESTOR *a = innermost; a != nullptr; a = a->up)
    if (a->dev == dev && a->ino == ino)
      return true;
  return false;
}

namespace {

// ---- the walk by path (the filespecs; below them in the non-UNIX flavour) ----

// What the walk by path of one filespec keeps: the run, its handles and
// one basename buffer for every level (used only between the copy and the
// match, never across a recursive call), and, non-UNIX, the innermost
// directory being descended.
struct WALK_BY_PATH {
  const SARN_RUN &run;
  WALK_PATTERNS patterns;
  const WALK_ANCESTOR *innermost = nullptr;
};

// One directory being descended in the non-UNIX flavour: its place in the
// loop check's chain (the nodes live in the levels' own frames), and the
// directory part of its children's paths (child[0 .. head)) with its table
// number once a child matched.
struct WALK_DIR {
  WALK_ANCESTOR self;
  const char *child;
  std::size_t head;
  std::int64_t dir_number;  // -1 until the first match below
};

const char *basename_of(const char *path) {
  const char *sep = std::strrchr(path, SARN_SEPARATOR);
  return sep == nullptr ? path : sep + 1;
}

int status_by_path(const char *path, struct stat *st) {
#if SARN_NONUNIX
  return platform_stat(path, st);
#else
  return stat(path, st);
#endif
}

void examine(WALK_BY_PATH &w, const char *path, const char *base, WALK_DIR *parent);

#if SARN_NONUNIX

// Heap storage of one level, freed when the level returns.
struct HEAP_BUFFER {
  char *p;
  explicit HEAP_BUFFER(std::size_t size) : p(static_cast<char *>(std::malloc(size))) {
    if (p == nullptr)
      fatal("out of memory");
  }
  ~HEAP_BUFFER() { std::free(p); }
  HEAP_BUFFER(const HEAP_BUFFER &) = delete;
  HEAP_BUFFER &operator=(const HEAP_BUFFER &) = delete;
};

// Lists the directory `path` (non-UNIX), whose status is `status`, and
// examines each child by its path.
void descend(WALK_BY_PATH &w, const char *path, const struct stat &status) {
  if (walk_is_loop(w.innermost, status.st_dev, status.st_ino)) {
    info(w.run, WALK_MSG_LOOP, path);
    return;
  }
  if (walk_before_open != nullptr)
    walk_before_open(path);
  int code = DIRT_ERR_OK;
  DIRT *listing = dirt_open(path, &code);
  if (listing == nullptr) {
    info(w.run, WALK_MSG_OPEN, path, dirt_error(code));
    return;
  }
  HEAP_BUFFER child(SARN_PATH_SIZE);
  const std::size_t len = std::strlen(path);
  // A separator is added unless the path already ends in one ("/" or "\":
  // the non-UNIX flavours take both).
  const bool add_sep = len == 0 || (path[len - 1] != '/' && path[len - 1] != '\\');
  const char sep[2] = {add_sep ? SARN_SEPARATOR : '\0', '\0'};
  const std::size_t head = len + (add_sep ? 1 : 0);
  if (head < SARN_PATH_SIZE) {
    std::memcpy(child.p, path, len);
    if (add_sep)
      child.p[len] = SARN_SEPARATOR;
  }
  WALK_DIR self{WALK_ANCESTOR{status.st_dev, status.st_ino, w.innermost}, child.p, head, -1};
  w.innermost = &self.self;
  for (const char *name; (name = dirt_next(listing)) != nullptr;) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    const std::size_t name_len = std::strlen(name);
    if (head + name_len + 1 > SARN_PATH_SIZE) {
      info(w.run, WALK_MSG_TOO_LONG, path, sep, name);
      continue;
    }
    char *child_name = child.p + head;
    std::memcpy(child_name, name, name_len + 1);
    examine(w, child.p, basename_of(child.p), &self);
  }
  // A listing cut short by a failed read is "can't read PATH: REASON" where
  // it ended (walk_job.cpp says why); the DOS and OS/2 back ends end a
  // listing at a failure of find-next as at its end, and tell none.
  if (const int code = dirt_failure(listing); code != DIRT_ERR_OK)
    info(w.run, WALK_MSG_READ, path, dirt_error(code));
  dirt_close(listing);
  w.innermost = self.self.up;
}

#endif

// Examines the entry `path`, whose basename is `base`: a child of `parent`,
// or a filespec when that is null.
void examine(WALK_BY_PATH &w, const char *path, const char *base, WALK_DIR *parent) {
  struct stat st;
  ++walk_status_calls;
  if (status_by_path(path, &st) != 0) {
    info(w.run, WALK_MSG_STAT, path, "", "");
    return;
  }
  const mode_t type = st.st_mode & S_IFMT;
  const ENTRY_FATE fate = entry_fate(w.run, w.patterns, type, base, std::strlen(base));
  if (fate.listed) {
    if (parent == nullptr) {
      add_filename(path);
    } else {
      if (parent->dir_number < 0)
        parent->dir_number = table_add_dir(parent->child, parent->head);
      table_add(static_cast<std::uint32_t>(parent->dir_number), parent->child + parent->head);
    }
  }
  if (!fate.descend)
    return;
#if SARN_NONUNIX
  descend(w, path, st);
#else
  walk_descend_unix(w.run, path, st);
#endif
}

}  // namespace

// ---- the walk's interface -----------------------------------------------------

bool listed_kind_is_enough(unsigned listed_kind) { return listed_kind != 0; }

void process_filespec(const SARN_RUN &run, const char *path) {
  WALK_BY_PATH w{run, {}, nullptr};
  use_run_patterns(run, w.patterns);
  examine(w, path, basename_of(path), nullptr);
}

void walk_filespec(const SARN_RUN &run, const char *arg) {
  // The filespec buffer holds SARN_PATH_SIZE bytes with the terminator.
  char filespec[SARN_PATH_SIZE];
  const std::size_t len = std::strlen(arg);
  if (len >= sizeof filespec) {
    info(run, WALK_MSG_TOO_LONG, arg, "", "");
    return;
  }
  std::memcpy(filespec, arg, len + 1);
  if constexpr (SARN_IS_NONUNIX)
    backward_slash(filespec);
  process_filespec(run, filespec);
}
