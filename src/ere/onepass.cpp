// onepass.cpp: the spans of a match whose end E is known, by tables:
// spans_at_end's first choice (spans.cpp), for machines without
// back-references. Each mode has its own tables: mode 0's made at compile
// time, the others' at their first use (spans_mode_tables). With
// ERE_STOP_AT_FINISH no trail goes on from an accepting state and no set
// before the end holds one (a path ends at its first accepting state);
// with ERE_SHORTEST the backtracker keeps its last event at E, so every search
// runs in the reverse of the backtracker's order (arcs last to first, a
// state's event when its visit ends: spans.cpp's "Backward with
// ERE_SHORTEST"), in which the backtracker's lasts are firsts, and everything
// below holds for that order alike.
//
// The tables. Per thread state (the start, the target of a consuming edge,
// an inner state of a string's chain), context of the position and byte
// class, the list of the
// states the byte leads to from the state's zero-width closure, in the
// backtracker's order of their first trails, each with the group edges of that
// trail; per state, the first trail to an accepting state. One closure
// search per state finds them, in the backtracker's order (spans.cpp's closure
// search without its pruning: each state visited once, plus once per
// zero-width cycle back to it, every arc of every state reached tried), and
// the first trail to each (state, position) is the first the search meets
// (spans.cpp's "The backtracker's order"). A trail's effect on the record
// depends only on its group edges, all taken at one position, so it is a
// constant. Which trails exist depends on the assertions on them, and they
// read only the position's context (at the subject's start, after a word byte,
// after another byte) and the byte there (a word byte, another, the NUL at the
// end): so a machine with assertions has three contexts, each state one
// search per context and kind of byte, and at the end one accepting row per
// context and kind of byte there; one without has one of each, read
// nowhere (the runs are specialised on it).
//
// One-pass: where every list holds one state at most, every path of the
// backtracker has at each position the same thread, so the backtracker's first
// path to E passes through the one state the bytes lead to, and leaves each
// thread by the first trail to a consuming edge taking its byte (of the
// threads at one (state, position) only the first made can hold a first
// event), at E by the first trail to an accepting state: one table step per
// byte.
//
// The guided walk, for the others: the backtracker's first path to E goes, at
// each position p, by the first trail (in the backtracker's order) to a
// consuming edge whose target can still reach an accepting state at E; every
// earlier trail's subtree holds no event at E, and the chosen thread's subtree
// holds the first one. So with R(q), the set of states that can reach an
// accepting state at E from q, the guided walk takes at each byte the first
// state of its list that is in R(p + 1). The sets are made backward from E:
// R(E) is the accepting states and those whose zero-width edges that hold
// at E lead to them; R(q) the sources of the consuming steps that take byte
// q into R(q + 1), closed the same way by the edges that hold at q. They
// depend on the position only through R(q + 1), the byte's class and q's
// context, so they are interned and cached as a
// backward automaton (a number per set, its transitions per class made at
// their first use). Each position's set number is kept for one window of
// 65,535 positions; a longer match is first passed back whole to keep the
// set at each window's start (a checkpoint), then each window is filled
// back from the next checkpoint and walked. Cost: two backward steps (one
// for a match within a window) and a forward step per byte, each a table
// read; a new set costs a pass over the class's steps and the closure.
//
// Declines: a machine with a back-reference, a trail of more than
// TRAIL_MAX group edges, tables past TABLE_BUDGET bytes or a search past STEP_BUDGET steps
// (so the compile's cost and the handle's size stay those of the rest of
// the handle) have no tables; when the tables cannot be allocated the
// compile fails, as for the rest of the handle, so no decision depends on
// memory. The guided walk declines, and bitstate.cpp or the simulation
// answers the same, when its scratch (made at its first use, at most
// SET_BUDGET + ID_BUDGET bytes, with the handle) cannot be had, for a
// machine of more than 1,024 states and inner states, and when its sets
// fill up twice in one call (they are emptied once and tried again).
//
// Tests: tests/ere/back/onepass_test.cpp (the one-pass decision both ways;
// both paths, in every mode, against the recursive
// backtracker on random patterns with a fixed seed and against the simulation
// on long subjects; the byte classes at their bounds; caches of one to four
// sets and windows of one to five positions; every allocation failed in
// turn, at compile time and at the guided walk's first use) and every
// spans test through spans_at_end.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "parts.h"

namespace {

// The tables may take at most TABLE_BUDGET bytes and the closure searches
// at most STEP_BUDGET steps in all; a trail at most TRAIL_MAX group edges
// (the bits of a candidate's `trail`, above its 5-bit count).
constexpr std::size_t TABLE_BUDGET = 256 * 1024;
constexpr long STEP_BUDGET = 1L << 13;
constexpr int TRAIL_MAX = 27;

// A candidate: the state a byte leads to and the trail's group edges, their
// count in the low 5 bits, then one bit per edge from the first, set for
// EDGE_SUB_END.
struct CAND {
  int next;
  std::uint32_t trail;
};

// A consuming step: a byte of its class leads from `from` to `to`.
struct STEP {
  int from;
  int to;
};

// The guided walk's sets may take at most this many bytes with their
// transitions, and their positions' numbers at most ID_BUDGET bytes: a
// window of ID_BUDGET / 2 positions at a time. A set's number fits 16 bits.
constexpr std::size_t SET_BUDGET = 512 * 1024;
constexpr std::size_t ID_BUDGET = 128 * 1024;
constexpr int MAX_SETS = 65535;
constexpr int MAX_WORDS = 16;  // states and inner states at most 1024

// The test hook's limits (0: the budgets).
int test_max_sets = 0;
int test_window = 0;

}  // namespace

