// match.cpp: the matcher. The operations' dispatch, and the exhaustive
// backtracker over the epsilon-free machine from one position of a
// NUL-terminated subject, for machines with back-references.
//
// The backtracker follows every edge whose test holds, a state's edges in list
// order, always coming back for the next one; each accepting state it
// enters may record the position as the best end so far (the longest, or
// with ERE_SHORTEST the shortest, ties to the last found) with the spans of
// the outermost groups on that path. Zero-width, group and back-reference
// edges are entered through their `gate` (the position at which the current
// path entered the edge), so a loop that consumes nothing is not repeated.
// Spans are kept per nesting level, as positions counted in sizes (a group
// may open past INT_MAX); a back-reference reads its own level's. The
// backtracker runs on an explicit stack ("The explicit stack" below).
//
// The public operations backtrack only where they must: without spans they ask
// the automaton of dfa.cpp, whose searches (search.cpp) find a start in one
// pass; the spans, and the matches where the automaton cannot be allocated,
// come from the simulation of spans.cpp, which finds the backtracker's own
// path; where no one-pass search serves, per_start.cpp runs the anchored match
// from every start. Nothing measures the subject first but a row (dfa.cpp),
// whose loop would read it to its NUL anyway.
//
// Cost of the backtracker: the number of paths, exponential in the subject's
// length for nested repetitions; about 24 bytes per frame and 160 per group
// entered on the path, the first 256 frames and 32 groups in its own stack
// frame.
//
// Tests: tests/ere/back/match_test.cpp (operations, modes, spans, gates,
// anchors, back-references; allocation failure), backtrack_diff_test.cpp
// (against the recursive backtracker of tests/ere/support/ref_backtrack.cpp),
// backtrack_room_test.cpp (the room without allocation), long_subject_test.cpp
// (past INT_MAX); fast_diff_test.cpp and spans_diff_test.cpp for the dispatch.
#include <climits>
#include <cstring>

#include "parts.h"

namespace {

// A LIFO store of T in linked segments of N that never move, the first one
// embedded. A segment left after popping back is kept for the next push.
template <class T, int N>
struct SEG_STACK {
  struct SEGMENT {
    SEGMENT *prev;
    SEGMENT *next;
    T items[N];
  };
  SEGMENT first;
  SEGMENT *cur;
  int used;  // items used in cur

  SEG_STACK() : cur(&first), used(0) {
    first.prev = nullptr;
    first.next = nullptr;
  }
  ~SEG_STACK() {
    SEGMENT *s = first.next;
    while (s != nullptr) {
      SEGMENT *n = s->next;
      ere_free(s);
      s = n;
    }
  }
  SEG_STACK(const SEG_STACK &) = delete;
  SEG_STACK &operator=(const SEG_STACK &) = delete;

