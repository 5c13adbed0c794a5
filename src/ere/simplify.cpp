// simplify.cpp: copies the machine with epsilon edges into an epsilon-free
// one that keeps the state numbering (remove_epsilons).
//
// Steps, in order: the new machine gets as many states as the old; the
// accepting states are the finish state and every state that reaches it along
// epsilon edges (finish_states, one depth-first question per state); the
// states the backtracker can stand in are the start state and every target of
// a non-epsilon edge (determine_reachable); each of those gets its own
// non-epsilon edges (copy_non_epsilons) and then every non-epsilon edge that a
// depth-first search along epsilon edges meets from it (follow_epsilons). All
// additions go through add_edge: head insertion, an equal edge stored once,
// so a final list is the reverse of the order in which its edges were first
// stored. The only failure is a full edge table ("too complex").
//
// Memoised: both searches skip revisits, exactly (the proof under "Why the
// memoised searches are exact" below), where the naive ones follow every
// simple epsilon path (`a??{50}` would need about 2^50 steps).
//
// Cost: O(states x edges) per target, plus one entry per stored copy of a
// kind 5..10 edge along its path; at most FSM_MAX_EDGES copies are stored
// before the table is full.
//
// Tests: tests/ere/back/simplify_test.cpp (printed machines, `a??{10}b` with
// 66 edges, the naive search of tests/ere/support/ref_simplify.cpp against
// this one on random patterns and small edge tables).
#include <cstring>

#include "ere_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Why the memoised searches are exact.
//
// Searched naively, both searches follow every simple epsilon path, and
// nested optionals double the number of paths per level. Both searches here
// skip revisits, exactly:
//  - is_finish_reachable: within one question a state already searched
//    answers no again. The answer is plain reachability either way.
//  - copy_edges_reachable: within one search from a target, a state already
//    searched (and so finished: it is not on the current path) is entered
//    again only when a state holding an edge of kinds EDGE_WORD..EDGE_NSPACE
//    can be reached from it along epsilon edges without passing a state on the
//    current path (STATE_VISITING). Why this changes no machine: a finished
//    state's revisit meets only finished states (the path's states are
//    excluded) and never meets a state for the first time (any state it could
//    reach was reached by the first visit of the state, or by the first visit
//    of one of the path's states since popped, both complete), so it only
//    offers edges offered before in this search. add_edge stores nothing for
//    such an offer (an equal edge is in the target's list already), except for
//    kinds 5..10, which are never equal and store another copy each time; the
//    test above lets exactly the revisits that can offer one of those happen.
//    So the sequence of storing offers, hence every list, its order and the
//    point where the table runs full, is the one of the naive search.
//    The looser test "the state's epsilon closure holds such an edge" would
//    also be exact but not prompt: in `(\d|(a??){25})*` every state of the
//    repetition reaches the \d only through the star's state, which is on the
//    current path, so each of the 2^25 revisits would be made and store
//    nothing. The cheap closure test is kept as a first filter.
// ---------------------------------------------------------------------------

bool is_counted_kind(unsigned char kind) { return kind >= EDGE_WORD && kind <= EDGE_NSPACE; }

// Per remove_epsilons: which states hold an edge of kinds 5..10, which reach
// one along epsilon edges, and the marks of the current search.
struct SIMPLIFY_MEMO {
  unsigned char own_counted[FSM_MAX_STATES];      // the state's own list holds one
  unsigned char closure_counted[FSM_MAX_STATES];  // its epsilon closure holds one
  unsigned char searched[FSM_MAX_STATES];         // entered in the current search
  unsigned probe_mark[FSM_MAX_STATES];            // == probe_generation: seen by the current probe
  unsigned probe_generation;
  STATE probe_stack[FSM_MAX_STATES];
};

void prepare_memo(const FSM *old_fsm, SIMPLIFY_MEMO *memo) {
  int n = old_fsm->n_states;
  for (int s = 0; s < n; ++s) {
    memo->own_counted[s] = 0;
    for (int i = old_fsm->first_edge[s]; i != -1; i = old_fsm->edges[i].next)
      if (is_counted_kind(old_fsm->edges[i].kind))
        memo->own_counted[s] = 1;
    memo->closure_counted[s] = memo->own_counted[s];
    memo->probe_mark[s] = 0;
  }
  memo->probe_generation = 0;
  // Closure by fixpoint: a state's flag is set when an epsilon successor's is.
  for (bool changed = true; changed;) {
    changed = false;
    for (int s = 0; s < n; ++s) {
      if (memo->closure_counted[s])
        continue;
      for (int i = old_fsm->first_edge[s]; i != -1; i = old_fsm->edges[i].next) {
        const EDGE &e = old_fsm->edges[i];
        if (e.kind == EDGE_EPSILON && memo->closure_counted[e.to]) {
          memo->closure_counted[s] = 1;
          changed = true;
          break;
        }
      }
    }
  }
}