// The guided walk's scratch, made at its first use and kept with the
// tables: the sets of states that can still reach the end met so far,
// interned (a hash of their words), each with its transitions per byte
// class (-1: not made yet); the numbers of the sets at the positions of a
// window; the checkpoints, one set number per window.
struct GUIDE {
  int words;
  int shift;          // log2 of a set's row of transitions
  int max_sets;
  int n_sets = 0;
  std::uint64_t *sets;
  int *trans;
  int *hash;
  unsigned hash_mask;
  std::uint16_t *ids;
  std::size_t window;
  std::uint16_t *marks = nullptr;
  std::size_t n_marks = 0;
  std::uint64_t *tmp;
  int *work;          // per machine state
  int *step_first;    // per class, n_cls + 1: its consuming steps' first
  STEP *steps;        // machine edges and inner states
  int *zw_first;      // per machine state, n_fsm + 1: its zero-width predecessors' first
  int *zw_pred;
  unsigned char *zw_kind;  // the kind of each zero-width predecessor's edge
  int n_ctx;
  bool full;          // a set was refused for want of room
};

struct ONEPASS {
  int n_cls;
  int n_ctx;               // contexts of a position: 1, or 3 with assertions (CTX_START ...)
  int n_end;               // kinds of the byte at the end: 1, or 3 with assertions (END_NUL ...)
  unsigned char next_ctx[256];  // per byte, the context of the position after it
  unsigned char end_of[256];    // per byte, its kind at the end
  unsigned char rep[256];       // per class, its least byte
  int n_all;
  int n_fsm;
  STATE start;
  bool one_pass;           // every list holds one candidate at most
  bool stop;               // the tables of ERE_STOP_AT_FINISH: no path passes an accepting state
  unsigned char cls[256];  // per byte, its class
  int *first;              // per (state, context, class), n_all x n_ctx x n_cls + 1: its candidates' first
  CAND *cands;             // in the backtracker's order of their first trails
  CAND *accept;            // per (state, context, end kind): the first trail to an accepting state (next 0), or next -1
  SPANS_MACHINE m;         // the simulation's machine, for the guided walk's steps
  CAND *rows;              // per (state, context, class) its first candidate, or next -1
  GUIDE *guide;            // null until the guided walk's first use
  bool guide_failed;       // its scratch could not be had: not tried again
};

int byte_classes(const FSM *fsm, const CHAIN_STEP *inner, int n_inner, unsigned char *cls) {
  // Every byte that a one-byte test names (a character, a string's first
  // byte, an inner state's) has a class of its own; the NUL, which no edge
  // takes, too; the rest start in one class, split by the class sets and
  // the counted kinds, each distinct test once.
  bool named[256] = {};
  for (int i = 0; i < fsm->n_edges; ++i) {
    const EDGE &e = fsm->edges[i];
    if (e.kind == EDGE_CHARACTER || e.kind == EDGE_NCHARACTER)
      named[e.ch] = true;
    else if (e.kind == EDGE_STRING)
      named[e.string[1]] = true;
  }
  for (int k = 0; k < n_inner; ++k)
    named[inner[k].ch] = true;
  int n_named = 0;
  for (int c = 1; c < 256; ++c)
    n_named += named[c] ? 1 : 0;
  int n = 1;
  cls[0] = 0;
  const int rest = n_named < 255 ? n++ : -1;  // no rest when every byte is named: 256 classes at most
  for (int c = 1; c < 256; ++c)
    cls[c] = static_cast<unsigned char>(named[c] ? n++ : rest);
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
  bool words = false;  // a word test: word and other bytes apart
  for (int i = 0; i < fsm->n_edges; ++i)
    words = words || edge_word_test(fsm->edges[i].kind);
  if (words)
    split([](int c) { return my_isword(c); });
  const unsigned char *done_sets[64];
  int n_done = 0;
  bool kind_done[EDGE_NSPACE + 1] = {};
  for (int i = 0; i < fsm->n_edges; ++i) {
    const EDGE &e = fsm->edges[i];
    if (e.kind == EDGE_CCLASS) {
      bool seen = false;
      for (int j = 0; j < n_done && !seen; ++j)
        seen = done_sets[j] == e.cclass;
      if (seen)
        continue;
      if (n_done < 64)
        done_sets[n_done++] = e.cclass;
    } else if (e.kind >= EDGE_WORD && e.kind <= EDGE_NSPACE) {
      int base = EDGE_WORD + (e.kind - EDGE_WORD) / 2 * 2;  // a kind and its negation split alike
      if (kind_done[base])
        continue;
      kind_done[base] = true;
    } else {
      continue;
    }
    split([&e](int c) { return c != 0 && edge_takes(e, static_cast<unsigned>(c)); });
  }
  return n;
}

