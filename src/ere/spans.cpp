// spans.cpp: the anchored match with spans for machines without
// back-references. It gives exactly the end, the spans and n_subs of the
// path that the backtracker of match.cpp reports, in every mode, in time
// linear in the subject and polynomial in the machine, with memory fixed by
// the machine.
//
// Algorithm: a simulation position by position with one thread per state,
// the threads kept in the backtracker's order, each carrying the part of its
// path's spans that its future reads. At each position the zero-width
// closure of all threads is one depth-first search in the backtracker's order,
// in which a state is expanded again at the same position only where the
// backtracker could still find something first there; the first event (an
// accepting state entered) and the first thread made at each state are the
// backtracker's. With ERE_SHORTEST the search runs in the reverse order, so
// that its firsts are the backtracker's lasts. The section "The backtracker's
// order" proves it.
//
// Cost: per position, each state is expanded at most once plus once per
// zero-width cycle back to it that starts with a different one of its arcs,
// so the arcs tried are at most the sum over states of (arcs + 1) * arcs;
// the pruning's scans of the reach lists pass each entry at most once per
// position (a state's list holds at most one entry per consuming edge, and
// all of them at most REACH_BUDGET); plus one copy of a record (at most 80
// bytes) per thread made. So per byte at most a small multiple of the edges
// times the larger of the states and the most arcs of one state. Memory:
// one block per handle, allocated by ere_compile, so the simulation
// allocates nothing and cannot fail for want of memory. Where the end is
// known (spans_at_end), a match is first given to the tables of
// onepass.cpp (mode 0's built here at compile time, the other modes' at
// their first use: the one-pass path, or the guided walk), then a short
// match to bitstate.cpp.
//
// Tests: tests/ere/back/spans_diff_test.cpp, spans_closure_test.cpp,
// bitstate_test.cpp and onepass_test.cpp (against the recursive backtracker of
// tests/ere/support/ref_backtrack.cpp) and fuzz/fuzz_ere.cpp.
#include <cstdint>
#include <cstring>

#include "parts.h"