// Would a revisit of s store anything: does an epsilon path from s that
// passes no state on the current path reach a state holding a kind 5..10 edge?
bool revisit_stores(const FSM *old_fsm, STATE s, SIMPLIFY_MEMO *memo) {
  if (!memo->closure_counted[s])
    return false;
  if (++memo->probe_generation == 0) {  // wrapped: forget every old mark
    std::memset(memo->probe_mark, 0, sizeof memo->probe_mark);
    memo->probe_generation = 1;
  }
  unsigned gen = memo->probe_generation;
  int top = 0;
  memo->probe_stack[top++] = s;
  memo->probe_mark[s] = gen;
  while (top > 0) {
    STATE u = memo->probe_stack[--top];
    if (memo->own_counted[u])
      return true;
    for (int i = old_fsm->first_edge[u]; i != -1; i = old_fsm->edges[i].next) {
      const EDGE &e = old_fsm->edges[i];
      if (e.kind != EDGE_EPSILON || memo->probe_mark[e.to] == gen || !memo->closure_counted[e.to] ||
          (old_fsm->flags[e.to] & STATE_VISITING))
        continue;
      memo->probe_mark[e.to] = gen;
      memo->probe_stack[top++] = e.to;  // each state is pushed once: fits
    }
  }
  return false;
}

int search_edges(FSM *old_fsm, FSM *new_fsm, STATE target, STATE s, SIMPLIFY_MEMO *memo) {
  if (old_fsm->flags[s] & STATE_VISITING)
    return 1;  // the path has closed a loop
  if (memo->searched[s] && !revisit_stores(old_fsm, s, memo))
    return 1;  // a revisit would offer only edges already in the target's list
  memo->searched[s] = 1;
  for (int i = old_fsm->first_edge[s]; i != -1; i = old_fsm->edges[i].next) {
    const EDGE *e = &old_fsm->edges[i];
    if (e->kind == EDGE_EPSILON) {
      old_fsm->flags[s] |= STATE_VISITING;
      int ok = search_edges(old_fsm, new_fsm, target, e->to, memo);
      old_fsm->flags[s] &= static_cast<unsigned char>(~STATE_VISITING);
      if (!ok)
        return 0;
    } else if (!add_edge(target, e, new_fsm)) {
      return 0;
    }
  }
  return 1;
}

int search_finish(FSM *old_fsm, STATE s, unsigned char *searched) {
  if (old_fsm->flags[s] & STATE_VISITING)
    return 0;
  if (old_fsm->flags[s] & STATE_FINISH)
    return 1;
  if (searched[s])
    return 0;  // answered no already within this question
  searched[s] = 1;
  for (int i = old_fsm->first_edge[s]; i != -1; i = old_fsm->edges[i].next) {
    const EDGE &e = old_fsm->edges[i];
    if (e.kind != EDGE_EPSILON)
      continue;
    old_fsm->flags[s] |= STATE_VISITING;
    int r = search_finish(old_fsm, e.to, searched);
    old_fsm->flags[s] &= static_cast<unsigned char>(~STATE_VISITING);
    if (r)
      return 1;
  }
  return 0;
}

}  // namespace

int is_finish_reachable(FSM *old_fsm, STATE s) {
  unsigned char searched[FSM_MAX_STATES];
  std::memset(searched, 0, static_cast<std::size_t>(old_fsm->n_states));
  return search_finish(old_fsm, s, searched);
}

void finish_states(STATE finish, FSM *old_fsm, FSM *new_fsm) {
  old_fsm->flags[finish] = STATE_FINISH;
  new_fsm->flags[finish] = STATE_FINISH;
  for (int i = 0; i < old_fsm->n_states; ++i)
    if (is_finish_reachable(old_fsm, i))
      new_fsm->flags[i] = STATE_FINISH;
}

void determine_reachable(STATE start, FSM *old_fsm, FSM *new_fsm) {
  new_fsm->flags[start] |= STATE_REACHABLE;
  for (int i = 0; i < old_fsm->n_edges; ++i)
    if (old_fsm->edges[i].kind != EDGE_EPSILON)
      new_fsm->flags[old_fsm->edges[i].to] |= STATE_REACHABLE;
}

void copy_non_epsilons(FSM *old_fsm, FSM *new_fsm) {
  for (int s = 0; s < old_fsm->n_states; ++s) {
    if (!(new_fsm->flags[s] & STATE_REACHABLE))
      continue;
    for (int i = old_fsm->first_edge[s]; i != -1; i = old_fsm->edges[i].next)
      if (old_fsm->edges[i].kind != EDGE_EPSILON)
        (void)add_edge(s, &old_fsm->edges[i], new_fsm);  // a full table fails again in follow_epsilons
  }
}

int follow_epsilons(FSM *old_fsm, FSM *new_fsm) {
  SIMPLIFY_MEMO memo;
  prepare_memo(old_fsm, &memo);
  for (int s = 0; s < old_fsm->n_states; ++s) {
    if (!(new_fsm->flags[s] & STATE_REACHABLE))
      continue;
    std::memset(memo.searched, 0, static_cast<std::size_t>(old_fsm->n_states));
    if (!search_edges(old_fsm, new_fsm, s, s, &memo))
      return 0;
  }
  return 1;
}

int copy_edges_reachable(FSM *old_fsm, FSM *new_fsm, STATE target, STATE s) {
  SIMPLIFY_MEMO memo;
  prepare_memo(old_fsm, &memo);
  std::memset(memo.searched, 0, static_cast<std::size_t>(old_fsm->n_states));
  return search_edges(old_fsm, new_fsm, target, s, &memo);
}

int remove_epsilons(STATE start, STATE finish, FSM *old_fsm, FSM *new_fsm) {
  new_fsm->n_states = old_fsm->n_states;
  finish_states(finish, old_fsm, new_fsm);
  determine_reachable(start, old_fsm, new_fsm);
  copy_non_epsilons(old_fsm, new_fsm);
  return follow_epsilons(old_fsm, new_fsm);
}
