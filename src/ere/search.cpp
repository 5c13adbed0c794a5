// search.cpp: ere_match_fwd and ere_match_bwd without spans, in time linear in
// the part of the subject they look at. One pass over the subject (forward
// for ere_match_fwd, backward from the end position for ere_match_bwd) finds
// the start, then the anchored match of dfa.cpp from that one start gives the
// backtracker's end in the caller's mode. A pass follows the set of automaton
// states reached, cut into ordered groups by the origin (start or end) they
// came from, each state kept for the origin that ranks first; a backward pass
// is the same step over the reversed arcs (a DIRECTION is data). The rules of
// each kind of pass, and why they find the per-start search's start, stand
// under "Why the passes are exact" below. A pattern that can never match,
// or only from 0 (FACT_, dfa_internal.h), runs no pass: nothing, or the
// anchored match from 0 (up to the end of a backward search), answers.
//
// Cost. The groups are interned in the cache of cache.cpp, one per kind of
// pass: O(1) per byte through it, runs that lead back to one state skipped by
// a string search going forward, a full cache flushed and gone on through. A
// forward search is O(p - offset) for the pass that ends at p, plus O(e -
// offset) back and the anchored match; a backward one O(L - i) plus the
// anchored match from the start i. The subject is never measured first.
// Memory: the searches' block at a handle's first search, each kind's cache
// at its first pass (a handle used only by ere_match pays for none); when
// they cannot be had, the search runs one anchored match per start
// (per_start.cpp), with the same answer.
//
// Tests: tests/ere/back/search_diff_test.cpp (against the recursive reference
// backtracker and the per-start search of tests/ere/support/: seeded random
// patterns and subjects, every mode, offset and end, caches that flush at
// almost every byte or grow in a pass, every allocation failed in turn, a
// subject longer than INT_MAX); fuzz/fuzz_ere.cpp. Measured by
// bench/match/search_bench.cpp.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "dfa_internal.h"
#include "parts.h"

namespace {

enum : int { K_FWD = 0, K_ANCHORED = 1, K_LONGEST = 2, K_STOP = 3, K_SHORTEST = 4, N_KINDS = 5 };

// Flags of a search state. A pass keeps what the step needs of the byte
// behind it, the byte it read last: going forward the byte before the
// position, going backward the byte at it; the byte it reads next is the
// other one. The two bits are those of dfa.cpp's context (CTX_PREV_WORD,
// CTX_AT_START) going forward.
constexpr unsigned char F_BEHIND_WORD = 1;  // the byte behind is a word character
constexpr unsigned char F_BEHIND_EDGE = 2;  // there is none: the start (forward), the NUL (backward)
constexpr unsigned char F_INJECT = 4;       // an origin is injected at the next position
constexpr unsigned char F_BEATEN = 8;       // SHORTEST: the first group is beaten
constexpr unsigned char F_AT_OFFSET = 8;    // FORWARD: the first group is the offset's
static_assert(F_BEHIND_WORD == CTX_PREV_WORD && F_BEHIND_EDGE == CTX_AT_START, "a forward pass keeps dfa.cpp's context");

// The caches of the searches start small: a search near its answer needs
// few states (cache.cpp grows them).
constexpr int FIRST_STATES = 16;
int test_states = 0;  // ere_test_dfa_states: caches of exactly this many, 0 for the default

// A direction of the passes, as data: the arcs a step follows, the states
// whose reaching is a hit, the states injected for a new origin, and the
// context bits the machine's tests need. The backward direction is the
// same automaton with every arc turned around.
struct DIRECTION {
  ARCS arcs;
  const unsigned char *hit;  // per state: forward, accepting; backward, the start
  const int *origin;         // the states of a new origin's group, then -1
  int n_origin;
  unsigned char behind_mask;  // the F_BEHIND_ bits the tests look at
  bool backward;
};

// The rules of a kind of pass (see "Why the passes are exact").
struct RULES {
  bool drop_hit_group;  // a hit drops its own group too (FORWARD)
  bool shortest;        // the injection ranks first, the groups beaten by a hit merge (SHORTEST)
  bool forced;          // an accepting state takes no group from the states before it (STOP)
  bool injects;         // a new origin is injected while it may still matter
};

constexpr RULES rules_of(int kind) {
  switch (kind) {
  case K_FWD: return RULES{true, false, false, true};
  case K_ANCHORED: return RULES{false, false, false, false};
  case K_STOP: return RULES{false, false, true, true};
  case K_SHORTEST: return RULES{false, true, false, true};
  default: return RULES{false, false, false, true};  // K_LONGEST
  }
}

// The kind of a backward pass, from the caller's mode.
int backward_kind(MODE m) { return m.shortest ? K_SHORTEST : m.stop ? K_STOP : K_LONGEST; }

}  // namespace

