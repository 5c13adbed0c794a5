// onepass.cpp: the spans of a match whose end is known, for one-pass
// machines, in one forward pass at the pace of a byte automaton:
// spans_at_end's first choice in mode 0 (spans.cpp).
//
// A machine is one-pass when, from every thread state (the start, the
// target of a consuming edge, an inner state of a string's chain) and for
// every byte, all the consuming edges that take the byte from the state's
// zero-width closure lead to one state. Then every path of the walk has at
// each position the same thread, so the walk's first path to the known end
// E passes through the one thread the bytes lead to, and at each position
// it leaves the thread by the first trail, in the walk's order, to a
// consuming edge taking the byte (the first thread made at a state is the
// only one whose subtree can hold a first event: spans.cpp's "The walk's
// order"); at E by the first trail to an accepting state. A trail's effect
// on the record depends only on its group edges, taken all at one
// position, so each (state, byte class) row holds its target and its
// trail's group edges, found once by the simulation's closure search (in
// the walk's order, each state visited once plus once per zero-width cycle
// back to it) over a machine whose zero-width edges are all group edges.
//
// The decision is made at compile time, where spans_prepare asks for it
// (when the table cannot be allocated the compile fails, as for the rest of
// the handle, so that no decision depends on memory); a machine is not taken (and the simulation and bitstate.cpp answer) when
// it has an assertion edge (its trails would depend on the position), when
// a trail takes more than TRAIL_MAX group edges, when its table would pass
// TABLE_BUDGET bytes, or when the search's steps would pass STEP_BUDGET
// (both keep the compile's cost and the handle's size within those of the
// rest of the handle). Only mode 0 is served: the other modes keep other
// firsts (the last trail with ERE_SHORTEST, trails cut at accepting states
// with ERE_STOP_AT_FINISH).
//
// Cost: compile, per state its closure once for the decision and once for
// the trails, each at most the simulation's per-position bound; a match,
// one table step and the trail's group edges per byte. Memory: one block,
// (states + inner states) x byte classes x 8 bytes, at most TABLE_BUDGET.
//
// Tests: tests/ere/back/onepass_test.cpp (the decision both ways, the path
// against the recursive walk on random patterns and trees with fixed seeds,
// every allocation failed in turn) and every spans test through
// spans_at_end.
#include <cstdint>
#include <cstring>

#include "parts.h"

namespace {

// The table may take at most this many bytes, the closure searches at most
// this many steps in all, a trail at most this many group edges (the bits of
// a row's `trail`, above its 5-bit count).
constexpr std::size_t TABLE_BUDGET = 256 * 1024;
constexpr long STEP_BUDGET = 1L << 18;
constexpr int TRAIL_MAX = 27;

// A row: the state the byte leads to (-1: none) and the trail's group edges,
// its count in the low 5 bits, then one bit per edge from the first, set
// for EDGE_SUB_END.
struct ROW {
  int next;
  std::uint32_t trail;
};

}  // namespace

struct ONEPASS {
  int n_cls;
  int n_all;
  STATE start;
  unsigned char cls[256];  // per byte, its class
  ROW *rows;               // per state and inner state, n_cls rows
  ROW *accept;             // per state and inner state: the first trail to an accepting state (next 0), or next -1
};