  // A new top item, or null when no segment could be allocated.
  T *push() {
    if (used == N) {
      if (cur->next == nullptr) {
        SEGMENT *s = static_cast<SEGMENT *>(ere_malloc(sizeof(SEGMENT)));
        if (s == nullptr)
          return nullptr;
        s->prev = cur;
        s->next = nullptr;
        cur->next = s;
      }
      cur = cur->next;
      used = 0;
    }
    return &cur->items[used++];
  }
  // Only the first segment is ever left empty, so a non-empty stack has its
  // top in cur.
  T *top() { return &cur->items[used > 0 ? used - 1 : 0]; }
  void pop() {
    if (used == 1 && cur->prev != nullptr) {
      cur = cur->prev;
      used = N;
    } else {
      --used;
    }
  }
  bool empty() const { return used == 0 && cur->prev == nullptr; }
};

// ---------------------------------------------------------------------------
// The explicit stack.
//
// The backtracker keeps its state on a stack of frames instead of the C++ call
// stack, so a long subject (one frame per character consumed, per zero-width
// or group edge taken) cannot overflow the machine's stack. A frame is either
// a state whose edges are being tried (position, state, next edge) or an undo
// record popped after everything above it is done: restore an edge's gate,
// leave a group's level, take back a group's completion. That is the order in
// which the recursive form undoes the same things on return, so paths are
// tried, gates set and matches recorded exactly as there. Frames and levels
// live in segments that never move: a first segment inside match_fsm's own
// frame, further ones from ere_malloc. If one cannot be allocated the
// backtracker is abandoned: every gate is restored, the caller's ERE_SUBS is
// left unchanged and the match operation reports no match (-1 from ere_match,
// 0 from the searches), as ere.h says.

enum : unsigned char {
  FRAME_STATE,  // trying the edges of state `state` at `p`; `edge` is the next to try
  FRAME_GATE,   // undo: set edges[edge].gate back to `p`
  FRAME_SSUB,   // undo: leave the group's level `level` (made current its outer one, freed)
  FRAME_ESUB,   // undo: take back the completion at level->outer, make `level` current again
};

struct LEVEL;
struct FRAME {
  unsigned char kind;
  STATE state;
  int edge;
  union {
    const unsigned char *p;
    LEVEL *level;
  };
};

// A span on the backtracker's path, as positions counted from the subject's
// first byte: a group may open past INT_MAX, and a back-reference reads it
// there.
struct SPAN {
  std::size_t offset;
  std::size_t length;
};

// The groups completed at one nesting level on the current path (the
// outermost level's are the caller's spans), and the enclosing level.
struct LEVEL {
  int n_subs;
  SPAN spans[ERE_MAX_SUBS];
  LEVEL *outer;
};

// The backtracker in progress: its machine and mode, the subject and the
// latest end recorded (null for the end of the subject), the best end so far,
// the current and the outermost level, the stacks, and the spans of the best
// match when the caller asked for them.
struct BACKTRACKER {
  FSM *fsm;
  MODE mode;
  const unsigned char *subject;
  const unsigned char *limit;
  const unsigned char *best;
  LEVEL *level;
  LEVEL *top;
  bool want_spans;
  SEG_STACK<FRAME, 256> frames;
  SEG_STACK<LEVEL, 32> levels;
  int n_found;                // spans of the best match so far
  SPAN found[ERE_MAX_SUBS];
  bool failed;                // a segment could not be allocated
};

thread_local BACKTRACKER *backtracker = nullptr;  // the backtracker in progress

// Entering state s at p: record p if s is accepting and p beats the best so
// far; then, unless the path ends here, push the state to try its edges.
void backtrack_fsm_2(const unsigned char *p, STATE s) {
  BACKTRACKER *w = backtracker;
  if (w->fsm->flags[s] & STATE_FINISH) {
    if (end_beats(w->mode, p, w->best) && (w->limit == nullptr || p <= w->limit)) {
      w->best = p;
      if (w->want_spans) {
        int n = w->top->n_subs < ERE_MAX_SUBS ? w->top->n_subs : ERE_MAX_SUBS;
        w->n_found = n;
        for (int i = 0; i < n; ++i)
          w->found[i] = w->top->spans[i];
      }
    }
    if (w->mode.stop)
      return;
  }
  FRAME *f = w->frames.push();
  if (f == nullptr) {
    w->failed = true;
    return;
  }
  f->kind = FRAME_STATE;
  f->state = s;
  f->edge = w->fsm->first_edge[s];
  f->p = p;
}

// Entering a zero-width, group or back-reference edge at p.
void backtrack_fsm_gated(const unsigned char *p, int edge) {
  EDGE *e = &backtracker->fsm->edges[edge];
  if (e->gate == p)
    return;  // entered at this very position on the current path already
  FRAME *f = backtracker->frames.push();
  if (f == nullptr) {
    backtracker->failed = true;
    return;
  }
  f->kind = FRAME_GATE;
  f->edge = edge;
  f->p = e->gate;
  e->gate = p;
  backtrack_fsm_2(p, e->to);
}

// A group opens at p: its span's offset goes into the current level under the
// number of groups completed there; the group gets a fresh level.
void backtrack_fsm_ssub(const unsigned char *p, int edge) {
  LEVEL *outer = backtracker->level;
  if (outer->n_subs < ERE_MAX_SUBS)
    outer->spans[outer->n_subs].offset = static_cast<std::size_t>(p - backtracker->subject);
  LEVEL *level = backtracker->levels.push();
  FRAME *f = level == nullptr ? nullptr : backtracker->frames.push();
  if (f == nullptr) {
    if (level != nullptr)
      backtracker->levels.pop();
    backtracker->failed = true;
    return;
  }
  level->n_subs = 0;
  level->outer = outer;
  backtracker->level = level;
  f->kind = FRAME_SSUB;
  f->level = level;
  backtrack_fsm_gated(p, edge);
}

// A group closes at p: its span is completed in the enclosing level.
void backtrack_fsm_esub(const unsigned char *p, int edge) {
  LEVEL *level = backtracker->level;
  LEVEL *outer = level->outer;
  if (outer == nullptr)
    return;  // a close without its open: no machine built from a tree has one
  FRAME *f = backtracker->frames.push();
  if (f == nullptr) {
    backtracker->failed = true;
    return;
  }
  f->kind = FRAME_ESUB;
  f->level = level;
  backtracker->level = outer;
  if (outer->n_subs < ERE_MAX_SUBS) {
    SPAN &span = outer->spans[outer->n_subs];
    span.length = static_cast<std::size_t>(p - backtracker->subject) - span.offset;
  }
  ++outer->n_subs;
  backtrack_fsm_gated(p, edge);
}

// The n bytes at p equal to those at q, compared up to the first difference.
bool same_bytes(const unsigned char *p, const unsigned char *q, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != q[i])
      return false;
  return true;
}