namespace {

// A visit of the closure search: the state whose arcs are tried, the next
// of them to try and the one past the last (counting down with
// ERE_SHORTEST), what entering it did to the record, and the visit of the
// same state further out on the path (-1 for none).
struct CFRAME {
  int state;
  int arc;
  int end;
  int outer;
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

// A reach list of at most this many entries is scanned whole each time.
constexpr int SHORT_REACH = 8;


}  // namespace

// What is fixed at compile time, then the scratch of a match.
struct SPANS {
  const FSM *fsm;
  STATE start;
  bool groups;        // the machine has an EDGE_SUB_START
  int n_fsm;          // machine states 0 .. n_fsm - 1, inner states after
  int n_all;          // states and inner states
  CHAIN_STEP *inner;       // per inner state (index - n_fsm)
  int *chain;         // per edge: for a string edge, the state its first byte leads to
  int *arc_first;     // per machine state, its first arc; n_fsm + 1 entries
  int *arcs;          // edge indices, each state's in list order
  int *reach_first;   // per machine state, its reach list, or -1 when it has none
  int *reach_end;     // per machine state, the end of its reach list
  int *reach;         // the states that consuming edges lead to from the state's zero-width closure
  unsigned char *reach_accept;  // per machine state: its zero-width closure may hold an accepting state
  // Scratch of a match.
  unsigned *reach_gen;  // per machine state, the generation of the position where reach_at was set
  int *reach_at;        // per machine state, its reach list's first entry with no thread there yet
  TLIST lists[2];
  unsigned *mark;     // per state and inner state, the generation of the list that holds it
  unsigned *done;     // per machine state, the generation of the position where a visit of it ended
  int *active;        // per machine state, its innermost visit on the search's path, or -1
  unsigned gen;
  CFRAME *stack;
  BITSTATE *bits;     // the scratch of bitstate.cpp, made at its first use
  ONEPASS *onepass;   // the tables of mode 0 (onepass.cpp), or null
  ONEPASS *mode_tables[N_MODES];  // per mode_index (1 to 3), those made at their first use
  bool mode_tried[N_MODES];
};

// ---------------------------------------------------------------------------
// The backtracker's order.
//
// The backtracker is a depth-first search; each time it enters an accepting
// state at p (an "event") it records p when p beats the best so far: in mode 0
// when p is after it, so the spans kept are those of the first event, in
// backtracker's order, at the greatest end reached (not after the limit); with
// ERE_SHORTEST when p is not after it, so they are those of the last event
// at the least end. With ERE_STOP_AT_FINISH a path ends at the first
// accepting state it enters, in both. The spans of an event are a function
// of its path: the number of outermost groups completed on it (n_subs) and
// their spans, plus, while a group is open, the group depth and the offset
// of the open outermost group. That record (SREC) is what each thread
// carries.
//
// Threads. Strings are cut into chains of one-byte steps through inner
// states (chains.cpp) that have no other edge and accept nothing; a chain's
// inner nodes only stand between a path's nodes, so the backtracker's order of
// everything else is unchanged, and every consuming step moves one byte.
// Call a node of the backtracker's search entered by a consuming edge (or the
// start) a thread at (state, position). A path that enters a state by a
// consuming edge at p has no gate set at p (its gates hold earlier
// positions, and positions never decrease), and the group depth is a
// function of the state (construction's epsilon edges stay inside one
// group; EDGE_SUB_START enters one, EDGE_SUB_END leaves it). So below the
// threads at p, the backtracker's search at p is one search over trails (paths
// that take no edge twice: the gate rule) through the zero-width edges that
// hold at p, from a root whose ordered arcs lead to the threads, in the
// backtracker's order; each ends in an event or in a consuming edge that makes
// a thread at p + 1. Of the threads at one (state, p + 1), the first made is
// the only one whose subtree can hold a first event (two threads there have
// subtrees with the same events in the same order, and neither is inside
// the other's), so the backtracker's answer is made of firsts: the first event
// at each position, the first thread at each (state, p + 1). These are found
// at the first trails (in the search's order) that lead to them.
//
// Drops. Let the search reach state x by a trail P2 after an earlier trail
// P1 reached it, P1 not a prefix of P2 (P1 left P2's path, on the earlier
// side). Then no trail P2.Q leads to a first: if Q takes no edge of P1,
// P1.Q is a trail; else, with g the last edge of Q that P1 takes, P1 up to
// and with g, then Q after g, is one. Either leads where P2.Q leads and
// leaves P2's path where P1 does, so it comes earlier. So once a visit of x
// at p has ended, x is not entered again at p (`done`), nor is a thread's
// state that an earlier thread's search visited.
//
// Inner visits. Let the search reach x by P1.B while P1's visit of x is on
// the path, trying arc e (B is a cycle from x back to x that starts with
// e). For an arc f tried before e, P1.f.Q comes before P1.B.f.Q and is a
// trail whenever the latter is: nothing new. e is on the path. An arc after
// e is tried by the inner visit before the outer one's turn, with the
// record of P1.B, and may lead to firsts. So an inner visit tries only the
// arcs after the arc its outer visit stands on, and the visits of one state
// at p form one chain, each inside the one before and starting past its
// arc; once one of them has ended, the state is done. As every visit tries
// only arcs past those that the outer visits of its state stand on, no
// trail takes an edge twice: the gate rule holds without gates.
//
// So the search visits a part of the backtracker's trails in the backtracker's
// order, holding every first, and the events and threads it finds first are
// the backtracker's. A state has at most (its arcs + 1) visits at p, each
// trying at most all of its arcs: the bound of the opening comment.
//
// Backward with ERE_SHORTEST. What the shortest mode keeps is a last: the
// last event at the least end, the last thread at each (state, p + 1).
// Doing everything at a position in the reverse of the backtracker's order
// makes each last a first: the threads at p are expanded last to first, each
// visit tries its arcs last to first and takes its event when it ends
// instead of when it starts (in the backtracker the event comes before
// everything below the state; reversed, after). The trails are the same, found
// in exactly the reverse of the backtracker's order, and the drops and inner
// visits hold for that order as for the backtracker's (the trails they compare
// part at a divergence, where the order is reversed alike). The first event
// found is then the backtracker's last at p, and the first thread made at a
// state the backtracker's last there; the threads made are put back in the
// backtracker's order (the list reversed) for the next step. Since the least
// end is the first position with an event, that step is the last.
//
// Pruning. The search below a state can also stop when nothing it could
// find is still wanted: the event at p is taken (or no accepting state is
// in the state's zero-width reach) and every state its reach's consuming
// edges lead to has its thread at p + 1 (or none is wanted any more). A
// state's reach, the states its zero-width edges lead to whatever their
// tests and gates, holds all that the search below it can meet; the
// targets of their consuming edges are listed per state at compile time
// (not for states without zero-width edges, which are their whole closure,
// and not past REACH_BUDGET entries in all; such states are cut only where
// no thread is wanted any more). A pruned search would have found nothing
// first, so pruning changes no result. A list's scan goes on where its last
// scan at the same position stopped: the entries passed had their threads
// then, and a thread made at a position stays.
//
// Stopping. No consuming edge takes the NUL, so the threads die there; none
// is made past the limit, where no event could be recorded; with
// ERE_SHORTEST the step that found the first event is the last. So the
// subject is read only up to the end of the answer's reach, never measured,
// and EDGE_END still sees the real end of the string (the limit only bounds
// the events recorded). Where the end is known (the fast path found it) a
// machine without groups needs no pass: every record is empty.

namespace {

// What one match needs to know as it goes. With ERE_SHORTEST everything at a
// position is done in the reverse of the backtracker's order, so that the
// first thing found is the last the backtracker finds.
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
  unsigned *reach_gen;
  int *reach_at;
  unsigned *mark;
  unsigned *done;
  int *active;
  unsigned gen;
  CFRAME *stack;
  bool stop;         // ERE_STOP_AT_FINISH
  bool reverse;      // ERE_SHORTEST
  const unsigned char *subject;
  const unsigned char *p;
  unsigned at;                 // p's offset, modulo 2^32 (see SREC)
  const unsigned char *limit;  // latest end recorded; null for the end of the subject
  const unsigned char *best;
  SREC best_rec;
  SREC rec;          // the record of the closure path in progress
  TLIST *next;
  bool children;     // threads at p + 1 are still wanted
};

// An event at r.p: the first at a position is the one kept (the backtracker's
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
// the closure can find. Threads are only added at a position, so the scan
// of a long list goes on from where the last one at p stopped: each entry
// is passed at most once per position (a short one is read whole, at most
// SHORT_REACH entries a call).
inline bool nothing_new(RUN &r, int s) {
  if (r.reach_accept[s] && r.best != r.p)
    return false;
  if (!r.children)
    return true;
  int first = r.reach_first[s];
  if (first < 0)
    return false;
  int end = r.reach_end[s];
  if (end - first <= SHORT_REACH) {  // the common case: a short list, read whole
    for (int i = first; i < end; ++i)
      if (r.mark[r.reach[i]] != r.gen)
        return false;
    return true;
  }
  int i = r.reach_gen[s] == r.gen ? r.reach_at[s] : first;
  while (i < end && r.mark[r.reach[i]] == r.gen)
    ++i;
  r.reach_gen[s] = r.gen;
  r.reach_at[s] = i;
  return i == end;
}

// The consuming edge e at byte c (not NUL): the state it leads to, or -1.
// A string edge leads to the first inner state of its chain.
inline int consume(const RUN &r, const EDGE &e, int edge, unsigned c) {
  if (e.kind == EDGE_STRING)
    return c == e.string[1] ? r.chain[edge] : -1;
  return edge_takes(e, c) ? e.to : -1;
}

// Enters state s in the closure search (by an edge that did `undo` to the
// record), unless it is done at this position. Forward: an event if it
// accepts, then, unless the path ends there, a visit that tries its arcs
// from the first, or, inside a visit of s, from the arc after the one that
// visit stands on. Backward, the arcs are tried last to first and the event
// comes when the visit ends. No visit when the path ends or nothing new can
// come of it; false then.
inline bool enter(RUN &r, int *top, int s, unsigned char undo) {
  if (r.done[s] == r.gen)
    return false;
  bool accepting = (r.flags[s] & STATE_FINISH) != 0;
  if (accepting && r.stop) {
    event(r);
    return false;
  }
  if (nothing_new(r, s))
    return false;
  if (accepting && !r.reverse)
    event(r);
  int outer = r.active[s];
  CFRAME &f = r.stack[*top];
  f.state = s;
  if (r.reverse) {
    f.arc = outer >= 0 ? r.stack[outer].arc : r.arc_first[s + 1] - 1;
    f.end = r.arc_first[s] - 1;
  } else {
    f.arc = outer >= 0 ? r.stack[outer].arc : r.arc_first[s];
    f.end = r.arc_first[s + 1];
  }
  f.outer = outer;
  f.undo = undo;
  r.active[s] = (*top)++;
  return true;
}

// The backtracker's expansion of a thread in state s at r.p, r.rec its record
// (backward with ERE_SHORTEST).
[[gnu::always_inline]] inline void closure(RUN &r, int s, unsigned c) {
  int top = 0;
  if (!enter(r, &top, s, UNDO_NONE))
    return;
  const unsigned at = r.at;
  while (top > 0) {
    CFRAME &f = r.stack[top - 1];
    if (f.arc == f.end) {
      if (r.reverse && (r.flags[f.state] & STATE_FINISH))
        event(r);
      r.active[f.state] = f.outer;
      r.done[f.state] = r.gen;
      srec_undo(r.rec, f.undo);
      --top;
      continue;
    }
    int edge = r.arcs[f.arc];
    f.arc += r.reverse ? -1 : 1;
    const EDGE &e = r.edges[edge];
    if (!edge_zero_width(e.kind)) {
      if (c != 0 && r.children) {
        int t = consume(r, e, edge, c);
        if (t >= 0)
          child(r, r.rec, t);
      }
      continue;
    }
    if (e.kind < EDGE_SUB_START && !zw_holds_at(e.kind, r.subject, r.p))  // group edges always hold
      continue;
    unsigned char undo = UNDO_NONE;
    if (e.kind >= EDGE_SUB_START && !srec_group(r.rec, e.kind, at, &undo))
      continue;
    if (!enter(r, &top, e.to, undo))
      srec_undo(r.rec, undo);
  }
}

// ---------------------------------------------------------------------------
// Preparation, in steps: count the edges (and refuse the machines it does
// not serve), number the string chains, size the reach lists, lay out the
// block, then fill the arcs, the chains' inner states and the reach lists.

// What the preparation finds, and its scratch (two blocks: the second is
// sized by the chains), freed on every path.
struct PREP {
  const FSM *fsm;
  int n_zw = 0;       // zero-width edges
  int n_strings = 0;  // string edges
  int n_inner = 0;    // inner states of the chains
  int n_reach = 0;    // entries of the reach lists
  void *chains_tmp = nullptr;
  STRING_KEY *keys = nullptr;
  int *chain = nullptr;        // per edge, as SPANS::chain
  void *reach_tmp = nullptr;
  unsigned *state_seen = nullptr;   // per machine state
  unsigned *target_seen = nullptr;  // per state and inner state
  int *stack = nullptr;             // per machine state
  int *reach_n = nullptr;      // per machine state, the length of its reach list, NO_LIST or PAST_BUDGET