int byte_classes(const FSM *fsm, const CHAIN_STEP *inner, int n_inner, unsigned char *cls) {
  std::memset(cls, 0, 256);
  int n = 1;
  // Splits every class by membership in the byte set of `takes`.
  auto split = [&](auto takes) {
    int to[256][2];
    for (auto &t : to)
      t[0] = t[1] = -1;
    int m = 0;
    for (int c = 0; c < 256; ++c) {
      int &id = to[cls[c]][takes(c) ? 1 : 0];
      if (id < 0)
        id = m++;
      cls[c] = static_cast<unsigned char>(id);
    }
    n = m;
  };
  for (int i = 0; i < fsm->n_edges; ++i) {
    const EDGE &e = fsm->edges[i];
    if (edge_zero_width(e.kind) || e.kind == EDGE_BACK || e.kind == EDGE_DOT)
      continue;
    bool seen = false;  // an earlier edge of the same test split the same way
    for (int j = 0; j < i && !seen; ++j) {
      const EDGE &f = fsm->edges[j];
      seen = f.kind == e.kind && (e.kind == EDGE_STRING   ? f.string[1] == e.string[1]
                                  : e.kind == EDGE_CCLASS ? f.cclass == e.cclass
                                                          : f.ch == e.ch);
    }
    if (seen)
      continue;
    if (e.kind == EDGE_STRING) {
      unsigned first = e.string[1];
      split([first](int c) { return static_cast<unsigned>(c) == first; });
    } else {
      split([&e](int c) { return c != 0 && edge_takes(e, static_cast<unsigned>(c)); });
    }
  }
  for (int k = 0; k < n_inner; ++k) {
    unsigned ch = inner[k].ch;
    bool seen = false;
    for (int j = 0; j < k && !seen; ++j)
      seen = inner[j].ch == ch;
    if (!seen)
      split([ch](int c) { return static_cast<unsigned>(c) == ch; });
  }
  return n;
}