// Tries one edge of a state at p.
void try_edge(const unsigned char *p, int edge) {
  const EDGE *e = &backtracker->fsm->edges[edge];
  unsigned c = *p;
  switch (e->kind) {
  case EDGE_CHARACTER:
    if (c == e->ch)
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_NCHARACTER:
    if (c != 0 && c != e->ch)
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_STRING:
    if (same_bytes(p, e->string + 1, e->string[0]))
      backtrack_fsm_2(p + e->string[0], e->to);
    break;
  case EDGE_DOT:
    if (c != 0)
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_CCLASS:
    if (cclass_has(e->cclass, static_cast<int>(c)))
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_WORD:
    if (my_isword(static_cast<int>(c)))
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_NWORD:
    if (c != 0 && !my_isword(static_cast<int>(c)))
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_DIGIT:
    if (my_isdigit(static_cast<int>(c)))
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_NDIGIT:
    if (c != 0 && !my_isdigit(static_cast<int>(c)))
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_SPACE:
    if (my_isspace(static_cast<int>(c)))
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_NSPACE:
    if (c != 0 && !my_isspace(static_cast<int>(c)))
      backtrack_fsm_2(p + 1, e->to);
    break;
  case EDGE_START:
  case EDGE_END:
  case EDGE_WORD_START:
  case EDGE_WORD_END:
  case EDGE_NBOUNDARY:
  case EDGE_BOUNDARY:
    if (zw_holds_at(e->kind, backtracker->subject, p))
      backtrack_fsm_gated(p, edge);
    break;
  case EDGE_SUB_START:
    backtrack_fsm_ssub(p, edge);
    break;
  case EDGE_SUB_END:
    backtrack_fsm_esub(p, edge);
    break;
  case EDGE_BACK: {
    const LEVEL *level = backtracker->level;
    if (e->sub < level->n_subs && e->sub < ERE_MAX_SUBS) {
      const SPAN &span = level->spans[e->sub];
      if (same_bytes(p, backtracker->subject + span.offset, span.length))
        backtrack_fsm_gated(p + span.length, edge);
    }
    break;
  }
  default:  // EDGE_EPSILON: never in a final machine
    break;
  }
}

// Runs the backtracker from state s at p until every path is done (or a
// segment could not be allocated: then the stack is unwound, restoring every
// gate).
void backtrack_fsm(const unsigned char *p, STATE s) {
  BACKTRACKER *w = backtracker;
  backtrack_fsm_2(p, s);
  while (!w->frames.empty() && !w->failed) {
    FRAME *f = w->frames.top();
    switch (f->kind) {
    case FRAME_STATE: {
      int edge = f->edge;
      if (edge == -1) {
        w->frames.pop();
        break;
      }
      f->edge = w->fsm->edges[edge].next;
      try_edge(f->p, edge);
      break;
    }
    case FRAME_GATE:
      w->fsm->edges[f->edge].gate = f->p;
      w->frames.pop();
      break;
    case FRAME_SSUB:
      w->level = f->level->outer;
      w->levels.pop();
      w->frames.pop();
      break;
    case FRAME_ESUB:
      --f->level->outer->n_subs;
      w->level = f->level;
      w->frames.pop();
      break;
    }
  }
  while (!w->frames.empty()) {  // only after a failed allocation
    FRAME *f = w->frames.top();
    if (f->kind == FRAME_GATE)
      w->fsm->edges[f->edge].gate = f->p;
    w->frames.pop();
  }
}

