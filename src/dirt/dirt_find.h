// dirt_find.h: what the DOS and OS/2 back ends (dirt_dos.cpp, dirt_os2.cpp)
// share, both being built on a find-first service that already delivers the
// first entry and a find-next service for each later one. Internal to those
// two back ends.
//
// The search pattern: the path, a backslash and the wildcard, except that a
// trailing slash of either kind is replaced by the backslash (else two
// separators in a row) and a bare drive "D:" gets the wildcard alone (the
// current directory of drive D, where "D:\" would be its root). A
// find-first result (the same codes in DOS and OS/2): 0 an entry, kept for
// the first dirt_next; 18 an open, empty listing; 2 and 3 "not found";
// anything else "general error". O(1) per call besides the copy of the path.
//
// Tests: tests/dirt_nonunix/dos_tests.cpp and os2_tests.cpp.
#ifndef SARN_DIRT_FIND_H
#define SARN_DIRT_FIND_H

#include <cstddef>
#include <cstring>

#include "dirt.h"

// The listing's state beside the system's find record.
struct DIRT_FIND_STATE {
  int at_end;         // find-first found nothing
  int first_pending;  // the find record holds the first entry, not yet returned
};

constexpr unsigned long DIRT_FIND_FILE_NOT_FOUND = 2;
constexpr unsigned long DIRT_FIND_PATH_NOT_FOUND = 3;
constexpr unsigned long DIRT_FIND_NO_MORE_FILES = 18;

// Writes the search pattern of `path` (`n` characters) and `wildcard` into
// `pattern`, which has room for n + 1 + strlen(wildcard) + 1 bytes.
inline void dirt_find_pattern(char *pattern, const char *path, std::size_t n, const char *wildcard) {
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::memcpy(pattern, path, n);
  std::size_t at = n;
  if (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\'))
    at = n - 1;
  if (!(n == 2 && is_letter(path[0]) && path[1] == ':'))
    pattern[at++] = '\\';
  std::strcpy(pattern + at, wildcard);
}

// Takes a find-first's result: true when the listing is open (an entry kept
// for the first dirt_next, or none at all), false with *err set.
inline bool dirt_find_opened(DIRT_FIND_STATE *state, unsigned long result, int *err) {
  if (result == 0) {
    state->at_end = 0;
    state->first_pending = 1;
    return true;
  }
  if (result == DIRT_FIND_NO_MORE_FILES) {
    state->at_end = 1;
    return true;
  }
  *err = result == DIRT_FIND_FILE_NOT_FOUND || result == DIRT_FIND_PATH_NOT_FOUND ? DIRT_ERR_NOT_FOUND
                                                                                 : DIRT_ERR_GENERAL;
  return false;
}

// The step of dirt_next: DIRT_FIND_NO_MORE_FILES at the end of an empty
// listing, 0 for the entry find-first kept, else what `find_next()` (one
// call of the find-next service) returns: 0 for an entry in the find record.
template <class FIND_NEXT>
unsigned long dirt_find_step(DIRT_FIND_STATE *state, FIND_NEXT find_next) {
  if (state->at_end)
    return DIRT_FIND_NO_MORE_FILES;
  if (state->first_pending) {
    state->first_pending = 0;
    return 0;
  }
  return static_cast<unsigned long>(find_next());
}

#endif
