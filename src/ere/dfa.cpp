// dfa.cpp: the matcher's fast path for matches without spans. Instead of
// backtracking through every path of the epsilon-free machine, it follows the set of
// states that some path has reached, position by position, and caches those
// sets as the states of a lazily built deterministic automaton: the byte
// automaton of dfa_build.cpp (record DFA, dfa_internal.h), its subset states
// in the cache of cache.cpp. This file runs it: the step, the refill after a
// flush, the skip marks and the run loop, one hot path. Why the sets give
// the backtracker's answer stands under "Why the set simulation is exact" below.
// Two facts found by the builder settle some matches before the loop: a
// pattern that can never match, or only from 0 (FACT_, dfa_internal.h),
// answers at once off those positions; a pattern of the row shape (any
// run, then a row of byte sets, as .*[0-9]\.(c|h) or .*test.*) gets its
// longest match in mode 0 from the row's sets alone ("Rows" below), a name
// of up to 49 bytes from 16-byte blocks by compares ("the window"). In the
// front end's case (mode 0, no context) a name whose first byte leads to
// the dead state, or that lacks a byte every match consumes ("Needed
// bytes"), is answered before the loop. The row's window is chosen once
// per handle (DFA::row_window, row_whole), and its bytes and the needed
// bytes are kept broadcast over a block (DFA::row_lit_vec, need_vec), so
// that a call pays for neither choice nor broadcast.
//
// Cost: every match is linear in the length of the subject: O(1) per byte
// through the cache (one look-up of the transition of the byte's class and
// one test of its flags; runs of bytes that lead back to one state skipped
// by one string search), O(states + edges) per byte for a new transition or
// uncached, when flushes come at almost every byte. Memory is the cache's
// bound (cache.cpp). A row costs O(k) per byte for its k <= 16 sets,
// mostly one test of a word of 8 bytes at a time, and no memory; in the
// window, a few compares per block of 16 and a test per candidate start.
// The needed bytes cost up to 4 blocks of compares before the loop.
//
// Allocation: the automaton's block (dfa_build) and the cache's (dfa_new),
// at the handle's first match without spans; when they cannot be allocated
// the match is made without them (and the next one tries again). A bigger
// cache that cannot be allocated leaves the old one, emptied.
//
// Tests: tests/ere/back/fast_diff_test.cpp (against the recursive reference
// backtracker of tests/ere/support/ref_backtrack.cpp: random patterns, trees and subjects
// with fixed seeds, every operation and mode, caches of 2 to 6 subset states
// that flush at almost every byte, a table per edge kind and mode, skipped
// runs, a cache that grows and one that cannot, every allocation failed in
// turn); search_diff_test.cpp for the facts (found both ways, every op
// against the backtracker); fast_diff_test.cpp's row tests (the shape found both
// ways, random rows against the backtracker, a subject that ends before a page
// that cannot be read, the needed bytes found both ways and against the
// backtracker at every start in a block and every length past the window, the
// whole-name match of mode 0 (window, loop, neither) taken where meant and not elsewhere) and
// suffix_row_test.cpp (rows that end in a literal, as the glob translations
// *.c and ?*.dts? give; the window's literals, every start and length). Measured by bench/match (per-name cost,
// pathological curves) and search_bench (facts/).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dfa_internal.h"
#include "parts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr unsigned char DSTATE_STOP = 4;    // accepting states are not followed (ERE_STOP_AT_FINISH)
static_assert((DSTATE_STOP & (CTX_PREV_WORD | CTX_AT_START)) == 0, "a subset state's flags hold the context and the stop bit");
static_assert((CTX_PREV_WORD | CTX_AT_START) < 4, "init has one row per context");

// Subset states a cache holds at first: the typical patterns of names need
// fewer than 20; cache.cpp grows it when a match fills it.
constexpr int DFA_FIRST_STATES = 64;
int test_max_states = 0;  // ere_test_dfa_states: a cache of exactly this many, 0 for the default

// Whether a zero-width arc of kind `kind` holds at a position of context
// ctx and byte c.
inline bool zw_holds_ctx(unsigned char kind, unsigned char ctx, unsigned c) {
  return zw_holds(kind, (ctx & CTX_PREV_WORD) != 0, (ctx & CTX_AT_START) != 0, c);
}

