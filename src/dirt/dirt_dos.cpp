// dirt_dos.cpp: the DOS back end of dirt, over the find-first and find-next
// services of interrupt 21h (dos_services.h).
//
// Find-first already delivers the first entry, so dirt_open keeps it in the
// handle's find record (first_pending) and the first dirt_next hands it out;
// each later dirt_next is one find-next. A find-first that reports "no more
// files" (18) is an open, empty listing (at_end). That part, the pattern's
// rule and the results' meaning are shared with the OS/2 back end
// (dirt_find.h). DOS keeps the state of a
// search in the disk transfer area, one per process, so every find call
// points the DTA at this handle's own record and puts the caller's DTA back
// afterwards: nested listings each continue where they were.
//
// The search pattern, built on the stack in 84 bytes from a path of at most
// 78 characters:
//   "D:\" or "D:/" -> "D:\*.*"   (a trailing slash of either kind becomes
//   "SRC\"         -> "SRC\*.*"   the suffix's single backslash)
//   "D:"           -> "D:*.*"     (the current directory of drive D)
//   "SRC"          -> "SRC\*.*"
//   "\"            -> "\*.*"      (the root of the current drive)
// Search attributes 16h: hidden, system and directory entries besides normal
// files; no volume label. Results: 0 an entry, 18 an empty listing, 2 and 3
// "not found", anything else "general error". dirt_close only frees: DOS
// holds nothing for a search. O(1) per call besides the service itself.
//
// Tests: tests/dirt_nonunix/dos_tests.cpp.
#include <cstring>
#include <new>

#include "dirt.h"
#include "dirt_find.h"
#include "dos_services.h"

struct DIRT {
  unsigned char find[DOS_FIND_SIZE];  // the find record DOS fills
  DIRT_FIND_STATE state;
};

namespace {

constexpr std::size_t DOS_MAX_PATH = 78;
constexpr unsigned DOS_SEARCH_ATTRIBUTES = 0x16;  // hidden | system | directory
static_assert(DOS_ERR_FILE_NOT_FOUND == DIRT_FIND_FILE_NOT_FOUND && DOS_ERR_PATH_NOT_FOUND == DIRT_FIND_PATH_NOT_FOUND &&
              DOS_ERR_NO_MORE_FILES == DIRT_FIND_NO_MORE_FILES);

// One find call with the DTA at the handle's record; the caller's DTA is put
// back whatever the result.
int find_with_dta(DIRT *handle, const char *pattern) {
  void *const saved = dos_get_dta();
  dos_set_dta(handle->find);
  const int result =
      pattern != nullptr ? dos_find_first(pattern, DOS_SEARCH_ATTRIBUTES) : dos_find_next();
  dos_set_dta(saved);
  return result;
}

}  // namespace

DIRT *dirt_open(const char *path, int *err) {
  *err = DIRT_ERR_OK;
  const std::size_t n = std::strlen(path);
  if (n == 0 || n > DOS_MAX_PATH) {
    *err = DIRT_ERR_NOT_FOUND;
    return nullptr;
  }
  DIRT *handle = new (std::nothrow) DIRT{};
  if (handle == nullptr) {
    *err = DIRT_ERR_MEMORY;
    return nullptr;
  }
  char pattern[DOS_MAX_PATH + 6];  // 84: path, "\*.*", NUL
  dirt_find_pattern(pattern, path, n, "*.*");
  if (dirt_find_opened(&handle->state, static_cast<unsigned long>(find_with_dta(handle, pattern)), err))
    return handle;
  delete handle;
  return nullptr;
}

const char *dirt_next(DIRT *handle) {
  if (dirt_find_step(&handle->state, [handle] { return find_with_dta(handle, nullptr); }) != 0)
    return nullptr;
  return reinterpret_cast<const char *>(handle->find + DOS_FIND_NAME);
}

// Any failure of find-next ends the listing as its end does: nothing to tell.
int dirt_failure(const DIRT *) { return DIRT_ERR_OK; }

void dirt_close(DIRT *handle) { delete handle; }
