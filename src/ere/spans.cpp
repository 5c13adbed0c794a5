// spans.cpp: the anchored match with spans for machines without
// back-references, in time linear in the subject and memory fixed by the
// machine. It gives exactly the end, the spans and n_subs that the walk of
// match.cpp gives (in every mode), without enumerating the walk's paths: a
// simulation that follows, position by position, one thread per state, kept
// in the walk's order.
//
// The walk's order. The walk is a depth-first search; each time it enters an
// accepting state at p (an "event") it records p when p beats the best so
// far: in mode 0 when p is after it, so the spans kept are those of the first
// event, in walk order, at the greatest end reached (not after the limit);
// with ERE_SHORTEST when p is not after it, so they are those of the last
// event at the least end. With ERE_STOP_AT_FINISH a path ends at the first
// accepting state it enters, in both. The spans of an event are a function of
// its path: the number of outermost groups completed on it (n_subs) and their
// spans, plus, while a group is open, the group depth and the offset of the
// open outermost group. That record (SREC) is what each thread carries.
//
// Threads. Strings are cut into chains of one-byte steps through inner
// states (shared by the copies of one string edge to one target) that have
// no other edge and accept nothing; a chain's inner nodes only stand between
// a path's nodes, so the walk's order of everything else is unchanged, and
// every consuming step moves one byte. Call a node of the walk's search tree
// entered by a consuming edge (or the start) a thread at (state, position).
// Key fact: a path that enters a state by a consuming edge at p has no gate
// set at p (its gates hold earlier positions, and positions never decrease),
// and the group depth is a function of the state (construction's epsilon
// edges stay inside one group; EDGE_SUB_START enters one, EDGE_SUB_END leaves
// it), so the subtree of the search below a thread depends on (state, p)
// alone: two threads A before B at one (state, p) have subtrees with the same
// events at the same positions in the same order, only their records differ.
// Neither is inside the other's subtree (a descendant at the same position
// would have been reached by zero-width edges only), so all of A's subtree
// comes before all of B's. In mode 0 the first event at the greatest end
// cannot lie in B's subtree (A's copy of it comes first): B is dropped. With
// ERE_SHORTEST the last event at the least end cannot lie in A's subtree
// (B's copy comes later): A is dropped. Dropping a subtree leaves the order
// of the rest as it was.
//
// One step. The threads at p are kept in the walk's order (the order of
// their nodes in the search). Each in turn is expanded at p exactly as the
// walk expands it: the zero-width closure is searched depth first, the edges
// of each state in list order, with the walk's gate rule (an edge already
// entered at p on the current path is not entered again; an edge entered is
// marked, and unmarked on the way back), group edges changing the record as
// the walk's levels do; each accepting state entered is an event at p; each
// consuming edge whose test holds at p makes a thread at (its target, p + 1)
// with the record as it stands, unless that state has one already (the
// first dominates). Since a thread's children at p + 1 come, in the search,
// in the order the closure finds them, and all of an earlier thread's
// subtree comes before a later one's, the threads at p + 1 are in the walk's
// order again. Events are judged position by position rather than in the
// walk's interleaving, which changes nothing in mode 0: each position's
// first event replaces the best (it is after every earlier position), so
// the record left is the first event at the greatest end.
//
// Backward with ERE_SHORTEST. What the shortest mode keeps is a last: the
// last event at the least end, the last thread at each (state, p + 1). Doing
// everything at a position in the reverse of the walk's order makes each
// last a first: the threads at p are expanded last to first, and each
// closure search tries a state's edges last to first and takes a state's
// event when it leaves the state instead of when it enters it (in the walk
// the event comes before everything below the state; reversed, after). The
// search follows the same paths (the gates depend on the path, not on the
// order it is found in), so what it finds comes in exactly the reverse of
// the walk's order. The first event found is then the walk's last at p, and
// the first thread made at a state the walk's last there; the threads made
// are put back in the walk's order (the list reversed) for the next step.
// Since the least end is the first position with an event, that step is the
// last. So both modes keep the first of everything found, each in its order.
//
// Pruning. As only firsts are kept, the search below a state can stop when
// nothing it could find is still wanted: the event at p is taken (or no
// accepting state is in the state's zero-width reach) and every state its
// reach's consuming edges lead to has its thread at p + 1 (or none is wanted
// any more). A state's reach, the states its zero-width edges lead to
// whatever their tests and gates, holds all that the search below it can
// meet; the targets of their consuming edges are listed per state at compile
// time (not for states without zero-width edges, which are their whole
// closure, and not past REACH_BUDGET entries in all; such states are cut
// only where no thread is wanted any more). A pruned search would have found nothing kept,
// so pruning changes no result.
//
// Stopping. No consuming edge takes the NUL, so the threads die there; none
// is made past the limit, where no event could be recorded; with
// ERE_SHORTEST the step that found the first event is the last. So the
// subject is read only up to the end of the answer's reach, never measured,
// and EDGE_END still sees the real end of the string (the limit only bounds
// the events recorded).
//
// Cost. Per position, per thread (at most one per state and inner state),
// one pruned closure search, whose worst case is the number of
// gate-respecting paths through the zero-width edges that hold there: a
// function of the machine, never of the subject, and for the patterns
// people write a handful of steps. It can be exponential in the pattern when
// many groups that may be empty follow each other ((a?)*(a?)*... gives 2^k
// paths per position for k groups); pruning cuts those searches as soon as
// every target is taken, so they cost a few visits per state (4.5 us per
// byte for k = 14 instead of 1.1 ms without pruning). Each thread made
// copies a record of at most 80 bytes (only the valid spans). So time is
// linear in the subject, by a factor the machine sets; memory is one block
// per handle, sized by the machine: two thread lists with their records, the
// arcs and reach lists, the closure stack (one frame per zero-width edge at
// most, since the gates allow each once per path) and one mark per edge. The
// block is allocated by ere_compile, so a match with spans allocates nothing
// and cannot fail for want of memory. Where the end is known (the fast path
// found it) a machine without groups needs no pass: every record is empty. Machines with back-references (whose
// futures depend on the path) have no block and stay on the walk.
//
// Tests: tests/ere/back/spans_diff_test.cpp (against the recursive reference
// walk of tests/ere/support/ref_walk.cpp: random trees and patterns with
// fixed seeds, every operation, mode, offset and end; the exponential and
// polynomial patterns on runs of a, string chains, many groups that may be
// empty in a row; allocation failure) and fuzz/fuzz_ere.cpp.
#include <cstring>