// ---------------------------------------------------------------------------
// Why the set simulation is exact.
//
// The backtracker's gates only stop a path from entering the same
// zero-width edge twice at one position; such a path holds a loop that
// consumes nothing, and cutting the loop out gives a path through a subset of
// its states, in the same order, that reaches the same state at the same
// position. So the backtracker reaches exactly the (state, position) pairs that some
// path reaches, and records the last (mode 0) or the first (ERE_SHORTEST)
// position not after the limit at which an accepting state is reached. With
// ERE_STOP_AT_FINISH a path ends at its first accepting state: an accepting
// state is entered (and counts) but none of its edges is followed, and the cut
// path, passing through a subset of the states, ends there too. Back-references
// depend on the path, not only on the pair: a machine with an EDGE_BACK has no
// fast path, nor has any backtracker run that reports spans (match.cpp backtracks for them).
//
// The byte automaton has the machine's states and the inner states of its
// strings, consuming arcs that test byte sets (NUL is in none: no edge
// consumes the end of the subject), and zero-width arcs that keep their
// edge kind: at a position they hold or not by whether it is the start of
// the subject, whether the byte before it is a word character and the byte
// at it; EDGE_SUB_START and EDGE_SUB_END always hold.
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
// state 0, where every match stops. The states live in the cache of
// cache.cpp (one per handle, DFA_FIRST_STATES at first), which a match that
// fills it flushes (growing it while it may) and goes on through from the
// state it stands in; only when flushes come at almost every byte does the
// match finish with the set simulation, uncached. So memory is bounded and
// every match is linear in the length of the subject: O(1) per byte through
// the cache, O(states + edges) per byte for a new transition. A byte costs
// one look-up of its transition and one test of the transition's flags;
// runs of bytes that lead back to one state are skipped by one string
// search (below, at "Skipping runs").

