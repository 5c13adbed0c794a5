// dfa.cpp: the matcher's fast path for matches without spans. Instead of
// walking every path of the epsilon-free machine, it follows the set of
// states that some path has reached, position by position, and caches those
// sets as the states of a lazily built deterministic automaton.
//
// Why this is exact. The walk's gates only stop a path from entering the same
// zero-width edge twice at one position; such a path holds a loop that
// consumes nothing, and cutting the loop out gives a path through a subset of
// its states, in the same order, that reaches the same state at the same
// position. So the walk reaches exactly the (state, position) pairs that some
// path reaches, and records the last (mode 0) or the first (ERE_SHORTEST)
// position not after the limit at which an accepting state is reached. With
// ERE_STOP_AT_FINISH a path ends at its first accepting state: an accepting
// state is entered (and counts) but none of its edges is followed, and the cut
// path, passing through a subset of the states, ends there too. Back-references
// depend on the path, not only on the pair: a machine with an EDGE_BACK has no
// fast path, nor has any walk that reports spans (match.cpp walks for them).
//
// The byte automaton is built by dfa_build.cpp (its record, DFA, is in
// dfa_internal.h): the machine's states and the inner states of its strings,
// consuming arcs that test byte sets (NUL is in none: no edge consumes the end
// of the subject), and zero-width arcs that keep their edge kind: at a
// position they hold or not by whether it is the start of the subject,
// whether the byte before it is a word character and the byte at it (a word
// character, another byte or the NUL at the end); EDGE_SUB_START and
// EDGE_SUB_END always hold. This file runs it: the step, the cache, the skip
// learning and the run loop, one hot path.
//
// One step of the set simulation, at position p with byte c, from the states
// entered at p: close the set over the zero-width edges that hold at p; if
// it holds an accepting state, p is a match end; the states entered at p + 1
// are the targets of the consuming edges of the closed set whose sets hold c
// (with ERE_STOP_AT_FINISH an accepting state is not followed further).
//
// The cache. A subset state is the set of states entered at a position
// (sorted) with the context the next step depends on: whether the byte before
// is a word character (only tracked when the machine has word assertions),
// whether the position is the start of the subject (only when it has
// EDGE_START) and the ERE_STOP_AT_FINISH bit. Bytes that no set and no test
// tells apart share a byte class; each subset state has one transition per
// class, computed by one step the first time it is needed: the next subset
// state and whether the position is a match end. The empty set is the dead
// state 0, where every match stops. The cache is a block of its own per
// handle, with room for DFA_FIRST_STATES subset states at first and a pool of
// set elements; when it is full the match in progress goes on with the set
// simulation, uncached, from the subset state it stands in, and the next
// match starts with an emptied cache, four times bigger while it has room for
// fewer than DFA_MAX_STATES. So memory is bounded and every match is linear in
// the length of the subject: O(1) per byte through the cache, O(states +
// edges) per byte in the simulation. A byte costs one look-up of its
// transition and one test of the transition's flags; runs of bytes that lead
// back to one state are skipped by one string search (below, at SKIP_).
//
// Allocation: the automaton's block (dfa_build) and the cache's (dfa_new),
// at the handle's first match without spans; when they cannot be allocated
// the match walks (and the next one tries again). A bigger cache that cannot
// be allocated leaves the old one, emptied.
//
// Tests: tests/ere/back/fast_diff_test.cpp (against the specified recursive
// walk of tests/ere/support/ref_walk.cpp: random patterns, trees and subjects
// with fixed seeds, every operation and mode, a cache of 2 and 3 subset
// states, a table per edge kind and mode, the pathological patterns on long
// subjects, skipped runs, a cache that grows and one that cannot, allocation
// failure). Measured by bench/match (per-name cost, pathological curves).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "dfa_internal.h"