// match_fsm, also telling whether the backtracker was abandoned for want of
// memory; a negative limit stands for the end of the subject. The spans go to
// `subs` only when the match ends at or before INT_MAX (so that every
// offset and length fits an int); where it ends later they are left
// unstored, and the callers refuse the answer.
const unsigned char *match_fsm_2(FSM *fsm, int mode, const unsigned char *subject, std::size_t offset, int limit,
                                 STATE start_state, ERE_SUBS *subs, bool *failed) {
  BACKTRACKER w;
  w.fsm = fsm;
  w.mode = mode_of(mode);
  w.subject = subject;
  w.limit = limit < 0 ? nullptr : subject + limit;
  w.best = nullptr;
  LEVEL top;
  top.n_subs = 0;
  top.outer = nullptr;
  w.level = &top;
  w.top = &top;
  w.want_spans = subs != nullptr;
  w.n_found = 0;
  w.failed = false;
  BACKTRACKER *saved = backtracker;
  backtracker = &w;
  backtrack_fsm(subject + offset, start_state);
  backtracker = saved;
  *failed = w.failed;
  if (w.failed)
    return nullptr;
  if (w.best != nullptr && subs != nullptr && w.best - subject <= INT_MAX) {
    subs->n_subs = w.n_found;
    for (int i = 0; i < w.n_found; ++i) {
      subs->spans[i].offset = static_cast<int>(w.found[i].offset);
      subs->spans[i].length = static_cast<int>(w.found[i].length);
    }
  }
  return w.best;
}

const unsigned char *as_bytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// The anchored match where the fast path does not answer: the simulation of
// spans.cpp for machines without back-references (it allocates nothing), the
// backtracker for the others; `limit` null for the end of the subject. The
// per-start loops (per_start.cpp) run it from every start.
const unsigned char *anchored(void *ctx, int mode, const unsigned char *s, std::size_t offset,
                              const unsigned char *limit, ERE_SUBS *subs, bool *failed) {
  ERE *ere = static_cast<ERE *>(ctx);
  if (ere->spans != nullptr) {
    *failed = false;
    return spans_run(ere->spans, mode, s, offset, limit, subs);
  }
  return match_fsm_2(ere->fsm, mode, s, offset, limit == nullptr ? -1 : static_cast<int>(limit - s), ere->start_state,
                     subs, failed);
}

// A search with spans for a machine without back-references: the search
// without spans finds the match (offset o, length l), then the simulation
// from o, bounded by the end found, gives the spans of the backtracker's path
// to it.
int with_spans(ERE *ere, int mode, const char *subject, int found, int o, int l, int *match_offset,
               int *match_length, ERE_SUBS *subs) {
  if (found != 1)
    return found;  // 0, or ERE_TOO_LONG
  if (static_cast<long long>(o) + l > INT_MAX)
    return ERE_TOO_LONG;  // a span's offset could lie past INT_MAX
  const unsigned char *s = as_bytes(subject);
  spans_at_end(ere->spans, mode, s, o, s + o + l, subs);
  *match_offset = o;
  *match_length = l;
  return 1;
}

}  // namespace

const unsigned char *match_fsm(FSM *fsm, int mode, const unsigned char *subject, int offset, int limit,
                               STATE start_state, ERE_SUBS *subs) {
  bool failed;
  return match_fsm_2(fsm, mode, subject, offset, limit, start_state, subs, &failed);
}

