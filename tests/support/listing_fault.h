// listing_fault.h: a directory listing made to fail after some names, for
// the tests of a listing cut short by a failing read: which records of a
// getdents64 result such a listing still delivers. Header-only, so that the
// hook in the test processes (fail_read.cpp) and the supervisor of the
// hostile suite (tests/hostile/hostile.cpp) cut results the same way.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstring>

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

}  // namespace testsupport