  explicit PREP(const FSM *f) : fsm(f) {}
  PREP(const PREP &) = delete;
  PREP &operator=(const PREP &) = delete;
  ~PREP() {
    ere_free(chains_tmp);
    ere_free(reach_tmp);
  }
};

constexpr int NO_LIST = -1;      // a state without zero-width edges: it is its whole closure
constexpr int PAST_BUDGET = -2;  // the lists would grow past REACH_BUDGET

std::size_t count(int n) { return static_cast<std::size_t>(n); }

// Counts the edges; false for a machine the simulation does not serve: one
// with back-references (whose futures depend on the path), or with an empty
// string (no machine built from a tree has one).
bool count_edges(PREP &pr) {
  for (int i = 0; i < pr.fsm->n_edges; ++i) {
    const EDGE &e = pr.fsm->edges[i];
    if (e.kind == EDGE_BACK || (e.kind == EDGE_STRING && e.string[0] == 0))
      return false;
    if (edge_zero_width(e.kind))
      ++pr.n_zw;
    if (e.kind == EDGE_STRING)
      ++pr.n_strings;
  }
  return true;
}

// The scratch of the preparation: the chains' (keys and chain), then that
// of the reach lists, sized by the chains.
void lay_out_chains_scratch(LAYOUT &l, PREP &pr) {
  pr.keys = l.take<STRING_KEY>(count(pr.n_strings));
  pr.chain = l.take<int>(count(pr.fsm->n_edges));
}
void lay_out_reach_scratch(LAYOUT &l, PREP &pr) {
  const std::size_t n_fsm = count(pr.fsm->n_states);
  pr.state_seen = l.take<unsigned>(n_fsm);
  pr.target_seen = l.take<unsigned>(n_fsm + count(pr.n_inner));
  pr.stack = l.take<int>(n_fsm);
  pr.reach_n = l.take<int>(n_fsm);
}

// The chains of the string edges: per edge, the state its first byte leads
// to (the first inner state of its chain, or the target of a one-byte string).
void number_chains(PREP &pr) {
  const FSM *fsm = pr.fsm;
  pr.n_inner = string_chains(fsm, pr.keys, fsm->n_states, pr.chain);
  for (int i = 0; i < fsm->n_edges; ++i)
    if (fsm->edges[i].kind == EDGE_STRING && pr.chain[i] < 0)
      pr.chain[i] = fsm->edges[i].to;
}

// The reach list of state s: the distinct consuming targets of the states
// that its zero-width edges lead to, itself included, whatever their tests;
// the count, or -1 when it would pass `room`; written to `out` when given.
// `accept` tells whether one of those states accepts. `stamp` is new for
// each call.
int reach_of(const PREP &pr, int s, unsigned stamp, int room, int *out, bool *accept) {
  const FSM *fsm = pr.fsm;
  int n = 0;
  int top = 0;
  *accept = false;
  pr.state_seen[s] = stamp;
  pr.stack[top++] = s;
  while (top > 0) {
    int u = pr.stack[--top];
    if (fsm->flags[u] & STATE_FINISH)
      *accept = true;
    for (int edge = fsm->first_edge[u]; edge != -1; edge = fsm->edges[edge].next) {
      const EDGE &e = fsm->edges[edge];
      if (edge_zero_width(e.kind)) {
        if (pr.state_seen[e.to] != stamp) {
          pr.state_seen[e.to] = stamp;
          pr.stack[top++] = e.to;
        }
        continue;
      }
      int t = e.kind == EDGE_STRING ? pr.chain[edge] : e.to;
      if (pr.target_seen[t] == stamp)
        continue;
      pr.target_seen[t] = stamp;
      if (n == room)
        return -1;
      if (out != nullptr)
        out[n] = t;
      ++n;
    }
  }
  return n;
}

bool has_zero_width_edge(const FSM *fsm, int s) {
  for (int edge = fsm->first_edge[s]; edge != -1; edge = fsm->edges[edge].next)
    if (edge_zero_width(fsm->edges[edge].kind))
      return true;
  return false;
}

// The length of each state's reach list (reach_n), within REACH_BUDGET.
void size_reach_lists(PREP &pr) {
  const FSM *fsm = pr.fsm;
  std::memset(pr.state_seen, 0, sizeof(unsigned) * count(fsm->n_states));
  std::memset(pr.target_seen, 0, sizeof(unsigned) * count(fsm->n_states + pr.n_inner));
  for (int s = 0; s < fsm->n_states; ++s) {
    if (!has_zero_width_edge(fsm, s)) {
      pr.reach_n[s] = NO_LIST;
      continue;
    }
    bool accept;
    int n = reach_of(pr, s, static_cast<unsigned>(s + 1), REACH_BUDGET - pr.n_reach, nullptr, &accept);
    pr.reach_n[s] = n < 0 ? PAST_BUDGET : n;
    if (n > 0)
      pr.n_reach += n;
  }
}

// The block: the record, its fixed arrays, then the scratch of a match.
void lay_out_block(LAYOUT &l, SPANS *&sp, const PREP &pr) {
  const std::size_t n_fsm = count(pr.fsm->n_states);
  const std::size_t n_all = n_fsm + count(pr.n_inner);
  const std::size_t n_edges = count(pr.fsm->n_edges);
  sp = l.take<SPANS>(1);
  SPANS sizing{};  // while the size is summed, the pointers go here
  SPANS &d = sp != nullptr ? *sp : sizing;
  d.inner = l.take<CHAIN_STEP>(count(pr.n_inner));
  d.chain = l.take<int>(n_edges);
  d.arc_first = l.take<int>(n_fsm + 1);
  d.arcs = l.take<int>(n_edges);
  d.reach_first = l.take<int>(n_fsm);
  d.reach_end = l.take<int>(n_fsm);
  d.reach = l.take<int>(count(pr.n_reach));
  d.reach_accept = l.take<unsigned char>(n_fsm);
  for (TLIST &t : d.lists) {
    t.state = l.take<int>(n_all);
    t.rec = l.take<SREC>(n_all);
  }
  d.reach_gen = l.take<unsigned>(n_fsm);
  d.reach_at = l.take<int>(n_fsm);
  d.mark = l.take<unsigned>(n_all);
  d.done = l.take<unsigned>(n_fsm);
  d.active = l.take<int>(n_fsm);
  d.stack = l.take<CFRAME>(count(pr.n_zw + 1));  // a path at one position: its thread's visit and one per zero-width edge
}

// Each machine state's arcs, its edges in list order.
void fill_arcs(SPANS *sp, const FSM *fsm) {
  int n_arcs = 0;
  for (int s = 0; s < fsm->n_states; ++s) {
    sp->arc_first[s] = n_arcs;
    for (int edge = fsm->first_edge[s]; edge != -1; edge = fsm->edges[edge].next)
      sp->arcs[n_arcs++] = edge;
  }
  sp->arc_first[fsm->n_states] = n_arcs;
}

// The inner states of the chains: inner state k (0-based) of a chain has
// matched k + 1 bytes and expects byte k + 2 of the string.
void fill_inner(SPANS *sp, const FSM *fsm) {
  for (int i = 0; i < fsm->n_edges; ++i) {
    const EDGE &e = fsm->edges[i];
    if (e.kind != EDGE_STRING || e.string[0] < 2)
      continue;
    int base = sp->chain[i] - fsm->n_states;
    int n = e.string[0];
    for (int k = 0; k < n - 1; ++k) {
      sp->inner[base + k].ch = e.string[k + 2];
      sp->inner[base + k].next = k + 1 < n - 1 ? sp->chain[i] + k + 1 : e.to;
    }
  }
}

// The reach lists, as sized by size_reach_lists.
void fill_reach_lists(SPANS *sp, PREP &pr) {
  const FSM *fsm = pr.fsm;
  std::memset(pr.state_seen, 0, sizeof(unsigned) * count(fsm->n_states));
  std::memset(pr.target_seen, 0, sizeof(unsigned) * count(fsm->n_states + pr.n_inner));
  int filled = 0;
  for (int s = 0; s < fsm->n_states; ++s) {
    sp->reach_first[s] = -1;  // never cut
    sp->reach_accept[s] = pr.reach_n[s] == NO_LIST ? (fsm->flags[s] & STATE_FINISH) : 1;
    if (pr.reach_n[s] >= 0) {
      bool accept;
      sp->reach_first[s] = filled;
      filled += reach_of(pr, s, static_cast<unsigned>(s + 1), pr.reach_n[s], sp->reach + filled, &accept);
      sp->reach_accept[s] = accept ? 1 : 0;
    }
    sp->reach_end[s] = filled;
  }
}

}  // namespace

