// bitstate.cpp: the backtracker's spans of a match whose end is already known,
// for matches short enough: spans_at_end's choice (spans.cpp) where the tables
// of onepass.cpp do not serve (large machines, or the guided walk
// declined), which takes the simulation wherever this search declines.
//
// Algorithm: the backtracker's own depth-first search from the start, in its
// order (with ERE_SHORTEST in the reverse order), cut to what can still reach
// the known end E: nothing is consumed past it, the first event at E ends the
// search, and each (state, position) whose visit has ended is marked in a
// bitmap and never entered again; a state already on the path at the same
// position is entered again only for the arcs after the one its visit
// stands on, as in the simulation. The path's record (depth, groups
// completed, their spans) is changed in place as edges are taken and taken
// back on the way back. The section "The first path to the end" proves that
// the path found is the backtracker's.
//
// Cost: each (state, position) is visited at most (its arcs + 1) times, each
// visit trying at most all of its arcs, so per position at most the sum over
// states of (arcs + 1) * arcs edges are tried, the simulation's bound
// without its pruning lists, plus the bitmap's clearing (states / 8 bytes per
// byte); usually far less, since the search goes straight to E along the
// backtracker's first path there, whatever the pattern's size (`(a*b*)*`
// written k times on (ab) x 500: the same cost for every k). Memory: states x
// (length + 1) bits, at most BITSTATE_BUDGET bytes, and the path's frames
// (20 bytes each, at most FRAME_BUDGET bytes, so at most MAX_FRAMES of them),
// both kept with the handle from one call to the next. It declines, and the
// simulation answers the same, when the bitmap would pass its budget, when
// the match is MAX_FRAMES bytes or longer (its path would pass its own), when
// the path grows past it during the search (and from then on, on that
// handle, for matches at least as long), and when the memory cannot be had.
//
// Tests: tests/ere/back/bitstate_test.cpp (against the recursive backtracker
// of tests/ere/support/ref_backtrack.cpp and the simulation in every mode,
// every allocation failed in turn, both budgets' edges), and every spans test
// through spans_at_end.
#include <cstdint>
#include <cstring>
#include <new>

#include "parts.h"

// ---------------------------------------------------------------------------
// The first path to the end.
//
// Let E be the end of the match from the start, as the fast path found it:
// in mode 0 the greatest end the backtracker records (not after the limit),
// with ERE_SHORTEST the least. The backtracker's spans are then those of its
// first event at E (mode 0), or of its last event at E (ERE_SHORTEST): no
// event after E is recorded (E is the limit), and with ERE_SHORTEST there is
// none before.
//
// The search is the backtracker's, node for node, less the nodes it drops, so
// what it finds first is what the backtracker finds first, provided that no
// dropped node leads to the first event at E. It drops three kinds. (1)
// Consuming past E, and whatever the path does after the first accepting state
// it enters when ERE_STOP_AT_FINISH ends it: no event at E is below those. (2)
// A state x entered at p after a visit of x at p has ended: the argument
// "Drops" of spans.cpp's section "The backtracker's order" holds word for word
// for the whole search and not only for one position's closure (the earlier
// trail P1 and the later P2 part where P1 leaves P2's path, at p or before;
// the edges they compare are those taken at p, which a trail holds once each),
// so any path through the second entry has an earlier one that leads to the
// same (state, position) and so to the same events. A thread made twice at one
// (state, position) is the case where the second entry follows a consuming
// edge. (3) The arcs that an inner visit leaves out: the argument "Inner
// visits" of that section, unchanged. That the record differs between the
// paths compared does not matter: which event is first depends on the order
// alone, and the record reported is that of the path that is first.
//
// Backward with ERE_SHORTEST. The last event at E in the backtracker's order
// is the first in the order of a search that tries each state's arcs last to
// first and takes a state's event when its visit ends (the backtracker takes
// it on entry, before everything below; reversed, after): that order is
// exactly the reverse of the backtracker's, as in spans.cpp's "Backward with
// ERE_SHORTEST", and the three drops hold for it alike. With
// ERE_STOP_AT_FINISH an accepting state has nothing below it, so its event
// is taken on entry in both directions.
//
// So the search stops at the backtracker's event and its record holds the
// backtracker's spans. If it ever ended without an event at E (no end found by
// the fast path can make it), the caller would take the simulation.

namespace {

// A visit: its state, its next arc (counting down with ERE_SHORTEST), its
// position counted from the start, the visit of the same state further out
// on the path (-1 for none), and what entering it did to the record.
struct BFRAME {
  int state;
  int arc;
  unsigned at;
  int outer;
  unsigned char undo;
};

// The frames of one path may take at most this many bytes.
constexpr std::size_t FRAME_BUDGET = 1024 * 1024;
constexpr std::size_t MAX_FRAMES = FRAME_BUDGET / sizeof(BFRAME);

}  // namespace