#include "parts.h"

namespace {

// The part of a path's spans that its future reads.
struct SREC {
  int depth;                    // groups open on the path
  int n_subs;                   // outermost groups completed
  ERE_SUB spans[ERE_MAX_SUBS];  // their spans; while depth > 0, spans[n_subs].offset is the open one's
};

// The number of spans a record's future can read.
inline int srec_used(const SREC &r) {
  int n = r.n_subs + (r.depth > 0 ? 1 : 0);
  return n < ERE_MAX_SUBS ? n : ERE_MAX_SUBS;
}
inline void srec_copy(SREC &to, const SREC &from) {
  to.depth = from.depth;
  to.n_subs = from.n_subs;
  int n = srec_used(from);
  for (int i = 0; i < n; ++i)
    to.spans[i] = from.spans[i];
}

// An inner state of a string chain: it expects byte `ch` and leads to `next`
// (the next inner state, or the string edge's target).
struct INNER {
  unsigned char ch;
  int next;
};

// A frame of the closure search: the state whose edges are tried, the next
// of its arcs to try (counting down from its count with ERE_SHORTEST), the
// edge that led here (-1 for the thread's own state) and what entering it
// did to the record.
enum : unsigned char { UNDO_NONE, UNDO_SSUB, UNDO_ESUB };
struct CFRAME {
  int state;
  int arc;
  int entered;
  unsigned char undo;
};

// A list of threads: their states and their records.
struct TLIST {
  int n;
  int *state;
  SREC *rec;
};

// The reach lists of a machine hold at most this many entries in all; a
// state whose list would pass it has none.
constexpr int REACH_BUDGET = 1 << 16;

bool is_zero_width(unsigned char kind) { return edge_zero_width(kind); }

}  // namespace

