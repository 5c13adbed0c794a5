// walk.cpp: the walk over the filespecs, selection, and the match table.
//
// process_filespec examines one path: its kind (what stat, following
// symbolic links, reports in the S_IFMT bits), then in this order: a regular
// file whose basename the file exclusion pattern matches is dropped; a
// directory whose basename the directory exclusion pattern matches is
// dropped and not descended; an entry of a wanted kind whose basename the
// match pattern matches (or any, without a pattern) is appended to the match
// table; under -r a directory is then descended whether or not it was
// listed. The walk is depth first and pre-order, names in the platform's
// order, "." and ".." skipped. A child path is the directory's path, a
// separator unless it already ends in one, and the name: on UNIX the
// separator is "/" and "\" is an ordinary character of a name; the DOS and
// OS/2 flavours add none after a final "/" or "\".
//
// Selection looks at the basename only: the part after the last separator,
// matched from offset 0 (under -j a lowered copy); it is selected when the
// longest match covers all of it.
//
// A filespec is examined here, by path. Below it the UNIX flavour walks in
// walk_unix.cpp (kinds from the listing, one or several threads); the DOS
// and OS/2 flavours walk here, every entry examined by path (platform_stat)
// and every directory listed by path, one open listing per level.
//
// Decisions (each reported unless -q, the run goes on):
//  - "path too long: %s": a child path that does not fit the path buffer
//    (directory + separator + name + terminator > 2000 bytes, 500 on
//    non-UNIX) is neither examined nor descended; a filespec of 2000
//    characters or more (500) is skipped the same way.
//  - "file system loop: %s": a directory whose (st_dev, st_ino) is that of a
//    directory above it on the current walk (from the filespec down) is
//    listed if selected but not descended, so a directory holding links to
//    itself is walked once, never 2^depth times.
// The depth is bounded by the path buffer (about 1000 levels, 250 on
// non-UNIX); each level of the walk here keeps one small frame, its listing
// handle and one heap buffer for its children's paths, so a deep tree cannot
// overflow the stack. Work is linear in the number of entries examined
// (times the depth for the loop check).
//
// The match table stores each path as the directory part it shares with its
// siblings, stored once (by the first match in that directory), and its own
// name: a record of a 4-byte directory number and the terminated name, in
// blocks of 64 KiB, with one pointer per entry in a fixed array. A path
// given to add_filename is stored whole, under the empty directory part. An
// entry costs 13 bytes beyond its name (number, terminator, pointer); a heap
// block per path would cost the whole path and the allocator's overhead:
// 50,000 files in 1,250 directories of an 840,000-entry tree take 1.9 MB,
// against 5.5 MB.
//
// Covered by tests/sarn/walk_test.cpp (the walk on fixture trees, the table),
// tests/sarn/walk_reference_test.cpp (against the walk by path on random and
// hostile trees: the same table, the same messages, the status-call budget),
// tests/cli/threads_test.cpp (several threads against one) and the
// command-line tests.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "dirt.h"
#include "sarn.h"
#include "walk_internal.h"
#if SARN_NONUNIX
#include "platform.h"
#endif

int n_filenames = 0;
std::atomic<long> walk_status_calls{0};
void (*walk_before_open)(const char *path) = nullptr;

namespace {

// ---- the match table -----------------------------------------------------

// A block of the table's storage; the bytes follow the header. Blocks are
// chained (newest first) only so that clear_filenames can free them.
struct TABLE_BLOCK {
  TABLE_BLOCK *next;
  std::size_t size;  // bytes after the header
  std::size_t used;
};
constexpr std::size_t TABLE_BLOCK_SIZE = 64 * 1024 - sizeof(TABLE_BLOCK);
TABLE_BLOCK *table_blocks = nullptr;

// Entry i is the record match_records[i]: a std::uint32_t directory number
// (an index into table_dirs), then the name and its terminator.
const char *match_records[SARN_MATCH_TABLE_MAX];

// The directory parts, each a terminated string in the blocks; number 0 is
// the empty part of the paths that add_filename stores whole.
const char **table_dirs = nullptr;
std::uint32_t n_table_dirs = 0;
std::uint32_t table_dirs_room = 0;
constexpr std::size_t RECORD_HEAD = sizeof(std::uint32_t);

char *table_alloc(std::size_t n) {
  TABLE_BLOCK *b = table_blocks;
  if (b == nullptr || b->size - b->used < n) {
    const std::size_t size = n > TABLE_BLOCK_SIZE ? n : TABLE_BLOCK_SIZE;
    b = static_cast<TABLE_BLOCK *>(std::malloc(sizeof(TABLE_BLOCK) + size));
    if (b == nullptr)
      fatal("out of memory");
    b->next = table_blocks;
    b->size = size;
    b->used = 0;
    table_blocks = b;
  }
  char *p = reinterpret_cast<char *>(b + 1) + b->used;
  b->used += n;
  return p;
}

}  // namespace

