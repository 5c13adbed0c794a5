// search.cpp: ere_match_fwd and ere_match_bwd without spans, in time linear in
// the part of the subject they look at. Both used to run one anchored match
// per start position; here one pass over the subject (forward for
// ere_match_fwd, backward from the end position for ere_match_bwd) finds the
// start, then the anchored match of dfa.cpp from that one start gives the
// walk's end in the caller's mode.
//
// Notation. The machine is the fast path's byte automaton (dfa.cpp): states
// with zero-width arcs that hold or not at a position (by the byte before it,
// the byte at it and whether it is the start of the subject) and consuming
// arcs with byte sets. A pair (q, p) is state q at position p; the walk from
// start i reaches exactly the pairs that some path reaches (dfa.cpp shows why
// the gates change nothing), and the anchored match from i in mode m has the
// end e_i(m) that dfa_run gives. A hit of a forward search at p: an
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
//   the walk's search breaks them); it is found as the last hit, and
//   dfa_run from it, limited to L, gives its end.
//   LONGEST (mode 0): f is the greatest end, so the later end ranks first,
//   the injection goes last. A hit in group g (end E) at i is a match (i, E)
//   with E the greatest end reachable from i; groups after g have smaller
//   ends and are dropped with the injection; g stays, since the walk's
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
//
// Cost. Groups are interned as the states of a lazily built automaton, one
// cache per kind of pass, as in dfa.cpp: O(1) per byte through the cache,
// and a forward pass skips a run of bytes that lead back to its state by one
// string search (strspn, strcspn, strchrnul) where at most three bytes make
// the run or end it, as dfa.cpp does; a cache found full lets the pass go on
// uncached (O(states + arcs) per byte) and is renewed, bigger up to a bound,
// before the next pass. A forward search costs O(p - offset) for the pass
// that ends at p, plus O(e - offset) back and the anchored match; iterating
// over all matches from each match's end is linear in total where no match's
// look-ahead runs far past the next one. A backward search is O(L - i) plus
// the anchored match from the start i. Results whose offset or length an int
// cannot hold are refused with ERE_TOO_LONG (the subject is never measured
// first, so a search on a long subject whose answer lies early costs what
// the answer costs).
//
// Allocation: the searches' block (reversed arcs, live states, scratch) at
// a handle's first search, each kind's cache at its first pass (so a handle
// used only by ere_match, as the front end's are, pays for none of it); when
// they cannot be had the search runs one anchored match per start instead
// (quadratic, the same answer), and the next search tries again. A cache
// that cannot grow is emptied instead.
//
// Tests: tests/ere/back/search_diff_test.cpp (against the specified walk of
// tests/ere/support/ref_walk.cpp and the former search by one anchored match
// per start, tests/ere/support/ref_search.cpp: seeded random patterns and
// subjects with word assertions and anchors, every mode, offset and end, tiny
// caches; tables of long-run cases; iteration over all matches; a search
// that must stop near its answer; allocation failure; a subject longer than
// INT_MAX); fuzz/fuzz_ere.cpp, whose searches with and without spans run
// here. Measured by bench/match/search_bench.cpp (bench/match.sh).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "dfa_internal.h"