// The searches' automata over the fast path's arcs, made at a handle's first
// search: the live states, both directions, the live accepting states, the
// scratch of a step and a cache per kind of pass.
struct SEARCH_AUTOMATA {
  int n;                      // states of the automaton
  const unsigned char *live;  // per state: reachable from the start and reaching an accepting state
  DIRECTION dir[2];           // forward, backward
  const int *finals;          // the live accepting states, then -1: the list of the group of one end
  int n_finals;
  // Scratch of a step.
  MARKS marks;
  int *stack;
  int *closure;
  int *group_end;  // per group, the end of its closure in `closure`
  int *list_a;     // lists of groups, 2 n + 2 entries each
  int *list_b;
  CACHE caches[N_KINDS];
};

namespace {

// ---------------------------------------------------------------------------
// Why the passes are exact.
//
// Notation. The machine is the fast path's byte automaton (dfa.cpp): states
// with zero-width arcs that hold or not at a position (by the byte before it,
// the byte at it and whether it is the start of the subject) and consuming
// arcs with byte sets. A pair (q, p) is state q at position p; the backtracker
// from start i reaches exactly the pairs that some path reaches (dfa.cpp shows
// why the gates change nothing), and the anchored match from i in mode m has
// the end e_i(m) that dfa_run gives. A hit of a forward search at p: an
// accepting state is reached at p; of a backward one: the start state.
//
// Groups. Both passes follow sets of states as dfa.cpp does, but the set is
// cut into ordered groups, one per origin (a start position in the forward
// pass, an end position in the backward one), each state kept only in the
// group of the origin that ranks first. A new origin is injected at every
// position while it may still matter. Because the future of a pair depends
// only on the pair, a state reached from several origins needs to be followed
// once, for the origin that ranks first: whatever it reaches, it reaches for
// that origin too. States that no path from the start reaches, or that reach
// no accepting state, are left out of every group: they make no hit. Going
// forward a step reads the byte at the position (the state keeps whether the
// byte before is a word character and whether it is the start); going
// backward it reads the byte before (none at the start of the subject) and
// the state keeps the byte at the position, so each zero-width arc is tested
// on the same two bytes either way. Ranks, and what a hit does:
//
//   FORWARD (ere_match_fwd, every mode). Origins are starts, the earlier
//   first; the start state is injected as the last group. Whether a match
//   starts at i does not depend on the mode (every mode records an end where
//   one path reaches an accepting state: with ERE_STOP_AT_FINISH the first
//   accepting state on that path; the limit is the end of the subject). So
//   the leftmost start is the least i whose group ever hits. When group g
//   hits at p, its origin is the least start with a match ending at p (an
//   earlier one would own the accepting state), and every later group has a
//   later origin: g and the groups after it are dropped and nothing more is
//   injected. An earlier group may still hit later; when no group is left,
//   the last hit, at e, belongs to the leftmost start s. The pass ends there
//   (or at the NUL): a match near the offset ends it soon after.
//   When that last hit was in the group of the offset itself (a flag of the
//   state says whether the first group still is that one), s is the offset.
//   Else ANCHORED, backward from e down to the offset, one group of all
//   accepting states at e, no injection: it hits at exactly the starts from
//   which some path reaches an accepting state at e. s is one, and no start
//   from the offset to s - 1 has any match, so the last hit is s. The
//   anchored match from s (dfa_run) gives the length in the caller's mode.
//
//   Backward passes (ere_match_bwd) run from the end position L down to 0
//   over the reversed arcs; origins are ends, the accepting states injected
//   at each position p <= L as the group of end p. The limit bounds ends
//   only, so zero-width arcs at L still see the byte at L. Let f(q, p) be
//   what the mode makes of the ends reachable from (q, p), not after L; then
//   e_i(m) = f(start, i). The answer is the start i of greatest e_i (ties as
//   the backtracker's search breaks them); it is found as the last hit, and
//   dfa_run from it, limited to L, gives its end.
//   LONGEST (mode 0): f is the greatest end, so the later end ranks first,
//   the injection goes last. A hit in group g (end E) at i is a match (i, E)
//   with E the greatest end reachable from i; groups after g have smaller
//   ends and are dropped with the injection; g stays, since the backtracker's
//   search keeps the first (least) start of the greatest end. A group before
//   g that hits later has a greater end and drops g in turn. So the last hit
//   is the least start of the greatest e_i.
//   STOP (ERE_STOP_AT_FINISH): a path ends at its first accepting state, so
//   f(q, p) = p for an accepting q, else the greatest over its successors.
//   As LONGEST, except that an accepting state takes no group from the states
//   after it, only the one injected where it stands.
//   SHORTEST (ERE_SHORTEST, with or without ERE_STOP_AT_FINISH: the least
//   end reachable is a first accepting state on its path): f is the least
//   end, so the earlier end ranks first, the injection goes first. A hit in
//   group g (end E) at i gives e_i = E; ties go to the later start, found
//   first. From then on g and the groups before it (ends not after E) are
//   beaten: they are merged into one first group that still owns its states
//   (a start reaching them has e_i <= E) and keeps taking the injections,
//   but its hits do not count. A hit in a later group has a greater end and
//   beats it. The pass ends when only the beaten group is left.
//
// Every pass stops once no group can change the answer, or at the NUL (going
// forward) or the start of the subject (going backward). Dropping a group
// leaves every group that ranks before it as it was, so what the passes
// follow stays exact.

// ---------------------------------------------------------------------------
// One step of a pass, in four parts: the position as the zero-width test
// sees it, the closure of the groups in rank order with their hits judged,
// the move of the groups kept over the byte with the injection of the next
// origin, and the flags of the next state.

// What a position shows a zero-width test, from the flags kept and the byte
// x read next (forward: the byte at the position; backward: the one before
// it, 0 at the start of the subject).
struct POSITION {
  bool prev_word;
  bool at_start;
  unsigned cur;
};

POSITION position_of(const DIRECTION &dir, unsigned char flags, unsigned x) {
  if (!dir.backward)
    return POSITION{(flags & F_BEHIND_WORD) != 0, (flags & F_BEHIND_EDGE) != 0, x};
  unsigned cur = (flags & F_BEHIND_EDGE) ? 0u : (flags & F_BEHIND_WORD) ? 'a' : '-';
  return POSITION{my_isword(static_cast<int>(x)), x == 0, cur};
}

// The work of one step.
struct STEP {
  const DFA *d;
  SEARCH_AUTOMATA *S;
  const DIRECTION &dir;
  RULES rules;
  POSITION at;
  unsigned g;           // the generation of the closures; g + 1 that of the moves
  unsigned char result = 0;  // T_ flags
  bool inject = false;
  int beaten_upto = -1;  // SHORTEST: groups 0 .. beaten_upto are beaten
  int n_closure = 0;
  int n_groups = 0;
};

// Closes one group (its states from in[*i] up to the -1 that ends it) over
// the zero-width arcs that hold, leaving out states an earlier group took;
// true when it reaches a hit state.
bool close_group(STEP &st, const int *in, int *i) {
  unsigned *mark = st.S->marks.mark;
  int *stack = st.S->stack;
  int sp = 0;
  for (; in[*i] >= 0; ++*i) {
    int s = in[*i];
    if (mark[s] != st.g) {
      mark[s] = st.g;
      stack[sp++] = s;
    }
  }
  ++*i;
  const ARCS &arcs = st.dir.arcs;
  bool hit = false;
  while (sp > 0) {
    int s = stack[--sp];
    if (st.dir.hit[s]) {
      hit = true;
      if (st.rules.drop_hit_group)
        return true;  // the group is dropped: its closure does not matter
    }
    st.S->closure[st.n_closure++] = s;
    for (int a = arcs.zw_first[s]; a < arcs.zw_first[s + 1]; ++a) {
      int t = arcs.zw[a].to;
      if (mark[t] != st.g && st.S->live[t] && !(st.rules.forced && st.d->accepting[t]) &&
          zw_holds(arcs.zw[a].kind, st.at.prev_word, st.at.at_start, st.at.cur)) {
        mark[t] = st.g;
        stack[sp++] = t;
      }
    }
  }
  return hit;
}

// Closes the groups in rank order and judges their hits: a hit drops the
// groups after it and the injection (and, forward, its own group); with
// SHORTEST it beats its group and the ones before, whose later hits do not
// count.
void close_groups(STEP &st, const int *in, int n_in, unsigned char flags) {
  for (int i = 0; i < n_in;) {
    bool hit = close_group(st, in, &i);
    if (hit && st.rules.drop_hit_group) {
      st.result |= T_HIT;
      if (st.n_groups == 0 && (flags & F_AT_OFFSET))
        st.result |= T_HIT_OFFSET;  // the start is the offset: no pass back is needed
      st.inject = false;
      return;
    }
    st.S->group_end[st.n_groups++] = st.n_closure;
    if (!hit)
      continue;
    if (!st.rules.shortest) {
      st.result |= T_HIT;
      st.inject = false;
      return;  // the later groups (smaller ends) are dropped
    }
    if (!((flags & F_BEATEN) && st.n_groups == 1)) {
      st.result |= T_HIT;
      st.beaten_upto = st.n_groups - 1;
    }
  }
}

// The groups of the next position, built in `out`.
struct MOVE {
  STEP &st;
  unsigned x;
  int *out;
  int n = 0;

