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
// (B's copy comes later): A is dropped, and B keeps its own place in the
// order. Dropping a subtree leaves the order of the rest as it was.
//
// One step. The threads at p are kept in the walk's order (the order of
// their nodes in the search). Each in turn is expanded at p exactly as the
// walk expands it: the zero-width closure is searched depth first, the edges
// of each state in list order, with the walk's gate rule (an edge already
// entered at p on the current path is not entered again; an edge entered is
// marked, and unmarked on the way back), group edges changing the record as
// the walk's levels do; each accepting state entered is an event at p, judged
// by the walk's recording rule; each consuming edge whose test holds at p
// makes a thread at (its target, p + 1) with the record as it stands, put
// after the threads already made (and dropped by the rule above). Since a
// thread's children at p + 1 come, in the search, in the order the closure
// finds them, and all of an earlier thread's subtree comes before a later
// one's, the threads at p + 1 are in the walk's order again. Events are
// judged position by position rather than in the walk's interleaving, which
// changes nothing: in mode 0 each position's first event replaces the best
// (it is after every earlier position), so the record left is the first
// event at the greatest end; with ERE_SHORTEST only the first position with
// events records, each of its events in turn, so the last one is left.
//
// Stopping. No consuming edge takes the NUL, so the threads die there; none
// is made past the limit, where no event could be recorded; with
// ERE_SHORTEST the step that found the first events is the last. So the
// subject is read only up to the end of the answer's reach, never measured,
// and EDGE_END still sees the real end of the string (the limit only bounds
// the events recorded).
//
// Cost. Per position, per thread (at most one per state and inner state),
// the closure search: the number of gate-respecting paths through the
// zero-width edges that hold there, a function of the machine alone (a
// handful for the patterns people write; nested groups around anchors can
// make it exponential in the pattern, never in the subject); each consuming
// edge found copies a record of at most 80 bytes (only the valid spans). So
// time is O(subject x machine) and memory is one block per handle, sized by
// the machine: two thread lists with their records, the closure stack (one
// frame per zero-width edge at most, since the gates allow each once per
// path) and one mark per edge. The block is allocated by ere_compile, so a
// match with spans allocates nothing and cannot fail for want of memory.
// Machines with back-references (whose futures depend on the path) have no
// block and stay on the walk.
//
// Tests: tests/ere/back/spans_diff_test.cpp (against the recursive reference
// walk of tests/ere/support/ref_walk.cpp: random trees and patterns with
// fixed seeds, every operation, mode, offset and end; the exponential and
// polynomial patterns on runs of a; allocation failure).
#include <cstring>

#include "ere_internal.h"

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
// edge to try, the edge that led here (-1 for the thread's own state) and
// what entering it did to the record.
enum : unsigned char { UNDO_NONE, UNDO_SSUB, UNDO_ESUB };
struct CFRAME {
  int state;
  int edge;
  int entered;
  unsigned char undo;
};

// A list of threads: their states, whether a later one replaced them, and
// their records.
struct TLIST {
  int n;
  int *state;
  unsigned char *dead;
  SREC *rec;
};

}  // namespace

struct SPANS {
  const FSM *fsm;
  STATE start;
  int n_fsm;              // machine states 0 .. n_fsm - 1, inner states after
  int n_all;              // states and inner states
  int cap;                // room of a thread list
  const INNER *inner;     // per inner state (index - n_fsm)
  const int *chain;       // per edge: for a string edge, the state its first byte leads to
  // Scratch of a match.
  TLIST lists[2];
  unsigned *mark;         // per state, the generation of the list that holds it
  int *slot;              // per state, its place in that list
  unsigned gen;
  unsigned char *in_path;  // per edge: entered at the current position on the current path
  CFRAME *stack;
  int stack_cap;
};