namespace {

enum : int { K_FWD = 0, K_ANCHORED = 1, K_LONGEST = 2, K_STOP = 3, K_SHORTEST = 4, N_KINDS = 5 };

// Flags of a search state. The context bits of a forward pass are those of
// dfa.cpp (CTX_PREV_WORD, CTX_AT_START); a backward pass keeps the byte at
// its position instead, the byte it reads being the one before.
constexpr unsigned char F_CUR_WORD = 1;  // backward: the byte at the position is a word character
constexpr unsigned char F_CUR_NUL = 2;   // backward: the byte at the position is the NUL
constexpr unsigned char F_INJECT = 4;    // an origin is injected at the next position
constexpr unsigned char F_BEATEN = 8;    // SHORTEST: the first group is beaten
constexpr unsigned char F_AT_OFFSET = 8; // FORWARD: the first group is the offset's

// Flags of a transition.
constexpr unsigned char T_HIT = 1;        // the position is a hit that counts
constexpr unsigned char T_DEAD = 2;       // leads to the dead state: the pass is over
constexpr unsigned char T_LOOP = 4;      // forward: leads back to its state, whose runs are not looked at yet
constexpr unsigned char T_SKIP = 8;      // forward: leads back to its state, whose runs a string search skips
constexpr unsigned char T_HIT_OFFSET = 16;  // FORWARD: the hit is in the offset's group
constexpr unsigned char T_UNKNOWN = 128;  // not computed yet

// How a forward pass skips a run of bytes that lead back to one state without
// a hit: up to the first of at most three bytes (or to the NUL), or over a
// run of at most three bytes, by one string search, as dfa.cpp does.
constexpr unsigned char SKIP_UNKNOWN = 0;
constexpr unsigned char SKIP_NONE = 1;
constexpr unsigned char SKIP_FIND = 2;  // strcspn (strchrnul) of skip_bytes
constexpr unsigned char SKIP_RUN = 3;   // strspn of skip_bytes

constexpr int FIRST_STATES = 16;
constexpr int MAX_STATES = 1024;
int test_states = 0;  // ere_test_dfa_states: caches of exactly this many, 0 for the default

// A state of a search cache: its groups, each a sorted run of states ended
// by -1, in rank order.
struct GSTATE {
  int set;
  int n;
  unsigned hash;
  unsigned char flags;
  unsigned char skip;
  char skip_bytes[4];  // NUL-terminated
};

struct GCACHE {
  char *block;  // null until the first pass of its kind
  int max_states;
  int n_states;  // state 0 is the dead state
  GSTATE *states;
  std::int64_t *trans;  // per state a row of 1 << shift transitions: the next state's row
  unsigned char *acc;   // the T_ flags of each
  int pool_cap;
  int pool_used;
  int *pool;
  int hash_mask;
  int *hash;
  bool full;
};

}  // namespace

struct SEARCH {
  int n;                      // states of the automaton
  const unsigned char *live;  // per state: reachable from the start and reaching an accepting state
  const int *rzw_first;       // reversed zero-width arcs, per state; n + 1 entries
  const ZW_ARC *rzw;
  const int *rbyte_first;     // reversed consuming arcs, per state; n + 1 entries
  const BYTE_ARC *rbyte;
  const int *finals;          // the live accepting states, then -1: the list of the group of one end
  int n_finals;
  unsigned char rctx_mask;    // F_CUR_WORD, F_CUR_NUL as the machine needs them
  // Scratch of a step.
  unsigned *mark;
  unsigned gen;
  int *stack;
  int *closure;
  int *group_end;  // per group, the end of its closure in `closure`
  int *list_a;     // lists of groups, 2 n + 2 entries each
  int *list_b;
  int limit_states;
  GCACHE caches[N_KINDS];
};

