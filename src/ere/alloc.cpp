// alloc.cpp: every allocation of the engine goes through ere_malloc, so that
// a test can make the n-th one fail and walk each ERE_ERR_MEMORY path
// (tests/ere/front/alloc_fail_test.cpp and tests/ere/back/compile_test.cpp
// fail every allocation of a compile in turn and rely on LeakSanitizer to see
// that nothing leaks). The hook costs one compare per allocation.
#include <cstdlib>

#include "ere_internal.h"

namespace {
thread_local long fail_countdown = 0;  // > 0: the allocation that brings it to 0 fails
thread_local long alloc_count = 0;    // allocations since the hook was last set
}  // namespace

void *ere_malloc(std::size_t n) {
  ++alloc_count;
  if (fail_countdown > 0 && --fail_countdown == 0)
    return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

void ere_free(void *p) { std::free(p); }

void ere_test_fail_alloc(long n) {
  fail_countdown = n > 0 ? n : 0;
  alloc_count = 0;
}

long ere_test_alloc_count() { return alloc_count; }