namespace {

// What the preparation needs as it goes.
struct BUILD {
  const SPANS_MACHINE *m;
  int n_cls;
  int n_ctx;
  int n_end;
  std::uint64_t cur_mask[4];  // the classes the byte at the position may be in (the search in progress)
  std::uint64_t word_cls[4];  // the classes of word bytes, and of the others but the NUL
  std::uint64_t other_cls[4];
  unsigned char rep[256];  // per class, one byte of it
  unsigned *seen;          // per machine state, the stamp of the search whose visit of it ended
  int *active;             // per machine state, its innermost visit on the path, or -1
  unsigned char *kinds;    // per frame: the group edge that entered the next one
  int *frame_state;
  int *frame_arc;
  int *frame_outer;
  std::uint64_t *edge_cls; // per edge, the classes it takes (4 words each)
  unsigned *t_seen;        // per state and inner state: the stamp of the search that met it ...
  std::uint64_t *t_cls;    // ... and the classes already listed for it (4 words each)
  int *stage_cls;          // one state's candidates as found, with their classes
  CAND *stage;
  int n_stage = 0;
  int *count;              // per class, for the sort
  CAND *all;               // every state's candidates, by state and class
  int n_all_cands = 0;
  int *first;              // as ONEPASS::first
  CAND *accept;
  int cap;                 // room of stage and all, grown by doubling up to MAX_CANDS
  void *cands_block = nullptr;
  bool no_memory = false;
  unsigned stamp = 0;
  long steps = 0;
  bool one_pass = true;
  bool stop = false;       // ERE_STOP_AT_FINISH: paths end at their first accepting state
  bool reverse = false;    // ERE_SHORTEST: the backtracker's last trails, found first in the reverse order
};

inline bool takes_class(const BUILD &b, const EDGE &e, int k) {
  unsigned c = b.rep[k];
  if (e.kind == EDGE_STRING)
    return c == e.string[1];
  return c != 0 && edge_takes(e, c);
}
inline int edge_target(const SPANS_MACHINE &m, const EDGE &e, int edge) {
  return e.kind == EDGE_STRING ? m.chain[edge] : e.to;
}

// The candidates may be at most this many.
constexpr int MAX_CANDS = static_cast<int>(TABLE_BUDGET / sizeof(CAND));

// Room for twice as many candidates (at first 64), within MAX_CANDS; false
// past it, or with no_memory set when the room cannot be had.
bool grow_cands(BUILD &b) {
  int cap = b.cap == 0 ? 64 : 2 * b.cap;
  if (cap > MAX_CANDS)
    cap = MAX_CANDS;
  if (cap <= b.cap)
    return false;
  const std::size_t n = static_cast<std::size_t>(cap);
  int *stage_cls = nullptr;
  CAND *stage = nullptr, *all = nullptr;
  void *block = layout_alloc([&](LAYOUT &l) {
    stage_cls = l.take<int>(n);
    stage = l.take<CAND>(n);
    all = l.take<CAND>(n);
  });
  if (block == nullptr) {
    b.no_memory = true;
    return false;
  }
  if (b.cap > 0) {
    std::memcpy(stage_cls, b.stage_cls, sizeof(int) * static_cast<std::size_t>(b.n_stage));
    std::memcpy(stage, b.stage, sizeof(CAND) * static_cast<std::size_t>(b.n_stage));
    std::memcpy(all, b.all, sizeof(CAND) * static_cast<std::size_t>(b.n_all_cands));
  }
  ere_free(b.cands_block);
  b.cands_block = block;
  b.stage_cls = stage_cls;
  b.stage = stage;
  b.all = all;
  b.cap = cap;
  return true;
}

// The group edges of a trail of `n` zero-width edges as a candidate's
// `trail` (its assertions leave no mark).
std::uint32_t encode(const unsigned char *kinds, int n) {
  std::uint32_t t = 0;
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (kinds[i] < EDGE_SUB_START)
      continue;
    if (kinds[i] == EDGE_SUB_END)
      t |= std::uint32_t{1} << (5 + m);
    ++m;
  }
  return t | static_cast<std::uint32_t>(m);
}

// The consuming edge e to t met by the trail of `n` group edges: a
// candidate for each class it takes that has none to t yet. False when the
// candidates would pass their room.
bool meet(BUILD &b, int edge, int t, int n) {
  std::uint64_t *listed = b.t_cls + 4 * static_cast<std::size_t>(t);
  if (b.t_seen[t] != b.stamp) {
    b.t_seen[t] = b.stamp;
    listed[0] = listed[1] = listed[2] = listed[3] = 0;
  }
  const std::uint64_t *takes = b.edge_cls + 4 * static_cast<std::size_t>(edge);
  for (int w = 0; w < 4; ++w) {
    std::uint64_t fresh = takes[w] & b.cur_mask[w] & ~listed[w];
    listed[w] |= fresh;
    for (; fresh != 0; fresh &= fresh - 1) {
      if (b.n_stage == b.cap && !grow_cands(b))
        return false;
      b.stage_cls[b.n_stage] = 64 * w + __builtin_ctzll(fresh);
      b.stage[b.n_stage++] = CAND{t, encode(b.kinds, n)};
      b.steps += 1 + n;
    }
  }
  return true;
}

// A position's context, as far as the assertions read it: at the start of
// the subject, after a word byte, after another byte; and the byte at the
// end: the NUL, a word byte, another. Without assertions there is one of
// each (0).
constexpr int CTX_START = 0, CTX_WORD = 1, CTX_OTHER = 2;
constexpr int END_NUL = 0, END_WORD = 1, END_OTHER = 2;

// The closure search of machine state s at a position of context `ctx`
// whose byte is of kind `cur` (an END_ value; with no assertions any byte),
// in the backtracker's order (spans.cpp's closure, without pruning: every
// state its zero-width edges reach under that context is visited and every arc
// of it tried): each consuming edge's classes (those of b.cur_mask) staged
// with the first trail to each target, and the accepting row `accept` set
// by the first trail to an accepting state. False for a trail past
// TRAIL_MAX, or the steps or candidates past their budgets.
bool search_state(BUILD &b, int s, int ctx, int cur, CAND &accept) {
  const FSM *fsm = b.m->fsm;
  const int *arc_first = b.m->arc_first;
  const int *arcs = b.m->arcs;
  const bool prev_word = ctx == CTX_WORD, at_start = ctx == CTX_START;
  const unsigned c = cur == END_NUL ? 0 : cur == END_WORD ? 'a' : '-';
  ++b.stamp;
  int top = 0;
  // Backward (ERE_SHORTEST) the arcs are tried last to first and a state's
  // event comes when its visit ends, unless the path ends at it.
  const bool reverse = b.reverse;
  auto enter = [&](int x) {
    if (b.seen[x] == b.stamp)
      return;
    bool accepting = (fsm->flags[x] & STATE_FINISH) != 0;
    if (accepting && (!reverse || b.stop) && accept.next < 0)
      accept = CAND{0, encode(b.kinds, top)};
    if (accepting && b.stop)
      return;  // with ERE_STOP_AT_FINISH the path ends there
    int outer = b.active[x];
    b.frame_state[top] = x;
    b.frame_arc[top] = outer >= 0 ? b.frame_arc[outer] : reverse ? arc_first[x + 1] - 1 : arc_first[x];
    b.frame_outer[top] = outer;
    b.active[x] = top++;
  };
  enter(s);
  while (top > 0) {
    int f = top - 1;
    int x = b.frame_state[f];
    if (b.frame_arc[f] == (reverse ? arc_first[x] - 1 : arc_first[x + 1])) {
      if (reverse && (fsm->flags[x] & STATE_FINISH) && accept.next < 0)
        accept = CAND{0, encode(b.kinds, f)};
      b.active[x] = b.frame_outer[f];
      b.seen[x] = b.stamp;
      --top;
      continue;
    }
    int edge = arcs[reverse ? b.frame_arc[f]-- : b.frame_arc[f]++];
    const EDGE &e = fsm->edges[edge];
    if (++b.steps > STEP_BUDGET)
      return false;
    if (edge_zero_width(e.kind)) {
      if (e.kind < EDGE_SUB_START && !zw_holds(e.kind, prev_word, at_start, c))
        continue;
      if (top > TRAIL_MAX)
        return false;  // a trail that long: not taken
      b.kinds[top - 1] = e.kind;  // frame i > 0 is entered by kinds[i - 1]
      enter(e.to);
      continue;
    }
    if (cur != END_NUL && !meet(b, edge, edge_target(*b.m, e, edge), top - 1))
      return false;
  }
  return true;
}

