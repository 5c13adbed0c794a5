// platform_stat.cpp: the file-status call of the DOS and OS/2 builds.
//
// The path, written with "\" or "/" and an optional drive prefix, is mapped
// onto a path of this machine (drives.h gives the rules) and given to stat,
// which follows symbolic links. A drive without a mapping fails like a
// missing file (ENOENT). Tests: tests/dirt_nonunix/platform_tests.cpp and,
// through the front end, tests/cli_nonunix/.
#include "platform.h"

#include <cerrno>
#include <string>

#include "drives.h"

int platform_stat(const char *path, struct stat *st) {
  std::string mapped;
  bool is_root = false;
  if (!platform_map_path(path, &mapped, &is_root)) {
    errno = ENOENT;
    return -1;
  }
  return ::stat(mapped.c_str(), st);
}