// One step of the set simulation (see above): from the n_in states entered
// at a position whose context is ctx and whose byte is c, whether the
// position is a match end; the states entered at the next position go to
// out (none when c is NUL).
bool step(DFA *d, const int *in, int n_in, unsigned char flags, unsigned c, int *out, int *n_out) {
  unsigned g = marks_next(d->marks);
  unsigned *mark = d->marks.mark;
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
    for (int a = d->arcs.zw_first[s]; a < d->arcs.zw_first[s + 1]; ++a) {
      int to = d->arcs.zw[a].to;
      if (mark[to] != g && zw_holds_ctx(d->arcs.zw[a].kind, flags, c)) {
        mark[to] = g;
        stack[sp++] = to;
      }
    }
  }
  int n = 0;
  if (c != 0) {
    for (int i = 0; i < n_closure; ++i) {
      int s = d->closure[i];
      for (int a = d->arcs.byte_first[s]; a < d->arcs.byte_first[s + 1]; ++a) {
        int to = d->arcs.byte_arcs[a].to;
        if (mark[to] != g + 1 && set_has(d->sets[d->arcs.byte_arcs[a].set], c)) {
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

// The context at `offset`, which lies within the subject (ere.h's
// precondition, asserted by the operations): it reads the byte before it.
unsigned char ctx_at(const DFA *d, const unsigned char *subject, std::size_t offset) {
  unsigned char ctx = 0;
  if (offset == 0)
    ctx |= CTX_AT_START;
  else if (my_isword(subject[offset - 1]))
    ctx |= CTX_PREV_WORD;
  return ctx & d->ctx_mask;
}

// The first rows are lost whenever the cache is emptied.
void forget_first_rows(DFA *d) {
  for (auto &row : d->init)
    for (std::int64_t &v : row)
      v = -1;
  d->fast_row = -1;
}

// The transition of subset state st on byte c, computed and stored: the row
// of the next state, or -1 when it does not fit (the step is then left
// pending: the next state's set in buf_a, its size and flags, and whether
// the position is a match end).
[[gnu::noinline]] std::int64_t transition(DFA *d, int st, unsigned c) {
  CACHE *cache = &d->cache;
  const CSTATE s = cache->states[st];
  int n;
  bool accept = step(d, cache->pool + s.set, s.n, s.flags, c, d->buf_a, &n);
  int next = 0;
  if (c != 0) {
    std::sort(d->buf_a, d->buf_a + n);
    unsigned char next_flags = static_cast<unsigned char>((s.flags & DSTATE_STOP) | ctx_after(d, c));
    next = cache_find(cache, d->buf_a, n, next_flags);
    if (next < 0) {
      d->pending_n = n;
      d->pending_flags = next_flags;
      d->pending_accept = accept;
      return -1;
    }
  }
  std::int64_t at = (std::int64_t{st} << d->shift) + d->byte_class[c];
  unsigned char flags = accept ? T_HIT : 0;
  const CSTATE *states = cache->states;
  if (next == 0)
    flags |= T_DEAD;
  else if (states[next].skip > SKIP_NONE && (states[next].skip != SKIP_RUN || next == st))
    flags |= T_SKIP;
  else if (next == st && states[st].skip == SKIP_UNKNOWN)
    flags |= T_LEARN;
  cache->trans[at] = std::int64_t{next} << d->shift;
  cache->acc[at] = flags;
  return cache->trans[at];
}

// After a transition that did not fit, at p: the cache flushed and the
// row of the pending state interned in it; -1 when the match should finish
// uncached (the pending step stays in buf_a).
[[gnu::noinline]] std::int64_t refill(DFA *d, const unsigned char *p) {
  bool cached = cache_flush(&d->cache, p);
  forget_first_rows(d);
  if (!cached)
    return -1;
  // An emptied cache has room for one set besides the dead state.
  return std::int64_t{cache_find(&d->cache, d->buf_a, d->pending_n, d->pending_flags)} << d->shift;
}

// Skipping runs. A state that a byte leads back to is looked at once: the
// bytes that lead back to it with the same match end flag make up its runs
// (cache_learn_skip marks them T_INRUN). When the bytes that end a run are
// at most 3, every transition into the state is marked T_SKIP: when the
// byte after it is in the run, the rest of the run is skipped with one
// string search (strchrnul, strcspn, strlen) instead of one look-up per
// byte. It is what makes .* fast; the look at the next byte keeps the search
// from being called for runs that end at once (an extension that does not
// match, at the end of a name). When instead the bytes that make up a run
// are at most 3, only the transitions that lead back to the state are
// marked, so that strspn skips a run of those few bytes once it has begun:
// such runs are mostly short, and are entered often (the t of .*test.*),
// but this keeps the runs of a's of (a|a)*b cheap.
[[gnu::noinline]] void learn_skip(DFA *d, int st, int k) {
  CACHE *c = &d->cache;
  const std::int64_t row = std::int64_t{st} << d->shift;
  unsigned char match = c->acc[row + k] & T_HIT;
  if (!cache_learn_skip(c, st, match, [d, st](int j) { return transition(d, st, d->class_byte[j]) >= 0; }))
    return;
  // Every transition into the state, known so far, skips from here on; into a state
  // of few run bytes only those that lead back to it.
  bool run_only = c->states[st].skip == SKIP_RUN;
  for (int from = run_only ? st : 0; from < (run_only ? st + 1 : c->n_states); ++from) {
    std::int64_t from_row = std::int64_t{from} << d->shift;
    for (int j = 0; j < d->n_classes; ++j)
      if (c->trans[from_row + j] == row && !(c->acc[from_row + j] & T_UNKNOWN))
        c->acc[from_row + j] |= T_SKIP;
  }
}

// The set simulation, uncached, from position p where the states entered are
// the n of `set` with the flags; best is the match end found so far.
template <bool SHORTEST, bool LIMITED>
[[gnu::noinline]] const unsigned char *simulate(DFA *d, const int *set, int n, unsigned char flags,
                                                const unsigned char *p, const unsigned char *limit,
                                                const unsigned char *best) {
  int *cur = d->buf_b;
  int *next = d->buf_a;
  std::memmove(cur, set, sizeof(int) * static_cast<std::size_t>(n));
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
// When the cache has no room for it, it is flushed first (no match is under
// way yet); an empty cache has room for one state besides the dead one.
[[gnu::noinline]] std::int64_t first_state(DFA *d, bool stop, unsigned char ctx) {
  int start = d->start;
  unsigned char flags = static_cast<unsigned char>((stop ? DSTATE_STOP : 0) | ctx);
  int st = cache_find(&d->cache, &start, 1, flags);
  if (st < 0) {
    cache_flush(&d->cache, nullptr);
    forget_first_rows(d);
    st = cache_find(&d->cache, &start, 1, flags);
  }
  d->init[stop ? 1 : 0][ctx] = std::int64_t{st} << d->shift;
  if (!stop && d->ctx_mask == 0 && d->facts == 0 && d->row_k == 0)
    d->fast_row = d->init[0][0];
  return d->init[stop ? 1 : 0][ctx];
}

// The anchored match through the cache from the row `cur` at p: per byte
// one look-up of the transition of its class, and of its flags; runs that
// lead back to the same state are skipped where the state allows (not with
// LIMITED, where the run could pass the limit). With LIMITED, p starts at or
// before the limit and the match stops after the limit's position; without,
// at the subject's NUL (the dead state follows it). A transition that does
// not fit flushes the cache and the match goes on through it (refill).
template <bool SHORTEST, bool LIMITED>
[[gnu::noinline]] const unsigned char *run(DFA *d, std::int64_t cur, const unsigned char *p,
                                           const unsigned char *limit) {
  const unsigned char *best = nullptr;
  const std::int64_t *trans = d->cache.trans;
  const unsigned char *acc = d->cache.acc;
  const unsigned char *byte_class = d->byte_class;
  if (!LIMITED) {
    // The first state's own run, from p.
    const CSTATE &s = d->cache.states[cur >> d->shift];
    if ((s.skip == SKIP_FIND || s.skip == SKIP_TO_END) && (acc[cur + byte_class[*p]] & T_INRUN)) {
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
      if (flags & T_UNKNOWN) {
        if (transition(d, static_cast<int>(cur >> d->shift), *p) < 0) {
          next = refill(d, p);
          trans = d->cache.trans;
          acc = d->cache.acc;
          flags = d->pending_accept ? T_HIT : 0;
          if (next < 0) {  // flushes at almost every byte: on uncached
            if (flags & T_HIT) {
              best = p;
              if (SHORTEST)
                return best;
            }
            if (LIMITED && p >= limit)
              return best;
            return simulate<SHORTEST, LIMITED>(d, d->buf_a, d->pending_n, d->pending_flags, p + 1, limit, best);
          }
        } else {
          flags = acc[at];
          next = trans[at];
        }
      }
      if (flags & T_HIT) {
        best = p;
        if (SHORTEST)
          return best;
      }
      if (flags & T_DEAD)
        return best;
      if (!LIMITED && (flags & (T_LEARN | T_SKIP))) {
        if (flags & T_LEARN) {
          learn_skip(d, static_cast<int>(cur >> d->shift), byte_class[*p]);
          if (!(acc[at] & T_SKIP)) {
            cur = next;
            continue;
          }
        }
        // The run of the next state from p + 1, if its byte is in it: its
        // positions lead back to that state with the run's match end flag.
        const unsigned char *q = p + 1;
        if (acc[next + byte_class[*q]] & T_INRUN) {
          const CSTATE &s = d->cache.states[next >> d->shift];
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

// ---------------------------------------------------------------------------
// Rows.
//
// For a pattern of the row shape (DFA::row_k, found by dfa_build), every
// path from the start takes p bytes (any but NUL), stays in a state that
// loops on every byte, and leaves it only for a fixed row of k byte sets
// (group marks in it hold everywhere), after which it accepts: at its end
// (.*\.c), or at every position from there to the NUL (.*test.*). So from
// offset o a match ends at e exactly when the k bytes before e are in the k
// sets in order and start at o + p or later; the longest match, which mode 0
// asks for, is the last such e, or the NUL where the sets may be followed
// by any run. That is found from the bytes alone: backward from the NUL
// (measured first, by strlen: the looping state reads the subject to its
// NUL anyway), the row at the very end first, then the places of the row's
// first single-byte set (memrchr; a dot or an underscore is rarer in a name
// than a letter) or every position testing the last set first; or forward
// to the first place of the row. Each position tests its byte against a
// mask, and a candidate its k - 1 others: O(k) per byte, k at most 16. A
// name is settled from its end in a few bytes, mostly one, where the
// automaton reads it whole.

// Whether the k bytes from q are in the row's sets, in order.
inline bool row_at(const DFA *d, const unsigned char *q) {
  for (int i = 0; i < d->row_k; ++i)
    if (!((d->row_mask[q[i]] >> i) & 1))
      return false;
  return true;
}

// Whether the k bytes from q are in the row's sets, in order, as row_at,
// with no exit before the k-th (k is the handle's: the loop's branch is
// the same for every name).
inline unsigned row_fits(const DFA *d, const unsigned char *q) {
  unsigned ok = 1;
  for (int i = 0; i < d->row_k; ++i)
    ok &= static_cast<unsigned>(d->row_mask[q[i]] >> i);
  return ok & 1;
}

// Word-at-a-time reading for the rows. A word is read at an address
// that is a multiple of 8, so it never crosses into another page: the bytes
// it holds past the subject's NUL (or before its start) are in a page that
// holds the subject, and are masked out before they count. Such a read is
// outside the subject's object for the sanitizers, which do not look at
// these functions.
constexpr std::uint64_t LOW7 = 0x7f7f7f7f7f7f7f7fu;
constexpr std::uint64_t ONES = 0x0101010101010101u;

#define ERE_WORD_READS __attribute__((no_sanitize("address", "thread")))

ERE_WORD_READS inline std::uint64_t word_at(const unsigned char *aligned) {
  std::uint64_t w;
  std::memcpy(&w, aligned, sizeof w);
  return w;
}

// Bit 7 of each byte of w that is 0 (exact: no borrow crosses bytes).
inline std::uint64_t zero_bytes(std::uint64_t w) { return ~(((w & LOW7) + LOW7) | w | LOW7); }

// The 8 bytes' flags (bit 7 of each) from `from` on in its word, the lower
// ones cleared (little-endian: the first byte is the lowest).
inline std::uint64_t from_byte(unsigned at) { return ~std::uint64_t{0} << (8 * at); }

const unsigned char *align_down(const unsigned char *p) {
  return reinterpret_cast<const unsigned char *>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{7});
}

// The subject's NUL from p on.
ERE_WORD_READS const unsigned char *nul_of(const unsigned char *p) {
  const unsigned char *a = align_down(p);
  std::uint64_t z = zero_bytes(word_at(a)) & from_byte(static_cast<unsigned>(p - a));
  while (z == 0) {
    a += 8;
    z = zero_bytes(word_at(a));
  }
  return a + __builtin_ctzll(z) / 8;
}

// The last place of byte c in the n bytes from p, or null: the C library's
// memrchr where it has one (a few vector compares for a name, and no loop
// whose count varies with it), else a loop over the bytes.
inline const unsigned char *last_of(const unsigned char *p, unsigned char c, std::size_t n) {
#if defined(__GLIBC__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
  return static_cast<const unsigned char *>(memrchr(p, c, n));
#else
  for (const unsigned char *q = p + n; q != p;)
    if (*--q == c)
      return q;
  return nullptr;
#endif
}

// row_run where the row must end the match: the last place of the row from
// first, which lies before the NUL. Its own function, so that the code of
// the rows that may be followed by any run stays as it was compiled alone.
[[gnu::noinline]] const unsigned char *row_before_nul(const DFA *d, const unsigned char *first) {
  const int k = d->row_k, one = d->row_one;
  // The NUL by strlen (no loop of ours whose count varies with the name),
  // then the row's place at the very end first: a whole name that matches
  // is settled there.
  const unsigned char *end = first + std::strlen(reinterpret_cast<const char *>(first));
  if (end - first < k)
    return nullptr;
  if (row_at(d, end - k))
    return end;
  if (one < 0) {
    const std::uint16_t last = static_cast<std::uint16_t>(1u << (k - 1));
    for (const unsigned char *e = end; e - first >= k; --e)
      if ((d->row_mask[e[-1]] & last) && row_at(d, e - k))
        return e;
    return nullptr;
  }
  // The places of the byte from first + one to end - k + one, the last first.
  const unsigned char *lo = first + one;
  std::size_t n = static_cast<std::size_t>(end - k + one + 1 - lo);
  while (n > 0) {
    const unsigned char *f = last_of(lo, d->row_byte, n);
    if (f == nullptr)
      return nullptr;
    const unsigned char *at = f - one;
    if (row_at(d, at))
      return at + k;
    n = static_cast<std::size_t>(f - lo);
  }
  return nullptr;
}

// The window: a name of a few bytes is settled from 16-byte blocks read
// at multiples of 16 (which never cross a page), as many as it takes to
// reach its NUL, at most WINDOW_BLOCKS: each block gives the bit mask of its
// NULs and of the places of each of the row's first single-byte sets
// (row_lits), one compare each. The candidates are the row's starts between
// the earliest (p + row_pre) and the NUL less k at which every one of those
// bytes stands at its place in the row (the masks shifted and and-ed); the
// last of them (the first where any run may follow the row) whose other
// sets hold is the match. So a name costs a block or two of compares and no
// loop over its bytes: no branch whose outcome varies with its length, and
// for .*\.c or .*test.*, whose sets are all single bytes (row_exact), none
// on its bytes but the answer itself.
constexpr int WINDOW_BLOCKS = 4;

#if defined(__SSE2__)
using BLOCK = __m128i;
ERE_WORD_READS inline BLOCK block_at(const unsigned char *aligned) {
  return _mm_load_si128(reinterpret_cast<const __m128i *>(aligned));
}
// Bit i set where byte i of the block is c.
inline std::uint64_t places_of(BLOCK b, unsigned char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(c)))));
}
// As places_of, for the byte that all 16 of vec hold (DFA::row_lit_vec).
inline std::uint64_t places_of_vec(BLOCK b, const unsigned char *vec) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_loadu_si128(reinterpret_cast<const __m128i *>(vec)))));
}
#else
struct BLOCK {
  std::uint64_t lo, hi;
};
ERE_WORD_READS inline BLOCK block_at(const unsigned char *aligned) { return {word_at(aligned), word_at(aligned + 8)}; }
// The flags of zero_bytes (bit 7 of each byte) gathered into 8 bits.
inline std::uint64_t gather(std::uint64_t z) { return (((z >> 7) & ONES) * 0x0102040810204080u) >> 56; }
inline std::uint64_t places_of(BLOCK b, unsigned char c) {
  return gather(zero_bytes(b.lo ^ (ONES * c))) | gather(zero_bytes(b.hi ^ (ONES * c))) << 8;
}
inline std::uint64_t places_of_vec(BLOCK b, const unsigned char *vec) { return places_of(b, vec[0]); }
#endif

// The place of the NUL from base + s on (base a multiple of 16, s below
// 16), 64 when it lies past the window; and bit i of places[j] set where
// base[i] is the byte of vecs[j] (repeated over its 16), for i up to the NUL's block or the one after. With
// one or two bytes, the second block is read whatever the first holds when
// it lies in the same page (pages are multiples of 4096 bytes): names of up
// to 32 bytes then take no branch on their length (with more bytes the
// compares cost more than the branch).
template <int N>
[[gnu::always_inline]] ERE_WORD_READS inline unsigned window_places(const unsigned char *base, unsigned s,
                                                                    const unsigned char (*vecs)[16],
                                                                    std::uint64_t *places) {
  BLOCK b = block_at(base);
  std::uint64_t nul = places_of(b, 0) & (~std::uint64_t{0} << s);
  for (int j = 0; j < N; ++j)
    places[j] = places_of_vec(b, vecs[j]);
  unsigned at = 16;
  if (N <= 2 && (reinterpret_cast<std::uintptr_t>(base + 16) & 4095) != 0) {
    b = block_at(base + 16);
    nul |= places_of(b, 0) << 16;
    for (int j = 0; j < N; ++j)
      places[j] |= places_of_vec(b, vecs[j]) << 16;
    at = 32;
  }
  while (nul == 0) {
    if (at == 16 * WINDOW_BLOCKS)
      return 64;
    b = block_at(base + at);
    nul = places_of(b, 0) << at;
    for (int j = 0; j < N; ++j)
      places[j] |= places_of_vec(b, vecs[j]) << at;
    at += 16;
  }
  return static_cast<unsigned>(__builtin_ctzll(nul));
}

inline const unsigned char *block_of(const unsigned char *p) {
  return reinterpret_cast<const unsigned char *>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{15});
}