// The rows of machine state s in each context: its searches (with
// assertions one per kind of byte at the position, whose classes are
// apart), then the staged candidates sorted by class, the order within a
// class kept.
bool fill_state(BUILD &b, int s) {
  for (int ctx = 0; ctx < b.n_ctx; ++ctx) {
    const std::size_t group = static_cast<std::size_t>(s) * static_cast<std::size_t>(b.n_ctx) + static_cast<std::size_t>(ctx);
    CAND *accept = b.accept + group * static_cast<std::size_t>(b.n_end);
    b.n_stage = 0;
    if (b.n_end == 1) {
      for (int w = 0; w < 4; ++w)
        b.cur_mask[w] = b.word_cls[w] | b.other_cls[w];
      if (!search_state(b, s, ctx, END_OTHER, accept[0]))
        return false;
    } else {
      for (int cur : {END_WORD, END_OTHER, END_NUL}) {
        for (int w = 0; w < 4; ++w)
          b.cur_mask[w] = cur == END_WORD ? b.word_cls[w] : cur == END_OTHER ? b.other_cls[w] : 0;
        if (!search_state(b, s, ctx, cur, accept[cur]))
          return false;
      }
    }
    const std::size_t row = group * static_cast<std::size_t>(b.n_cls);
    while (b.n_all_cands + b.n_stage > b.cap)
      if (!grow_cands(b))
        return false;
    for (int k = 0; k < b.n_cls; ++k)
      b.count[k] = 0;
    for (int i = 0; i < b.n_stage; ++i)
      ++b.count[b.stage_cls[i]];
    int at = b.n_all_cands;
    for (int k = 0; k < b.n_cls; ++k) {
      b.first[row + static_cast<std::size_t>(k)] = at;
      if (b.count[k] > 1)
        b.one_pass = false;
      int n = b.count[k];
      b.count[k] = at;
      at += n;
    }
    for (int i = 0; i < b.n_stage; ++i)
      b.all[b.count[b.stage_cls[i]]++] = b.stage[i];
    b.n_all_cands = at;
  }
  return true;
}

void lay_out_scratch(LAYOUT &l, BUILD &b, std::size_t n_fsm, std::size_t n_all, std::size_t n_zw,
                     std::size_t n_rows, std::size_t n_accept) {
  b.seen = l.take<unsigned>(n_fsm);
  b.active = l.take<int>(n_fsm);
  b.kinds = l.take<unsigned char>(n_zw + 1);
  b.frame_state = l.take<int>(n_zw + 1);
  b.frame_arc = l.take<int>(n_zw + 1);
  b.frame_outer = l.take<int>(n_zw + 1);
  b.edge_cls = l.take<std::uint64_t>(4 * static_cast<std::size_t>(b.m->fsm->n_edges));
  b.t_seen = l.take<unsigned>(n_all);
  b.t_cls = l.take<std::uint64_t>(4 * n_all);
  b.count = l.take<int>(256);
  b.first = l.take<int>(n_rows + 1);
  b.accept = l.take<CAND>(n_accept);
}

// The tables' block, sized by what the build found.
void lay_out(LAYOUT &l, ONEPASS *&op, std::size_t n_rows, std::size_t n_accept, std::size_t n_cands) {
  ONEPASS *o = l.take<ONEPASS>(1);
  ONEPASS sizing{};
  ONEPASS &d = o != nullptr ? *o : sizing;
  d.first = l.take<int>(n_rows + 1);
  d.cands = l.take<CAND>(n_cands);
  d.accept = l.take<CAND>(n_accept);
  op = o;
}

// The group edges of a trail, taken at `at`.
inline void take_trail(SREC &rec, std::uint32_t trail, unsigned at) {
  int n = static_cast<int>(trail & 31);
  trail >>= 5;
  for (int i = 0; i < n; ++i, trail >>= 1) {
    unsigned char undo;
    srec_group(rec, (trail & 1) ? EDGE_SUB_END : EDGE_SUB_START, at, &undo);
  }
}

}  // namespace