// The scratch kept with the handle: the bitmap (with, per machine state,
// its innermost visit on the path) and the frames, each grown when a call
// needs more.
struct BITSTATE {
  std::uint64_t *bits = nullptr;
  std::size_t n_words = 0;
  int *active = nullptr;  // per machine state
  BFRAME *frames = nullptr;
  std::size_t n_frames = 0;
  std::size_t too_long = SIZE_MAX;  // the least length whose path passed MAX_FRAMES: longer ones are declined
};

namespace {

// One search for the path to a known end, in progress: what it needs as it
// goes.
struct PATH_SEARCH {
  const unsigned char *flags;
  const EDGE *edges;
  const int *arc_first;
  const int *arcs;
  std::uint64_t *bits;
  int *active;
  BITSTATE *bs;
  BFRAME *frames;
  std::size_t n_frames;
  int top;
  const unsigned char *subject;
  const unsigned char *start;  // the match's start
  unsigned n;                  // its length: E is start + n
  std::size_t row;             // bits per state: n + 1
  bool stop;                   // ERE_STOP_AT_FINISH
  bool reverse;                // ERE_SHORTEST
  bool found;
  bool failed;                 // the frames could not grow
  bool past_budget;            // because the path would pass MAX_FRAMES
  SREC rec;
};

inline std::size_t bit_of(const PATH_SEARCH &q, int s, unsigned at) {
  return static_cast<std::size_t>(s) * q.row + at;
}
inline bool seen(const PATH_SEARCH &q, int s, unsigned at) {
  std::size_t b = bit_of(q, s, at);
  return (q.bits[b / 64] >> (b % 64)) & 1;
}
inline void mark(PATH_SEARCH &q, int s, unsigned at) {
  std::size_t b = bit_of(q, s, at);
  q.bits[b / 64] |= std::uint64_t{1} << (b % 64);
}

// Room for one more frame: the frames doubled, within FRAME_BUDGET.
bool grow_frames(PATH_SEARCH &q) {
  std::size_t n = q.n_frames == 0 ? 256 : q.n_frames * 2;
  if (n > MAX_FRAMES)
    n = MAX_FRAMES;
  if (n <= q.n_frames) {
    q.past_budget = true;
    return false;
  }
  BFRAME *f = static_cast<BFRAME *>(ere_malloc(n * sizeof(BFRAME)));
  if (f == nullptr)
    return false;
  if (q.top > 0)
    std::memcpy(f, q.frames, sizeof(BFRAME) * static_cast<std::size_t>(q.top));
  ere_free(q.bs->frames);
  q.bs->frames = q.frames = f;
  q.bs->n_frames = q.n_frames = n;
  return true;
}

// Enters state s at `at` by an edge that did `undo` to the record, unless a
// visit of s there has ended. An event at E ends the search (forward, or
// where the path ends at an accepting state); else a visit is pushed, from
// the first arc or, inside a visit of s at the same position, from the arc
// after the one that visit stands on. False when nothing is pushed.
inline bool enter(PATH_SEARCH &q, int s, unsigned at, unsigned char undo) {
  if (seen(q, s, at))
    return false;
  bool accepting = (q.flags[s] & STATE_FINISH) != 0;
  if (accepting && (q.stop || !q.reverse) && at == q.n) {
    q.found = true;
    return false;
  }
  if (accepting && q.stop)
    return false;
  if (static_cast<std::size_t>(q.top) == q.n_frames && !grow_frames(q)) {
    q.failed = true;
    return false;
  }
  int outer = q.active[s];
  BFRAME &f = q.frames[q.top];
  f.state = s;
  if (outer >= 0 && q.frames[outer].at == at)
    f.arc = q.frames[outer].arc;
  else
    f.arc = q.reverse ? q.arc_first[s + 1] - 1 : q.arc_first[s];
  f.at = at;
  f.outer = outer;
  f.undo = undo;
  q.active[s] = q.top++;
  return true;
}

// Tries the edge `edge` from a visit at `at`.
inline void try_edge(PATH_SEARCH &q, int edge, unsigned at) {
  const EDGE &e = q.edges[edge];
  const unsigned char *p = q.start + at;
  if (!edge_zero_width(e.kind)) {
    if (at == q.n)
      return;  // past E
    if (e.kind == EDGE_STRING) {
      unsigned len = e.string[0];
      if (len > q.n - at || std::memcmp(p, e.string + 1, len) != 0)
        return;
      enter(q, e.to, at + len, UNDO_NONE);
    } else if (edge_takes(e, *p)) {
      enter(q, e.to, at + 1, UNDO_NONE);
    }
    return;
  }
  if (e.kind < EDGE_SUB_START && !zw_holds_at(e.kind, q.subject, p))
    return;
  unsigned char undo = UNDO_NONE;
  unsigned pos = static_cast<unsigned>(static_cast<std::uint64_t>(p - q.subject));
  if (e.kind >= EDGE_SUB_START && !srec_group(q.rec, e.kind, pos, &undo))
    return;
  if (!enter(q, e.to, at, undo) && !q.found)
    srec_undo(q.rec, undo);
}

// The search from the start; true when it stopped at the event at E.
bool search(PATH_SEARCH &q, STATE start) {
  enter(q, start, 0, UNDO_NONE);
  while (q.top > 0 && !q.found && !q.failed) {
    BFRAME &f = q.frames[q.top - 1];
    int end = q.reverse ? q.arc_first[f.state] - 1 : q.arc_first[f.state + 1];
    if (f.arc == end) {
      if (q.reverse && f.at == q.n && (q.flags[f.state] & STATE_FINISH)) {
        q.found = true;
        break;
      }
      q.active[f.state] = f.outer;
      mark(q, f.state, f.at);
      srec_undo(q.rec, f.undo);
      --q.top;
      continue;
    }
    int edge = q.arcs[f.arc];
    f.arc += q.reverse ? -1 : 1;
    try_edge(q, edge, f.at);
  }
  return q.found;
}

// The bitmap for `words` words and the visits' table for the machine's
// `states` states (the same for every call on one handle).
bool ready_bits(BITSTATE *bs, std::size_t words, int states) {
  if (words <= bs->n_words)
    return true;
  std::size_t n = words < 64 ? 64 : words;
  char *block = static_cast<char *>(ere_malloc(n * sizeof(std::uint64_t) + sizeof(int) * static_cast<std::size_t>(states)));
  if (block == nullptr)
    return false;
  ere_free(bs->bits);
  bs->bits = reinterpret_cast<std::uint64_t *>(block);
  bs->active = reinterpret_cast<int *>(block + n * sizeof(std::uint64_t));
  bs->n_words = n;
  return true;
}

}  // namespace

