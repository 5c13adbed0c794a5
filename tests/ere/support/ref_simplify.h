// ref_simplify.h: the reference epsilon removal, with searches that
// remember nothing: a state reached along two epsilon paths is searched
// twice. Exponential in the nesting of optionals; kept only as the reference
// that src/ere/simplify.cpp, which skips the revisits that cannot store an
// edge, must agree with (tests/ere/back/simplify_test.cpp).
//
// `budget`, when not null, counts search steps down; at 0 the search gives
// up (ref::remove_epsilons then returns -1) so that a test can skip a case
// the naive search cannot finish.
#ifndef SARN_TESTS_REF_SIMPLIFY_H
#define SARN_TESTS_REF_SIMPLIFY_H

#include "ere_internal.h"

namespace ref {

int remove_epsilons(STATE start, STATE finish, FSM *old_fsm, FSM *new_fsm, long *budget = nullptr);
void finish_states(STATE finish, FSM *old_fsm, FSM *new_fsm);
int is_finish_reachable(FSM *old_fsm, STATE s);
void determine_reachable(STATE start, FSM *old_fsm, FSM *new_fsm);
void copy_non_epsilons(FSM *old_fsm, FSM *new_fsm);
int follow_epsilons(FSM *old_fsm, FSM *new_fsm, long *budget = nullptr);
int copy_edges_reachable(FSM *old_fsm, FSM *new_fsm, STATE target, STATE s, long *budget = nullptr);

}  // namespace ref

#endif
