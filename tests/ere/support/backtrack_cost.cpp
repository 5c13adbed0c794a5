// backtrack_cost.cpp: see backtrack_cost.h. The backtracker's edge tests and
// its gate and level rules, with a step counter in place of the recording of
// matches. Recursion depth: one frame per state entered along one path, which
// is at most the subject's length plus the zero-width edges a path can take at
// each position; fuzz_ere's subjects are 64 bytes at most.
#include "backtrack_cost.h"

namespace {

// Counts the states a depth-first walk of the machine enters, without recording matches.
// backtrack_steps puts a COST_BACKTRACK and an outermost group level on its own stack and
// publishes them through the file's cost pointer, which the other functions read. step recurses
// directly over edges that consume text and hands the others to gated, open_group or close_group.
// Each of these undoes its changes to gates and levels after the recursion, so sibling edges start
// from the same state.
struct COST_BACKTRACK {
  FSM *fsm;
  const unsigned char *subject;
  SUB_LEVEL *level;
  long steps;
  long cap;
};

COST_BACKTRACK *cost = nullptr;

bool word_start(const unsigned char *p) {
  return (p == cost->subject || !my_isword(p[-1])) && my_isword(*p);
}
bool word_end(const unsigned char *p) {
  return p > cost->subject && my_isword(p[-1]) && (*p == 0 || !my_isword(*p));
}
bool bytes_equal(const unsigned char *p, const unsigned char *q, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != q[i])
      return false;
  return true;
}

void step(const unsigned char *p, STATE s);

// The gate holds the position at which this edge was last taken on the current path. Meeting it
// again at the same p would loop without consuming anything, so that path ends. The old value is
// put back for the paths tried next.
void gated(const unsigned char *p, EDGE *e) {
  if (e->gate == p)
    return;
  const unsigned char *saved = e->gate;
  e->gate = p;
  step(p, e->to);
  e->gate = saved;
}

void open_group(const unsigned char *p, EDGE *e) {
  SUB_LEVEL *l = cost->level;
  if (l->n_subs <= 8)
    l->spans[l->n_subs].offset = static_cast<int>(p - cost->subject);
  SUB_LEVEL n;
  n.n_subs = 0;
  n.outer = l;
  cost->level = &n;
  gated(p, e);
  cost->level = l;
}

// Length is taken from the offset that open_group stored in the same slot: opened at 3 and closed
// at 5 gives 2. n_subs is raised only while the rest of the path runs, so a group passed twice on
// one path takes two slots.
void close_group(const unsigned char *p, EDGE *e) {
  SUB_LEVEL *n = cost->level;
  SUB_LEVEL *l = n->outer;
  cost->level = l;
  if (l->n_subs <= 8)
    l->spans[l->n_subs].length = static_cast<int>(p - cost->subject) - l->spans[l->n_subs].offset;
  ++l->n_subs;
  gated(p, e);
  --l->n_subs;
  cost->level = n;
}

void step(const unsigned char *p, STATE s) {
  // Once the count passes the cap, the loop test below stops the callers' remaining edges too, so
  // a cap of 1000 yields at most 1001.
  if (++cost->steps > cost->cap)
    return;
  FSM *fsm = cost->fsm;
  for (int i = fsm->first_edge[s]; i != -1 && cost->steps <= cost->cap; i = fsm->edges[i].next) {
    EDGE *e = &fsm->edges[i];
    const int c = *p;
    switch (e->kind) {
    case EDGE_CHARACTER: if (c == e->ch) step(p + 1, e->to); break;
    case EDGE_NCHARACTER: if (c != 0 && c != e->ch) step(p + 1, e->to); break;
    case EDGE_STRING:
      if (bytes_equal(p, e->string + 1, e->string[0]))
        step(p + e->string[0], e->to);
      break;
    case EDGE_DOT: if (c != 0) step(p + 1, e->to); break;
    case EDGE_CCLASS: if (cclass_has(e->cclass, c)) step(p + 1, e->to); break;
    case EDGE_WORD: if (my_isword(c)) step(p + 1, e->to); break;
    case EDGE_NWORD: if (c != 0 && !my_isword(c)) step(p + 1, e->to); break;
    case EDGE_DIGIT: if (my_isdigit(c)) step(p + 1, e->to); break;
    case EDGE_NDIGIT: if (c != 0 && !my_isdigit(c)) step(p + 1, e->to); break;
    case EDGE_SPACE: if (my_isspace(c)) step(p + 1, e->to); break;
    case EDGE_NSPACE: if (c != 0 && !my_isspace(c)) step(p + 1, e->to); break;
    case EDGE_START: if (p == cost->subject) gated(p, e); break;
    case EDGE_END: if (c == 0) gated(p, e); break;
    case EDGE_WORD_START: if (word_start(p)) gated(p, e); break;
    case EDGE_WORD_END: if (word_end(p)) gated(p, e); break;
    case EDGE_NBOUNDARY:
      if (p > cost->subject && my_isword(p[-1]) && c != 0 && my_isword(c))
        gated(p, e);
      break;
    case EDGE_BOUNDARY: if (word_start(p) || word_end(p)) gated(p, e); break;
    case EDGE_SUB_START: open_group(p, e); break;
    case EDGE_SUB_END: close_group(p, e); break;
    case EDGE_BACK: {
      const int k = e->sub;
      // A reference to a group not yet closed at the current level ends the path; it does not
      // match as empty.
      if (k < cost->level->n_subs && k < ERE_MAX_SUBS) {
        const int o = cost->level->spans[k].offset, l = cost->level->spans[k].length;
        if (bytes_equal(p, cost->subject + o, l))
          gated(p + l, e);
      }
      break;
    }
    default: break;
    }
  }
}

}  // namespace

long backtrack_steps(const ERE *ere, const unsigned char *subject, int offset, long cap) {
  SUB_LEVEL top;
  top.n_subs = 0;
  top.outer = nullptr;
  COST_BACKTRACK run{ere->fsm, subject, &top, 0, cap};
  // run and top live in this frame, so the pointer is cleared before returning.
  cost = &run;
  step(subject + offset, ere->start_state);
  cost = nullptr;
  return run.steps;
}