namespace {

// What the preparation needs as it goes.
struct BUILD {
  const SPANS_MACHINE *m;
  ONEPASS *op;
  unsigned char rep[256];  // per class, one byte of it
  unsigned *seen;          // per machine state, the stamp of the closure that reached it
  int *stack;              // per machine state (the plain closure) ...
  unsigned char *kinds;    // ... and per zero-width edge + 1: the trail's group edges (the ordered search)
  int *frame_state;
  int *frame_arc;
  int *frame_outer;
  int *active;
  unsigned stamp = 0;
  long steps = 0;
};

// The class test of a consuming edge; its target for the one-byte steps
// (a string's first byte leads to its chain).
inline bool edge_takes_class(const BUILD &b, const EDGE &e, int k) {
  unsigned c = b.rep[k];
  if (e.kind == EDGE_STRING)
    return c == e.string[1];
  return edge_takes(e, c);
}
inline int edge_target(const SPANS_MACHINE &m, const EDGE &e, int edge) {
  return e.kind == EDGE_STRING ? m.chain[edge] : e.to;
}

// Whether every byte class leads from s's zero-width closure to one state
// at most (the decision, by plain reachability: every state a trail can
// reach is reached).
bool one_target_per_class(BUILD &b, int s, int *target) {
  const FSM *fsm = b.m->fsm;
  const int n_cls = b.op->n_cls;
  for (int k = 0; k < n_cls; ++k)
    target[k] = -1;
  ++b.stamp;
  int top = 0;
  b.seen[s] = b.stamp;
  b.stack[top++] = s;
  while (top > 0) {
    int u = b.stack[--top];
    for (int edge = fsm->first_edge[u]; edge != -1; edge = fsm->edges[edge].next) {
      const EDGE &e = fsm->edges[edge];
      if (++b.steps > STEP_BUDGET)
        return false;
      if (edge_zero_width(e.kind)) {
        if (b.seen[e.to] != b.stamp) {
          b.seen[e.to] = b.stamp;
          b.stack[top++] = e.to;
        }
        continue;
      }
      int t = edge_target(*b.m, e, edge);
      for (int k = 0; k < n_cls; ++k) {
        if (!edge_takes_class(b, e, k))
          continue;
        if (target[k] >= 0 && target[k] != t)
          return false;
        target[k] = t;
      }
      b.steps += n_cls / 8;
    }
  }
  return true;
}

// A trail of `n` group edges as a row's `trail`.
std::uint32_t encode(const unsigned char *kinds, int n) {
  std::uint32_t t = static_cast<std::uint32_t>(n);
  for (int i = 0; i < n; ++i)
    if (kinds[i] == EDGE_SUB_END)
      t |= std::uint32_t{1} << (5 + i);
  return t;
}

// The rows of machine state s: the closure search in the walk's order (as
// spans.cpp's closure, without pruning), each class's row set by the first
// trail to a consuming edge that takes it, the accepting row by the first
// trail to an accepting state. False for a trail past TRAIL_MAX or the
// steps past their budget.
bool fill_rows(BUILD &b, int s) {
  const FSM *fsm = b.m->fsm;
  const int *arc_first = b.m->arc_first;
  const int *arcs = b.m->arcs;
  ROW *rows = b.op->rows + static_cast<std::size_t>(s) * static_cast<std::size_t>(b.op->n_cls);
  ROW &accept = b.op->accept[s];
  ++b.stamp;  // `seen` marks the states whose visit has ended
  int top = 0;
  auto enter = [&](int x) {
    if (b.seen[x] == b.stamp)
      return false;
    if ((fsm->flags[x] & STATE_FINISH) && accept.next < 0) {
      accept.next = 0;
      accept.trail = encode(b.kinds, top);
    }
    int outer = b.active[x];
    b.frame_state[top] = x;
    b.frame_arc[top] = outer >= 0 ? b.frame_arc[outer] : arc_first[x];
    b.frame_outer[top] = outer;
    b.active[x] = top++;
    return true;
  };
  enter(s);
  while (top > 0) {
    int f = top - 1;
    int x = b.frame_state[f];
    if (b.frame_arc[f] == arc_first[x + 1]) {
      b.active[x] = b.frame_outer[f];
      b.seen[x] = b.stamp;
      --top;
      continue;
    }
    int edge = arcs[b.frame_arc[f]++];
    const EDGE &e = fsm->edges[edge];
    if (++b.steps > STEP_BUDGET)
      return false;
    if (edge_zero_width(e.kind)) {
      // the trail's edges: frame i > 0 was entered by kinds[i - 1]
      if (top > TRAIL_MAX)
        return false;  // a trail that long: not taken
      b.kinds[top - 1] = e.kind;  // frame i > 0 is entered by kinds[i - 1]
      enter(e.to);
      continue;
    }
    int t = edge_target(*b.m, e, edge);
    for (int k = 0; k < b.op->n_cls; ++k) {
      if (rows[k].next < 0 && edge_takes_class(b, e, k)) {
        rows[k].next = t;
        rows[k].trail = encode(b.kinds, top - 1);
      }
    }
  }
  return true;
}

void lay_out(LAYOUT &l, ONEPASS *&op, std::size_t n_rows, std::size_t n_all) {
  op = l.take<ONEPASS>(1);
  ROW *rows = l.take<ROW>(n_rows);
  ROW *accept = l.take<ROW>(n_all);
  if (op != nullptr) {
    op->rows = rows;
    op->accept = accept;
  }
}

void lay_out_scratch(LAYOUT &l, BUILD &b, std::size_t n_fsm, std::size_t n_zw) {
  b.seen = l.take<unsigned>(n_fsm);
  b.stack = l.take<int>(n_fsm);
  b.active = l.take<int>(n_fsm);
  b.kinds = l.take<unsigned char>(n_zw + 1);
  b.frame_state = l.take<int>(n_zw + 1);
  b.frame_arc = l.take<int>(n_zw + 1);
  b.frame_outer = l.take<int>(n_zw + 1);
}

// The group edges of a row's trail, taken at `at`.
inline void take_trail(SREC &rec, std::uint32_t trail, unsigned at) {
  int n = static_cast<int>(trail & 31);
  trail >>= 5;
  for (int i = 0; i < n; ++i, trail >>= 1) {
    unsigned char undo;
    srec_group(rec, (trail & 1) ? EDGE_SUB_END : EDGE_SUB_START, at, &undo);
  }
}

}  // namespace

