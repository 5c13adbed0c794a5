// Regression tests of the engine for faults found by fuzzing and memory
// checking (fuzz/), one test per fault, each opening with what went wrong.
#include <gtest/gtest.h>

#include <string>

#include "ere_internal.h"
#include "ref_backtrack.h"

namespace {

// What went wrong: learn_skip (src/ere/dfa.cpp), which teaches a subset state
// of the fast path's cache to skip a run of bytes, marked the transitions
// into the state by scanning the whole transition table, n_states << shift
// entries, and so also the padding of every row past its n_classes entries,
// which is never written: a read of uninitialised memory (memcheck:
// "Conditional jump or move depends on uninitialised value(s)"), already at
// ere_match of a+ against aaaa (found by fuzz/valgrind.sh --children on sarn;
// mended in dfa.cpp by scanning the classes' entries of each row only). Only
// a memory checker sees the read; the results are checked against the
// reference backtracker here, and fuzz/valgrind.sh runs the test under
// memcheck.
TEST(FuzzRegress, FastPathRunSkipReadsOnlyKnownTransitions) {
  const char *const patterns[] = {"a+", ".*", "[^x]*x", "a+b", "(ab|a)*c", "n+\\.long"};
  const char *const subjects[] = {"aaaa", "", "abababx", "aaab", "ababac", "nnnn.long", "xyz"};
  for (const char *pattern : patterns) {
    int err = -1;
    ERE *e = ere_compile(pattern, 0, &err);
    ASSERT_NE(e, nullptr) << pattern;
    for (const char *subject : subjects) {
      ERE_SUBS subs;
      const int reference = ref::ere_match(e, 0, subject, 0, &subs);
      EXPECT_EQ(ere_match(e, 0, subject, 0, nullptr), reference) << pattern << " on " << subject;
    }
    ere_discard(e);
  }
}

}  // namespace