  // Adds state t to the group being built, unless an earlier one has it.
  void add(int t) {
    unsigned *mark = st.S->marks.mark;
    if (mark[t] != st.g + 1) {
      mark[t] = st.g + 1;
      out[n++] = t;
    }
  }
  // The targets over x of the closed states closure[from .. to).
  void take(int from, int to) {
    if (x == 0)
      return;
    const ARCS &arcs = st.dir.arcs;
    for (int k = from; k < to; ++k) {
      int s = st.S->closure[k];
      for (int a = arcs.byte_first[s]; a < arcs.byte_first[s + 1]; ++a) {
        int t = arcs.byte_arcs[a].to;
        if (st.S->live[t] && !(st.rules.forced && st.d->accepting[t]) &&
            set_has(st.d->sets[arcs.byte_arcs[a].set], x))
          add(t);
      }
    }
  }
  void inject_origin() {
    for (int k = 0; k < st.dir.n_origin; ++k)
      add(st.dir.origin[k]);
  }
  // Ends the group begun at `begin`, if it got any state: sorted, then -1.
  void end_group(int begin) {
    if (n > begin) {
      std::sort(out + begin, out + n);
      out[n++] = -1;
    }
  }
};

// Moves the groups kept over x, in rank order, with the injection where
// the kind ranks it; tells whether the first group is the beaten one
// (SHORTEST) and whether the offset's group is still the first (FORWARD).
void move_groups(STEP &st, MOVE &mv, unsigned char flags, bool *out_beaten, bool *offset_kept) {
  int first = 0;
  if (st.rules.shortest) {
    // The injection ranks first; with a candidate it joins the beaten groups.
    int begin = mv.n;
    if (mv.x != 0)
      mv.inject_origin();
    if (st.beaten_upto >= 0) {
      mv.take(0, st.S->group_end[st.beaten_upto]);
      first = st.beaten_upto + 1;
      *out_beaten = mv.n > begin;
    }
    mv.end_group(begin);
  }
  for (int k = first; k < st.n_groups; ++k) {
    int begin = mv.n;
    mv.take(k == 0 ? 0 : st.S->group_end[k - 1], st.S->group_end[k]);
    *offset_kept = *offset_kept || (k == 0 && mv.n > begin && (flags & F_AT_OFFSET));
    mv.end_group(begin);
  }
  if (!st.rules.shortest && st.inject && mv.x != 0) {
    int begin = mv.n;
    mv.inject_origin();
    mv.end_group(begin);
  }
  // Only the beaten group left: nothing can beat the candidate any more.
  if (*out_beaten && mv.out[mv.n - 1] == -1 && std::find(mv.out, mv.out + mv.n - 1, -1) == mv.out + mv.n - 1)
    mv.n = 0;
}

// One step of a pass of kind `kind` from the groups `in` (n_in entries)
// with flags `flags`, reading byte x: the groups of the next position go to
// `out`, their flags to *out_flags; returns the T_ flags of the step.
unsigned char gstep(const DFA *d, SEARCH_AUTOMATA *S, int kind, const int *in, int n_in, unsigned char flags,
                    unsigned x, int *out, int *n_out, unsigned char *out_flags) {
  const DIRECTION &dir = S->dir[kind == K_FWD ? 0 : 1];
  STEP st{d, S, dir, rules_of(kind), position_of(dir, flags, x), marks_next(S->marks), 0,
          (flags & F_INJECT) != 0, (flags & F_BEATEN) ? 0 : -1};
  close_groups(st, in, n_in, flags);
  MOVE mv{st, x, out};
  bool out_beaten = false, offset_kept = false;
  move_groups(st, mv, flags, &out_beaten, &offset_kept);
  *n_out = mv.n;
  if (mv.n == 0) {
    *out_flags = 0;
    return st.result | T_DEAD;
  }
  // x is behind the next position, and never 0 here: nothing moves past
  // the NUL going forward or the start going backward.
  unsigned char f = (dir.behind_mask & F_BEHIND_WORD) && my_isword(static_cast<int>(x)) ? F_BEHIND_WORD : 0;
  if (st.rules.shortest || st.inject)
    f |= F_INJECT;
  if (out_beaten || (!dir.backward && offset_kept))
    f |= F_BEATEN;  // or F_AT_OFFSET
  *out_flags = f;
  return st.result;
}

// ---------------------------------------------------------------------------
// The caches and the passes.

// The cache of a kind, set up and allocated at its first pass; false when
// it cannot be allocated.
bool cache_ready(const DFA *d, SEARCH_AUTOMATA *S, CACHE *c) {
  if (c->block != nullptr)
    return true;
  int list_max = 2 * S->n + 2;
  cache_setup(c, d->shift, d->n_classes, d->byte_class, d->class_byte, std::min(list_max, 64), 2 * list_max,
              test_states > 0 ? test_states : FIRST_STATES, test_states);
  return cache_alloc(c, c->first_states);
}

// The transition of state st of kind `kind` on byte x, computed and stored;
// false when the next state does not fit (the next state's list, its flags
// and the transition's flags are then left in S->list_a, *n_next,
// *next_flags, *f).
bool transition(const DFA *d, SEARCH_AUTOMATA *S, int kind, CACHE *c, int st, unsigned x, int *n_next,
                unsigned char *next_flags, unsigned char *f) {
  const CSTATE s = c->states[st];
  *f = gstep(d, S, kind, c->pool + s.set, s.n, s.flags, x, S->list_a, n_next, next_flags);
  int next = cache_find(c, S->list_a, *n_next, *next_flags);
  if (next < 0)
    return false;
  if (kind == K_FWD && next == st && *f == 0) {
    unsigned char skip = c->states[st].skip;
    *f = skip == SKIP_UNKNOWN ? T_LEARN : skip == SKIP_NONE ? 0 : T_INRUN;
  }
  std::int64_t at = (std::int64_t{st} << d->shift) + d->byte_class[x];
  c->trans[at] = std::int64_t{next} << d->shift;
  c->acc[at] = *f;
  return true;
}

// Looks at the runs of forward state st (cache_learn_skip): the bytes that
// lead back to it without a hit.
[[gnu::noinline]] void learn_skip(const DFA *d, SEARCH_AUTOMATA *S, CACHE *c, int st) {
  cache_learn_skip(c, st, 0, [d, S, c, st](int j) {
    int n_next;
    unsigned char next_flags, f;
    return transition(d, S, K_FWD, c, st, d->class_byte[j], &n_next, &next_flags, &f);
  });
}

// The pass from the state of the list `list` (n entries, flags) at p: the
// last hit, or null. Forward it reads from p up to the NUL; backward from p
// down to `lo` (inclusive: the hits at lo count). Through the cache, which
// is flushed when it fills; uncached only when flushes come at almost every
// byte.
template <bool REV>
const unsigned char *pass(const DFA *d, SEARCH_AUTOMATA *S, int kind, const unsigned char *subject,
                          const unsigned char *p, const unsigned char *lo, const int *list, int n, unsigned char flags,
                          bool *at_offset) {
  CACHE *c = &S->caches[kind];
  const unsigned char *hit = nullptr;
  int st = cache_find(c, list, n, flags);
  if (st < 0) {
    cache_flush(c, p);
    st = cache_find(c, list, n, flags);  // an emptied cache has room for one list
  }
  std::int64_t row = std::int64_t{st} << d->shift;
  const unsigned char *byte_class = d->byte_class;
  for (;;) {
    unsigned x = REV ? (p == subject ? 0u : p[-1]) : *p;
    std::int64_t at = row + byte_class[x];
    unsigned char f = c->acc[at];
    if (f) {
      if (f & T_UNKNOWN) {
        int n_next;
        unsigned char next_flags, step_flags;
        bool stored = transition(d, S, kind, c, static_cast<int>(row >> d->shift), x, &n_next, &next_flags, &step_flags);
        f = step_flags;
        if (stored) {
          // at `at`
        } else if (cache_flush(c, p)) {
          // On from the next state (not the dead one: it always fits), in
          // the flushed cache.
          if (f & T_HIT) {
            hit = p;
            *at_offset = (f & T_HIT_OFFSET) != 0;
          }
          if (REV && p == lo)
            return hit;
          row = std::int64_t{cache_find(c, S->list_a, n_next, next_flags)} << d->shift;
          REV ? --p : ++p;
          continue;
        } else {
          // Flushes at almost every byte: on from the next state uncached.
          if (f & T_HIT) {
            hit = p;
            *at_offset = (f & T_HIT_OFFSET) != 0;
          }
          if ((f & T_DEAD) || (REV && p == lo))
            return hit;
          list = S->list_a;
          n = n_next;
          flags = next_flags;
          REV ? --p : ++p;
          break;
        }
      }
      if (!REV && (f & (T_LEARN | T_INRUN))) {
        // Back to the same state: skip the rest of its run.
        int cur = static_cast<int>(row >> d->shift);
        if (f & T_LEARN)
          learn_skip(d, S, c, cur);
        const CSTATE &g = c->states[cur];
        p = g.skip == SKIP_NONE ? p + 1 : skip_run(g, p + 1);
        continue;
      }
      if (f & T_HIT) {
        hit = p;
        *at_offset = (f & T_HIT_OFFSET) != 0;
      }
      if (f & T_DEAD)
        return hit;
    }
    if (REV && p == lo)
      return hit;
    row = c->trans[at];
    REV ? --p : ++p;
  }
  // Uncached, between the two list buffers.
  int *cur = S->list_b;
  int *next = S->list_a;
  std::memmove(cur, list, sizeof(int) * static_cast<std::size_t>(n));
  for (;;) {
    unsigned x = REV ? (p == subject ? 0u : p[-1]) : *p;
    int n_next;
    unsigned char next_flags;
    unsigned char f = gstep(d, S, kind, cur, n, flags, x, next, &n_next, &next_flags);
    if (f & T_HIT) {
      hit = p;
      *at_offset = (f & T_HIT_OFFSET) != 0;
    }
    if ((f & T_DEAD) || (REV && p == lo))
      return hit;
    std::swap(cur, next);
    n = n_next;
    flags = next_flags;
    REV ? --p : ++p;
  }
}

// ---------------------------------------------------------------------------
// The searches' block: reversed arcs, live states, the directions, scratch.

// The parts of the block, in order.
struct SEARCH_PARTS {
  int n, n_zw, n_byte;
  SEARCH_AUTOMATA **S;
  unsigned char **live, **is_start;
  int **rzw_first, **rbyte_first, **finals, **start_list, **ints;
  ZW_ARC **rzw;
  BYTE_ARC **rbyte;
  unsigned **mark;
  void operator()(LAYOUT &l) const {
    const std::size_t un = static_cast<std::size_t>(n);
    const std::size_t list_max = 2 * un + 2;
    *S = l.take<SEARCH_AUTOMATA>(1);
    *live = l.take<unsigned char>(un);
    *is_start = l.take<unsigned char>(un);
    *rzw_first = l.take<int>(un + 1);
    *rzw = l.take<ZW_ARC>(static_cast<std::size_t>(n_zw));
    *rbyte_first = l.take<int>(un + 1);
    *rbyte = l.take<BYTE_ARC>(static_cast<std::size_t>(n_byte));
    *finals = l.take<int>(un + 1);
    *start_list = l.take<int>(2);
    *mark = l.take<unsigned>(un);
    *ints = l.take<int>(3 * un + 1 + 2 * list_max);  // stack, closure, group_end (n + 1), list_a, list_b
  }
};

// Turns the arcs around by a counting sort over their targets: into
// (first, arcs) from the n states' arcs (first_of, arcs_of); fill is n ints
// of scratch.
template <class ARC>
void reverse_arcs(int n, const int *first_of, const ARC *arcs_of, int *first, ARC *arcs, int *fill) {
  std::fill(first, first + n + 1, 0);
  for (int a = 0; a < first_of[n]; ++a)
    ++first[arcs_of[a].to + 1];
  for (int i = 0; i < n; ++i)
    first[i + 1] += first[i];
  std::copy(first, first + n, fill);
  for (int s = 0; s < n; ++s)
    for (int a = first_of[s]; a < first_of[s + 1]; ++a) {
      ARC r = arcs_of[a];
      r.to = s;
      arcs[fill[arcs_of[a].to]++] = r;
    }
}

// Marks in `seen` the states that `from` (its true entries) reaches over
// the arcs, among those `allowed` allows (null: all); stack is n ints.
void reach(int n, const ARCS &arcs, unsigned char *seen, const unsigned char *allowed, int *stack) {
  int sp = 0;
  for (int s = 0; s < n; ++s)
    if (seen[s])
      stack[sp++] = s;
  while (sp > 0) {
    int s = stack[--sp];
    auto visit = [&](int t) {
      if (!seen[t] && (allowed == nullptr || allowed[t])) {
        seen[t] = 1;
        stack[sp++] = t;
      }
    };
    for (int a = arcs.zw_first[s]; a < arcs.zw_first[s + 1]; ++a)
      visit(arcs.zw[a].to);
    for (int a = arcs.byte_first[s]; a < arcs.byte_first[s + 1]; ++a)
      visit(arcs.byte_arcs[a].to);
  }
}

// The searches' block; null when it cannot be allocated.
SEARCH_AUTOMATA *search_build(const DFA *d) {
  const int n = d->n_nfa;
  SEARCH_AUTOMATA *S;
  unsigned char *live, *is_start;
  int *rzw_first, *rbyte_first, *finals, *start_list, *ints;
  ZW_ARC *rzw;
  BYTE_ARC *rbyte;
  unsigned *mark;
  SEARCH_PARTS parts{n, d->arcs.zw_first[n], d->arcs.byte_first[n], &S, &live, &is_start, &rzw_first,
                     &rbyte_first, &finals, &start_list, &ints, &rzw, &rbyte, &mark};
  if (layout_alloc(parts) == nullptr)
    return nullptr;
  S->n = n;
  S->stack = ints;
  S->closure = ints + n;
  S->group_end = ints + 2 * n;
  S->list_a = ints + 3 * n + 1;
  S->list_b = S->list_a + (2 * n + 2);
  reverse_arcs(n, d->arcs.zw_first, d->arcs.zw, rzw_first, rzw, S->stack);
  reverse_arcs(n, d->arcs.byte_first, d->arcs.byte_arcs, rbyte_first, rbyte, S->stack);
  const ARCS rarcs{rzw_first, rzw, rbyte_first, rbyte};

  // Live states: reachable from the start over any arc, and reaching an
  // accepting state (over the reversed arcs from the accepting states).
  unsigned char *from_start = reinterpret_cast<unsigned char *>(mark);  // scratch, n bytes
  std::fill(from_start, from_start + n, 0);
  from_start[d->start] = 1;
  reach(n, d->arcs, from_start, nullptr, S->stack);
  for (int s = 0; s < n; ++s)
    live[s] = d->accepting[s] && from_start[s] ? 1 : 0;
  reach(n, rarcs, live, from_start, S->stack);
  S->n_finals = 0;
  for (int s = 0; s < n; ++s)
    if (live[s] && d->accepting[s])
      finals[S->n_finals++] = s;
  finals[S->n_finals] = -1;
  std::fill(mark, mark + n, 0u);
  S->marks = MARKS{mark, 1, n};
  S->live = live;
  S->finals = finals;
  std::fill(is_start, is_start + n, 0);
  is_start[d->start] = 1;
  start_list[0] = d->start;
  start_list[1] = -1;

  unsigned char rmask = 0;
  for (int a = 0; a < d->arcs.zw_first[n]; ++a) {
    if (d->arcs.zw[a].kind == EDGE_END)
      rmask |= F_BEHIND_EDGE;
    if (edge_word_test(d->arcs.zw[a].kind))
      rmask |= F_BEHIND_WORD;
  }
  S->dir[0] = DIRECTION{d->arcs, d->accepting, start_list, 1, d->ctx_mask, false};
  S->dir[1] = DIRECTION{rarcs, is_start, finals, S->n_finals, rmask, true};
  for (CACHE &c : S->caches)
    c.block = nullptr;
  return S;
}

// The flags a pass keeps at position p: of the byte behind it.
unsigned char behind_at(const DIRECTION &dir, const unsigned char *subject, const unsigned char *p) {
  unsigned char f = 0;
  if (!dir.backward) {
    if (p == subject)
      f |= F_BEHIND_EDGE;
    else if (my_isword(p[-1]))
      f |= F_BEHIND_WORD;
  } else if (*p == 0) {
    f |= F_BEHIND_EDGE;
  } else if (my_isword(*p)) {
    f |= F_BEHIND_WORD;
  }
  return f & dir.behind_mask;
}

SEARCH_AUTOMATA *search_of(DFA *d) {
  if (d->search == nullptr)
    d->search = search_build(d);
  return d->search;
}

// Stores a match (start, end) found: 1, or ERE_TOO_LONG when an int cannot
// hold its offset or length.
int store(const unsigned char *subject, const unsigned char *start, const unsigned char *end, int *match_offset,
          int *match_length) {
  if (start - subject > INT_MAX || end - start > INT_MAX)
    return ERE_TOO_LONG;
  *match_offset = static_cast<int>(start - subject);
  *match_length = static_cast<int>(end - start);
  return 1;
}

// The automaton's anchored match, for the per-start loops (per_start.cpp)
// that stand in when the searches' memory cannot be had.
const unsigned char *anchored_dfa(void *ctx, int mode, const unsigned char *subject, std::size_t offset,
                                  const unsigned char *limit, ERE_SUBS *, bool *) {
  return dfa_run(static_cast<DFA *>(ctx), mode, subject, offset, limit);
}

// A search on a pattern whose matches can start only at position 0 (or
// nowhere: FACT_NEVER, dfa_internal.h), the same for every op: the anchored
// match from 0, up to `limit` (null: the NUL), when `from` (the offset of
// a forward search, 0 for a backward one) allows it.
int search_at_start(DFA *d, int mode, const unsigned char *s, int from, const unsigned char *limit,
                    int *match_offset, int *match_length) {
  if ((d->facts & FACT_NEVER) || from != 0)
    return 0;
  const unsigned char *m = dfa_run(d, mode, s, 0, limit);
  return m == nullptr ? 0 : store(s, s, m, match_offset, match_length);
}

}  // namespace