// Matching without spans goes through the fast path of dfa.cpp, which gives
// exactly the end the backtracker gives (built at the handle's first match;
// the backtracker stays for machines with back-references, and the simulation
// of spans.cpp serves when the fast path cannot be allocated). With spans the
// fast path first finds the end, if any: where it finds none the backtracker
// would find none, and the caller's record is unchanged after a failed match
// anyway; the simulation of spans.cpp then runs up to that end (the best end
// not after it is the same end) for the spans of the backtracker's path.
// Machines with back-references have neither and backtrack, up to the NUL.
namespace {

// ere_match but for the common case, which stays free of this frame.
[[gnu::noinline]] int ere_match_2(ERE *ere, int mode, const char *subject, int offset, ERE_SUBS *subs) {
  const unsigned char *s = as_bytes(subject);
  const unsigned char *m;
  bool failed;
  if (dfa_ready(ere, true)) {
    m = dfa_run(ere->dfa, mode, s, offset, nullptr);
    if (m == nullptr)
      return -1;
    if (subs == nullptr || m - (s + offset) > INT_MAX)
      return length_of(s + offset, m);
    if (m - s > INT_MAX)
      return ERE_TOO_LONG;  // a span's offset could lie past INT_MAX
    if (ere->spans != nullptr)
      m = spans_at_end(ere->spans, mode, s, offset, m, subs);
    else
      m = match_fsm_2(ere->fsm, mode, s, offset, static_cast<int>(m - s), ere->start_state, subs, &failed);
  } else {
    // Without the fast path nothing bounds the end beforehand: the spans
    // are taken into a record of this frame and given to the caller only
    // when every offset fits an int (a span past INT_MAX is refused).
    ERE_SUBS own;
    m = anchored(ere, mode, s, static_cast<std::size_t>(offset), nullptr, subs != nullptr ? &own : nullptr, &failed);
    if (m != nullptr && subs != nullptr) {
      if (m - s > INT_MAX)
        return ERE_TOO_LONG;
      subs->n_subs = own.n_subs;
      for (int i = 0; i < own.n_subs; ++i)
        subs->spans[i] = own.spans[i];
    }
  }
  return length_of(s + offset, m);
}

}  // namespace

int ere_match(ERE *ere, int mode, const char *subject, int offset, ERE_SUBS *subs) {
  ERE_ASSERT(ere != nullptr && subject != nullptr && ere_within(subject, offset));
  if (subs == nullptr && ere->dfa_status == DFA_READY)
    return dfa_length(ere->dfa, mode, as_bytes(subject), offset);
  return ere_match_2(ere, mode, subject, offset, subs);
}

// Without spans the fast path's search (search.cpp) answers in one pass;
// with spans the search without them finds the match and spans.cpp its
// spans. Where neither serves (back-references, or no memory for the fast
// path) the backtracker runs from every start.
int ere_match_fwd(ERE *ere, int mode, const char *subject, int offset, int *match_offset, int *match_length,
                  ERE_SUBS *subs) {
  ERE_ASSERT(ere != nullptr && subject != nullptr && match_offset != nullptr && match_length != nullptr &&
             ere_within(subject, offset));
  if (subs != nullptr && ere->spans != nullptr) {
    int o = 0, l = 0;
    int found = ere_match_fwd(ere, mode, subject, offset, &o, &l, nullptr);
    return with_spans(ere, mode, subject, found, o, l, match_offset, match_length, subs);
  }
  if (subs == nullptr && dfa_ready(ere, true))
    return search_fwd(ere->dfa, mode, as_bytes(subject), offset, match_offset, match_length);
  return per_start_fwd(ANCHORED{anchored, ere}, mode, as_bytes(subject), static_cast<std::size_t>(offset), ere->min_len,
                       match_offset, match_length, subs);
}

// As ere_match_fwd, the backward search of search.cpp answering without
// spans; where the backtracker runs from every start, per_start_bwd stores the
// best candidate only at the end, so a backtracker abandoned for want of
// memory stores nothing.
int ere_match_bwd(ERE *ere, int mode, const char *subject, int end, int *match_offset, int *match_length,
                  ERE_SUBS *subs) {
  ERE_ASSERT(ere != nullptr && subject != nullptr && match_offset != nullptr && match_length != nullptr &&
             ere_within(subject, end));
  if (subs != nullptr && ere->spans != nullptr) {
    int o = 0, l = 0;
    int found = ere_match_bwd(ere, mode, subject, end, &o, &l, nullptr);
    return with_spans(ere, mode, subject, found, o, l, match_offset, match_length, subs);
  }
  if (subs == nullptr && dfa_ready(ere, true))
    return search_bwd(ere->dfa, mode, as_bytes(subject), end, match_offset, match_length);
  return per_start_bwd(ANCHORED{anchored, ere}, mode, as_bytes(subject), end, ere->min_len, match_offset,
                       match_length, subs);
}