struct SPANS {
  const FSM *fsm;
  STATE start;
  bool groups;            // the machine has an EDGE_SUB_START
  int n_fsm;              // machine states 0 .. n_fsm - 1, inner states after
  int n_all;              // states and inner states
  const INNER *inner;     // per inner state (index - n_fsm)
  const int *chain;       // per edge: for a string edge, the state its first byte leads to
  const int *arc_first;   // per machine state, its first arc; n_fsm + 1 entries
  const int *arcs;        // edge indices, each state's in list order
  const int *reach_first;  // per machine state, its reach list, or -1 when it has none
  const int *reach_end;    // per machine state, the end of its reach list
  const int *reach;       // the states that consuming edges lead to from the state's zero-width closure
  const unsigned char *reach_accept;  // per machine state: its zero-width closure may hold an accepting state
  // Scratch of a match.
  TLIST lists[2];
  unsigned *mark;         // per state, the generation of the list that holds it
  unsigned gen;
  unsigned char *in_path;  // per edge: entered at the current position on the current path
  CFRAME *stack;
};

namespace {

// What one match needs to know as it goes. With ERE_SHORTEST everything at a
// position is done in the reverse of the walk's order, so that the first
// thing found is the last the walk finds (see the opening comment).
struct RUN {
  SPANS *sp;
  // The block's fields the steps read, copied here so that they stay in
  // registers across the stores into the thread lists.
  const unsigned char *flags;
  const EDGE *edges;
  const int *arc_first;
  const int *arcs;
  const int *chain;
  const int *reach_first;
  const int *reach_end;
  const int *reach;
  const unsigned char *reach_accept;
  unsigned *mark;
  unsigned gen;
  unsigned char *in_path;
  CFRAME *stack;
  int mode;
  bool reverse;
  const unsigned char *subject;
  const unsigned char *p;
  const unsigned char *limit;  // latest end recorded; null for the end of the subject
  const unsigned char *best;
  SREC best_rec;
  SREC rec;          // the record of the closure path in progress
  TLIST *next;
  bool children;     // threads at p + 1 are still wanted
};

// An event at r.p: the first at a position is the one kept (the walk's
// first in mode 0, its last with ERE_SHORTEST, where the steps run
// backward and the first position with an event is the last stepped).
inline void event(RUN &r) {
  if (r.best == r.p || (r.limit != nullptr && r.p > r.limit))
    return;
  r.best = r.p;
  srec_copy(r.best_rec, r.rec);
  if (r.reverse)
    r.children = false;
}

// A thread at (t, p + 1) with the record as it stands, unless one is there.
inline void child(RUN &r, const SREC &rec, int t) {
  if (!r.children || r.mark[t] == r.gen)
    return;
  TLIST *l = r.next;
  int i = l->n++;
  l->state[i] = t;
  srec_copy(l->rec[i], rec);
  r.mark[t] = r.gen;
}

// Nothing the closure from s could find is still wanted: the event at p is
// taken and so is every thread at p + 1 it could make (or none is wanted).
// The reach lists ignore the tests and gates, so they hold at least what
// the closure can find.
inline bool nothing_new(const RUN &r, int s) {
  if (r.reach_accept[s] && r.best != r.p)
    return false;
  if (!r.children)
    return true;
  int first = r.reach_first[s];
  if (first < 0)
    return false;
  for (int i = first; i < r.reach_end[s]; ++i)
    if (r.mark[r.reach[i]] != r.gen)
      return false;
  return true;
}

// The consuming edge e at byte c (not NUL): the state it leads to, or -1.
inline int consume(const RUN &r, const EDGE &e, int edge, unsigned c) {
  int ic = static_cast<int>(c);
  switch (e.kind) {
  case EDGE_CHARACTER: return c == e.ch ? e.to : -1;
  case EDGE_NCHARACTER: return c != e.ch ? e.to : -1;
  case EDGE_STRING: return c == e.string[1] ? r.chain[edge] : -1;
  case EDGE_DOT: return e.to;
  case EDGE_CCLASS: return cclass_has(e.cclass, ic) ? e.to : -1;
  case EDGE_WORD: return my_isword(ic) ? e.to : -1;
  case EDGE_NWORD: return !my_isword(ic) ? e.to : -1;
  case EDGE_DIGIT: return my_isdigit(ic) ? e.to : -1;
  case EDGE_NDIGIT: return !my_isdigit(ic) ? e.to : -1;
  case EDGE_SPACE: return my_isspace(ic) ? e.to : -1;
  case EDGE_NSPACE: return !my_isspace(ic) ? e.to : -1;
  default: return -1;
  }
}

// Enters state s in the closure search (by `entered`, which did `undo` to
// the record). Forward: an event if it accepts, then, unless the path ends
// there, a frame to try its arcs. Backward, a frame whose arcs are tried
// last to first and whose event comes when it is left. No frame when the
// path ends or nothing new can come of it; false then.
inline bool enter(RUN &r, int *top, int s, int entered, unsigned char undo) {
  bool accepting = (r.flags[s] & STATE_FINISH) != 0;
  if (accepting && (r.mode & ERE_STOP_AT_FINISH)) {
    event(r);
    return false;
  }
  if (nothing_new(r, s))
    return false;
  if (accepting && !r.reverse)
    event(r);
  CFRAME &f = r.stack[(*top)++];
  f.state = s;
  f.arc = r.reverse ? r.arc_first[s + 1] - 1 : r.arc_first[s];
  f.entered = entered;
  f.undo = undo;
  return true;
}

// Takes back what entering a frame's edge did.
inline void leave(RUN &r, int entered, unsigned char undo) {
  if (entered < 0)
    return;
  r.in_path[entered] = 0;
  if (undo == UNDO_SSUB) {
    --r.rec.depth;
  } else if (undo == UNDO_ESUB) {
    if (r.rec.depth == 0)
      --r.rec.n_subs;
    ++r.rec.depth;
  }
}

// The walk's expansion of a thread in state s at r.p, r.rec its record
// (backward with ERE_SHORTEST).
[[gnu::always_inline]] inline void closure(RUN &r, int s, unsigned c) {
  int top = 0;
  if (!enter(r, &top, s, -1, UNDO_NONE))
    return;
  int at = static_cast<int>(r.p - r.subject);
  while (top > 0) {
    CFRAME &f = r.stack[top - 1];
    bool done = r.reverse ? f.arc < r.arc_first[f.state] : f.arc == r.arc_first[f.state + 1];
    if (done) {
      if (r.reverse && (r.flags[f.state] & STATE_FINISH))
        event(r);
      leave(r, f.entered, f.undo);
      --top;
      continue;
    }
    int edge = r.arcs[f.arc];
    f.arc += r.reverse ? -1 : 1;
    const EDGE &e = r.edges[edge];
    if (!is_zero_width(e.kind)) {
      if (c != 0 && r.children) {
        int t = consume(r, e, edge, c);
        if (t >= 0)
          child(r, r.rec, t);
      }
      continue;
    }
    if (r.in_path[edge] || (e.kind < EDGE_SUB_START && !zw_holds_at(e.kind, r.subject, r.p)))  // group edges always hold
      continue;
    unsigned char undo = UNDO_NONE;
    if (e.kind == EDGE_SUB_START) {
      if (r.rec.depth == 0 && r.rec.n_subs < ERE_MAX_SUBS)
        r.rec.spans[r.rec.n_subs].offset = at;
      ++r.rec.depth;
      undo = UNDO_SSUB;
    } else if (e.kind == EDGE_SUB_END) {
      if (r.rec.depth == 0)
        continue;  // a close without its open: no machine built from a tree has one
      if (--r.rec.depth == 0) {
        if (r.rec.n_subs < ERE_MAX_SUBS)
          r.rec.spans[r.rec.n_subs].length = at - r.rec.spans[r.rec.n_subs].offset;
        ++r.rec.n_subs;
      }
      undo = UNDO_ESUB;
    }
    r.in_path[edge] = 1;
    if (!enter(r, &top, e.to, edge, undo))
      leave(r, edge, undo);
  }
}

// The reach list of state s: the distinct consuming targets of the states
// that its zero-width edges lead to, itself included, whatever their tests;
// the count, or -1 when it would pass `room`; written to `out` when given.
// `accept` tells whether one of those states accepts. state_seen (n_fsm
// entries), target_seen (n_all) and stack (n_fsm) are scratch; `stamp` is
// new for each call.
int reach_of(const FSM *fsm, const int *chain, int s, unsigned *state_seen, unsigned *target_seen,
             unsigned stamp, int *stack, int room, int *out, bool *accept) {
  int n = 0;
  int top = 0;
  *accept = false;
  state_seen[s] = stamp;
  stack[top++] = s;
  while (top > 0) {
    int u = stack[--top];
    if (fsm->flags[u] & STATE_FINISH)
      *accept = true;
    for (int edge = fsm->first_edge[u]; edge != -1; edge = fsm->edges[edge].next) {
      const EDGE &e = fsm->edges[edge];
      if (is_zero_width(e.kind)) {
        if (state_seen[e.to] != stamp) {
          state_seen[e.to] = stamp;
          stack[top++] = e.to;
        }
        continue;
      }
      int t = e.kind == EDGE_STRING ? chain[edge] : e.to;
      if (target_seen[t] == stamp)
        continue;
      target_seen[t] = stamp;
      if (n == room)
        return -1;
      if (out != nullptr)
        out[n] = t;
      ++n;
    }
  }
  return n;
}

}  // namespace