// The length of the longest match from p in mode 0, -1 for none, or
// ROW_PAST when the NUL lies past the window. N is row_lits,
// CONTAINS row_contains and EXACT row_exact, fixed per instance so that
// the loops over the literals are unrolled. Where the sets are all single
// bytes the answer is selected, not branched on: whether a name matches is
// what varies from one name to the next.
constexpr int ROW_PAST = INT_MIN;

// Not instrumented either (ERE_WORD_READS), though it reads no block
// itself: the sanitizers mark the scope of an instrumented function's
// arrays (lit) in its body, and inlined into the uninstrumented caller, which
// never clears its frame's marks, those marks were left on the stack for a
// later frame to trip over.
template <int N, bool CONTAINS, bool EXACT>
[[gnu::always_inline]] ERE_WORD_READS inline int row_window(const DFA *d, const unsigned char *p) {
  const unsigned char *base = block_of(p);
  const unsigned s = static_cast<unsigned>(p - base);
  std::uint64_t lit[N > 0 ? N : 1];
  const unsigned e = window_places<N>(base, s, d->row_lit_vec, lit);
  if (e == 64)
    return ROW_PAST;
  const int k = d->row_k;
  // The starts from lo (the earliest: p + row_pre) to hi (the last whose
  // row lies before the NUL), none when hi < lo; lo < 32, hi < 64.
  const int lo = static_cast<int>(s) + d->row_pre;
  const int hi = static_cast<int>(e) - k;
  const std::uint64_t some = 0 - static_cast<std::uint64_t>(hi >= lo);  // all ones or none, by arithmetic
  // The greater of hi and lo by arithmetic (a select became a branch on
  // whether the name is shorter than the row).
  const int top = hi - ((hi - lo) & ((hi - lo) >> 31));
  std::uint64_t cand = (~std::uint64_t{0} >> (63 - top)) & (~std::uint64_t{0} << lo) & some;
  for (int j = 0; j < N; ++j)
    cand &= lit[j] >> d->row_lit_at[j];
  if (CONTAINS) {
    if (EXACT)  // or -1 (all ones) where there is no candidate, by arithmetic: no branch
      return static_cast<int>(e - s) | -static_cast<int>(cand == 0);
    for (; cand != 0; cand &= cand - 1)
      if (row_at(d, base + __builtin_ctzll(cand)))
        return static_cast<int>(e - s);
    return -1;
  }
  if (EXACT) {
    const int last = 63 - __builtin_clzll(cand | 1);
    return (last + k - static_cast<int>(s)) | -static_cast<int>(cand == 0);
  }
  // The last candidate first, tested without an early exit; the loop goes
  // on only where it fails and others are left, so that a name of one
  // candidate (one dot) takes no branch on whether it matches.
  if (cand == 0)
    return -1;
  for (;;) {
    const int i = 63 - __builtin_clzll(cand);
    const unsigned ok = row_fits(d, base + i);
    cand &= ~(std::uint64_t{1} << i);
    if (ok | static_cast<unsigned>(cand == 0))
      return (i + k - static_cast<int>(s)) | -static_cast<int>(ok == 0);
  }
}

