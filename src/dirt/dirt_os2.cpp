// dirt_os2.cpp: the OS/2 back end of dirt, over DosFindFirst, DosFindNext
// and DosFindClose (32-bit OS/2, information level FIL_STANDARD;
// os2_services.h).
//
// As in the DOS back end, find-first delivers the first entry, which
// dirt_open keeps (first_pending) for the first dirt_next; later calls are
// one DosFindNext each. ERROR_NO_MORE_FILES from DosFindFirst is an open,
// empty listing (at_end), whose search handle dirt_close still closes; a
// failing DosFindFirst creates no handle and none is closed. Every listing
// has its own search handle, so nested listings never interfere. That part,
// the pattern's rule and the results' meaning are shared with the DOS back
// end (dirt_find.h).
//
// The search pattern, built on the stack in 259 bytes from a path of at most
// 256 characters, is the path followed by "\*", with two cases treated as
// the DOS back end treats them, since the plain suffix would give two
// backslashes in a row for the first and would mean the drive's root rather
// than its current directory for the second:
//   "D:\SRC\" or "D:\SRC/" -> "D:\SRC\*"  (a trailing slash of either kind
//   "D:\"                  -> "D:\*"      becomes the suffix's backslash)
//   "D:"                   -> "D:*"       (the current directory of drive D)
//   "D:\SRC"               -> "D:\SRC\*"
// An empty path is accepted and searches "\*". Attribute mask 37h:
// read-only, hidden, system, directory and archived entries; no volume
// label. Results: 0 an entry, 18 an empty listing, 2 and 3 "not found",
// anything else "general error".
//
// Tests: tests/dirt_nonunix/os2_tests.cpp.
#include <cstdint>
#include <cstring>
#include <new>

#include "dirt.h"
#include "dirt_find.h"
#include "os2_services.h"

struct DIRT {
  std::uint32_t find_handle;                 // the system's search handle
  std::uint32_t search_count;                // entries asked for and returned per call
  unsigned char find_buf[OS2_FIND_BUF_SIZE];  // the standard find record
  char name_buf[257];                        // the current name; byte 256 always NUL
  DIRT_FIND_STATE state;
};

namespace {

constexpr std::size_t OS2_MAX_PATH = 256;
constexpr std::uint32_t OS2_SEARCH_ATTRIBUTES = 0x37;  // read-only|hidden|system|directory|archived
static_assert(ERROR_FILE_NOT_FOUND == DIRT_FIND_FILE_NOT_FOUND && ERROR_PATH_NOT_FOUND == DIRT_FIND_PATH_NOT_FOUND &&
              ERROR_NO_MORE_FILES == DIRT_FIND_NO_MORE_FILES);

}  // namespace

DIRT *dirt_open(const char *path, int *err) {
  *err = DIRT_ERR_OK;
  const std::size_t n = std::strlen(path);
  if (n > OS2_MAX_PATH) {
    *err = DIRT_ERR_NOT_FOUND;
    return nullptr;
  }
  DIRT *handle = new (std::nothrow) DIRT{};
  if (handle == nullptr) {
    *err = DIRT_ERR_MEMORY;
    return nullptr;
  }
  char pattern[OS2_MAX_PATH + 3];  // 259: path, "\*", NUL
  dirt_find_pattern(pattern, path, n, "*");

  handle->find_handle = HDIR_CREATE;
  handle->search_count = 1;
  const std::uint32_t result =
      DosFindFirst(pattern, &handle->find_handle, OS2_SEARCH_ATTRIBUTES, handle->find_buf,
                   sizeof handle->find_buf, &handle->search_count, FIL_STANDARD);
  if (dirt_find_opened(&handle->state, result, err))
    return handle;
  delete handle;
  return nullptr;
}

const char *dirt_next(DIRT *handle) {
  if (dirt_find_step(&handle->state, [handle] {
        return DosFindNext(handle->find_handle, handle->find_buf, sizeof handle->find_buf, &handle->search_count);
      }) != 0)
    return nullptr;
  const std::size_t length = handle->find_buf[OS2_FIND_NAME_LENGTH];  // 0 to 255
  std::memcpy(handle->name_buf, handle->find_buf + OS2_FIND_NAME, length + 1);
  handle->name_buf[256] = '\0';
  return handle->name_buf;
}

// Any failure of DosFindNext ends the listing as its end does: nothing to
// tell.
int dirt_failure(const DIRT *) { return DIRT_ERR_OK; }

void dirt_close(DIRT *handle) {
  DosFindClose(handle->find_handle);
  delete handle;
}
