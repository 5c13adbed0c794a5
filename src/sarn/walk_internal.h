// walk_internal.h: what the walk by path (walk.cpp) and the UNIX walk
// (walk_job.cpp, walk_emit.cpp) share: the one selection rule, the one
// loop check, the messages about one path, the threads' pattern copies, and
// the entry into the UNIX walk.
#ifndef SARN_WALK_INTERNAL_H
#define SARN_WALK_INTERNAL_H

#include <sys/stat.h>

#include <cstddef>

#include "ere.h"
#include "flavour.h"

struct SARN_RUN;

// What one thread selects with: the three patterns (its own handles in a
// worker, the run record's elsewhere; null where there is none) and the
// buffer of a basename lowered under -j.
struct WALK_PATTERNS {
  ERE *name = nullptr;
  ERE *exclude = nullptr;
  ERE *exclude_dir = nullptr;
  char lowered[SARN_PATH_SIZE + 1];
};

// An entry's fate: whether it goes into the match table, and whether it is
// descended (an excluded entry is neither).
struct ENTRY_FATE {
  bool listed;
  bool descend;
};

// The fate of the entry of kind `type` (S_IFMT bits) whose basename is
// `base`, of `len` bytes (the caller has its length: the walk measures each
// name once): a regular file the file exclusion matches and a directory the
// directory exclusion matches are dropped; an entry of a wanted kind whose
// basename the match pattern covers (or any, without one) is listed; under
// -r a directory not dropped is descended. The kinds, -j and -r are the
// run record's.
ENTRY_FATE entry_fate(const SARN_RUN &run, WALK_PATTERNS &p, mode_t type, const char *base, std::size_t len);

// A directory on the current walk, from the filespec down: the chain the
// loop check reads, innermost first.
struct WALK_ANCESTOR {
  dev_t dev;
  ino_t ino;
  const WALK_ANCESTOR *up;
};

// Whether (dev, ino) is that of `innermost` or a directory above it.
bool walk_is_loop(const WALK_ANCESTOR *innermost, dev_t dev, ino_t ino);

// The messages about one path, the same from both walks (info's formats;
// the job walk formats them into its record, walk_job.cpp): the path (and,
// for a child, the separator and its name: a path too long or a child whose
// status cannot be had), then the reason where there is one (dirt_error).
constexpr char WALK_MSG_LOOP[] = "file system loop: %s";
constexpr char WALK_MSG_OPEN[] = "can't open %s: %s";
constexpr char WALK_MSG_READ[] = "can't read %s: %s";
constexpr char WALK_MSG_STAT[] = "can't stat %s%s%s";
constexpr char WALK_MSG_TOO_LONG[] = "path too long: %s%s%s";

// The run record's own handles, for the thread that called walk_filespec.
void use_run_patterns(const SARN_RUN &run, WALK_PATTERNS &p);
// Compiles, for one thread of the walk, handles of its own from the run
// record's pattern texts (null where there is none). False, with nothing
// left allocated, when that fails (only for want of memory).
bool compile_pattern_copies(const SARN_RUN &run, WALK_PATTERNS &p);
void discard_pattern_copies(WALK_PATTERNS &p);

// Descends the UNIX filespec directory `path`, whose status is `st`, by the
// run's options and patterns (walk_emit.cpp).
void walk_descend_unix(const SARN_RUN &run, const char *path, const struct stat &st);
// Stops the UNIX walk's threads once every filespec has been walked (what
// walk_finish does in the UNIX flavour; walk_emit.cpp).
void walk_end_unix();

#endif
