// fail_alloc.h: lets a test make the handle allocation of dirt_open fail.
//
// The back ends allocate their handle with the nothrow form of new; this
// replacement of that form fails while fail_nothrow_new is set and otherwise
// defers to the ordinary operator new (so that delete still matches it).
// Include it in exactly one source file of a test executable.
#ifndef SARN_TESTS_FAIL_ALLOC_H
#define SARN_TESTS_FAIL_ALLOC_H

#include <new>

inline bool fail_nothrow_new = false;

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  if (fail_nothrow_new) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

#endif
