// listing_fault.h: a directory listing made to fail after some names, for
// the tests of a listing cut short by a failing read: which records of a
// getdents64 result such a listing still delivers, and the tree those tests
// walk. Header-only, so that the hook in the test processes (fail_read.cpp)
// and the supervisor of the hostile suite (tests/hostile/hostile.cpp) cut
// results the same way.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "temp_dir.h"

namespace testsupport {

inline bool is_dot_or_dot_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The bytes of the getdents64 records in buf[0, n) that a listing failing
// after `names` names (other than "." and "..") delivers when `*delivered`
// such names came before: the records up to the next name past the limit.
// Adds the names kept to *delivered.
inline std::size_t keep_records(const char *buf, std::size_t n, int names, int *delivered) {
  std::size_t at = 0;
  while (at < n) {
    unsigned short reclen;
    std::memcpy(&reclen, buf + at + offsetof(struct dirent64, d_reclen), sizeof reclen);
    const char *name = buf + at + offsetof(struct dirent64, d_name);
    if (!is_dot_or_dot_dot(name)) {
      if (*delivered == names)
        break;
      ++*delivered;
    }
    at += reclen;
  }
  return at;
}

// top/d00, top/d01, ... (`dirs` of them), each holding the files f1, f2 and
// f3 and a directory g holding the file h.
inline void small_dirs(const TempDir &t, int dirs) {
  t.dir("top");
  for (int i = 0; i < dirs; ++i) {
    const std::string d = "top/d" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    t.mkdirs(d + "/g");
    for (const char *f : {"/f1", "/f2", "/f3", "/g/h"})
      t.file(d + f);
  }
}

}  // namespace testsupport