int row_words_length(const DFA *d, const unsigned char *p);

// An instance of row_window (DFA::row_window); with WHOLE, ere_match's
// answer in mode 0 (DFA::row_whole): the window's, or row_words' where the
// NUL lies past it.
template <bool WHOLE>
using ROW_FN = int (*)(std::conditional_t<WHOLE, DFA, const DFA> *, const unsigned char *);

template <int N, bool CONTAINS, bool EXACT, bool WHOLE>
[[gnu::noinline]] ERE_WORD_READS int row_window_fn(std::conditional_t<WHOLE, DFA, const DFA> *d,
                                                   const unsigned char *p) {
  const int n = row_window<N, CONTAINS, EXACT>(d, p);
  if (WHOLE && n == ROW_PAST)
    return row_words_length(d, p);
  return n;
}

template <bool WHOLE, bool CONTAINS, bool EXACT>
ROW_FN<WHOLE> row_window_of(const DFA *d) {
  switch (d->row_lits) {
    case 0: return row_window_fn<0, CONTAINS, false, WHOLE>;
    case 1: return row_window_fn<1, CONTAINS, EXACT, WHOLE>;
    case 2: return row_window_fn<2, CONTAINS, EXACT, WHOLE>;
    case 3: return row_window_fn<3, CONTAINS, EXACT, WHOLE>;
    default: return row_window_fn<4, CONTAINS, EXACT, WHOLE>;
  }
}

