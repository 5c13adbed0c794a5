// ref_search.h: the per-start searches without spans: one anchored match of
// the fast path (dfa_run) from every start position, as the reference
// searches run one anchored match from every start (the subject measured
// first, positions from which fewer than min_len characters remain not tried).
// The reference that search.cpp must agree with on subjects too long for the
// recursive backtracker of ref_backtrack.h; quadratic in the subject's length.
#ifndef SARN_TESTS_REF_SEARCH_H
#define SARN_TESTS_REF_SEARCH_H

#include "ere_internal.h"

namespace ref {

// The handle's fast path must be built (dfa_status DFA_READY).
int search_fwd_each(ERE *ere, int mode, const char *subject, int offset, int *match_offset, int *match_length);
int search_bwd_each(ERE *ere, int mode, const char *subject, int end, int *match_offset, int *match_length);

}  // namespace ref

#endif
