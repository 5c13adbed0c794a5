// ref_backtrack.h: the matcher's backtracker in its recursive form, one C++
// call per step, reaching its context through the global cx: the reference
// that the explicit-stack backtracker of src/ere/match.cpp must agree with in
// results, spans, n_subs and gates (tests/ere/back/backtrack_diff_test.cpp).
// Its depth grows with the subject, so it is only run on short subjects.
#ifndef SARN_TESTS_REF_BACKTRACK_H
#define SARN_TESTS_REF_BACKTRACK_H

#include "ere_internal.h"

namespace ref {

const unsigned char *match_fsm(FSM *fsm, int mode, const unsigned char *subject, int offset, int limit,
                               STATE start_state, ERE_SUBS *subs);
void backtrack_fsm(const unsigned char *p, STATE s, BACKTRACK_CONTEXT *context);
void backtrack_fsm_2(const unsigned char *p, STATE s);
void backtrack_fsm_gated(const unsigned char *p, EDGE *e);
void backtrack_fsm_ssub(const unsigned char *p, EDGE *e);
void backtrack_fsm_esub(const unsigned char *p, EDGE *e);

int ere_match(ERE *ere, int mode, const char *subject, int offset, ERE_SUBS *subs);
int ere_match_fwd(ERE *ere, int mode, const char *subject, int offset, int *match_offset, int *match_length,
                  ERE_SUBS *subs);
int ere_match_bwd(ERE *ere, int mode, const char *subject, int end, int *match_offset, int *match_length,
                  ERE_SUBS *subs);

}  // namespace ref

#endif
