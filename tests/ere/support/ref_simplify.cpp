// ref_simplify.cpp: see ref_simplify.h. Every step of the reference epsilon removal, in order.
#include "ref_simplify.h"

namespace ref {

// Rebuilds old_fsm in new_fsm without epsilon edges, keeping the state numbers. States that reach
// the finish through epsilons alone become finishing; then the start and the targets of
// non-epsilon edges are marked reachable, and only those receive edges, their own first. With
// start 0 and 0 -epsilon-> 1 -a-> 2, state 0 gains the edge to 2 and state 1 gets none. Both
// recursive searches borrow STATE_VISITING in old_fsm for the current path, which ends epsilon
// cycles.
int is_finish_reachable(FSM *old_fsm, STATE s) {
  if (old_fsm->flags[s] & STATE_VISITING)
    return 0;
  if (old_fsm->flags[s] & STATE_FINISH)
    return 1;
  for (int i = old_fsm->first_edge[s]; i != -1; i = old_fsm->edges[i].next) {
    if (old_fsm->edges[i].kind != EDGE_EPSILON)
      continue;
    old_fsm->flags[s] |= STATE_VISITING;
    int r = ref::is_finish_reachable(old_fsm, old_fsm->edges[i].to);
    old_fsm->flags[s] &= static_cast<unsigned char>(~STATE_VISITING);
    if (r)
      return 1;
  }
  return 0;
}

void finish_states(STATE finish, FSM *old_fsm, FSM *new_fsm) {
  old_fsm->flags[finish] = STATE_FINISH;
  // Assignment drops any earlier flags, so this must run before determine_reachable, which ORs its
  // mark in.
  new_fsm->flags[finish] = STATE_FINISH;
  for (int i = 0; i < old_fsm->n_states; ++i)
    if (ref::is_finish_reachable(old_fsm, i))
      new_fsm->flags[i] = STATE_FINISH;
}

void determine_reachable(STATE start, FSM *old_fsm, FSM *new_fsm) {
  new_fsm->flags[start] |= STATE_REACHABLE;
  for (int i = 0; i < old_fsm->n_edges; ++i)
    if (old_fsm->edges[i].kind != EDGE_EPSILON)
      new_fsm->flags[old_fsm->edges[i].to] |= STATE_REACHABLE;
}

void copy_non_epsilons(FSM *old_fsm, FSM *new_fsm) {
  for (int s = 0; s < old_fsm->n_states; ++s)
    if (new_fsm->flags[s] & STATE_REACHABLE)
      for (int i = old_fsm->first_edge[s]; i != -1; i = old_fsm->edges[i].next)
        if (old_fsm->edges[i].kind != EDGE_EPSILON)
          (void)add_edge(s, &old_fsm->edges[i], new_fsm);
}

// Returns 1, 0 (table full) or -1 (budget spent).
int copy_edges_reachable(FSM *old_fsm, FSM *new_fsm, STATE target, STATE s, long *budget) {
  // Decremented before the test and shared by the whole removal: a budget of 3 lets two calls
  // proceed and the third returns -1.
  if (budget != nullptr && --*budget <= 0)
    return -1;
  // A cycle is success: an outer call is already copying the edges of s, and 0 would stop the
  // removal as a full table.
  if (old_fsm->flags[s] & STATE_VISITING)
    return 1;
  for (int i = old_fsm->first_edge[s]; i != -1; i = old_fsm->edges[i].next) {
    const EDGE *e = &old_fsm->edges[i];
    if (e->kind == EDGE_EPSILON) {
      old_fsm->flags[s] |= STATE_VISITING;
      int r = ref::copy_edges_reachable(old_fsm, new_fsm, target, e->to, budget);
      // Cleared before r is tested, so giving up early leaves no mark behind.
      old_fsm->flags[s] &= static_cast<unsigned char>(~STATE_VISITING);
      if (r != 1)
        return r;
    } else if (!add_edge(target, e, new_fsm)) {
      return 0;
    }
  }
  return 1;
}

int follow_epsilons(FSM *old_fsm, FSM *new_fsm, long *budget) {
  for (int s = 0; s < old_fsm->n_states; ++s) {
    if (!(new_fsm->flags[s] & STATE_REACHABLE))
      continue;
    int r = ref::copy_edges_reachable(old_fsm, new_fsm, s, s, budget);
    if (r != 1)
      return r;
  }
  return 1;
}

int remove_epsilons(STATE start, STATE finish, FSM *old_fsm, FSM *new_fsm, long *budget) {
  new_fsm->n_states = old_fsm->n_states;
  ref::finish_states(finish, old_fsm, new_fsm);
  ref::determine_reachable(start, old_fsm, new_fsm);
  ref::copy_non_epsilons(old_fsm, new_fsm);
  return ref::follow_epsilons(old_fsm, new_fsm, budget);
}

}  // namespace ref