// The instance of row_window_fn for the handle's row.
template <bool WHOLE>
ROW_FN<WHOLE> row_window_for(const DFA *d) {
  if (d->row_contains)
    return d->row_exact ? row_window_of<WHOLE, true, true>(d) : row_window_of<WHOLE, true, false>(d);
  return d->row_exact ? row_window_of<WHOLE, false, true>(d) : row_window_of<WHOLE, false, false>(d);
}

// The end of the longest match from p in mode 0, or null, for a subject
// whose NUL lies past the window: where one of the sets is a single byte,
// the candidates are its places, found a word at a time forward up to the
// NUL, or by last_of backward from it; else every position is a candidate.
[[gnu::noinline]] ERE_WORD_READS const unsigned char *row_words(const DFA *d, const unsigned char *p) {
  const int one = d->row_one;
  const unsigned char *first = p + d->row_pre;  // the earliest start of the row
  for (const unsigned char *q = p; q < first; ++q)
    if (*q == 0)
      return nullptr;
  if (!d->row_contains)
    return row_before_nul(d, first);
  const std::uint64_t pattern = ONES * d->row_byte;
  if (one < 0) {
    for (const unsigned char *q = first; *q != 0; ++q)
      if ((d->row_mask[*q] & 1) && row_at(d, q))
        return nul_of(q);
    return nullptr;
  }
  // The places of the byte from first + one, up to the NUL (looked for
  // from first on: first + one may lie past it).
  const unsigned char *lo = first + one;
  const unsigned char *a = align_down(first);
  std::uint64_t keep = from_byte(static_cast<unsigned>(first - a));
  for (;; a += 8, keep = ~std::uint64_t{0}) {
    std::uint64_t w = word_at(a);
    std::uint64_t z = zero_bytes(w) & keep;
    std::uint64_t eq = zero_bytes(w ^ pattern) & keep;
    if (lo >= a + 8)
      eq = 0;
    else if (lo > a)
      eq &= from_byte(static_cast<unsigned>(lo - a));
    if (z != 0)
      eq &= (z & (~z + 1)) - 1;  // the places before the first NUL
    for (; eq != 0; eq &= eq - 1) {
      const unsigned char *at = a + __builtin_ctzll(eq) / 8 - one;
      if (row_at(d, at))
        return nul_of(at);
    }
    if (z != 0)
      return nullptr;
  }
}