ONEPASS *onepass_prepare(const SPANS_MACHINE &m, int *err) {
  const FSM *fsm = m.fsm;
  int n_zw = 0;
  for (int i = 0; i < fsm->n_edges; ++i) {
    unsigned char k = fsm->edges[i].kind;
    if (k == EDGE_BACK || (edge_zero_width(k) && k < EDGE_SUB_START))
      return nullptr;  // an assertion's trails depend on the position
    if (edge_zero_width(k))
      ++n_zw;
  }
  unsigned char cls[256];
  const int n_cls = byte_classes(fsm, m.inner, m.n_all - fsm->n_states, cls);
  const std::size_t n_all = static_cast<std::size_t>(m.n_all);
  const std::size_t n_rows = n_all * static_cast<std::size_t>(n_cls);
  if (n_rows * sizeof(ROW) > TABLE_BUDGET)
    return nullptr;
  ONEPASS *op = nullptr;
  char *block = layout_alloc([&](LAYOUT &l) { lay_out(l, op, n_rows, n_all); });
  if (block == nullptr) {
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  BUILD b;
  b.m = &m;
  b.op = op;
  char *scratch = layout_alloc([&](LAYOUT &l) {
    lay_out_scratch(l, b, static_cast<std::size_t>(fsm->n_states), static_cast<std::size_t>(n_zw));
  });
  if (scratch == nullptr) {
    ere_free(block);
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  op->n_cls = n_cls;
  op->n_all = m.n_all;
  op->start = m.start;
  std::memcpy(op->cls, cls, 256);
  for (int c = 255; c >= 0; --c)
    b.rep[cls[c]] = static_cast<unsigned char>(c);  // the least byte of each class (NUL's is NUL)
  for (std::size_t i = 0; i < n_rows; ++i)
    op->rows[i] = ROW{-1, 0};
  for (std::size_t i = 0; i < n_all; ++i)
    op->accept[i] = ROW{-1, 0};
  std::memset(b.seen, 0, sizeof(unsigned) * static_cast<std::size_t>(fsm->n_states));
  for (int s = 0; s < fsm->n_states; ++s)
    b.active[s] = -1;
  bool ok = true;
  int targets[256];
  for (int s = 0; s < fsm->n_states && ok; ++s)
    ok = one_target_per_class(b, s, targets) && fill_rows(b, s);
  // The inner states: one byte, no trail, nothing accepting.
  for (int k = 0; ok && k < m.n_all - fsm->n_states; ++k)
    op->rows[static_cast<std::size_t>(fsm->n_states + k) * static_cast<std::size_t>(n_cls) + cls[m.inner[k].ch]] =
        ROW{m.inner[k].next, 0};
  ere_free(scratch);
  if (!ok) {
    ere_free(block);
    return nullptr;
  }
  return op;
}

void onepass_free(ONEPASS *op) { ere_free(op); }

bool onepass_at_end(const ONEPASS *op, const unsigned char *subject, int offset, const unsigned char *end,
                    ERE_SUBS *subs) {
  SREC rec;
  rec.depth = 0;
  rec.n_subs = 0;
  const ROW *rows = op->rows;
  const unsigned char *cls = op->cls;
  const std::size_t n_cls = static_cast<std::size_t>(op->n_cls);
  int s = op->start;
  const unsigned char *p = subject + offset;
  unsigned at = static_cast<unsigned>(static_cast<std::uint64_t>(offset));
  for (; p < end; ++p, ++at) {
    const ROW &r = rows[static_cast<std::size_t>(s) * n_cls + cls[*p]];
    if (r.trail != 0)
      take_trail(rec, r.trail, at);
    s = r.next;
    if (s < 0)
      return false;  // no path to E: not a match's end (the caller's pass answers)
  }
  const ROW &a = op->accept[s];
  if (a.next < 0)
    return false;
  take_trail(rec, a.trail, at);
  srec_report(rec, subs);
  return true;
}