// A subset state of the cache (declared in dfa_internal.h for DFA::states).
struct DSTATE {
  int set;              // first element in the pool
  int n;                // number of elements
  unsigned hash;
  unsigned char flags;  // CTX_ bits and DSTATE_STOP
  // How a run of bytes that lead back to this state is skipped (SKIP_): the
  // bytes of the run are those of the loop's classes, with the match end
  // flag skip_match; skip_bytes (skip_n of them, NUL-terminated) are the
  // bytes that end the run (SKIP_FIND) or that make it up (SKIP_RUN).
  unsigned char skip;
  unsigned char skip_match;
  unsigned char skip_n;
  char skip_bytes[4];
};

namespace {

// Skipping runs. A state that a byte leads back to is looked at once: the
// bytes that lead back to it with the same match end flag make up its runs
// (those transitions are marked ACC_INRUN). When the bytes that end a run are
// at most 3, every transition into the state is marked ACC_SKIP: when the
// byte after it is in the run, the rest of the run is skipped with one string
// search (strchrnul, strcspn, strlen) instead of one look-up per byte. It is
// what makes .* fast; the look at the next byte keeps the search from being
// called for runs that end at once (an extension that does not match, at the
// end of a name). When instead the bytes that make up a run are at most 3,
// only the transitions that lead back to the state are marked, so that strspn
// skips a run of those few bytes once it has begun: such runs are mostly
// short, and are entered often (the t of .*test.*), but this keeps the runs
// of a's of (a|a)*b cheap.
constexpr unsigned char SKIP_UNKNOWN = 0;  // not looked at yet
constexpr unsigned char SKIP_NONE = 1;     // byte by byte (the first searchable kind follows)
constexpr unsigned char SKIP_TO_END = 2;   // every byte but NUL stays: strlen
constexpr unsigned char SKIP_FIND = 3;     // up to the first of skip_bytes: strchrnul or strcspn
constexpr unsigned char SKIP_RUN = 4;      // over skip_bytes: strspn

// Flags of a transition, beside it in `acc`; most transitions have none, so
// a byte costs one test of them.
constexpr unsigned char ACC_MATCH = 1;     // the position is a match end
constexpr unsigned char ACC_LEARN = 2;     // leads back to its state, whose runs are not looked at yet
constexpr unsigned char ACC_SKIP = 4;      // leads to a state whose run after the position is skipped
constexpr unsigned char ACC_DEAD = 8;      // leads to the dead state: the match is over
constexpr unsigned char ACC_INRUN = 16;    // leads back to its state, one of the bytes of its runs
constexpr unsigned char ACC_UNKNOWN = 128;  // not computed yet

constexpr unsigned char DSTATE_STOP = 4;    // accepting states are not followed (ERE_STOP_AT_FINISH)
static_assert((DSTATE_STOP & (CTX_PREV_WORD | CTX_AT_START)) == 0, "a subset state's flags hold the context and the stop bit");
static_assert((CTX_PREV_WORD | CTX_AT_START) < 4, "init has one row per context");

// Subset states a cache holds: it starts with room for DFA_FIRST_STATES (the
// typical patterns of names need fewer than 20) and grows fourfold, up to
// DFA_MAX_STATES, each time a match found it full.
constexpr int DFA_FIRST_STATES = 64;
constexpr int DFA_MAX_STATES = 1024;
int test_max_states = 0;  // ere_test_dfa_states: a cache of exactly this many, 0 for the default

unsigned next_gen(DFA *d) {
  if (d->gen >= 0xfffffff0u) {
    std::memset(d->mark, 0, sizeof(unsigned) * static_cast<std::size_t>(d->n_nfa));
    d->gen = 1;
  }
  unsigned g = d->gen;
  d->gen += 2;
  return g;
}

bool zw_holds(unsigned char kind, unsigned char ctx, unsigned c) {
  bool prev_word = (ctx & CTX_PREV_WORD) != 0;
  bool cur_word = my_isword(static_cast<int>(c));
  switch (kind) {
  case EDGE_START: return (ctx & CTX_AT_START) != 0;
  case EDGE_END: return c == 0;
  // At the start of the subject the byte before counts as no word character.
  case EDGE_WORD_START: return !prev_word && cur_word;
  case EDGE_WORD_END: return prev_word && !cur_word;
  case EDGE_NBOUNDARY: return prev_word && cur_word;
  case EDGE_BOUNDARY: return prev_word != cur_word;
  default: return true;  // EDGE_SUB_START, EDGE_SUB_END
  }
}

// One step of the set simulation (see the top of the file): from the n_in
// states entered at a position whose context is ctx and whose byte is c,
// whether the position is a match end; the states entered at the next
// position go to out (none when c is NUL).
bool step(DFA *d, const int *in, int n_in, unsigned char flags, unsigned c, int *out, int *n_out) {
  unsigned g = next_gen(d);
  unsigned *mark = d->mark;
  int *stack = d->stack;
  int sp = 0;
  for (int i = 0; i < n_in; ++i) {
    int s = in[i];
    if (mark[s] != g) {
      mark[s] = g;
      stack[sp++] = s;
    }
  }
  bool stop = (flags & DSTATE_STOP) != 0;
  bool accept = false;
  int n_closure = 0;
  while (sp > 0) {
    int s = stack[--sp];
    if (d->accepting[s]) {
      accept = true;
      if (stop)
        continue;
    }
    d->closure[n_closure++] = s;
    for (int a = d->zw_first[s]; a < d->zw_first[s + 1]; ++a) {
      int to = d->zw[a].to;
      if (mark[to] != g && zw_holds(d->zw[a].kind, flags, c)) {
        mark[to] = g;
        stack[sp++] = to;
      }
    }
  }
  int n = 0;
  if (c != 0) {
    for (int i = 0; i < n_closure; ++i) {
      int s = d->closure[i];
      for (int a = d->byte_first[s]; a < d->byte_first[s + 1]; ++a) {
        int to = d->byte_arcs[a].to;
        if (mark[to] != g + 1 && set_has(d->sets[d->byte_arcs[a].set], c)) {
          mark[to] = g + 1;
          out[n++] = to;
        }
      }
    }
  }
  *n_out = n;
  return accept;
}

// The context of the position after a consumed byte c.
unsigned char ctx_after(const DFA *d, unsigned c) {
  return (d->ctx_mask & CTX_PREV_WORD) && my_isword(static_cast<int>(c)) ? CTX_PREV_WORD : 0;
}

unsigned char ctx_at(const DFA *d, const unsigned char *subject, int offset) {
  unsigned char ctx = 0;
  if (offset == 0)
    ctx |= CTX_AT_START;
  else if (my_isword(subject[offset - 1]))
    ctx |= CTX_PREV_WORD;
  return ctx & d->ctx_mask;
}

[[gnu::noinline]] void dfa_reset(DFA *d) {
  d->n_states = 1;
  d->pool_used = 0;
  d->full = false;
  d->states[0] = DSTATE{0, 0, 0, 0, SKIP_NONE, 0, 0, {0, 0, 0, 0}};
  for (int k = 0; k < d->n_classes; ++k) {
    d->trans[k] = 0;  // the dead state stays dead and is no match end
    d->acc[k] = ACC_DEAD;
  }
  std::fill(d->hash, d->hash + d->hash_mask + 1, -1);
  for (auto &row : d->init)
    for (std::int64_t &v : row)
      v = -1;
  d->fast_row = -1;
}

// A cache of room for max_states subset states, in a new block that takes
// the place of the old one, emptied; false (the old one kept) when the block
// cannot be allocated. The pool of set elements holds, on average, sets of up
// to 64 states, and at least two sets of all the automaton's states.
bool cache_alloc(DFA *d, int max_states) {
  int pool_cap = max_states * std::min(d->n_nfa, 64);
  pool_cap = std::max(pool_cap, 2 * d->n_nfa);
  const CACHE_LAYOUT l = cache_layout(sizeof(DSTATE), max_states, d->shift, pool_cap);
  char *block = static_cast<char *>(ere_malloc(l.size));
  if (block == nullptr)
    return false;
  ere_free(d->cache_block);
  d->cache_block = block;
  d->max_states = max_states;
  d->states = reinterpret_cast<DSTATE *>(block + l.states);
  d->trans = reinterpret_cast<std::int64_t *>(block + l.trans);
  d->acc = reinterpret_cast<unsigned char *>(block + l.acc);
  d->pool_cap = pool_cap;
  d->pool = reinterpret_cast<int *>(block + l.pool);
  d->hash_mask = l.hash_size - 1;
  d->hash = reinterpret_cast<int *>(block + l.hash);
  dfa_reset(d);
  return true;
}

// Before a match, for a cache that a match found full: a bigger one while it
// may grow (and can be allocated), else the same one emptied.
[[gnu::noinline]] void cache_renew(DFA *d) {
  if (d->max_states < d->limit_states && cache_alloc(d, std::min(4 * d->max_states, d->limit_states)))
    return;
  dfa_reset(d);
}

// The subset state of the sorted set (n elements) with the given flags, added
// when new; -1 when the cache has no room for it.
int find_state(DFA *d, const int *set, int n, unsigned char flags) {
  if (n == 0)
    return 0;
  unsigned h = 2166136261u ^ flags;
  for (int i = 0; i < n; ++i)
    h = (h ^ static_cast<unsigned>(set[i])) * 16777619u;
  for (unsigned slot = h & static_cast<unsigned>(d->hash_mask);; slot = (slot + 1) & static_cast<unsigned>(d->hash_mask)) {
    int st = d->hash[slot];
    if (st < 0) {
      if (d->n_states == d->max_states || d->pool_cap - d->pool_used < n) {
        d->full = true;
        d->fast_row = -1;
        return -1;
      }
      st = d->n_states++;
      DSTATE &s = d->states[st];
      s.set = d->pool_used;
      s.n = n;
      s.hash = h;
      s.flags = flags;
      s.skip = SKIP_UNKNOWN;
      std::memcpy(d->pool + d->pool_used, set, sizeof(int) * static_cast<std::size_t>(n));
      d->pool_used += n;
      std::int64_t row = std::int64_t{st} << d->shift;
      std::fill(d->trans + row, d->trans + row + d->n_classes, 0);
      std::fill(d->acc + row, d->acc + row + d->n_classes, ACC_UNKNOWN);
      d->hash[slot] = st;
      return st;
    }
    const DSTATE &s = d->states[st];
    if (s.hash == h && s.n == n && s.flags == flags &&
        std::memcmp(d->pool + s.set, set, sizeof(int) * static_cast<std::size_t>(n)) == 0)
      return st;
  }
}

// The transition of subset state st on byte c, computed and stored: the row
// of the next state, or -1 when it does not fit.
[[gnu::noinline]] std::int64_t transition(DFA *d, int st, unsigned c) {
  const DSTATE s = d->states[st];
  int n;
  bool accept = step(d, d->pool + s.set, s.n, s.flags, c, d->buf_a, &n);
  int next = 0;
  if (c != 0) {
    std::sort(d->buf_a, d->buf_a + n);
    next = find_state(d, d->buf_a, n, static_cast<unsigned char>((s.flags & DSTATE_STOP) | ctx_after(d, c)));
    if (next < 0)
      return -1;
  }
  std::int64_t at = (std::int64_t{st} << d->shift) + d->byte_class[c];
  unsigned char flags = accept ? ACC_MATCH : 0;
  if (next == 0)
    flags |= ACC_DEAD;
  else if (d->states[next].skip > SKIP_NONE && (d->states[next].skip != SKIP_RUN || next == st))
    flags |= ACC_SKIP;
  else if (next == st && d->states[st].skip == SKIP_UNKNOWN)
    flags |= ACC_LEARN;
  d->trans[at] = std::int64_t{next} << d->shift;
  d->acc[at] = flags;
  return d->trans[at];
}

// Looks at the runs of state st, entered again through class k: every
// transition of the state is computed, then the bytes whose transitions lead
// back with k's match end flag make up the run (NUL never does: it leads to
// the dead state). When a string search can skip it, marks every transition
// into the state ACC_SKIP.
[[gnu::noinline]] void learn_skip(DFA *d, int st, int k) {
  std::int64_t row = std::int64_t{st} << d->shift;
  DSTATE *s = &d->states[st];
  s->skip = SKIP_NONE;
  for (int j = 0; j < d->n_classes; ++j)
    if ((d->acc[row + j] & ACC_UNKNOWN) && transition(d, st, d->class_byte[j]) < 0)
      break;  // the cache is full: byte by byte
  s = &d->states[st];
  bool in_run[256];
  in_run[0] = false;
  int n_run = 0;
  int n_out = 0;
  char run[4], out[4];
  unsigned char match = d->acc[row + k] & ACC_MATCH;
  bool known = true;
  for (unsigned c = 1; c < 256; ++c) {
    unsigned char flags = d->acc[row + d->byte_class[c]];
    known = known && !(flags & ACC_UNKNOWN);
    in_run[c] = d->trans[row + d->byte_class[c]] == row && !(flags & ACC_UNKNOWN) && (flags & ACC_MATCH) == match;
    if (in_run[c]) {
      if (n_run < 3)
        run[n_run] = static_cast<char>(c);
      ++n_run;
    } else {
      if (n_out < 3)
        out[n_out] = static_cast<char>(c);
      ++n_out;
    }
  }
  if (known && (n_out <= 3 || n_run <= 3)) {
    s->skip_match = match;
    s->skip = n_out == 0 ? SKIP_TO_END : n_out <= 3 ? SKIP_FIND : SKIP_RUN;
    s->skip_n = static_cast<unsigned char>(n_out <= 3 ? n_out : n_run);
    std::memcpy(s->skip_bytes, n_out <= 3 ? out : run, s->skip_n);
    s->skip_bytes[s->skip_n] = 0;
  }
  for (int j = 0; j < d->n_classes; ++j)
    d->acc[row + j] &= static_cast<unsigned char>(~ACC_LEARN);
  if (s->skip == SKIP_NONE)
    return;
  for (int j = 0; j < d->n_classes; ++j)
    if (in_run[d->class_byte[j]])
      d->acc[row + j] |= ACC_INRUN;
  // Every transition into the state, known so far, now skips; into a state
  // of few run bytes only those that lead back to it.
  for (int from = s->skip == SKIP_RUN ? st : 0; from < (s->skip == SKIP_RUN ? st + 1 : d->n_states); ++from) {
    std::int64_t from_row = std::int64_t{from} << d->shift;
    for (int j = 0; j < d->n_classes; ++j)
      if (d->trans[from_row + j] == row && !(d->acc[from_row + j] & ACC_UNKNOWN))
        d->acc[from_row + j] |= ACC_SKIP;
  }
}

// The end of the run of state st that starts at p: the first position from
// p whose byte is not in the run.
const unsigned char *skip_run(const DSTATE &s, const unsigned char *p) {
  const char *q = reinterpret_cast<const char *>(p);
#if defined(__GLIBC__)
  if (s.skip == SKIP_FIND && s.skip_n == 1)
    return reinterpret_cast<const unsigned char *>(strchrnul(q, s.skip_bytes[0]));
#endif
  switch (s.skip) {
  case SKIP_TO_END: return p + std::strlen(q);
  case SKIP_FIND: return p + std::strcspn(q, s.skip_bytes);
  case SKIP_RUN: return p + std::strspn(q, s.skip_bytes);
  default: return p;
  }
}

// The set simulation, uncached, from position p where the states entered are
// those of subset state st; best is the match end found so far.
template <bool SHORTEST, bool LIMITED>
[[gnu::noinline]] const unsigned char *simulate(DFA *d, int st, const unsigned char *p, const unsigned char *limit,
                              const unsigned char *best) {
  const DSTATE &s = d->states[st];
  int *cur = d->buf_b;
  int *next = d->buf_a;
  int n = s.n;
  std::memcpy(cur, d->pool + s.set, sizeof(int) * static_cast<std::size_t>(n));
  unsigned char flags = s.flags;
  for (;; ++p) {
    unsigned c = *p;
    int n_next;
    if (step(d, cur, n, flags, c, next, &n_next)) {
      best = p;
      if (SHORTEST)
        return best;
    }
    if (c == 0 || n_next == 0 || (LIMITED && p >= limit))
      return best;
    std::swap(cur, next);
    n = n_next;
    flags = static_cast<unsigned char>((flags & DSTATE_STOP) | ctx_after(d, c));
  }
}

// The row of the first state of a match, for the stop bit and the context.
// When the cache has no room for it, it is emptied first (no match is under
// way yet); an empty cache has room for one state besides the dead one.
[[gnu::noinline]] std::int64_t first_state(DFA *d, bool stop, unsigned char ctx) {
  int start = d->start;
  unsigned char flags = static_cast<unsigned char>((stop ? DSTATE_STOP : 0) | ctx);
  int st = find_state(d, &start, 1, flags);
  if (st < 0) {
    cache_renew(d);
    st = find_state(d, &start, 1, flags);
  }
  d->init[stop ? 1 : 0][ctx] = std::int64_t{st} << d->shift;
  if (!stop && d->ctx_mask == 0 && !d->full)
    d->fast_row = d->init[0][0];
  return d->init[stop ? 1 : 0][ctx];
}

// The anchored match through the cache from the row `cur` at p: per byte
// one look-up of the transition of its class, and of its flags; runs that
// lead back to the same state are skipped where the state allows (not with
// LIMITED, where the run could pass the limit). With LIMITED, p starts at or
// before the limit and the match stops after the limit's position; without,
// at the subject's NUL (the dead state follows it).
template <bool SHORTEST, bool LIMITED>
[[gnu::noinline]] const unsigned char *run(DFA *d, std::int64_t cur, const unsigned char *p,
                                           const unsigned char *limit) {
  const unsigned char *best = nullptr;
  const std::int64_t *trans = d->trans;
  const unsigned char *acc = d->acc;
  const unsigned char *byte_class = d->byte_class;
  if (!LIMITED) {
    // The first state's own run, from p.
    const DSTATE &s = d->states[cur >> d->shift];
    if ((s.skip == SKIP_FIND || s.skip == SKIP_TO_END) && (acc[cur + byte_class[*p]] & ACC_INRUN)) {
      const unsigned char *q = skip_run(s, p + 1);
      if (s.skip_match) {
        if (SHORTEST)
          return p;
        best = q - 1;
      }
      p = q;
    }
  }
  for (;; ++p) {
    std::int64_t at = cur + byte_class[*p];
    unsigned char flags = acc[at];
    std::int64_t next = trans[at];
    if (flags) {
      if (flags & ACC_UNKNOWN) {
        if (transition(d, static_cast<int>(cur >> d->shift), *p) < 0)
          return simulate<SHORTEST, LIMITED>(d, static_cast<int>(cur >> d->shift), p, limit, best);
        flags = acc[at];
        next = trans[at];
      }
      if (flags & ACC_MATCH) {
        best = p;
        if (SHORTEST)
          return best;
      }
      if (flags & ACC_DEAD)
        return best;
      if (!LIMITED && (flags & (ACC_LEARN | ACC_SKIP))) {
        if (flags & ACC_LEARN) {
          learn_skip(d, static_cast<int>(cur >> d->shift), byte_class[*p]);
          if (!(acc[at] & ACC_SKIP)) {
            cur = next;
            continue;
          }
        }
        // The run of the next state from p + 1, if its byte is in it: its
        // positions lead back to that state with the run's match end flag.
        const unsigned char *q = p + 1;
        if (acc[next + byte_class[*q]] & ACC_INRUN) {
          const DSTATE &s = d->states[next >> d->shift];
          q = skip_run(s, q + 1);
          if (s.skip_match) {
            if (SHORTEST)
              return p + 1;
            best = q - 1;
          }
        }
        cur = next;
        p = q - 1;
        continue;
      }
    }
    if (LIMITED && p >= limit)
      return best;
    cur = next;
  }
}

}  // namespace