std::uint32_t table_add_dir(const char *dir, std::size_t len) {
  if (n_table_dirs == 0 && len != 0)
    (void)table_add_dir("", 0);  // number 0 is always the empty part
  if (n_table_dirs == table_dirs_room) {
    const std::uint32_t room = table_dirs_room == 0 ? 64 : table_dirs_room * 2;
    void *grown = std::realloc(table_dirs, room * sizeof *table_dirs);
    if (grown == nullptr)
      fatal("out of memory");
    table_dirs = static_cast<const char **>(grown);
    table_dirs_room = room;
  }
  char *copy = table_alloc(len + 1);
  std::memcpy(copy, dir, len);
  copy[len] = '\0';
  table_dirs[n_table_dirs] = copy;
  return n_table_dirs++;
}

// The record is allocated first ("out of memory"), then the capacity is
// checked ("too many matching files"), as add_filename does.
void table_add(std::uint32_t dir_number, const char *name) {
  const std::size_t size = std::strlen(name) + 1;
  if (n_table_dirs == 0)
    (void)table_add_dir("", 0);
  char *record = table_alloc(RECORD_HEAD + size);
  if (n_filenames == SARN_MATCH_TABLE_MAX)
    fatal("too many matching files");
  std::memcpy(record, &dir_number, RECORD_HEAD);
  std::memcpy(record + RECORD_HEAD, name, size);
  match_records[n_filenames++] = record;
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

namespace {

std::uint32_t record_dir(const char *record) {
  std::uint32_t dir;
  std::memcpy(&dir, record, RECORD_HEAD);
  return dir;
}

// ---- the walk by path (the filespecs; below them in the non-UNIX flavour) ----

// One directory being descended in the non-UNIX flavour: the loop check's
// chain, from the innermost level up to the filespec (the nodes live in the
// levels' own frames), and the directory part of its children's paths
// (child[0 .. head)) with its table number once a child matched.
struct WALK_DIR {
  dev_t dev;
  ino_t ino;
  const WALK_DIR *up;
  const char *child;
  std::size_t head;
  std::int64_t dir_number;  // -1 until the first match below
};

// The basename copy of the basename test under -j. It is only used between
// the copy and the match, never across a recursive call, so one buffer
// (outside any stack frame) serves every level.
char basename_buf[SARN_PATH_SIZE + 1];

const char *basename_of(const char *path) {
  const char *sep = std::strrchr(path, SARN_SEPARATOR);
  return sep == nullptr ? path : sep + 1;
}

// The basename test on the basename itself: lowered in a copy under -j,
// matched in place otherwise (the matcher only reads its subject).
bool base_matches(ERE *ere, const char *base) {
  const std::size_t len = std::strlen(base);
  if (len >= sizeof basename_buf)
    return false;  // never from the walk: its paths are shorter than a path buffer
  const char *subject = base;
  if (insensitive_fn) {
    std::memcpy(basename_buf, base, len + 1);
    tolower_str(basename_buf);
    subject = basename_buf;
  }
  return ere_match(ere, 0, subject, 0, nullptr) == static_cast<int>(len);
}

int status_by_path(const char *path, struct stat *st) {
#if SARN_NONUNIX
  return platform_stat(path, st);
#else
  return stat(path, st);
#endif
}

void examine(const char *path, const char *base, WALK_DIR *parent);

#if SARN_NONUNIX
const WALK_DIR *walk_innermost = nullptr;

bool is_loop(const struct stat &st) {
  for (const WALK_DIR *a = walk_innermost; a != nullptr; a = a->up)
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

// Lists the directory `path` (non-UNIX), whose status is `status`, and
// examines each child by its path.
void descend(const char *path, const struct stat &status) {
  if (is_loop(status)) {
    if (!quiet)
      info("file system loop: %s", path);
    return;
  }
  if (walk_before_open != nullptr)
    walk_before_open(path);
  int code = DIRT_ERR_OK;
  DIRT *listing = dirt_open(path, &code);
  if (listing == nullptr) {
    if (!quiet)
      info("can't open %s: %s", path, dirt_error(code));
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
  WALK_DIR self{status.st_dev, status.st_ino, walk_innermost, child.p, head, -1};
  walk_innermost = &self;
  for (const char *name; (name = dirt_next(listing)) != nullptr;) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    const std::size_t name_len = std::strlen(name);
    if (head + name_len + 1 > SARN_PATH_SIZE) {
      if (!quiet)
        info("path too long: %s%s%s", path, sep, name);
      continue;
    }
    char *child_name = child.p + head;
    std::memcpy(child_name, name, name_len + 1);
    examine(child.p, basename_of(child.p), &self);
  }
  dirt_close(listing);
  walk_innermost = self.up;
}

#endif

// Examines the entry `path`, whose basename is `base`: a child of `parent`,
// or a filespec when that is null.
void examine(const char *path, const char *base, WALK_DIR *parent) {
  struct stat st;
  ++walk_status_calls;
  if (status_by_path(path, &st) != 0) {
    if (!quiet)
      info("can't stat %s", path);
    return;
  }
  const mode_t type = st.st_mode & S_IFMT;
  if (type == S_IFREG) {
    if (ere_exclude != nullptr && base_matches(ere_exclude, base))
      return;
  } else if (type == S_IFDIR) {
    if (ere_exclude_dir != nullptr && base_matches(ere_exclude_dir, base))
      return;
  }
  bool wanted = kind_wanted(type);
  if (wanted && ere_fnmatch != nullptr && !base_matches(ere_fnmatch, base))
    wanted = false;
  if (wanted) {
    if (parent == nullptr) {
      add_filename(path);
    } else {
      if (parent->dir_number < 0)
        parent->dir_number = table_add_dir(parent->child, parent->head);
      table_add(static_cast<std::uint32_t>(parent->dir_number), parent->child + parent->head);
    }
  }
  if (!recurse || type != S_IFDIR)
    return;
#if SARN_NONUNIX
  descend(path, st);
#else
  walk_descend_unix(path, st);
#endif
}

}  // namespace

// ---- the match table's interface --------------------------------------------

void add_filename(const char *path) { table_add(0, path); }

std::size_t match_length(int i) {
  const char *record = match_records[i];
  return std::strlen(table_dirs[record_dir(record)]) + std::strlen(record + RECORD_HEAD);
}

void match_copy(int i, char *out) {
  const char *record = match_records[i];
  const char *dir = table_dirs[record_dir(record)];
  const std::size_t dir_len = std::strlen(dir);
  std::memcpy(out, dir, dir_len);
  std::strcpy(out + dir_len, record + RECORD_HEAD);
}

std::string match_path(int i) {
  std::string path(match_length(i), '\0');
  match_copy(i, path.data());
  return path;
}

std::vector<std::string> match_paths() {
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(n_filenames));
  for (int i = 0; i < n_filenames; ++i)
    paths.push_back(match_path(i));
  return paths;
}

int compare(const void *a, const void *b) {
  const char *ra = *static_cast<const char *const *>(a);
  const char *rb = *static_cast<const char *const *>(b);
  const std::uint32_t da = record_dir(ra), db = record_dir(rb);
  const auto *p = reinterpret_cast<const unsigned char *>(ra + RECORD_HEAD);
  const auto *q = reinterpret_cast<const unsigned char *>(rb + RECORD_HEAD);
  if (da == db)
    return std::strcmp(reinterpret_cast<const char *>(p), reinterpret_cast<const char *>(q));
  // strcmp of the two joined paths, directory part then name, byte by byte.
  const unsigned char *pn = p, *qn = q;
  p = reinterpret_cast<const unsigned char *>(table_dirs[da]);
  q = reinterpret_cast<const unsigned char *>(table_dirs[db]);
  for (;;) {
    if (*p == '\0' && pn != nullptr) {
      p = pn;
      pn = nullptr;
      continue;
    }
    if (*q == '\0' && qn != nullptr) {
      q = qn;
      qn = nullptr;
      continue;
    }
    if (*p != *q || *p == '\0')
      return static_cast<int>(*p) - static_cast<int>(*q);
    ++p;
    ++q;
  }
}

void sort_filenames() {
  if (n_filenames > 1)
    std::qsort(match_records, static_cast<std::size_t>(n_filenames), sizeof match_records[0], compare);
}

void clear_filenames() {
  while (table_blocks != nullptr) {
    TABLE_BLOCK *next = table_blocks->next;
    std::free(table_blocks);
    table_blocks = next;
  }
  std::free(table_dirs);
  table_dirs = nullptr;
  n_table_dirs = table_dirs_room = 0;
  n_filenames = 0;
}

// ---- the walk's interface -----------------------------------------------------

bool listed_kind_is_enough(unsigned listed_kind) { return listed_kind != 0; }

bool basename_matches(ERE *ere, const char *path) { return base_matches(ere, basename_of(path)); }

void process_filespec(const char *path) { examine(path, basename_of(path), nullptr); }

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