namespace {

std::size_t room(std::size_t n) { return (n + 15) / 16 * 16; }

// Carves the next n bytes of a block, at a 16-byte boundary.
template <class T>
T *carve(char *block, std::size_t *at, std::size_t n) {
  T *p = reinterpret_cast<T *>(block + *at);
  *at += room(sizeof(T) * n);
  return p;
}

}  // namespace

SPANS *spans_prepare(const FSM *fsm, STATE start, int *err) {
  const int n_edges = fsm->n_edges;
  const int n_fsm = fsm->n_states;
  // Chains: one per string edge of two or more bytes, shared by the edges of
  // the same string to the same target.
  int n_inner = 0;
  int n_zw = 0;
  for (int i = 0; i < n_edges; ++i) {
    const EDGE &e = fsm->edges[i];
    if (e.kind == EDGE_BACK)
      return nullptr;
    if (e.kind == EDGE_STRING && e.string[0] == 0)
      return nullptr;  // consumes nothing: no machine built from a tree has one
    if (is_zero_width(e.kind))
      ++n_zw;
    if (e.kind != EDGE_STRING || e.string[0] < 2)
      continue;
    bool shared = false;
    for (int j = 0; j < i && !shared; ++j)
      shared = fsm->edges[j].kind == EDGE_STRING && fsm->edges[j].string == e.string && fsm->edges[j].to == e.to;
    if (!shared)
      n_inner += e.string[0] - 1;
  }
  const int n_all = n_fsm + n_inner;
  // Scratch of the preparation: the chains (needed by the reach lists), and
  // the searches of the reach lists.
  std::size_t tmp_size = room(sizeof(int) * static_cast<std::size_t>(n_edges)) +
                         room(sizeof(unsigned) * static_cast<std::size_t>(n_fsm)) +
                         room(sizeof(unsigned) * static_cast<std::size_t>(n_all)) +
                         room(sizeof(int) * static_cast<std::size_t>(n_fsm)) +
                         room(sizeof(int) * static_cast<std::size_t>(n_fsm + 1));
  char *tmp = static_cast<char *>(ere_malloc(tmp_size));
  if (tmp == nullptr) {
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  std::size_t at = 0;
  int *chain_tmp = carve<int>(tmp, &at, static_cast<std::size_t>(n_edges));
  unsigned *state_seen = carve<unsigned>(tmp, &at, static_cast<std::size_t>(n_fsm));
  unsigned *target_seen = carve<unsigned>(tmp, &at, static_cast<std::size_t>(n_all));
  int *stack = carve<int>(tmp, &at, static_cast<std::size_t>(n_fsm));
  int *reach_n = carve<int>(tmp, &at, static_cast<std::size_t>(n_fsm + 1));
  int next_inner = 0;
  for (int i = 0; i < n_edges; ++i) {
    const EDGE &e = fsm->edges[i];
    chain_tmp[i] = -1;
    if (e.kind != EDGE_STRING)
      continue;
    if (e.string[0] == 1) {
      chain_tmp[i] = e.to;
      continue;
    }
    for (int j = 0; j < i && chain_tmp[i] == -1; ++j)
      if (fsm->edges[j].kind == EDGE_STRING && fsm->edges[j].string == e.string && fsm->edges[j].to == e.to)
        chain_tmp[i] = chain_tmp[j];
    if (chain_tmp[i] == -1) {
      chain_tmp[i] = n_fsm + next_inner;
      next_inner += e.string[0] - 1;
    }
  }
  std::memset(state_seen, 0, sizeof(unsigned) * static_cast<std::size_t>(n_fsm));
  std::memset(target_seen, 0, sizeof(unsigned) * static_cast<std::size_t>(n_all));
  // reach_n: the length of each state's list; NO_LIST for a state without
  // zero-width edges (it is its whole closure: cutting its search would save
  // only the look at its own edges), PAST_BUDGET where the lists would grow
  // past REACH_BUDGET.
  constexpr int NO_LIST = -1;
  constexpr int PAST_BUDGET = -2;
  int n_reach = 0;
  for (int s = 0; s < n_fsm; ++s) {
    bool zero_width = false;
    for (int edge = fsm->first_edge[s]; edge != -1 && !zero_width; edge = fsm->edges[edge].next)
      zero_width = is_zero_width(fsm->edges[edge].kind);
    if (!zero_width) {
      reach_n[s] = NO_LIST;
      continue;
    }
    bool accept;
    int n = reach_of(fsm, chain_tmp, s, state_seen, target_seen, static_cast<unsigned>(s + 1), stack,
                     REACH_BUDGET - n_reach, nullptr, &accept);
    reach_n[s] = n < 0 ? PAST_BUDGET : n;
    if (n > 0)
      n_reach += n;
  }
  std::size_t size = room(sizeof(SPANS));
  size += room(sizeof(INNER) * static_cast<std::size_t>(n_inner));
  size += room(sizeof(int) * static_cast<std::size_t>(n_edges));       // chain
  size += room(sizeof(int) * static_cast<std::size_t>(n_fsm + 1));     // arc_first
  size += room(sizeof(int) * static_cast<std::size_t>(n_edges));       // arcs
  size += 2 * room(sizeof(int) * static_cast<std::size_t>(n_fsm));   // reach_first, reach_end
  size += room(sizeof(int) * static_cast<std::size_t>(n_reach));       // reach
  size += room(static_cast<std::size_t>(n_fsm));                       // reach_accept
  for (int i = 0; i < 2; ++i) {
    size += room(sizeof(int) * static_cast<std::size_t>(n_all));
    size += room(sizeof(SREC) * static_cast<std::size_t>(n_all));
  }
  size += room(sizeof(unsigned) * static_cast<std::size_t>(n_all));    // mark
  size += room(static_cast<std::size_t>(n_edges));                     // in_path
  size += room(sizeof(CFRAME) * static_cast<std::size_t>(n_zw + 1));   // stack
  char *block = static_cast<char *>(ere_malloc(size));
  if (block == nullptr) {
    ere_free(tmp);
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  at = 0;
  SPANS *sp = carve<SPANS>(block, &at, 1);
  sp->fsm = fsm;
  sp->start = start;
  sp->groups = false;
  for (int i = 0; i < n_edges; ++i)
    sp->groups = sp->groups || fsm->edges[i].kind == EDGE_SUB_START;
  sp->n_fsm = n_fsm;
  sp->n_all = n_all;
  INNER *inner = carve<INNER>(block, &at, static_cast<std::size_t>(n_inner));
  int *chain = carve<int>(block, &at, static_cast<std::size_t>(n_edges));
  std::memcpy(chain, chain_tmp, sizeof(int) * static_cast<std::size_t>(n_edges));
  for (int i = 0; i < n_edges; ++i) {
    const EDGE &e = fsm->edges[i];
    if (e.kind != EDGE_STRING || e.string[0] < 2 || chain[i] < n_fsm)
      continue;
    // Inner state k (0-based) of the chain has matched k + 1 bytes and
    // expects byte k + 2 of the string.
    int base = chain[i];
    int n = e.string[0];
    for (int k = 0; k < n - 1; ++k) {
      inner[base - n_fsm + k].ch = e.string[k + 2];
      inner[base - n_fsm + k].next = k + 1 < n - 1 ? base + k + 1 : e.to;
    }
  }
  int *arc_first = carve<int>(block, &at, static_cast<std::size_t>(n_fsm + 1));
  int *arcs = carve<int>(block, &at, static_cast<std::size_t>(n_edges));
  int n_arcs = 0;
  for (int s = 0; s < n_fsm; ++s) {
    arc_first[s] = n_arcs;
    for (int edge = fsm->first_edge[s]; edge != -1; edge = fsm->edges[edge].next)
      arcs[n_arcs++] = edge;
  }
  arc_first[n_fsm] = n_arcs;
  int *reach_first = carve<int>(block, &at, static_cast<std::size_t>(n_fsm));
  int *reach_end = carve<int>(block, &at, static_cast<std::size_t>(n_fsm));
  int *reach = carve<int>(block, &at, static_cast<std::size_t>(n_reach));
  unsigned char *reach_accept = carve<unsigned char>(block, &at, static_cast<std::size_t>(n_fsm));
  std::memset(state_seen, 0, sizeof(unsigned) * static_cast<std::size_t>(n_fsm));
  std::memset(target_seen, 0, sizeof(unsigned) * static_cast<std::size_t>(n_all));
  int filled = 0;
  for (int s = 0; s < n_fsm; ++s) {
    reach_first[s] = -1;  // never cut
    reach_accept[s] = reach_n[s] == NO_LIST ? (fsm->flags[s] & STATE_FINISH) : 1;
    if (reach_n[s] >= 0) {
      bool accept;
      reach_first[s] = filled;
      filled += reach_of(fsm, chain, s, state_seen, target_seen, static_cast<unsigned>(s + 1), stack, reach_n[s],
                         reach + filled, &accept);
      reach_accept[s] = accept ? 1 : 0;
    }
    reach_end[s] = filled;
  }
  ere_free(tmp);
  sp->inner = inner;
  sp->chain = chain;
  sp->arc_first = arc_first;
  sp->arcs = arcs;
  sp->reach_first = reach_first;
  sp->reach_end = reach_end;
  sp->reach = reach;
  sp->reach_accept = reach_accept;
  for (TLIST &l : sp->lists) {
    l.n = 0;
    l.state = carve<int>(block, &at, static_cast<std::size_t>(n_all));
    l.rec = carve<SREC>(block, &at, static_cast<std::size_t>(n_all));
  }
  sp->mark = carve<unsigned>(block, &at, static_cast<std::size_t>(n_all));
  std::memset(sp->mark, 0, sizeof(unsigned) * static_cast<std::size_t>(n_all));
  sp->gen = 0;
  sp->in_path = carve<unsigned char>(block, &at, static_cast<std::size_t>(n_edges));
  std::memset(sp->in_path, 0, static_cast<std::size_t>(n_edges));
  sp->stack = carve<CFRAME>(block, &at, static_cast<std::size_t>(n_zw + 1));
  return sp;
}

void spans_free(SPANS *sp) { ere_free(sp); }

const unsigned char *spans_run(SPANS *sp, int mode, const unsigned char *subject, std::size_t offset,
                               const unsigned char *limit, ERE_SUBS *subs) {
  RUN r;
  r.sp = sp;
  r.flags = sp->fsm->flags;
  r.edges = sp->fsm->edges;
  r.arc_first = sp->arc_first;
  r.arcs = sp->arcs;
  r.chain = sp->chain;
  r.reach_first = sp->reach_first;
  r.reach_end = sp->reach_end;
  r.reach = sp->reach;
  r.reach_accept = sp->reach_accept;
  r.mark = sp->mark;
  r.gen = sp->gen;
  r.in_path = sp->in_path;
  r.stack = sp->stack;
  r.mode = mode;
  r.reverse = mode_of(mode).shortest;
  r.subject = subject;
  r.p = subject + offset;
  r.limit = limit;
  r.best = nullptr;
  r.best_rec.depth = 0;
  r.best_rec.n_subs = 0;
  TLIST *cur = &sp->lists[0];
  r.next = &sp->lists[1];
  cur->n = 1;
  cur->state[0] = sp->start;
  cur->rec[0].depth = 0;
  cur->rec[0].n_subs = 0;
  for (;;) {
    if (++r.gen == 0) {  // the marks wrapped: clear them
      std::memset(r.mark, 0, sizeof(unsigned) * static_cast<std::size_t>(sp->n_all));
      r.gen = 1;
    }
    unsigned c = *r.p;
    r.next->n = 0;
    r.children = c != 0 && r.p != limit;
    for (int k = 0; k < cur->n; ++k) {
      int i = r.reverse ? cur->n - 1 - k : k;
      int s = cur->state[i];
      if (s >= sp->n_fsm) {
        const INNER &in = sp->inner[s - sp->n_fsm];
        if (c == in.ch)
          child(r, cur->rec[i], in.next);
        continue;
      }
      srec_copy(r.rec, cur->rec[i]);
      closure(r, s, c);
    }
    if (r.next->n == 0 || (r.reverse && r.best != nullptr))
      break;
    if (r.reverse) {  // made last to first: put them in the walk's order
      TLIST *l = r.next;
      for (int i = 0, j = l->n - 1; i < j; ++i, --j) {
        int t = l->state[i];
        l->state[i] = l->state[j];
        l->state[j] = t;
        SREC x;
        srec_copy(x, l->rec[i]);
        srec_copy(l->rec[i], l->rec[j]);
        srec_copy(l->rec[j], x);
      }
    }
    TLIST *t = cur;
    cur = r.next;
    r.next = t;
    ++r.p;
  }
  sp->gen = r.gen;
  if (r.best != nullptr && subs != nullptr) {
    int n = r.best_rec.n_subs < ERE_MAX_SUBS ? r.best_rec.n_subs : ERE_MAX_SUBS;
    subs->n_subs = n;
    for (int i = 0; i < n; ++i)
      subs->spans[i] = r.best_rec.spans[i];
  }
  return r.best;
}

// Without groups every path's record is empty: the end alone is the answer.
const unsigned char *spans_at_end(SPANS *sp, int mode, const unsigned char *subject, int offset,
                                  const unsigned char *end, ERE_SUBS *subs) {
  if (sp->groups)
    return spans_run(sp, mode, subject, offset, end, subs);
  subs->n_subs = 0;
  return end;
}