DFA *dfa_new(const FSM *fsm, STATE start, bool *no_memory) {
  DFA *d = dfa_build(fsm, start, no_memory);
  if (d == nullptr)
    return nullptr;
  d->limit_states = test_max_states > 0 ? test_max_states : DFA_MAX_STATES;
  if (!cache_alloc(d, test_max_states > 0 ? test_max_states : DFA_FIRST_STATES)) {
    dfa_free(d);
    *no_memory = true;
    return nullptr;
  }
  return d;
}

bool dfa_prepare(ERE *ere) {
  if (ere->dfa_status == DFA_NONE)
    return false;
  if (ere->dfa_status == DFA_UNTRIED) {
    bool no_memory;
    ere->dfa = dfa_new(ere->fsm, ere->start_state, &no_memory);
    if (ere->dfa == nullptr) {
      if (!no_memory)
        ere->dfa_status = DFA_NONE;
      return false;
    }
    ere->dfa_status = DFA_READY;
  }
  return true;
}

const unsigned char *dfa_run(DFA *d, int mode, const unsigned char *subject, int offset, const unsigned char *limit) {
  if (d->full)
    cache_renew(d);
  bool stop = (mode & ERE_STOP_AT_FINISH) != 0;
  unsigned char ctx = ctx_at(d, subject, offset);
  std::int64_t first = d->init[stop ? 1 : 0][ctx];
  if (first < 0)
    first = first_state(d, stop, ctx);
  const unsigned char *p = subject + offset;
  if (mode & ERE_SHORTEST)
    return limit == nullptr ? run<true, false>(d, first, p, nullptr) : run<true, true>(d, first, p, limit);
  return limit == nullptr ? run<false, false>(d, first, p, nullptr) : run<false, true>(d, first, p, limit);
}