namespace {

SPANS_MACHINE machine_of(const SPANS *sp) {
  return SPANS_MACHINE{sp->fsm, sp->start, sp->n_all, sp->inner, sp->chain, sp->arc_first, sp->arcs};
}

}  // namespace

SPANS *spans_prepare(const FSM *fsm, STATE start, int *err) {
  PREP pr(fsm);
  if (!count_edges(pr))
    return nullptr;
  SPANS *sp = nullptr;
  pr.chains_tmp = layout_alloc([&pr](LAYOUT &l) { lay_out_chains_scratch(l, pr); });
  if (pr.chains_tmp != nullptr) {
    number_chains(pr);
    pr.reach_tmp = layout_alloc([&pr](LAYOUT &l) { lay_out_reach_scratch(l, pr); });
  }
  if (pr.reach_tmp != nullptr) {
    size_reach_lists(pr);
    layout_alloc([&](LAYOUT &l) { lay_out_block(l, sp, pr); });
  }
  if (sp == nullptr) {
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  sp->fsm = fsm;
  sp->start = start;
  sp->groups = false;
  for (int i = 0; i < fsm->n_edges; ++i)
    sp->groups = sp->groups || fsm->edges[i].kind == EDGE_SUB_START;
  sp->n_fsm = fsm->n_states;
  sp->n_all = fsm->n_states + pr.n_inner;
  std::memcpy(sp->chain, pr.chain, sizeof(int) * count(fsm->n_edges));
  fill_arcs(sp, fsm);
  fill_inner(sp, fsm);
  fill_reach_lists(sp, pr);
  for (TLIST &l : sp->lists)
    l.n = 0;
  std::memset(sp->mark, 0, sizeof(unsigned) * count(sp->n_all));
  std::memset(sp->done, 0, sizeof(unsigned) * count(sp->n_fsm));
  std::memset(sp->reach_gen, 0, sizeof(unsigned) * count(sp->n_fsm));
  for (int s = 0; s < sp->n_fsm; ++s)
    sp->active[s] = -1;
  sp->gen = 0;
  sp->bits = nullptr;
  sp->onepass = nullptr;
  for (int m = 0; m < N_MODES; ++m) {
    sp->mode_tables[m] = nullptr;
    sp->mode_tried[m] = false;
  }
  if (sp->groups) {
    int op_err = 0;
    sp->onepass = onepass_prepare(machine_of(sp), 0, &op_err);
    if (op_err != 0) {
      spans_free(sp);
      *err = op_err;
      return nullptr;
    }
  }
  return sp;
}

void spans_free(SPANS *sp) {
  if (sp != nullptr) {
    bitstate_free(sp->bits);
    onepass_free(sp->onepass);
    for (ONEPASS *t : sp->mode_tables)
      onepass_free(t);
  }
  ere_free(sp);
}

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
  r.reach_gen = sp->reach_gen;
  r.reach_at = sp->reach_at;
  r.mark = sp->mark;
  r.done = sp->done;
  r.active = sp->active;
  r.gen = sp->gen;
  r.stack = sp->stack;
  r.stop = mode_of(mode).stop;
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
    if (++r.gen == 0) {  // the generations wrapped: clear the marks
      std::memset(r.mark, 0, sizeof(unsigned) * static_cast<std::size_t>(sp->n_all));
      std::memset(r.done, 0, sizeof(unsigned) * static_cast<std::size_t>(sp->n_fsm));
      std::memset(r.reach_gen, 0, sizeof(unsigned) * static_cast<std::size_t>(sp->n_fsm));
      r.gen = 1;
    }
    unsigned c = *r.p;
    r.at = static_cast<unsigned>(static_cast<std::uint64_t>(r.p - r.subject));
    r.next->n = 0;
    r.children = c != 0 && r.p != limit;
    for (int k = 0; k < cur->n; ++k) {
      int i = r.reverse ? cur->n - 1 - k : k;
      int s = cur->state[i];
      if (s >= sp->n_fsm) {
        const CHAIN_STEP &in = sp->inner[s - sp->n_fsm];
        if (c == in.ch)
          child(r, cur->rec[i], in.next);
        continue;
      }
      if (r.done[s] == r.gen)
        continue;  // an earlier thread's search has been there (see "Drops")
      srec_copy(r.rec, cur->rec[i]);
      closure(r, s, c);
    }
    if (r.next->n == 0 || (r.reverse && r.best != nullptr))
      break;
    if (r.reverse) {  // made last to first: put them in the backtracker's order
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
  if (r.best != nullptr && subs != nullptr)
    srec_report(r.best_rec, subs);
  return r.best;
}

// Without groups every path's record is empty: the end alone is the answer.
// With them the tables of onepass.cpp (per mode) give the backtracker's path
// to the end where they serve; else the
// search of bitstate.cpp finds it where its bitmap fits, the simulation
// elsewhere.
const unsigned char *spans_at_end(SPANS *sp, int mode, const unsigned char *subject, int offset,
                                  const unsigned char *end, ERE_SUBS *subs) {
  if (!sp->groups) {
    subs->n_subs = 0;
    return end;
  }
  ONEPASS *tables = spans_mode_tables(sp, mode);
  if (tables != nullptr && onepass_at_end(tables, subject, offset, end, subs))
    return end;
  if (bitstate_at_end(&sp->bits, BS_MACHINE{sp->fsm, sp->start, sp->arc_first, sp->arcs}, mode, subject, offset, end, subs))
    return end;
  return spans_run(sp, mode, subject, static_cast<std::size_t>(offset), end, subs);
}

ONEPASS *spans_tables(const SPANS *sp) { return sp != nullptr ? sp->onepass : nullptr; }

// The tables of the other modes, made where those of mode 0 are (a machine
// they would not serve has none), at their first use: a failed allocation
// leaves the handle without them, its answers the same.
ONEPASS *spans_mode_tables(SPANS *sp, int mode) {
  int m = mode_index(mode);
  if (sp == nullptr || sp->onepass == nullptr || m == 0)
    return sp != nullptr ? sp->onepass : nullptr;
  if (!sp->mode_tried[m]) {
    sp->mode_tried[m] = true;
    int err = 0;
    sp->mode_tables[m] = onepass_prepare(machine_of(sp), m, &err);
  }
  return sp->mode_tables[m];
}