int search_fwd(DFA *d, int mode, const unsigned char *s, int offset, int *match_offset, int *match_length) {
  if (d->facts != 0)
    return search_at_start(d, mode, s, offset, nullptr, match_offset, match_length);
  SEARCH_AUTOMATA *S = search_of(d);
  if (S == nullptr || !cache_ready(d, S, &S->caches[K_FWD]) || !cache_ready(d, S, &S->caches[K_ANCHORED]))
    return per_start_fwd(ANCHORED{anchored_dfa, d}, mode, s, static_cast<std::size_t>(offset), 0, match_offset,
                         match_length, nullptr);
  if (!S->live[d->start])
    return 0;
  const unsigned char *from = s + offset;
  bool at_offset = false;
  const unsigned char *e =
      pass<false>(d, S, K_FWD, s, from, nullptr, S->dir[0].origin, 2,
                  static_cast<unsigned char>(behind_at(S->dir[0], s, from) | F_INJECT | F_AT_OFFSET), &at_offset);
  if (e == nullptr)
    return 0;
  // The leftmost start: the offset when its own group hit last, else the
  // last hit going back from e to the offset.
  const unsigned char *start = from;
  if (!at_offset)
    start = pass<true>(d, S, K_ANCHORED, s, e, from, S->finals, S->n_finals + 1, behind_at(S->dir[1], s, e),
                       &at_offset);
  if (start == nullptr)
    return 0;  // (a start is always found)
  const unsigned char *m = dfa_run(d, mode, s, static_cast<std::size_t>(start - s), nullptr);
  return store(s, start, m, match_offset, match_length);
}