namespace {

unsigned next_gen(SEARCH *S) {
  if (S->gen >= 0xfffffff0u) {
    std::memset(S->mark, 0, sizeof(unsigned) * static_cast<std::size_t>(S->n));
    S->gen = 1;
  }
  unsigned g = S->gen;
  S->gen += 2;
  return g;
}

bool holds(unsigned char kind, bool prev_word, bool at_start, unsigned c) {
  bool cur_word = my_isword(static_cast<int>(c));
  switch (kind) {
  case EDGE_START: return at_start;
  case EDGE_END: return c == 0;
  case EDGE_WORD_START: return !prev_word && cur_word;
  case EDGE_WORD_END: return prev_word && !cur_word;
  case EDGE_NBOUNDARY: return prev_word && cur_word;
  case EDGE_BOUNDARY: return prev_word != cur_word;
  default: return true;  // EDGE_SUB_START, EDGE_SUB_END
  }
}

// One step of a pass of kind `kind` from the groups `in` (n_in entries) with
// flags `flags`, reading byte x (forward: the byte at the position; backward:
// the one before it, 0 at the start of the subject). Closes each group over
// the zero-width arcs that hold at the position, in rank order, a state
// staying in the first group that reaches it; judges the hits; moves the
// groups kept over x and injects the next origin. The groups of the next
// position go to `out`; returns the T_ flags.
unsigned char gstep(const DFA *d, SEARCH *S, int kind, const int *in, int n_in, unsigned char flags, unsigned x,
                    int *out, int *n_out, unsigned char *out_flags) {
  const bool rev = kind != K_FWD;
  bool prev_word, at_start;
  unsigned cur;
  if (!rev) {
    prev_word = (flags & CTX_PREV_WORD) != 0;
    at_start = (flags & CTX_AT_START) != 0;
    cur = x;
  } else {
    prev_word = my_isword(static_cast<int>(x));
    at_start = x == 0;  // no byte before the position: it is the start
    cur = (flags & F_CUR_NUL) ? 0u : (flags & F_CUR_WORD) ? 'a' : '-';
  }
  const int *zf = rev ? S->rzw_first : d->zw_first;
  const ZW_ARC *za = rev ? S->rzw : d->zw;
  const int *bf = rev ? S->rbyte_first : d->byte_first;
  const BYTE_ARC *ba = rev ? S->rbyte : d->byte_arcs;
  const bool forced = kind == K_STOP;  // accepting states take only their own end's group
  const unsigned g = next_gen(S);
  unsigned *mark = S->mark;
  int *stack = S->stack;
  int *closure = S->closure;
  unsigned char result = 0;
  bool inject = (flags & F_INJECT) != 0;
  bool beaten = (flags & F_BEATEN) != 0;
  int beaten_upto = beaten ? 0 : -1;  // groups 0 .. beaten_upto are beaten (SHORTEST)
  int n_closure = 0;
  int n_groups = 0;
  for (int i = 0; i < n_in;) {
    int sp = 0;
    for (; in[i] >= 0; ++i) {
      int s = in[i];
      if (mark[s] != g) {
        mark[s] = g;
        stack[sp++] = s;
      }
    }
    ++i;
    bool hit = false;
    while (sp > 0) {
      int s = stack[--sp];
      if (rev ? s == d->start : d->accepting[s] != 0) {
        hit = true;
        if (!rev)
          break;  // the group is dropped: its closure does not matter
      }
      closure[n_closure++] = s;
      for (int a = zf[s]; a < zf[s + 1]; ++a) {
        int t = za[a].to;
        if (mark[t] != g && S->live[t] && !(forced && d->accepting[t]) && holds(za[a].kind, prev_word, at_start, cur)) {
          mark[t] = g;
          stack[sp++] = t;
        }
      }
    }
    if (hit && !rev) {
      // This group and the later ones are dropped, with the injection.
      result |= T_HIT;
      if (n_groups == 0 && (flags & F_AT_OFFSET))
        result |= T_HIT_OFFSET;  // the start is the offset: no pass back is needed
      inject = false;
      break;
    }
    S->group_end[n_groups++] = n_closure;
    if (hit) {
      if (kind == K_SHORTEST) {
        if (!(beaten && n_groups == 1)) {
          result |= T_HIT;
          beaten_upto = n_groups - 1;
        }
      } else {
        result |= T_HIT;
        inject = false;
        break;  // the later groups (smaller ends) are dropped
      }
    }
  }
  // Move over x; the groups of the next position in rank order.
  const unsigned g2 = g + 1;
  int n = 0;
  auto take = [&](int from, int to) {  // the targets of closure[from .. to) over x
    if (x == 0)
      return;
    for (int k = from; k < to; ++k) {
      int s = closure[k];
      for (int a = bf[s]; a < bf[s + 1]; ++a) {
        int t = ba[a].to;
        if (mark[t] != g2 && S->live[t] && !(forced && d->accepting[t]) && set_has(d->sets[ba[a].set], x)) {
          mark[t] = g2;
          out[n++] = t;
        }
      }
    }
  };
  auto inject_origin = [&]() {
    if (!rev) {
      if (mark[d->start] != g2) {
        mark[d->start] = g2;
        out[n++] = d->start;
      }
      return;
    }
    for (int k = 0; k < S->n_finals; ++k) {
      int t = S->finals[k];
      if (mark[t] != g2) {
        mark[t] = g2;
        out[n++] = t;
      }
    }
  };
  auto close_group = [&](int begin) {
    if (n > begin) {
      std::sort(out + begin, out + n);
      out[n++] = -1;
    }
  };
  bool out_beaten = false;
  int first = 0;
  if (kind == K_SHORTEST) {
    // The injection ranks first; with a candidate it joins the beaten groups.
    int begin = n;
    if (x != 0)
      inject_origin();
    if (beaten_upto >= 0) {
      take(0, S->group_end[beaten_upto]);
      first = beaten_upto + 1;
      out_beaten = n > begin;
    }
    close_group(begin);
  }
  bool offset_kept = false;
  for (int k = first; k < n_groups; ++k) {
    int begin = n;
    take(k == 0 ? 0 : S->group_end[k - 1], S->group_end[k]);
    offset_kept = offset_kept || (k == 0 && n > begin && (flags & F_AT_OFFSET));
    close_group(begin);
  }
  if (kind != K_SHORTEST && inject && x != 0) {
    int begin = n;
    inject_origin();
    close_group(begin);
  }
  // Only the beaten group left: nothing can beat the candidate any more.
  if (out_beaten && out[n - 1] == -1 && std::find(out, out + n - 1, -1) == out + n - 1)
    n = 0;
  *n_out = n;
  if (n == 0) {
    result |= T_DEAD;
    *out_flags = 0;
    return result;
  }
  unsigned char f = 0;
  if (!rev) {
    if ((d->ctx_mask & CTX_PREV_WORD) && my_isword(static_cast<int>(x)))
      f |= CTX_PREV_WORD;
  } else if ((S->rctx_mask & F_CUR_WORD) && my_isword(static_cast<int>(x))) {
    f |= F_CUR_WORD;  // x is never 0 here: nothing moves past the start
  }
  if (kind == K_SHORTEST || inject)
    f |= F_INJECT;
  if (out_beaten || (!rev && offset_kept))
    f |= F_BEATEN;  // or F_AT_OFFSET
  *out_flags = f;
  return result;
}

// ---------------------------------------------------------------------------
// The caches.

void cache_reset(GCACHE *c, int n_classes) {
  c->n_states = 1;
  c->pool_used = 0;
  c->full = false;
  c->states[0] = GSTATE{0, 0, 0, 0, SKIP_NONE, {0, 0, 0, 0}};
  for (int k = 0; k < n_classes; ++k) {
    c->trans[k] = 0;
    c->acc[k] = T_DEAD;
  }
  std::fill(c->hash, c->hash + c->hash_mask + 1, -1);
}

// A cache of room for max_states states in a new block (the old one freed);
// false, the old one kept, when it cannot be allocated.
bool cache_alloc(const DFA *d, const SEARCH *S, GCACHE *c, int max_states) {
  int list_max = 2 * S->n + 2;
  int pool_cap = std::max(max_states * std::min(list_max, 64), 2 * list_max);
  const CACHE_LAYOUT l = cache_layout(sizeof(GSTATE), max_states, d->shift, pool_cap);
  char *block = static_cast<char *>(ere_malloc(l.size));
  if (block == nullptr)
    return false;
  ere_free(c->block);
  c->block = block;
  c->max_states = max_states;
  c->states = reinterpret_cast<GSTATE *>(block + l.states);
  c->trans = reinterpret_cast<std::int64_t *>(block + l.trans);
  c->acc = reinterpret_cast<unsigned char *>(block + l.acc);
  c->pool_cap = pool_cap;
  c->pool = reinterpret_cast<int *>(block + l.pool);
  c->hash_mask = l.hash_size - 1;
  c->hash = reinterpret_cast<int *>(block + l.hash);
  cache_reset(c, d->n_classes);
  return true;
}

// Before a pass: the cache of its kind, allocated at its first pass, renewed
// (bigger while it may grow) when the last pass found it full; false when
// it cannot be allocated.
bool cache_ready(const DFA *d, SEARCH *S, GCACHE *c) {
  if (c->block == nullptr)
    return cache_alloc(d, S, c, test_states > 0 ? test_states : FIRST_STATES);
  if (c->full && !(c->max_states < S->limit_states &&
                   cache_alloc(d, S, c, std::min(4 * c->max_states, S->limit_states))))
    cache_reset(c, d->n_classes);
  return true;
}

// The state of the list (n entries) with the flags, added when new; -1 when
// the cache has no room for it.
int find_state(const DFA *d, GCACHE *c, const int *list, int n, unsigned char flags) {
  if (n == 0)
    return 0;
  unsigned h = 2166136261u ^ flags;
  for (int i = 0; i < n; ++i)
    h = (h ^ static_cast<unsigned>(list[i])) * 16777619u;
  for (unsigned slot = h & static_cast<unsigned>(c->hash_mask);; slot = (slot + 1) & static_cast<unsigned>(c->hash_mask)) {
    int st = c->hash[slot];
    if (st < 0) {
      if (c->n_states == c->max_states || c->pool_cap - c->pool_used < n) {
        c->full = true;
        return -1;
      }
      st = c->n_states++;
      c->states[st] = GSTATE{c->pool_used, n, h, flags, SKIP_UNKNOWN, {0, 0, 0, 0}};
      std::memcpy(c->pool + c->pool_used, list, sizeof(int) * static_cast<std::size_t>(n));
      c->pool_used += n;
      std::int64_t row = std::int64_t{st} << d->shift;
      std::fill(c->trans + row, c->trans + row + d->n_classes, 0);
      std::fill(c->acc + row, c->acc + row + d->n_classes, T_UNKNOWN);
      c->hash[slot] = st;
      return st;
    }
    const GSTATE &s = c->states[st];
    if (s.hash == h && s.n == n && s.flags == flags &&
        std::memcmp(c->pool + s.set, list, sizeof(int) * static_cast<std::size_t>(n)) == 0)
      return st;
  }
}

// The transition of state st of kind `kind` on byte x, computed and stored;
// false when the next state does not fit (the cache is then full, and the
// next state's list, its flags and the transition's flags are left in
// S->list_a, *n_next, *next_flags, *f).
bool transition(const DFA *d, SEARCH *S, int kind, GCACHE *c, int st, unsigned x, int *n_next,
                unsigned char *next_flags, unsigned char *f) {
  const GSTATE s = c->states[st];
  *f = gstep(d, S, kind, c->pool + s.set, s.n, s.flags, x, S->list_a, n_next, next_flags);
  int next = find_state(d, c, S->list_a, *n_next, *next_flags);
  if (next < 0)
    return false;
  if (kind == K_FWD && next == st && *f == 0)
    *f = T_LOOP;
  std::int64_t at = (std::int64_t{st} << d->shift) + d->byte_class[x];
  c->trans[at] = std::int64_t{next} << d->shift;
  c->acc[at] = *f;
  return true;
}

// Looks at the runs of forward state st: every transition of it computed,
// the bytes that lead back to it without a hit make up its runs. When at
// most three bytes end a run, or at most three make it up, its loops are
// marked T_SKIP; else they lose their T_LOOP.
[[gnu::noinline]] void learn_skip(const DFA *d, SEARCH *S, GCACHE *c, int st) {
  std::int64_t row = std::int64_t{st} << d->shift;
  c->states[st].skip = SKIP_NONE;
  bool known = true;
  for (int k = 0; k < d->n_classes && known; ++k) {
    int n_next;
    unsigned char next_flags, f;
    if (c->acc[row + k] & T_UNKNOWN)
      known = transition(d, S, K_FWD, c, st, d->class_byte[k], &n_next, &next_flags, &f);
  }
  int n_run = 0, n_out = 0;
  char run[4] = {0, 0, 0, 0}, out[4] = {0, 0, 0, 0};
  for (unsigned b = 1; b < 256 && known; ++b) {
    if (c->acc[row + d->byte_class[b]] & (T_LOOP | T_SKIP)) {
      if (n_run < 3)
        run[n_run] = static_cast<char>(b);
      ++n_run;
    } else {
      if (n_out < 3)
        out[n_out] = static_cast<char>(b);
      ++n_out;
    }
  }
  GSTATE &g = c->states[st];
  if (known && n_out <= 3) {
    g.skip = SKIP_FIND;
    std::memcpy(g.skip_bytes, out, 4);
  } else if (known && n_run <= 3) {
    g.skip = SKIP_RUN;
    std::memcpy(g.skip_bytes, run, 4);
  }
  for (int k = 0; k < d->n_classes; ++k)
    if (c->acc[row + k] & (T_LOOP | T_SKIP))
      c->acc[row + k] = g.skip == SKIP_NONE ? 0 : T_SKIP;
}

// The end of the run of state g that starts at p.
const unsigned char *skip_run(const GSTATE &g, const unsigned char *p) {
  const char *q = reinterpret_cast<const char *>(p);
  if (g.skip == SKIP_RUN)
    return p + std::strspn(q, g.skip_bytes);
#if defined(__GLIBC__)
  if (g.skip_bytes[0] != 0 && g.skip_bytes[1] == 0)
    return reinterpret_cast<const unsigned char *>(strchrnul(q, g.skip_bytes[0]));
#endif
  return p + std::strcspn(q, g.skip_bytes);
}

// The pass from the state of the list `list` (n entries, flags) at p: the
// last hit, or null. Forward it reads from p up to the NUL; backward from p
// down to `lo` (inclusive: the hits at lo count). Through the cache while it
// has room, then uncached.
template <bool REV>
const unsigned char *pass(const DFA *d, SEARCH *S, int kind, const unsigned char *subject, const unsigned char *p,
                          const unsigned char *lo, const int *list, int n, unsigned char flags, bool *at_offset) {
  GCACHE *c = &S->caches[kind];
  const unsigned char *hit = nullptr;
  int st = find_state(d, c, list, n, flags);
  if (st >= 0) {
    std::int64_t row = std::int64_t{st} << d->shift;
    const unsigned char *byte_class = d->byte_class;
    for (;;) {
      unsigned x = REV ? (p == subject ? 0u : p[-1]) : *p;
      std::int64_t at = row + byte_class[x];
      unsigned char f = c->acc[at];
      if (f) {
        if (f & T_UNKNOWN) {
          int n_next;
          unsigned char next_flags;
          if (!transition(d, S, kind, c, static_cast<int>(row >> d->shift), x, &n_next, &next_flags, &f)) {
            // No room: on from the next state uncached.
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
        if (!REV && (f & (T_LOOP | T_SKIP))) {
          // Back to the same state: skip the rest of its run.
          int cur = static_cast<int>(row >> d->shift);
          if ((f & T_LOOP) && c->states[cur].skip == SKIP_UNKNOWN)
            learn_skip(d, S, c, cur);
          else if (f & T_LOOP)  // computed after its state's runs were looked at
            c->acc[at] = c->states[cur].skip == SKIP_NONE ? 0 : T_SKIP;
          const GSTATE &g = c->states[cur];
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
  }
  // Uncached, between the two list buffers.
  int *cur = S->list_b;
  int *next = S->list_a;
  std::memcpy(cur, list, sizeof(int) * static_cast<std::size_t>(n));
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

// The searches' block: reversed arcs, live states, scratch; null when it
// cannot be allocated.
SEARCH *search_build(const DFA *d) {
  const int n = d->n_nfa;
  const int n_zw = d->zw_first[n];
  const int n_byte = d->byte_first[n];
  const std::size_t list_max = 2 * static_cast<std::size_t>(n) + 2;
  std::size_t at = align8(sizeof(SEARCH));
  std::size_t o_live = at;
  at = align8(at + static_cast<std::size_t>(n));
  std::size_t o_rzw_first = at;
  at = align8(at + sizeof(int) * static_cast<std::size_t>(n + 1));
  std::size_t o_rzw = at;
  at = align8(at + sizeof(ZW_ARC) * static_cast<std::size_t>(n_zw));
  std::size_t o_rbyte_first = at;
  at = align8(at + sizeof(int) * static_cast<std::size_t>(n + 1));
  std::size_t o_rbyte = at;
  at = align8(at + sizeof(BYTE_ARC) * static_cast<std::size_t>(n_byte));
  std::size_t o_finals = at;
  at = align8(at + sizeof(int) * static_cast<std::size_t>(n + 1));
  std::size_t o_mark = at;
  at = align8(at + sizeof(unsigned) * static_cast<std::size_t>(n));
  std::size_t o_ints = at;  // stack, closure, group_end (n + 1), list_a, list_b
  at = align8(at + sizeof(int) * (3 * static_cast<std::size_t>(n) + 1 + 2 * list_max));
  char *block = static_cast<char *>(ere_malloc(at));
  if (block == nullptr)
    return nullptr;
  SEARCH *S = reinterpret_cast<SEARCH *>(block);
  S->n = n;
  unsigned char *live = reinterpret_cast<unsigned char *>(block + o_live);
  int *rzw_first = reinterpret_cast<int *>(block + o_rzw_first);
  ZW_ARC *rzw = reinterpret_cast<ZW_ARC *>(block + o_rzw);
  int *rbyte_first = reinterpret_cast<int *>(block + o_rbyte_first);
  BYTE_ARC *rbyte = reinterpret_cast<BYTE_ARC *>(block + o_rbyte);
  int *finals = reinterpret_cast<int *>(block + o_finals);
  S->mark = reinterpret_cast<unsigned *>(block + o_mark);
  int *ints = reinterpret_cast<int *>(block + o_ints);
  S->stack = ints;
  S->closure = ints + n;
  S->group_end = ints + 2 * n;
  S->list_a = ints + 3 * n + 1;
  S->list_b = S->list_a + list_max;

  // Reversed arcs by a counting sort over their targets.
  std::fill(rzw_first, rzw_first + n + 1, 0);
  std::fill(rbyte_first, rbyte_first + n + 1, 0);
  for (int a = 0; a < n_zw; ++a)
    ++rzw_first[d->zw[a].to + 1];
  for (int a = 0; a < n_byte; ++a)
    ++rbyte_first[d->byte_arcs[a].to + 1];
  for (int i = 0; i < n; ++i) {
    rzw_first[i + 1] += rzw_first[i];
    rbyte_first[i + 1] += rbyte_first[i];
  }
  int *fill = S->stack;  // scratch not in use yet
  std::copy(rzw_first, rzw_first + n, fill);
  for (int s = 0; s < n; ++s)
    for (int a = d->zw_first[s]; a < d->zw_first[s + 1]; ++a)
      rzw[fill[d->zw[a].to]++] = ZW_ARC{d->zw[a].kind, s};
  std::copy(rbyte_first, rbyte_first + n, fill);
  for (int s = 0; s < n; ++s)
    for (int a = d->byte_first[s]; a < d->byte_first[s + 1]; ++a)
      rbyte[fill[d->byte_arcs[a].to]++] = BYTE_ARC{d->byte_arcs[a].set, s};

  // Live states: reachable from the start over any arc, and reaching an
  // accepting state (over the reversed arcs from the accepting states).
  unsigned char *from_start = reinterpret_cast<unsigned char *>(S->mark);  // scratch, n bytes
  std::fill(from_start, from_start + n, 0);
  int sp = 0;
  S->stack[sp++] = d->start;
  from_start[d->start] = 1;
  while (sp > 0) {
    int s = S->stack[--sp];
    auto visit = [&](int t) {
      if (!from_start[t]) {
        from_start[t] = 1;
        S->stack[sp++] = t;
      }
    };
    for (int a = d->zw_first[s]; a < d->zw_first[s + 1]; ++a)
      visit(d->zw[a].to);
    for (int a = d->byte_first[s]; a < d->byte_first[s + 1]; ++a)
      visit(d->byte_arcs[a].to);
  }
  std::fill(live, live + n, 0);
  for (int s = 0; s < n; ++s)
    if (d->accepting[s] && from_start[s]) {
      live[s] = 1;
      S->stack[sp++] = s;
    }
  while (sp > 0) {
    int s = S->stack[--sp];
    auto visit = [&](int t) {
      if (!live[t] && from_start[t]) {
        live[t] = 1;
        S->stack[sp++] = t;
      }
    };
    for (int a = rzw_first[s]; a < rzw_first[s + 1]; ++a)
      visit(rzw[a].to);
    for (int a = rbyte_first[s]; a < rbyte_first[s + 1]; ++a)
      visit(rbyte[a].to);
  }
  int n_finals = 0;
  for (int s = 0; s < n; ++s)
    if (live[s] && d->accepting[s])
      finals[n_finals++] = s;
  finals[n_finals] = -1;
  std::fill(S->mark, S->mark + n, 0u);
  S->gen = 1;
  S->live = live;
  S->rzw_first = rzw_first;
  S->rzw = rzw;
  S->rbyte_first = rbyte_first;
  S->rbyte = rbyte;
  S->finals = finals;
  S->n_finals = n_finals;
  unsigned char rctx = 0;
  for (int a = 0; a < n_zw; ++a) {
    if (d->zw[a].kind == EDGE_END)
      rctx |= F_CUR_NUL;
    if (d->zw[a].kind >= EDGE_WORD_START && d->zw[a].kind <= EDGE_BOUNDARY)
      rctx |= F_CUR_WORD;
  }
  S->rctx_mask = rctx;
  S->limit_states = test_states > 0 ? test_states : MAX_STATES;
  for (GCACHE &c : S->caches) {
    c.block = nullptr;
    c.full = false;
  }
  return S;
}

// The context flags of a backward pass at position p.
unsigned char rctx_at(const SEARCH *S, const unsigned char *p) {
  unsigned char f = 0;
  if (*p == 0)
    f |= F_CUR_NUL;
  else if (my_isword(*p))
    f |= F_CUR_WORD;
  return f & S->rctx_mask;
}

unsigned char fctx_at(const DFA *d, const unsigned char *subject, const unsigned char *p) {
  unsigned char f = 0;
  if (p == subject)
    f |= CTX_AT_START;
  else if (my_isword(p[-1]))
    f |= CTX_PREV_WORD;
  return f & d->ctx_mask;
}

SEARCH *search_of(DFA *d) {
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

// The searches by one anchored match per start, for when the searches'
// memory cannot be had: quadratic, exact, and up to the NUL only.
int fwd_each(DFA *d, int mode, const unsigned char *s, int offset, int *match_offset, int *match_length) {
  for (const unsigned char *p = s + offset;; ++p) {
    if (p - s > INT_MAX)
      return ERE_TOO_LONG;  // dfa_run takes an int offset
    const unsigned char *m = dfa_run(d, mode, s, static_cast<int>(p - s), nullptr);
    if (m != nullptr)
      return store(s, p, m, match_offset, match_length);
    if (*p == 0)
      return 0;
  }
}

int bwd_each(DFA *d, int mode, const unsigned char *s, int end, int *match_offset, int *match_length) {
  const unsigned char *best = nullptr;
  int best_offset = 0;
  for (int i = 0; i <= end; ++i) {
    const unsigned char *e = dfa_run(d, mode, s, i, s + end);
    if (e != nullptr && (best == nullptr || ((mode & ERE_SHORTEST) ? e >= best : e > best))) {
      best = e;
      best_offset = i;
    }
  }
  return best == nullptr ? 0 : store(s, s + best_offset, best, match_offset, match_length);
}

}  // namespace

int search_fwd(DFA *d, int mode, const unsigned char *s, int offset, int *match_offset, int *match_length) {
  SEARCH *S = search_of(d);
  if (S == nullptr || !cache_ready(d, S, &S->caches[K_FWD]) || !cache_ready(d, S, &S->caches[K_ANCHORED]))
    return fwd_each(d, mode, s, offset, match_offset, match_length);
  if (!S->live[d->start])
    return 0;
  const unsigned char *from = s + offset;
  int list[2] = {d->start, -1};
  bool at_offset = false;
  const unsigned char *e = pass<false>(d, S, K_FWD, s, from, nullptr, list, 2,
                                       static_cast<unsigned char>(fctx_at(d, s, from) | F_INJECT | F_AT_OFFSET),
                                       &at_offset);
  if (e == nullptr)
    return 0;
  // The leftmost start: the offset when its own group hit last, else the
  // last hit going back from e to the offset.
  const unsigned char *start = from;
  if (!at_offset)
    start = pass<true>(d, S, K_ANCHORED, s, e, from, S->finals, S->n_finals + 1, rctx_at(S, e), &at_offset);
  if (start == nullptr || start - s > INT_MAX)
    return start == nullptr ? 0 : ERE_TOO_LONG;  // (a start is always found)
  const unsigned char *m = dfa_run(d, mode, s, static_cast<int>(start - s), nullptr);
  return store(s, start, m, match_offset, match_length);
}

int search_bwd(DFA *d, int mode, const unsigned char *s, int end, int *match_offset, int *match_length) {
  int kind = (mode & ERE_SHORTEST) ? K_SHORTEST : (mode & ERE_STOP_AT_FINISH) ? K_STOP : K_LONGEST;
  SEARCH *S = search_of(d);
  if (S == nullptr || !cache_ready(d, S, &S->caches[kind]))
    return bwd_each(d, mode, s, end, match_offset, match_length);
  if (!S->live[d->start])
    return 0;
  const unsigned char *L = s + end;
  bool unused;
  const unsigned char *start = pass<true>(d, S, kind, s, L, s, S->finals, S->n_finals + 1,
                                          static_cast<unsigned char>(rctx_at(S, L) | F_INJECT), &unused);
  if (start == nullptr)
    return 0;
  const unsigned char *m = dfa_run(d, mode, s, static_cast<int>(start - s), L);
  return store(s, start, m, match_offset, match_length);
}

void search_free(SEARCH *search) {
  if (search == nullptr)
    return;
  for (GCACHE &c : search->caches)
    ere_free(c.block);
  ere_free(search);
}

void search_test_states(int max_states) { test_states = max_states; }
