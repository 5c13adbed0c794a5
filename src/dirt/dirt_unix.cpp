// dirt_unix.cpp: the UNIX back end of directory traversal, over opendir,
// readdir and closedir.
//
// The handle holds the platform's directory stream and nothing else.
// dirt_next hands out the d_name of the record that readdir returned, with no
// copy: the platform keeps it valid until the next readdir or closedir on the
// same stream, which is exactly how long the contract of dirt.h promises it.
// A failure of opendir is told apart by errno (by its symbolic name, not its
// number); a failure while reading ends the listing like its end. Each call
// is O(1) apart from the platform's own work. Covered by
// tests/dirt/dirt_unix_test.cpp: empty and hidden listings, every failure
// code (access denied in an unprivileged child, out of resource under a
// lowered RLIMIT_NOFILE, general error for a symbolic-link loop), nesting.
#include <cerrno>
#include <cstdlib>
#include <dirent.h>

#include "dirt.h"

struct DIRT {
  DIR *dir;  // the stream, owned by the handle and closed with it
};

namespace {

int dirt_code_of_errno(int e) {
  switch (e) {
  case ENOENT:
    return DIRT_ERR_NOT_FOUND;
  case ENOMEM:
    return DIRT_ERR_MEMORY;
  case EACCES:
    return DIRT_ERR_ACCESS;
  case ENOTDIR:
    return DIRT_ERR_NOT_DIR;
  case ENFILE:
  case EMFILE:
    return DIRT_ERR_RESOURCE;
  default:
    return DIRT_ERR_GENERAL;
  }
}

}  // namespace

DIRT *dirt_open(const char *path, int *err) {
  *err = DIRT_ERR_OK;
  auto *handle = static_cast<DIRT *>(std::malloc(sizeof(DIRT)));
  if (handle == nullptr) {
    *err = DIRT_ERR_MEMORY;
    return nullptr;
  }
  handle->dir = opendir(path);
  if (handle->dir != nullptr)
    return handle;
  *err = dirt_code_of_errno(errno);
  std::free(handle);
  return nullptr;
}

const char *dirt_next(DIRT *handle) {
  const struct dirent *entry = readdir(handle->dir);
  return entry == nullptr ? nullptr : entry->d_name;
}

void dirt_close(DIRT *handle) {
  (void)closedir(handle->dir);
  std::free(handle);
}