namespace {

bool is_zero_width(unsigned char kind) { return kind >= EDGE_START && kind <= EDGE_SUB_END; }

// What one match needs to know as it goes.
struct RUN {
  SPANS *sp;
  int mode;
  const unsigned char *subject;
  const unsigned char *p;
  const unsigned char *limit;  // latest end recorded; null for the end of the subject
  const unsigned char *best;
  SREC best_rec;
  SREC rec;          // the record of the closure path in progress
  TLIST *next;
  bool children;     // threads at p + 1 are still wanted
};

// An event at r.p: the walk's recording rule.
inline void event(RUN &r) {
  if (r.limit != nullptr && r.p > r.limit)
    return;
  bool better = r.best == nullptr || ((r.mode & ERE_SHORTEST) ? r.p <= r.best : r.p > r.best);
  if (!better)
    return;
  r.best = r.p;
  srec_copy(r.best_rec, r.rec);
  if (!(r.mode & ERE_SHORTEST))
    return;
  r.children = false;  // with ERE_SHORTEST this is the last position stepped
}

// Compacts a thread list, leaving out replaced threads.
void compact(SPANS *sp, TLIST *l) {
  int k = 0;
  for (int i = 0; i < l->n; ++i) {
    if (l->dead[i])
      continue;
    if (k != i) {
      l->state[k] = l->state[i];
      srec_copy(l->rec[k], l->rec[i]);
    }
    l->dead[k] = 0;
    sp->slot[l->state[k]] = k;
    ++k;
  }
  l->n = k;
}

// A thread at (t, p + 1) with the record as it stands.
inline void child(RUN &r, const SREC &rec, int t) {
  if (!r.children)
    return;
  SPANS *sp = r.sp;
  TLIST *l = r.next;
  if (sp->mark[t] == sp->gen) {
    if (!(r.mode & ERE_SHORTEST))
      return;  // the earlier thread dominates
    l->dead[sp->slot[t]] = 1;  // the later one does
  }
  if (l->n == sp->cap)
    compact(sp, l);  // leaves at most n_all - 1 threads: t is not among them
  int i = l->n++;
  l->state[i] = t;
  l->dead[i] = 0;
  srec_copy(l->rec[i], rec);
  sp->mark[t] = sp->gen;
  sp->slot[t] = i;
}

inline bool word_before(const RUN &r) { return r.p != r.subject && my_isword(r.p[-1]); }

bool zero_width_holds(const RUN &r, unsigned char kind, unsigned c) {
  switch (kind) {
  case EDGE_START: return r.p == r.subject;
  case EDGE_END: return c == 0;
  case EDGE_WORD_START: return !word_before(r) && my_isword(static_cast<int>(c));
  case EDGE_WORD_END: return word_before(r) && !my_isword(static_cast<int>(c));
  case EDGE_NBOUNDARY: return word_before(r) && my_isword(static_cast<int>(c));
  case EDGE_BOUNDARY: return word_before(r) != my_isword(static_cast<int>(c));
  default: return true;  // EDGE_SUB_START, EDGE_SUB_END
  }
}

// The consuming edge e at byte c (not NUL): the state it leads to, or -1.
inline int consume(const SPANS *sp, const EDGE &e, int edge, unsigned c) {
  int ic = static_cast<int>(c);
  switch (e.kind) {
  case EDGE_CHARACTER: return c == e.ch ? e.to : -1;
  case EDGE_NCHARACTER: return c != e.ch ? e.to : -1;
  case EDGE_STRING: return c == e.string[1] ? sp->chain[edge] : -1;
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
// the record): an event if it accepts; then, unless the path ends there, a
// frame to try its edges. False when no frame was pushed.
inline bool enter(RUN &r, int *top, int s, int entered, unsigned char undo) {
  SPANS *sp = r.sp;
  if (sp->fsm->flags[s] & STATE_FINISH) {
    event(r);
    if (r.mode & ERE_STOP_AT_FINISH)
      return false;
  }
  CFRAME &f = sp->stack[(*top)++];
  f.state = s;
  f.edge = sp->fsm->first_edge[s];
  f.entered = entered;
  f.undo = undo;
  return true;
}

// Takes back what entering a frame's edge did.
inline void leave(RUN &r, int entered, unsigned char undo) {
  if (entered < 0)
    return;
  r.sp->in_path[entered] = 0;
  if (undo == UNDO_SSUB) {
    --r.rec.depth;
  } else if (undo == UNDO_ESUB) {
    if (r.rec.depth == 0)
      --r.rec.n_subs;
    ++r.rec.depth;
  }
}

// The walk's expansion of a thread in state s at r.p, r.rec its record.
void closure(RUN &r, int s, unsigned c) {
  SPANS *sp = r.sp;
  const FSM *fsm = sp->fsm;
  int top = 0;
  if (!enter(r, &top, s, -1, UNDO_NONE))
    return;
  int at = static_cast<int>(r.p - r.subject);
  while (top > 0) {
    CFRAME &f = sp->stack[top - 1];
    int edge = f.edge;
    if (edge == -1) {
      leave(r, f.entered, f.undo);
      --top;
      continue;
    }
    const EDGE &e = fsm->edges[edge];
    f.edge = e.next;
    if (!is_zero_width(e.kind)) {
      if (c != 0 && r.children) {
        int t = consume(sp, e, edge, c);
        if (t >= 0)
          child(r, r.rec, t);
      }
      continue;
    }
    if (sp->in_path[edge] || !zero_width_holds(r, e.kind, c))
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
    sp->in_path[edge] = 1;
    if (!enter(r, &top, e.to, edge, undo))
      leave(r, edge, undo);
  }
}

}  // namespace

SPANS *spans_prepare(const FSM *fsm, STATE start, int *err) {
  int n_edges = fsm->n_edges;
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
  int n_fsm = fsm->n_states;
  int n_all = n_fsm + n_inner;
  int cap = n_all + n_all / 4 + 8;
  int stack_cap = n_zw + 1;
  auto room = [](std::size_t n, std::size_t align) { return (n + align - 1) / align * align; };
  std::size_t size = room(sizeof(SPANS), 16);
  std::size_t at_inner = size;
  size += room(sizeof(INNER) * static_cast<std::size_t>(n_inner), 16);
  std::size_t at_chain = size;
  size += room(sizeof(int) * static_cast<std::size_t>(n_edges), 16);
  std::size_t at_list[2];
  for (std::size_t &a : at_list) {
    a = size;
    size += room(sizeof(SREC) * static_cast<std::size_t>(cap), 16);
    size += room(sizeof(int) * static_cast<std::size_t>(cap), 16);
    size += room(static_cast<std::size_t>(cap), 16);
  }
  std::size_t at_mark = size;
  size += room(sizeof(unsigned) * static_cast<std::size_t>(n_all), 16);
  std::size_t at_slot = size;
  size += room(sizeof(int) * static_cast<std::size_t>(n_all), 16);
  std::size_t at_path = size;
  size += room(static_cast<std::size_t>(n_edges), 16);
  std::size_t at_stack = size;
  size += sizeof(CFRAME) * static_cast<std::size_t>(stack_cap);
  char *block = static_cast<char *>(ere_malloc(size));
  if (block == nullptr) {
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  SPANS *sp = reinterpret_cast<SPANS *>(block);
  sp->fsm = fsm;
  sp->start = start;
  sp->n_fsm = n_fsm;
  sp->n_all = n_all;
  sp->cap = cap;
  INNER *inner = reinterpret_cast<INNER *>(block + at_inner);
  int *chain = reinterpret_cast<int *>(block + at_chain);
  int next_inner = 0;
  for (int i = 0; i < n_edges; ++i) {
    const EDGE &e = fsm->edges[i];
    chain[i] = -1;
    if (e.kind != EDGE_STRING)
      continue;
    int n = e.string[0];
    if (n == 1) {
      chain[i] = e.to;
      continue;
    }
    for (int j = 0; j < i; ++j)
      if (fsm->edges[j].kind == EDGE_STRING && fsm->edges[j].string == e.string && fsm->edges[j].to == e.to) {
        chain[i] = chain[j];
        break;
      }
    if (chain[i] != -1)
      continue;
    // Inner state k (0-based) has matched k + 1 bytes and expects byte k + 2.
    int base = n_fsm + next_inner;
    chain[i] = base;
    for (int k = 0; k < n - 1; ++k) {
      inner[next_inner + k].ch = e.string[k + 2];
      inner[next_inner + k].next = k + 1 < n - 1 ? base + k + 1 : e.to;
    }
    next_inner += n - 1;
  }
  sp->inner = inner;
  sp->chain = chain;
  for (int i = 0; i < 2; ++i) {
    char *a = block + at_list[i];
    sp->lists[i].n = 0;
    sp->lists[i].rec = reinterpret_cast<SREC *>(a);
    a += room(sizeof(SREC) * static_cast<std::size_t>(cap), 16);
    sp->lists[i].state = reinterpret_cast<int *>(a);
    a += room(sizeof(int) * static_cast<std::size_t>(cap), 16);
    sp->lists[i].dead = reinterpret_cast<unsigned char *>(a);
  }
  sp->mark = reinterpret_cast<unsigned *>(block + at_mark);
  std::memset(sp->mark, 0, sizeof(unsigned) * static_cast<std::size_t>(n_all));
  sp->slot = reinterpret_cast<int *>(block + at_slot);
  sp->gen = 0;
  sp->in_path = reinterpret_cast<unsigned char *>(block + at_path);
  std::memset(sp->in_path, 0, static_cast<std::size_t>(n_edges));
  sp->stack = reinterpret_cast<CFRAME *>(block + at_stack);
  sp->stack_cap = stack_cap;
  return sp;
}

void spans_free(SPANS *sp) { ere_free(sp); }

const unsigned char *spans_run(SPANS *sp, int mode, const unsigned char *subject, int offset,
                               const unsigned char *limit, ERE_SUBS *subs) {
  RUN r;
  r.sp = sp;
  r.mode = mode;
  r.subject = subject;
  r.p = subject + offset;
  r.best = nullptr;
  r.best_rec.depth = 0;
  r.best_rec.n_subs = 0;
  r.limit = limit;
  TLIST *cur = &sp->lists[0];
  r.next = &sp->lists[1];
  cur->n = 1;
  cur->state[0] = sp->start;
  cur->dead[0] = 0;
  cur->rec[0].depth = 0;
  cur->rec[0].n_subs = 0;
  for (;;) {
    if (++sp->gen == 0) {  // the marks wrapped: clear them
      std::memset(sp->mark, 0, sizeof(unsigned) * static_cast<std::size_t>(sp->n_all));
      sp->gen = 1;
    }
    unsigned c = *r.p;
    r.next->n = 0;
    r.children = c != 0 && r.p != limit;
    for (int i = 0; i < cur->n; ++i) {
      if (cur->dead[i])
        continue;
      int s = cur->state[i];
      if (s >= sp->n_fsm) {
        const INNER &in = sp->inner[s - sp->n_fsm];
        if (c == in.ch && r.children)
          child(r, cur->rec[i], in.next);
        continue;
      }
      srec_copy(r.rec, cur->rec[i]);
      closure(r, s, c);
    }
    if (r.next->n == 0 || (r.best != nullptr && (mode & ERE_SHORTEST)))
      break;
    TLIST *t = cur;
    cur = r.next;
    r.next = t;
    ++r.p;
  }
  if (r.best != nullptr && subs != nullptr) {
    int n = r.best_rec.n_subs < ERE_MAX_SUBS ? r.best_rec.n_subs : ERE_MAX_SUBS;
    subs->n_subs = n;
    for (int i = 0; i < n; ++i)
      subs->spans[i] = r.best_rec.spans[i];
  }
  return r.best;
}