ONEPASS *onepass_prepare(const SPANS_MACHINE &m, int mode, int *err) {
  const bool stop = mode_of(mode).stop;
  const FSM *fsm = m.fsm;
  int n_zw = 0;
  bool assertions = false;
  for (int i = 0; i < fsm->n_edges; ++i) {
    unsigned char k = fsm->edges[i].kind;
    if (k == EDGE_BACK)
      return nullptr;
    if (edge_zero_width(k))
      ++n_zw;
    assertions = assertions || (edge_zero_width(k) && k < EDGE_SUB_START);
  }
  unsigned char cls[256];
  const int n_cls = byte_classes(fsm, m.inner, m.n_all - fsm->n_states, cls);
  const int n_ctx = assertions ? 3 : 1, n_end = assertions ? 3 : 1;
  const std::size_t n_all = static_cast<std::size_t>(m.n_all);
  const std::size_t n_groups = n_all * static_cast<std::size_t>(n_ctx);
  const std::size_t n_rows = n_groups * static_cast<std::size_t>(n_cls);
  const std::size_t n_accept = n_groups * static_cast<std::size_t>(n_end);
  if ((n_rows + 1) * sizeof(int) + (n_rows + n_accept) * sizeof(CAND) > TABLE_BUDGET)
    return nullptr;
  BUILD b;
  b.m = &m;
  b.n_cls = n_cls;
  b.n_ctx = n_ctx;
  b.n_end = n_end;
  b.stop = stop;
  b.reverse = mode_of(mode).shortest;
  b.cap = 0;
  char *scratch = layout_alloc([&](LAYOUT &l) {
    lay_out_scratch(l, b, static_cast<std::size_t>(fsm->n_states), n_all, static_cast<std::size_t>(n_zw), n_rows,
                    n_accept);
  });
  if (scratch == nullptr) {
    *err = ERE_ERR_MEMORY;
    return nullptr;
  }
  for (int c = 255; c >= 0; --c)
    b.rep[cls[c]] = static_cast<unsigned char>(c);  // the least byte of each class
  for (int w = 0; w < 4; ++w)
    b.word_cls[w] = b.other_cls[w] = 0;
  for (int k = 1; k < n_cls; ++k) {  // class 0 is the NUL's
    std::uint64_t *to = my_isword(b.rep[k]) ? b.word_cls : b.other_cls;
    to[k / 64] |= std::uint64_t{1} << (k % 64);
  }
  for (int edge = 0; edge < fsm->n_edges; ++edge) {
    std::uint64_t *takes = b.edge_cls + 4 * static_cast<std::size_t>(edge);
    takes[0] = takes[1] = takes[2] = takes[3] = 0;
    const EDGE &e = fsm->edges[edge];
    for (int k = 0; k < n_cls && !edge_zero_width(e.kind); ++k)
      if (takes_class(b, e, k))
        takes[k / 64] |= std::uint64_t{1} << (k % 64);
  }
  std::memset(b.seen, 0, sizeof(unsigned) * static_cast<std::size_t>(fsm->n_states));
  std::memset(b.t_seen, 0, sizeof(unsigned) * n_all);
  for (int s = 0; s < fsm->n_states; ++s)
    b.active[s] = -1;
  for (std::size_t i = 0; i < n_accept; ++i)
    b.accept[i] = CAND{-1, 0};
  bool ok = true;
  for (int s = 0; s < fsm->n_states && ok; ++s)
    ok = fill_state(b, s);
  // The inner states: one byte, no trail, nothing accepting.
  for (std::size_t g = static_cast<std::size_t>(fsm->n_states) * static_cast<std::size_t>(n_ctx); ok && g < n_groups; ++g) {
    const CHAIN_STEP &in = m.inner[g / static_cast<std::size_t>(n_ctx) - static_cast<std::size_t>(fsm->n_states)];
    std::size_t row = g * static_cast<std::size_t>(n_cls);
    for (int k = 0; k < n_cls; ++k) {
      b.first[row + static_cast<std::size_t>(k)] = b.n_all_cands;
      if (k == cls[in.ch]) {
        ok = b.n_all_cands < b.cap || grow_cands(b);
        if (ok)
          b.all[b.n_all_cands++] = CAND{in.next, 0};
      }
    }
  }
  const std::size_t n_cands = static_cast<std::size_t>(b.n_all_cands);
  ok = ok && (n_rows + 1) * sizeof(int) + (n_cands + n_accept + n_rows) * sizeof(CAND) <= TABLE_BUDGET;
  ONEPASS *op = nullptr;
  char *block = nullptr;
  if (ok) {
    block = layout_alloc([&](LAYOUT &l) {
      lay_out(l, op, n_rows, n_accept, n_cands);
      CAND *rows = l.take<CAND>(n_rows);
      if (op != nullptr)
        op->rows = rows;
    });
    if (block == nullptr)
      *err = ERE_ERR_MEMORY;
  }
  if (block != nullptr) {
    b.first[n_rows] = b.n_all_cands;
    op->n_cls = n_cls;
    op->n_ctx = n_ctx;
    op->n_end = n_end;
    for (int c = 0; c < 256; ++c) {
      op->next_ctx[c] = static_cast<unsigned char>(n_ctx == 1 ? 0 : my_isword(c) ? CTX_WORD : CTX_OTHER);
      op->end_of[c] = static_cast<unsigned char>(n_end == 1 ? 0 : c == 0 ? END_NUL : my_isword(c) ? END_WORD : END_OTHER);
    }
    op->n_all = m.n_all;
    op->n_fsm = fsm->n_states;
    op->start = m.start;
    op->one_pass = b.one_pass;
    op->stop = stop;
    std::memcpy(op->cls, cls, 256);
    std::memcpy(op->rep, b.rep, 256);
    std::memcpy(op->first, b.first, sizeof(int) * (n_rows + 1));
    if (n_cands > 0)  // b.all is null when no candidate was ever staged
      std::memcpy(op->cands, b.all, sizeof(CAND) * n_cands);
    std::memcpy(op->accept, b.accept, sizeof(CAND) * n_accept);
    for (std::size_t r = 0; r < n_rows; ++r)
      op->rows[r] = op->first[r] < op->first[r + 1] ? op->cands[op->first[r]] : CAND{-1, 0};
    op->m = m;
    op->guide = nullptr;
    op->guide_failed = false;
  }
  ere_free(scratch);
  ere_free(b.cands_block);
  if (b.no_memory && op != nullptr) {
    ere_free(block);
    op = nullptr;
  }
  if (b.no_memory)
    *err = ERE_ERR_MEMORY;
  return op;
}

void onepass_free(ONEPASS *op) {
  if (op == nullptr)
    return;
  if (op->guide != nullptr)
    ere_free(op->guide->marks);
  ere_free(op->guide);
  ere_free(op);
}

bool onepass_is_one_pass(const ONEPASS *op) { return op != nullptr && op->one_pass; }

void ere_test_guide(int max_sets, int window) {
  test_max_sets = max_sets;
  test_window = window;
}