// The end of the longest match from p in mode 0, or null: from the window
// when the NUL lies in it, else from row_words.
const unsigned char *row_run(const DFA *d, const unsigned char *p) {
  const int n = d->row_window(d, p);
  if (n != ROW_PAST)
    return n < 0 ? nullptr : p + n;
  return row_words(d, p);
}

// row_run's length, as ere_match gives it.
[[gnu::noinline]] int row_words_length(const DFA *d, const unsigned char *p) { return length_of(p, row_words(d, p)); }

// ---------------------------------------------------------------------------
// Needed bytes.
//
// A byte that every match consumes (DFA::need_byte, dfa_build.cpp) must
// stand between the offset and the NUL for a match to exist. A name whose
// NUL lies in the window is looked at in its blocks, one compare per needed
// byte: lacking one, it has no match, and the automaton is not run. So
// [a-z]+_[0-9]+\.h is settled for most names (which have no _ or no .h)
// in a block or two, where the automaton reads the run of letters first.

template <int N>
[[gnu::always_inline]] ERE_WORD_READS inline bool lacks_needs_of(const DFA *d, const unsigned char *p) {
  const unsigned char *base = block_of(p);
  const unsigned s = static_cast<unsigned>(p - base);
  std::uint64_t places[N];
  const unsigned e = window_places<N>(base, s, d->need_vec, places);
  if (e == 64)
    return false;  // past the window: the automaton decides
  const std::uint64_t span = ((std::uint64_t{1} << e) - 1) & (~std::uint64_t{0} << s);  // e < 64
  // Whether each is there, by arithmetic (x | -x has its top bit set
  // exactly when x is not 0): one branch on the answer, not one per byte.
  std::uint64_t has = 1;
  for (int j = 0; j < N; ++j) {
    const std::uint64_t x = places[j] & span;
    has &= (x | (0 - x)) >> 63;
  }
  return has == 0;
}

// Whether the subject from p lacks one of the needed bytes (false when that
// is not known: its NUL lies past the window). Both bytes are looked for
// (a handle that needs one has it twice).
ERE_WORD_READS inline bool lacks_needs(const DFA *d, const unsigned char *p) { return lacks_needs_of<NEEDS>(d, p); }

}  // namespace

