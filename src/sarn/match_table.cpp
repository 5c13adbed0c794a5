// match_table.cpp: the match table, the paths the walk selected in the
// order found: adding, reading, sorting and clearing them.
//
// Each path is stored as the directory part it shares with its siblings,
// stored once (by the first match in that directory), and its own name: a
// record of a 4-byte directory number and the terminated name, in blocks of
// 64 KiB, with one pointer per entry in a fixed array of
// SARN_MATCH_TABLE_MAX. A path given to add_filename is stored whole, under
// the empty directory part (number 0). An entry costs 13 bytes beyond its
// name (number, terminator, pointer); a heap block per path would cost the
// whole path and the allocator's overhead: 50,000 files in 1,250
// directories of an 840,000-entry tree take 1.9 MB, against 5.5 MB.
//
// compare is strcmp of the two joined paths (directory part, then name),
// read byte by byte across the two pieces without joining them, and
// sort_matches sorts the record pointers with qsort by it: O(n log n)
// comparisons, each linear in the shorter path. Adding an entry is
// constant time; a failed allocation throws std::bad_alloc (so that the
// walk stops its threads first; the run then ends with "out of memory"), a
// full table is fatal "too many matching files" (the record is allocated
// first, as add_filename does). Only the thread that called walk_filespec
// touches the table.
//
// Covered by tests/sarn/walk_test.cpp (the table after walks, its order and
// limits), tests/sarn/output_test.cpp (the sort), fuzz_frontend and the
// command-line suites.
#include "match_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sarn.h"

int n_filenames = 0;

namespace {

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
      throw std::bad_alloc();
    b->next = table_blocks;
    b->size = size;
    b->used = 0;
    table_blocks = b;
  }
  char *p = reinterpret_cast<char *>(b + 1) + b->used;
  b->used += n;
  return p;
}

std::uint32_t record_dir(const char *record) {
  std::uint32_t dir;
  std::memcpy(&dir, record, RECORD_HEAD);
  return dir;
}

}  // namespace

std::uint32_t table_add_dir(const char *dir, std::size_t len) {
  if (n_table_dirs == 0 && len != 0)
    (void)table_add_dir("", 0);  // number 0 is always the empty part
  if (n_table_dirs == table_dirs_room) {
    const std::uint32_t room = table_dirs_room == 0 ? 64 : table_dirs_room * 2;
    void *grown = std::realloc(table_dirs, room * sizeof *table_dirs);
    if (grown == nullptr)
      throw std::bad_alloc();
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

void sort_matches() {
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