namespace {

// The length from p to end as ere_match returns it: -1 for no match,
// ERE_TOO_LONG when an int cannot hold it.
int length_of(const unsigned char *p, const unsigned char *end) {
  if (end == nullptr)
    return -1;
  return end - p > INT_MAX ? ERE_TOO_LONG : static_cast<int>(end - p);
}

[[gnu::noinline]] int dfa_length_2(DFA *d, int mode, const unsigned char *subject, int offset) {
  return length_of(subject + offset, dfa_run(d, mode, subject, offset, nullptr));
}

}  // namespace

// The front end's case, mode 0 with a machine whose tests need no context,
// goes straight to the loop.
int dfa_length(DFA *d, int mode, const unsigned char *subject, int offset) {
  if ((mode & (ERE_SHORTEST | ERE_STOP_AT_FINISH)) != 0 || d->fast_row < 0)
    return dfa_length_2(d, mode, subject, offset);
  const unsigned char *p = subject + offset;
  return length_of(p, run<false, false>(d, d->fast_row, p, nullptr));
}

void dfa_free(DFA *dfa) {
  if (dfa != nullptr) {
    ere_free(dfa->cache_block);
    search_free(dfa->search);
  }
  ere_free(dfa);
}

// Fewer than 2 (the dead state and one more) would leave no room for the
// first state of a match.
void ere_test_dfa_states(int max_states) {
  test_max_states = max_states > 0 ? std::max(max_states, 2) : 0;
  search_test_states(test_max_states);
}

int ere_test_dfa_cached(const ERE *ere) { return ere->dfa_status == DFA_READY ? ere->dfa->n_states : 0; }