DFA *dfa_new(const FSM *fsm, STATE start, bool *no_memory) {
  DFA *d = dfa_build(fsm, start, no_memory);
  if (d == nullptr)
    return nullptr;
  // The pool holds, on average, sets of up to 64 states, and at least two
  // sets of all the automaton's states.
  int first = test_max_states > 0 ? test_max_states : DFA_FIRST_STATES;
  cache_setup(&d->cache, d->shift, d->n_classes, d->byte_class, d->class_byte, std::min(d->n_nfa, 64), 2 * d->n_nfa,
              first, test_max_states);
  if (!cache_alloc(&d->cache, first)) {
    dfa_free(d);
    *no_memory = true;
    return nullptr;
  }
  forget_first_rows(d);
  d->row_window = d->row_k != 0 ? row_window_for<false>(d) : nullptr;
  d->row_whole = d->row_k != 0 ? row_window_for<true>(d) : nullptr;
  for (int j = 0; d->row_k != 0 && j < d->row_lits; ++j)  // row_lits holds only for a row
    std::memset(d->row_lit_vec[j], d->row_lit_byte[j], sizeof d->row_lit_vec[j]);
  for (int j = 0; j < NEEDS; ++j)
    std::memset(d->need_vec[j], d->need_byte[j], sizeof d->need_vec[j]);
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

const unsigned char *dfa_run(DFA *d, int mode, const unsigned char *subject, std::size_t offset,
                             const unsigned char *limit) {
  if (d->facts != 0 && ((d->facts & FACT_NEVER) || offset != 0))
    return nullptr;  // what the pattern says of where a match lies (dfa_internal.h)
  const MODE m = mode_of(mode);
  if (d->row_k != 0 && !m.shortest && !m.stop && limit == nullptr)
    return row_run(d, subject + offset);
  unsigned char ctx = ctx_at(d, subject, offset);
  std::int64_t first = d->init[m.stop ? 1 : 0][ctx];
  if (first < 0)
    first = first_state(d, m.stop, ctx);
  const unsigned char *p = subject + offset;
  if (m.shortest)
    return limit == nullptr ? run<true, false>(d, first, p, nullptr) : run<true, true>(d, first, p, limit);
  return limit == nullptr ? run<false, false>(d, first, p, nullptr) : run<false, true>(d, first, p, limit);
}

namespace {

[[gnu::noinline]] int dfa_length_2(DFA *d, int mode, const unsigned char *subject, int offset) {
  return length_of(subject + offset, dfa_run(d, mode, subject, static_cast<std::size_t>(offset), nullptr));
}

// The loop's first byte looked at by dfa_length, inlined into ere_match;
// the needed bytes and the loop in a frame of their own (no register saved
// for the names that die at their first byte).
template <bool NEED>
[[gnu::noinline]] ERE_WORD_READS int fast_rest(DFA *d, const unsigned char *p) {
  if (NEED && lacks_needs(d, p))
    return -1;
  return length_of(p, run<false, false>(d, d->fast_row, p, nullptr));
}

}  // namespace

// The front end's case, mode 0: a row answers by its window, through the
// instance chosen once per handle (DFA::row_whole), which goes on to
// row_words past the window; a machine whose tests need no context goes
// straight to the loop, after two looks that settle most names at once:
// the first byte's transition, when it is known and leads to the dead state
// from a state that does not accept, and the needed bytes.
ERE_WORD_READS int dfa_length(DFA *d, int mode, const unsigned char *subject, int offset) {
  const unsigned char *p = subject + offset;
  if ((mode & (ERE_SHORTEST | ERE_STOP_AT_FINISH)) != 0 || d->fast_row < 0) {
    if (d->row_k != 0 && (mode & (ERE_SHORTEST | ERE_STOP_AT_FINISH)) == 0)
      return d->row_whole(d, p);
    return dfa_length_2(d, mode, subject, offset);
  }
  if (d->cache.acc[d->fast_row + d->byte_class[*p]] == T_DEAD)
    return -1;
  return d->need_n != 0 ? fast_rest<true>(d, p) : fast_rest<false>(d, p);
}

void dfa_free(DFA *dfa) {
  if (dfa != nullptr) {
    cache_release(&dfa->cache);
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

int ere_test_dfa_cached(const ERE *ere) { return ere->dfa_status == DFA_READY ? ere->dfa->cache.n_states : 0; }

int ere_test_dfa_facts(const ERE *ere) { return ere->dfa_status == DFA_READY ? ere->dfa->facts : -1; }
int ere_test_dfa_row(const ERE *ere) { return ere->dfa_status == DFA_READY ? ere->dfa->row_k : -1; }
int ere_test_dfa_whole(const ERE *ere) {
  if (ere->dfa_status != DFA_READY)
    return -1;
  const DFA *d = ere->dfa;
  if (d->row_k != 0)
    return 1;
  return d->fast_row >= 0 ? 2 : 0;
}
