// backtrack_cost.h: how much work the exhaustive backtracker does, counted,
// with a cap.
//
// The matcher explores every path of the machine from a start position, and
// the number of paths can grow exponentially with the subject for nested
// repetitions: (a|a)* on 30 a's is 2^30 paths. That is the engine's nature,
// not a fault, so fuzz_ere must not spend its time (or hit libFuzzer's
// timeout) on such a case. Before it runs the real operations, it asks
// backtrack_steps how many steps the backtracker from one position takes, and
// shortens the subject when the answer is over its budget; the random tests
// of the closure (spans_closure_test.cpp) leave out a subject that the
// reference backtracker could not finish in reasonable time.
//
// backtrack_steps is the reference backtracker itself (ref_backtrack.cpp)
// with a count: it takes the same paths (every edge test, the gates of
// zero-width, group and back-reference edges, the group levels that the
// back-references read), in mode 0, which explores the most: ERE_SHORTEST
// explores the same paths and ERE_STOP_AT_FINISH a subset of them. It
// counts one step per state entered and turns back as soon as the count
// passes `cap`, restoring every gate on the way out, so the machine is
// unchanged when it returns; the match it finds is dropped.
#ifndef SARN_TESTS_BACKTRACK_COST_H
#define SARN_TESTS_BACKTRACK_COST_H

#include "ere_internal.h"

// The number of states the exhaustive backtracker from `offset` enters, or a
// value greater than `cap` when it would enter more than `cap`.
long backtrack_steps(const ERE *ere, const unsigned char *subject, int offset, long cap);

#endif
