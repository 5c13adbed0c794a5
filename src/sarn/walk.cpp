// walk.cpp: the walk over the filespecs, selection, and the match table.
//
// process_filespec examines one path: its status (stat, following symbolic
// links, so a link counts as what it points to), its kind from the S_IFMT
// bits, then in this order: a regular file whose basename the file exclusion
// pattern matches is dropped; a directory whose basename the directory
// exclusion pattern matches is dropped and not descended; an entry of a
// wanted kind whose basename the match pattern matches (or any, without a
// pattern) is appended to the match table; under -r a directory is then
// descended whether or not it was listed. The walk is depth first and
// pre-order, names in the platform's order, "." and ".." skipped. A child
// path is the directory's path, a separator unless it already ends in "/" or
// "\", and the name.
//
// Selection looks at the basename only: the part after the last separator,
// copied (and lowered under -j) and matched from offset 0; it is selected
// when the longest match covers the whole copy.
//
// Mends and decisions (each reported unless -q, the run goes on):
//  - "path too long: %s": a child path that does not fit the path buffer
//    (directory + separator + name + terminator > 2000 bytes, 500 on
//    non-UNIX) is neither examined nor descended; a filespec of 2000
//    characters or more (500) is skipped the same way.
//  - "file system loop: %s": a directory whose (st_dev, st_ino) is that of a
//    directory above it on the current walk (from the filespec down) is
//    listed if selected but not descended. Without this a directory holding
//    two links to itself is walked 2^depth times before the path buffer ends
//    the descent.
// The depth is bounded by the path buffer (about 1000 levels); each level
// keeps one small frame, its listing handle and one heap buffer for its
// children's paths, so a deep tree cannot overflow the stack. Work is linear
// in the number of entries examined (times the depth for the loop check).
// Covered by tests/sarn/walk_test.cpp and the command-line tests.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "dirt.h"
#include "sarn.h"
#if SARN_NONUNIX
#include "platform.h"
#endif

char *filenames[SARN_MATCH_TABLE_MAX];
int n_filenames = 0;

namespace {

// One directory being descended; the chain runs from the innermost level up
// to the filespec. The nodes live in the frames of the levels themselves.
struct WALK_ANCESTOR {
  dev_t dev;
  ino_t ino;
  const WALK_ANCESTOR *up;
};
const WALK_ANCESTOR *walk_innermost = nullptr;

// The basename copy of the basename test. It is only used between the copy
// and the match, never across a recursive call, so one buffer (outside any
// stack frame) serves every level.
char basename_buf[SARN_PATH_SIZE + 1];

int get_status(const char *path, struct stat *st) {
#if SARN_NONUNIX
  return platform_stat(path, st);
#else
  return stat(path, st);
#endif
}

bool kind_wanted(mode_t type) {
  switch (type) {
  case S_IFREG:
    return t_file;
  case S_IFDIR:
    return t_dir;
  case S_IFCHR:
    return t_char;
  default:
    break;
  }
  if constexpr (!SARN_IS_NONUNIX) {
    if (type == S_IFBLK)
      return t_block;
    if (type == S_IFIFO)
      return t_fifo;
    if (type == S_IFSOCK)
      return t_socket;
  }
  return t_other;
}

bool is_loop(const struct stat &st) {
  for (const WALK_ANCESTOR *a = walk_innermost; a != nullptr; a = a->up)
    if (a->dev == st.st_dev && a->ino == st.st_ino)
      return true;
  return false;
}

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

void descend(const char *path, const struct stat &st) {
  if (is_loop(st)) {
    if (!quiet)
      info("file system loop: %s", path);
    return;
  }
  int code = DIRT_ERR_OK;
  DIRT *listing = dirt_open(path, &code);
  if (listing == nullptr) {
    if (!quiet)
      info("can't open %s: %s", path, dirt_error(code));
    return;
  }
  const WALK_ANCESTOR self{st.st_dev, st.st_ino, walk_innermost};
  walk_innermost = &self;

  HEAP_BUFFER child(SARN_PATH_SIZE);
  const std::size_t len = std::strlen(path);
  const bool add_sep = len == 0 || (path[len - 1] != '/' && path[len - 1] != '\\');
  const char sep[2] = {add_sep ? SARN_SEPARATOR : '\0', '\0'};
  const std::size_t head = len + (add_sep ? 1 : 0);
  if (head < SARN_PATH_SIZE) {
    std::memcpy(child.p, path, len);
    if (add_sep)
      child.p[len] = SARN_SEPARATOR;
  }
  for (const char *name; (name = dirt_next(listing)) != nullptr;) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    const std::size_t name_len = std::strlen(name);
    if (head + name_len + 1 > SARN_PATH_SIZE) {
      if (!quiet)
        info("path too long: %s%s%s", path, sep, name);
      continue;
    }
    std::memcpy(child.p + head, name, name_len + 1);
    process_filespec(child.p);
  }
  dirt_close(listing);
  walk_innermost = self.up;
}

}  // namespace

void add_filename(const char *path) {
  const std::size_t size = std::strlen(path) + 1;
  auto *copy = static_cast<char *>(std::malloc(size));
  if (copy == nullptr)
    fatal("out of memory");
  if (n_filenames == SARN_MATCH_TABLE_MAX) {
    std::free(copy);  // the run ends here; the copy is in no table
    fatal("too many matching files");
  }
  std::memcpy(copy, path, size);
  filenames[n_filenames++] = copy;
}

bool basename_matches(ERE *ere, const char *path) {
  const char *base = std::strrchr(path, SARN_SEPARATOR);
  base = base == nullptr ? path : base + 1;
  const std::size_t len = std::strlen(base);
  if (len >= sizeof basename_buf)
    return false;  // never from the walk: its paths are shorter than a path buffer
  std::memcpy(basename_buf, base, len + 1);
  if (insensitive_fn)
    tolower_str(basename_buf);
  return ere_match(ere, 0, basename_buf, 0, nullptr) == static_cast<int>(len);
}

void process_filespec(const char *path) {
  struct stat st;
  if (get_status(path, &st) != 0) {
    if (!quiet)
      info("can't stat %s", path);
    return;
  }
  const mode_t type = st.st_mode & S_IFMT;
  if (type == S_IFREG) {
    if (ere_exclude != nullptr && basename_matches(ere_exclude, path))
      return;
  } else if (type == S_IFDIR) {
    if (ere_exclude_dir != nullptr && basename_matches(ere_exclude_dir, path))
      return;
  }
  bool wanted = kind_wanted(type);
  if (wanted && ere_fnmatch != nullptr && !basename_matches(ere_fnmatch, path))
    wanted = false;
  if (wanted)
    add_filename(path);
  if (recurse && type == S_IFDIR)
    descend(path, st);
}

void walk_filespec(const char *arg) {
  // The filespec buffer holds SARN_PATH_SIZE bytes with the terminator.
  static char filespec[SARN_PATH_SIZE];
  const std::size_t len = std::strlen(arg);
  if (len >= sizeof filespec) {
    if (!quiet)
      info("path too long: %s", arg);
    return;
  }
  std::memcpy(filespec, arg, len + 1);
  if constexpr (SARN_IS_NONUNIX)
    backward_slash(filespec);
  process_filespec(filespec);
}

void clear_filenames() {
  for (int i = 0; i < n_filenames; ++i) {
    std::free(filenames[i]);
    filenames[i] = nullptr;
  }
  n_filenames = 0;
}
