// fsm.cpp: the machine and its construction from a MATCH tree.
//
// A machine is one fixed-size FSM block: a state table (first_edge, flags)
// and an edge table whose edges are chained per source state through `next`.
// make_fsm_from_match builds one fragment (start state, finish state) per
// tree node, glued with EDGE_EPSILON edges, by a post-order recursion over the
// tree (its depth is the tree's depth, which the parser bounds by
// ERE_MAX_DEPTH). add_edge inserts at the head of a list and refuses to
// store an edge equal to one already in the list, so a list holds its edges in
// the reverse of the order of their additions. That order is what the
// backtracker tries, so the order of every addition below is deliberate: it
// decides which of several equally long matches is found first and which spans
// are reported.
//
// Cost: one call per tree node plus one fresh build of the child per copy of
// a counted repetition; add_edge is linear in the length of the source
// state's list. Capacity: FSM_MAX_STATES states, FSM_MAX_EDGES edges; running
// out makes make_fsm_from_match return 0 (ere_compile reports "too complex").
//
// Tests: tests/ere/back/fsm_test.cpp (printed machines for each construct,
// list orders, the equality rule at a full table, the repetition bound) and
// tests/ere_dos16/ (the bound of the small build).
#include <cstring>

#include "ere_internal.h"

FSM *create_fsm(int *err) {
  FSM *fsm = static_cast<FSM *>(ere_malloc(sizeof(FSM)));
  if (fsm == nullptr) {
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  fsm->n_states = 0;
  fsm->n_edges = 0;
  for (int i = 0; i < FSM_MAX_STATES; ++i) {
    fsm->first_edge[i] = -1;
    fsm->flags[i] = 0;
  }
  return fsm;
}

STATE add_state(FSM *fsm) {
  if (fsm->n_states >= FSM_MAX_STATES)
    return -1;
  return fsm->n_states++;
}

namespace {

// The equality rule of add_edge. Edges of kinds EDGE_WORD to EDGE_NSPACE
// are never equal, so each offer of one stores another copy.
bool same_edge(const EDGE *a, const EDGE *b) {
  if (a->to != b->to || a->kind != b->kind)
    return false;
  switch (a->kind) {
  case EDGE_CHARACTER:
  case EDGE_NCHARACTER:
    return a->ch == b->ch;
  case EDGE_STRING:
    // Counted strings: the length byte and the bytes, by content.
    return a->string[0] == b->string[0] && std::memcmp(a->string + 1, b->string + 1, a->string[0]) == 0;
  case EDGE_CCLASS:
    return a->cclass == b->cclass;
  case EDGE_BACK:
    return a->sub == b->sub;
  case EDGE_WORD:
  case EDGE_NWORD:
  case EDGE_DIGIT:
  case EDGE_NDIGIT:
  case EDGE_SPACE:
  case EDGE_NSPACE:
    return false;
  default:  // EDGE_DOT, EDGE_EPSILON and the special kinds carry no payload
    return true;
  }
}

}  // namespace

int add_edge(STATE from, const EDGE *edge, FSM *fsm) {
  for (int i = fsm->first_edge[from]; i != -1; i = fsm->edges[i].next)
    if (same_edge(&fsm->edges[i], edge))
      return 1;  // found equal: success, also when the table is full
  if (fsm->n_edges >= FSM_MAX_EDGES)
    return 0;
  int slot = fsm->n_edges++;
  fsm->edges[slot] = *edge;
  fsm->edges[slot].next = fsm->first_edge[from];
  fsm->first_edge[from] = slot;
  return 1;
}

namespace {

// An edge record of the given kind with a zero payload, a null gate and `to`.
EDGE blank_edge(unsigned char kind, STATE to) {
  EDGE e;
  std::memset(&e, 0, sizeof e);
  e.kind = kind;
  e.gate = nullptr;
  e.to = to;
  e.next = -1;
  return e;
}

}  // namespace

int add_edge_to_fsm_character(STATE from, STATE to, FSM *fsm, unsigned char ch) {
  EDGE e = blank_edge(EDGE_CHARACTER, to);
  e.ch = ch;
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_ncharacter(STATE from, STATE to, FSM *fsm, unsigned char ch) {
  EDGE e = blank_edge(EDGE_NCHARACTER, to);
  e.ch = ch;
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_string(STATE from, STATE to, FSM *fsm, const unsigned char *string) {
  EDGE e = blank_edge(EDGE_STRING, to);
  e.string = string;
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_cclass(STATE from, STATE to, FSM *fsm, const unsigned char *cclass) {
  EDGE e = blank_edge(EDGE_CCLASS, to);
  e.cclass = cclass;
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_dot(STATE from, STATE to, FSM *fsm) {
  EDGE e = blank_edge(EDGE_DOT, to);
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_word(STATE from, STATE to, FSM *fsm) {
  EDGE e = blank_edge(EDGE_WORD, to);
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_nword(STATE from, STATE to, FSM *fsm) {
  EDGE e = blank_edge(EDGE_NWORD, to);
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_digit(STATE from, STATE to, FSM *fsm) {
  EDGE e = blank_edge(EDGE_DIGIT, to);
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_ndigit(STATE from, STATE to, FSM *fsm) {
  EDGE e = blank_edge(EDGE_NDIGIT, to);
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_space(STATE from, STATE to, FSM *fsm) {
  EDGE e = blank_edge(EDGE_SPACE, to);
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_nspace(STATE from, STATE to, FSM *fsm) {
  EDGE e = blank_edge(EDGE_NSPACE, to);
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_epsilon(STATE from, STATE to, FSM *fsm) {
  EDGE e = blank_edge(EDGE_EPSILON, to);
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_special(STATE from, STATE to, FSM *fsm, unsigned char kind) {
  EDGE e = blank_edge(kind, to);
  return add_edge(from, &e, fsm);
}

int add_edge_to_fsm_back(STATE from, STATE to, FSM *fsm, int sub) {
  EDGE e = blank_edge(EDGE_BACK, to);
  e.sub = sub;
  return add_edge(from, &e, fsm);
}

namespace {

// Allocates S then F; false when the state table is full.
bool two_states(FSM *fsm, STATE *s, STATE *f) {
  if ((*s = add_state(fsm)) == -1)
    return false;
  return (*f = add_state(fsm)) != -1;
}

// X{min,max}: `min` compulsory copies in a chain, then either max - min
// optional copies (each may be left towards F) or, with no maximum, one copy
// that may repeat. Every copy is a fresh build of the same child.
int make_repeat(const MATCH *m, FSM *fsm, STATE *start, STATE *finish) {
  STATE s, f, cs, cf;
  if (!two_states(fsm, &s, &f))
    return 0;
  STATE v = s;
  for (int i = 0; i < m->min; ++i) {
    if (!make_fsm_from_match(m->child, fsm, &cs, &cf) || !add_edge_to_fsm_epsilon(v, cs, fsm))
      return 0;
    v = cf;
  }
  if (!add_edge_to_fsm_epsilon(v, f, fsm))
    return 0;
  if (m->max != -1) {
    for (int i = m->min; i < m->max; ++i) {
      if (!make_fsm_from_match(m->child, fsm, &cs, &cf) || !add_edge_to_fsm_epsilon(v, cs, fsm) ||
          !add_edge_to_fsm_epsilon(cf, f, fsm))
        return 0;
      v = cf;
    }
  } else {
    if (!make_fsm_from_match(m->child, fsm, &cs, &cf) || !add_edge_to_fsm_epsilon(v, cs, fsm) ||
        !add_edge_to_fsm_epsilon(cf, f, fsm) || !add_edge_to_fsm_epsilon(cf, cs, fsm))
      return 0;
  }
  *start = s;
  *finish = f;
  return 1;
}

// The leaves: S, F and one edge S->F of the node's kind.
int make_leaf(const MATCH *m, FSM *fsm, STATE *start, STATE *finish) {
  STATE s, f;
  if (!two_states(fsm, &s, &f))
    return 0;
  int ok;
  switch (m->kind) {
  case MATCH_EPSILON: ok = add_edge_to_fsm_epsilon(s, f, fsm); break;
  case MATCH_CHARACTER: ok = add_edge_to_fsm_character(s, f, fsm, m->ch); break;
  case MATCH_NCHARACTER: ok = add_edge_to_fsm_ncharacter(s, f, fsm, m->ch); break;
  case MATCH_STRING: ok = add_edge_to_fsm_string(s, f, fsm, m->string); break;
  case MATCH_CCLASS: ok = add_edge_to_fsm_cclass(s, f, fsm, m->cclass); break;
  case MATCH_WORD: ok = add_edge_to_fsm_word(s, f, fsm); break;
  case MATCH_NWORD: ok = add_edge_to_fsm_nword(s, f, fsm); break;
  case MATCH_DIGIT: ok = add_edge_to_fsm_digit(s, f, fsm); break;
  case MATCH_NDIGIT: ok = add_edge_to_fsm_ndigit(s, f, fsm); break;
  case MATCH_SPACE: ok = add_edge_to_fsm_space(s, f, fsm); break;
  case MATCH_NSPACE: ok = add_edge_to_fsm_nspace(s, f, fsm); break;
  case MATCH_DOT: ok = add_edge_to_fsm_dot(s, f, fsm); break;
  case MATCH_BACK: ok = add_edge_to_fsm_back(s, f, fsm, m->sub); break;
  default:  // MATCH_START ... MATCH_BOUNDARY: EDGE_START ... EDGE_BOUNDARY
    ok = add_edge_to_fsm_special(s, f, fsm, edge_of_assertion(m->kind));
    break;
  }
  if (!ok)
    return 0;
  *start = s;
  *finish = f;
  return 1;
}

}  // namespace

int make_fsm_from_match(const MATCH *m, FSM *fsm, STATE *start, STATE *finish) {
  STATE s, f, xs, xf, ys, yf;
  if (match_is_one_character(m->kind))
    return make_leaf(m, fsm, start, finish);
  switch (m->kind) {
  case MATCH_EPSILON:
  case MATCH_STRING:
  case MATCH_START:
  case MATCH_END:
  case MATCH_WORD_START:
  case MATCH_WORD_END:
  case MATCH_NBOUNDARY:
  case MATCH_BOUNDARY:
  case MATCH_BACK:
    return make_leaf(m, fsm, start, finish);

  case MATCH_QUERY:  // skipping is tried before taking: S's list is S->xs, S->F
    if (!make_fsm_from_match(m->child, fsm, &xs, &xf) || !two_states(fsm, &s, &f) ||
        !add_edge_to_fsm_epsilon(s, f, fsm) || !add_edge_to_fsm_epsilon(s, xs, fsm) ||
        !add_edge_to_fsm_epsilon(xf, f, fsm))
      return 0;
    *start = s;
    *finish = f;
    return 1;

  case MATCH_PLUS:  // the loop xf->xs; a second PLUS adds an equal edge, stored once
    if (!make_fsm_from_match(m->child, fsm, &xs, &xf) || !add_edge_to_fsm_epsilon(xf, xs, fsm))
      return 0;
    *start = xs;
    *finish = xf;
    return 1;

  case MATCH_STAR:
    if (!make_fsm_from_match(m->child, fsm, &xs, &xf) || (s = add_state(fsm)) == -1 ||
        !add_edge_to_fsm_epsilon(s, xs, fsm) || !add_edge_to_fsm_epsilon(xf, s, fsm))
      return 0;
    *start = s;
    *finish = s;
    return 1;

  case MATCH_REPEAT:
    return make_repeat(m, fsm, start, finish);

  case MATCH_ALT:
    if (!make_fsm_from_match(m->left, fsm, &xs, &xf) || !make_fsm_from_match(m->right, fsm, &ys, &yf) ||
        !two_states(fsm, &s, &f) || !add_edge_to_fsm_epsilon(s, xs, fsm) ||
        !add_edge_to_fsm_epsilon(s, ys, fsm) || !add_edge_to_fsm_epsilon(xf, f, fsm) ||
        !add_edge_to_fsm_epsilon(yf, f, fsm))
      return 0;
    *start = s;
    *finish = f;
    return 1;

  case MATCH_CONCAT:
    if (!make_fsm_from_match(m->left, fsm, &xs, &xf) || !make_fsm_from_match(m->right, fsm, &ys, &yf) ||
        !add_edge_to_fsm_epsilon(xf, ys, fsm))
      return 0;
    *start = xs;
    *finish = yf;
    return 1;

  case MATCH_SUB:
    if (!make_fsm_from_match(m->child, fsm, &xs, &xf) || !two_states(fsm, &s, &f) ||
        !add_edge_to_fsm_special(s, xs, fsm, EDGE_SUB_START) ||
        !add_edge_to_fsm_special(xf, f, fsm, EDGE_SUB_END))
      return 0;
    *start = s;
    *finish = f;
    return 1;

  default:
    return 0;
  }
}