int search_bwd(DFA *d, int mode, const unsigned char *s, int end, int *match_offset, int *match_length) {
  if (d->facts != 0)
    return search_at_start(d, mode, s, 0, s + end, match_offset, match_length);
  int kind = backward_kind(mode_of(mode));
  SEARCH_AUTOMATA *S = search_of(d);
  if (S == nullptr || !cache_ready(d, S, &S->caches[kind]))
    return per_start_bwd(ANCHORED{anchored_dfa, d}, mode, s, end, 0, match_offset, match_length, nullptr);
  if (!S->live[d->start])
    return 0;
  const unsigned char *L = s + end;
  bool unused;
  const unsigned char *start =
      pass<true>(d, S, kind, s, L, s, S->finals, S->n_finals + 1,
                 static_cast<unsigned char>(behind_at(S->dir[1], s, L) | F_INJECT), &unused);
  if (start == nullptr)
    return 0;
  const unsigned char *m = dfa_run(d, mode, s, static_cast<std::size_t>(start - s), L);
  return store(s, start, m, match_offset, match_length);
}

void search_free(SEARCH_AUTOMATA *search) {
  if (search == nullptr)
    return;
  for (CACHE &c : search->caches)
    cache_release(&c);
  ere_free(search);
}

void search_test_states(int max_states) { test_states = max_states; }