namespace {

// The row group of state s in context ctx, and its accepting row for the
// byte at the end.
// C: the machine has assertions (three contexts); else the one context is
// 0 and never read.
template <bool C>
inline std::size_t group_of(int s, int ctx) {
  return C ? static_cast<std::size_t>(s) * 3 + static_cast<std::size_t>(ctx) : static_cast<std::size_t>(s);
}
template <bool C>
inline const CAND &accept_of(const ONEPASS *op, int s, int ctx, unsigned end_byte) {
  return C ? op->accept[group_of<C>(s, ctx) * 3 + op->end_of[end_byte]] : op->accept[s];
}
template <bool C>
inline int ctx_after(const ONEPASS *op, unsigned c) {
  return C ? op->next_ctx[c] : 0;
}

// The one-pass path from the thread at the start in context ctx.
template <bool C>
bool one_pass_at_end(const ONEPASS *op, const unsigned char *start, std::size_t n, unsigned at, int ctx, SREC &rec) {
  const CAND *rows = op->rows;
  const unsigned char *cls = op->cls;
  const std::size_t n_cls = static_cast<std::size_t>(op->n_cls);
  int s = op->start;
  for (std::size_t q = 0; q < n; ++q, ++at) {
    unsigned c = start[q];
    const CAND &r = rows[group_of<C>(s, ctx) * n_cls + cls[c]];
    if (r.trail != 0)
      take_trail(rec, r.trail, at);
    s = r.next;
    if (s < 0)
      return false;  // no path to the end: not a match's end
    ctx = ctx_after<C>(op, c);
  }
  const CAND &a = accept_of<C>(op, s, ctx, start[n]);
  if (a.next < 0)
    return false;
  take_trail(rec, a.trail, at);
  return true;
}

// ---------------------------------------------------------------------------
// The guided walk.

inline bool has(const std::uint64_t *set, int t) { return (set[t >> 6] >> (t & 63)) & 1; }

std::size_t hash_of(const std::uint64_t *set, int words) {
  std::uint64_t h = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < words; ++i)
    h = (h ^ set[i]) * 0xff51afd7ed558ccdu;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// The number of the set g.tmp, made if new; -1 when the sets are full.
int intern(GUIDE &g) {
  const std::size_t bytes = sizeof(std::uint64_t) * static_cast<std::size_t>(g.words);
  for (std::size_t h = hash_of(g.tmp, g.words);; ++h) {
    int &slot = g.hash[h & g.hash_mask];
    if (slot < 0) {
      if (g.n_sets == g.max_sets) {
        g.full = true;
        return -1;
      }
      slot = g.n_sets++;
      std::memcpy(g.sets + static_cast<std::size_t>(slot) * static_cast<std::size_t>(g.words), g.tmp, bytes);
      std::size_t row = static_cast<std::size_t>(slot) * static_cast<std::size_t>(g.n_ctx) << g.shift;
      for (std::size_t k = 0; k < (static_cast<std::size_t>(g.n_ctx) << g.shift); ++k)
        g.trans[row + k] = -1;
      return slot;
    }
    if (std::memcmp(g.sets + static_cast<std::size_t>(slot) * static_cast<std::size_t>(g.words), g.tmp, bytes) == 0)
      return slot;
  }
}

// g.tmp with every machine state whose zero-width edges that hold at a
// position of context ctx and byte c lead into it; with `cut` (before the
// end, with ERE_STOP_AT_FINISH) the accepting states left out, as no path
// goes on from one.
void close_backward(GUIDE &g, const ONEPASS *op, int ctx, unsigned c, bool cut) {
  const int n_fsm = op->n_fsm;
  const unsigned char *flags = op->m.fsm->flags;
  if (cut)
    for (int x = 0; x < n_fsm; ++x)
      if (flags[x] & STATE_FINISH)
        g.tmp[x >> 6] &= ~(std::uint64_t{1} << (x & 63));
  const bool prev_word = ctx == CTX_WORD, at_start = ctx == CTX_START;
  int top = 0;
  for (int x = 0; x < n_fsm; ++x)
    if (has(g.tmp, x))
      g.work[top++] = x;
  while (top > 0) {
    int x = g.work[--top];
    for (int i = g.zw_first[x]; i < g.zw_first[x + 1]; ++i) {
      int w = g.zw_pred[i];
      if (has(g.tmp, w) || (g.zw_kind[i] < EDGE_SUB_START && !zw_holds(g.zw_kind[i], prev_word, at_start, c)) ||
          (cut && (flags[w] & STATE_FINISH)))
        continue;
      g.tmp[w >> 6] |= std::uint64_t{1} << (w & 63);
      g.work[top++] = w;
    }
  }
}

template <bool C>
inline std::size_t trans_of(const GUIDE &g, int id, int ctx, int k) {
  return (group_of<C>(id, ctx) << g.shift) + static_cast<std::size_t>(k);
}

// The set of the states that can reach the end from q, given the set `id`
// of those that can from q + 1, q's context and its byte class k: made and
// kept as the set's transition. -1 when the sets are full.
template <bool C>
[[gnu::noinline]] int back_slow(GUIDE &g, const ONEPASS *op, int id, int ctx, int k) {
  const std::uint64_t *from = g.sets + static_cast<std::size_t>(id) * static_cast<std::size_t>(g.words);
  for (int i = 0; i < g.words; ++i)
    g.tmp[i] = 0;
  for (int i = g.step_first[k]; i < g.step_first[k + 1]; ++i)
    if (has(from, g.steps[i].to))
      g.tmp[g.steps[i].from >> 6] |= std::uint64_t{1} << (g.steps[i].from & 63);
  close_backward(g, op, ctx, op->rep[k], op->stop);
  int to = intern(g);
  if (to >= 0)
    g.trans[trans_of<C>(g, id, ctx, k)] = to;
  return to;
}

template <bool C>
inline int back(GUIDE &g, const ONEPASS *op, int id, int ctx, int k) {
  int to = g.trans[trans_of<C>(g, id, ctx, k)];
  return to >= 0 ? to : back_slow<C>(g, op, id, ctx, k);
}

// The set at the end, of context ctx and byte c: the accepting states and
// every state whose zero-width edges that hold there lead to one; -1 when
// the sets are full.
int end_set(GUIDE &g, const ONEPASS *op, int ctx, unsigned c) {
  const FSM *fsm = op->m.fsm;
  for (int i = 0; i < g.words; ++i)
    g.tmp[i] = 0;
  for (int s = 0; s < fsm->n_states; ++s)
    if (fsm->flags[s] & STATE_FINISH)
      g.tmp[s >> 6] |= std::uint64_t{1} << (s & 63);
  close_backward(g, op, ctx, c, false);
  return intern(g);
}

// The sets emptied (the hash and the numbers).
void reset_sets(GUIDE &g) {
  g.n_sets = 0;
  g.full = false;
  for (std::size_t i = 0; i <= g.hash_mask; ++i)
    g.hash[i] = -1;
}

void lay_out_guide(LAYOUT &l, GUIDE *&g, const ONEPASS *op, int words, int shift, int max_sets, std::size_t window,
                   std::size_t n_steps, std::size_t n_zw, std::size_t slots) {
  GUIDE *o = l.take<GUIDE>(1);
  GUIDE sizing{};
  GUIDE &d = o != nullptr ? *o : sizing;
  const std::size_t n_sets = static_cast<std::size_t>(max_sets);
  d.sets = l.take<std::uint64_t>(n_sets * static_cast<std::size_t>(words));
  d.trans = l.take<int>(n_sets * static_cast<std::size_t>(op->n_ctx) << shift);
  d.hash = l.take<int>(slots);
  d.ids = l.take<std::uint16_t>(window + 1);
  d.tmp = l.take<std::uint64_t>(static_cast<std::size_t>(words));
  d.work = l.take<int>(static_cast<std::size_t>(op->n_fsm));
  d.step_first = l.take<int>(static_cast<std::size_t>(op->n_cls) + 1);
  d.steps = l.take<STEP>(n_steps);
  d.zw_first = l.take<int>(static_cast<std::size_t>(op->n_fsm) + 1);
  d.zw_pred = l.take<int>(n_zw);
  d.zw_kind = l.take<unsigned char>(n_zw);
  g = o;
}

// The guided walk's scratch, its consuming steps by class, the zero-width
// predecessors and the set of the states that can reach the end at the
// end; null when it cannot be had.
GUIDE *make_guide(const ONEPASS *op) {
  const SPANS_MACHINE &m = op->m;
  const FSM *fsm = m.fsm;
  const int words = (op->n_all + 63) / 64;
  if (words > MAX_WORDS)
    return nullptr;
  int shift = 0;  // a set's transitions: a row of a power of two, so that a step shifts
  while ((1 << shift) < op->n_cls)
    ++shift;
  std::size_t per_set = sizeof(std::uint64_t) * static_cast<std::size_t>(words) +
                        (sizeof(int) * static_cast<std::size_t>(op->n_ctx) << shift);
  std::size_t fit = SET_BUDGET / per_set;
  int max_sets = fit < static_cast<std::size_t>(MAX_SETS) ? static_cast<int>(fit) : MAX_SETS;
  if (test_max_sets > 0 && test_max_sets < max_sets)
    max_sets = test_max_sets;
  std::size_t window = test_window > 0 ? static_cast<std::size_t>(test_window) : ID_BUDGET / sizeof(std::uint16_t) - 1;
  std::size_t slots = 1;
  while (slots < 2 * static_cast<std::size_t>(max_sets))
    slots *= 2;
  // Count the steps and the zero-width edges.
  std::size_t n_steps = 0, n_zw = 0;
  unsigned char rep[256];
  for (int c = 255; c >= 0; --c)
    rep[op->cls[c]] = static_cast<unsigned char>(c);
  auto takes = [&](const EDGE &e, int k) {
    unsigned c = rep[k];
    return e.kind == EDGE_STRING ? c == e.string[1] : c != 0 && edge_takes(e, c);
  };
  for (int i = 0; i < fsm->n_edges; ++i) {
    const EDGE &e = fsm->edges[i];
    if (edge_zero_width(e.kind)) {
      ++n_zw;
      continue;
    }
    for (int k = 0; k < op->n_cls; ++k)
      n_steps += takes(e, k) ? 1 : 0;
  }
  n_steps += static_cast<std::size_t>(op->n_all - op->n_fsm);
  GUIDE *g = nullptr;
  char *block = layout_alloc([&](LAYOUT &l) { lay_out_guide(l, g, op, words, shift, max_sets, window, n_steps, n_zw, slots); });
  if (block == nullptr)
    return nullptr;
  g->n_sets = 0;
  g->marks = nullptr;
  g->n_marks = 0;
  g->words = words;
  g->shift = shift;
  g->max_sets = max_sets;
  g->hash_mask = static_cast<unsigned>(slots - 1);
  g->window = window;
  g->n_ctx = op->n_ctx;
  g->full = false;
  int n = 0;
  for (int k = 0; k < op->n_cls; ++k) {
    g->step_first[k] = n;
    for (int s = 0; s < fsm->n_states; ++s)
      for (int edge = fsm->first_edge[s]; edge != -1; edge = fsm->edges[edge].next) {
        const EDGE &e = fsm->edges[edge];
        if (!edge_zero_width(e.kind) && takes(e, k))
          g->steps[n++] = STEP{s, edge_target(m, e, edge)};
      }
    for (int i = 0; i < op->n_all - op->n_fsm; ++i)
      if (op->cls[m.inner[i].ch] == k)
        g->steps[n++] = STEP{op->n_fsm + i, m.inner[i].next};
  }
  g->step_first[op->n_cls] = n;
  // The zero-width predecessors, counted per target, then placed.
  for (int t = 0; t <= op->n_fsm; ++t)
    g->zw_first[t] = 0;
  for (int i = 0; i < fsm->n_edges; ++i)
    if (edge_zero_width(fsm->edges[i].kind))
      ++g->zw_first[fsm->edges[i].to + 1];
  for (int t = 0; t < op->n_fsm; ++t)
    g->zw_first[t + 1] += g->zw_first[t];
  for (int t = 0; t < op->n_fsm; ++t)
    g->work[t] = g->zw_first[t];
  for (int s = 0; s < fsm->n_states; ++s)
    for (int edge = fsm->first_edge[s]; edge != -1; edge = fsm->edges[edge].next)
      if (edge_zero_width(fsm->edges[edge].kind)) {
        int i = g->work[fsm->edges[edge].to]++;
        g->zw_pred[i] = s;
        g->zw_kind[i] = fsm->edges[edge].kind;
      }
  reset_sets(*g);
  return g;
}

// The context of relative position q of a match whose start has context
// ctx0.
template <bool C>
inline int ctx_at(const ONEPASS *op, const unsigned char *start, std::size_t q, int ctx0) {
  return !C ? 0 : q == 0 ? ctx0 : op->next_ctx[start[q - 1]];
}

// The sets from `b` down to `a` (relative positions), into g.ids[q - a],
// from the set `id` at b. False when the sets are full.
template <bool C>
bool fill_window(GUIDE &g, const ONEPASS *op, const unsigned char *start, std::size_t a, std::size_t b, int id,
                 int ctx0) {
  g.ids[b - a] = static_cast<std::uint16_t>(id);
  for (std::size_t q = b; q-- > a;) {
    id = back<C>(g, op, id, ctx_at<C>(op, start, q, ctx0), op->cls[start[q]]);
    if (id < 0)
      return false;
    g.ids[q - a] = static_cast<std::uint16_t>(id);
  }
  return true;
}

// The guided walk from thread *s at a to b: at each byte the first candidate
// whose state can reach the end. False if none can (not a match's end).
template <bool C>
bool walk_window(const GUIDE &g, const ONEPASS *op, const unsigned char *start, std::size_t a, std::size_t b,
                 unsigned at, int ctx0, int *s, SREC &rec) {
  const int *first = op->first;
  const CAND *rows = op->rows;
  const CAND *cands = op->cands;
  const std::size_t n_cls = static_cast<std::size_t>(op->n_cls);
  const std::size_t words = static_cast<std::size_t>(g.words);
  int x = *s;
  int ctx = ctx_at<C>(op, start, a, ctx0);
  for (std::size_t q = a; q < b; ++q, ++at) {
    unsigned c = start[q];
    std::size_t row = group_of<C>(x, ctx) * n_cls + op->cls[c];
    const std::uint64_t *set = g.sets + g.ids[q + 1 - a] * words;
    const CAND *cand = &rows[row];
    if (cand->next < 0)
      return false;
    if (!has(set, cand->next)) {  // the first candidate cannot reach the end: the next that can
      int i = first[row] + 1, e = first[row + 1];
      while (i < e && !has(set, cands[i].next))
        ++i;
      if (i == e)
        return false;
      cand = &cands[i];
    }
    if (cand->trail != 0)
      take_trail(rec, cand->trail, at);
    x = cand->next;
    ctx = ctx_after<C>(op, c);
  }
  *s = x;
  return true;
}

template <bool C>
bool guided_walk(GUIDE &g, const ONEPASS *op, const unsigned char *start, std::size_t n, unsigned at, int ctx0,
                 SREC &rec) {
  int s = op->start;
  const int ctx_end = ctx_at<C>(op, start, n, ctx0);
  const int end_id = end_set(g, op, ctx_end, start[n]);
  if (end_id < 0)
    return false;
  if (n <= g.window) {
    if (!fill_window<C>(g, op, start, 0, n, end_id, ctx0) || !walk_window<C>(g, op, start, 0, n, at, ctx0, &s, rec))
      return false;
  } else {
    // Checkpoints: one pass back from the end keeps the set at each
    // window's start; then each window is filled back from the next one's
    // and walked.
    std::size_t n_marks = n / g.window + 1;
    if (n_marks > g.n_marks) {
      auto *marks = static_cast<std::uint16_t *>(ere_malloc(sizeof(std::uint16_t) * n_marks));
      if (marks == nullptr)
        return false;
      ere_free(g.marks);
      g.marks = marks;
      g.n_marks = n_marks;
    }
    int id = end_id;
    for (std::size_t q = n; q-- > 0;) {
      id = back<C>(g, op, id, ctx_at<C>(op, start, q, ctx0), op->cls[start[q]]);
      if (id < 0)
        return false;
      if (q % g.window == 0)
        g.marks[q / g.window] = static_cast<std::uint16_t>(id);
    }
    for (std::size_t a = 0; a < n; a += g.window) {
      std::size_t b = n - a > g.window ? a + g.window : n;
      int from = b == n ? end_id : g.marks[b / g.window];
      if (!fill_window<C>(g, op, start, a, b, from, ctx0) ||
          !walk_window<C>(g, op, start, a, b, at + static_cast<unsigned>(a), ctx0, &s, rec))
        return false;
    }
  }
  const CAND &acc = accept_of<C>(op, s, ctx_end, start[n]);
  if (acc.next < 0)
    return false;
  take_trail(rec, acc.trail, at + static_cast<unsigned>(n));
  return true;
}

// The guided walk, its scratch made at the first call; where its sets
// fill up, emptied and tried once more from nothing.
bool guided_at_end(ONEPASS *op, const unsigned char *start, std::size_t n, unsigned at, int ctx0, SREC &rec) {
  if (op->guide == nullptr) {
    if (op->guide_failed)
      return false;
    op->guide = make_guide(op);
    if (op->guide == nullptr) {
      op->guide_failed = true;
      return false;
    }
  }
  GUIDE &g = *op->guide;
  auto walk = op->n_ctx == 3 ? guided_walk<true> : guided_walk<false>;
  if (walk(g, op, start, n, at, ctx0, rec))
    return true;
  if (!g.full || g.n_sets < 2)  // nothing to gain from emptied sets
    return false;
  SREC fresh;
  fresh.depth = 0;
  fresh.n_subs = 0;
  reset_sets(g);
  if (!walk(g, op, start, n, at, ctx0, fresh))
    return false;
  srec_copy(rec, fresh);
  return true;
}

}  // namespace

bool onepass_at_end(ONEPASS *op, const unsigned char *subject, int offset, const unsigned char *end,
                    ERE_SUBS *subs) {
  SREC rec;
  rec.depth = 0;
  rec.n_subs = 0;
  const unsigned char *start = subject + offset;
  std::size_t n = static_cast<std::size_t>(end - start);
  unsigned at = static_cast<unsigned>(static_cast<std::uint64_t>(offset));
  const int ctx0 = offset == 0 ? CTX_START : op->next_ctx[start[-1]];
  bool found = !op->one_pass        ? guided_at_end(op, start, n, at, ctx0, rec)
               : op->n_ctx == 3 ? one_pass_at_end<true>(op, start, n, at, ctx0, rec)
                                : one_pass_at_end<false>(op, start, n, at, ctx0, rec);
  if (!found)
    return false;
  srec_report(rec, subs);
  return true;
}