bool bitstate_at_end(BITSTATE **scratch, const BS_MACHINE &m, int mode, const unsigned char *subject, int offset,
                     const unsigned char *end, ERE_SUBS *subs) {
  const unsigned char *start = subject + offset;
  std::size_t n = static_cast<std::size_t>(end - start);
  std::size_t states = static_cast<std::size_t>(m.fsm->n_states);
  // Every byte that the path to E consumes by a one-byte edge adds a frame
  // to it, so a match of MAX_FRAMES bytes or more would pass the frames'
  // budget (but for long strings): declined before any work.
  if (n >= MAX_FRAMES || states * (n + 1) > BITSTATE_BUDGET * 8)
    return false;
  std::size_t words = (states * (n + 1) + 63) / 64;
  if (*scratch == nullptr) {
    void *b = ere_malloc(sizeof(BITSTATE));
    if (b == nullptr)
      return false;
    *scratch = new (b) BITSTATE;
  }
  BITSTATE *bs = *scratch;
  if (n >= bs->too_long)
    return false;  // its path would pass the frames' budget as a shorter one's did
  if (!ready_bits(bs, words, m.fsm->n_states))
    return false;
  std::memset(bs->bits, 0, words * sizeof(std::uint64_t));
  for (int s = 0; s < m.fsm->n_states; ++s)
    bs->active[s] = -1;
  PATH_SEARCH q;
  q.flags = m.fsm->flags;
  q.edges = m.fsm->edges;
  q.arc_first = m.arc_first;
  q.arcs = m.arcs;
  q.bits = bs->bits;
  q.active = bs->active;
  q.bs = bs;
  q.frames = bs->frames;
  q.n_frames = bs->n_frames;
  q.top = 0;
  q.subject = subject;
  q.start = start;
  q.n = static_cast<unsigned>(n);
  q.row = n + 1;
  q.stop = mode_of(mode).stop;
  q.reverse = mode_of(mode).shortest;
  q.found = false;
  q.failed = false;
  q.past_budget = false;
  q.rec.depth = 0;
  q.rec.n_subs = 0;
  if (!search(q, m.start)) {
    if (q.past_budget && n < bs->too_long)
      bs->too_long = n;
    return false;
  }
  srec_report(q.rec, subs);
  return true;
}

void bitstate_free(BITSTATE *bs) {
  if (bs == nullptr)
    return;
  ere_free(bs->bits);
  ere_free(bs->frames);
  ere_free(bs);
}
