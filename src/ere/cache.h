// cache.h: the cache of lazily made subset states, one mechanism for the
// automaton's run (dfa.cpp) and for each kind of search pass (search.cpp).
// What a state means is its owner's business: a sorted set of automaton
// states (dfa.cpp), or groups of them ended by -1 (search.cpp), with a byte
// of flags; the cache interns such lists, keeps one row of transitions per
// state (one per byte class, with a byte of T_ flags each), learns which
// runs of bytes lead a state back to itself and skips them by a string
// search, and is flushed when it fills (cache.cpp says how it grows and when
// a pass gives it up). Nothing outside dfa.cpp, search.cpp and cache.cpp
// includes it.
#ifndef SARN_ERE_CACHE_H
#define SARN_ERE_CACHE_H

#include <cstdint>
#include <cstring>

// A state of the cache: its list in the pool, and how a run of bytes that
// lead back to it is skipped (SKIP_): the bytes of the run are those of its
// loops whose match flag is skip_match; skip_bytes (skip_n of them,
// NUL-terminated) are the bytes that end the run (SKIP_FIND) or that make
// it up (SKIP_RUN).
struct CSTATE {
  int set;  // first element in the pool
  int n;    // number of elements
  unsigned hash;
  unsigned char flags;  // the owner's
  unsigned char skip;
  unsigned char skip_match;
  unsigned char skip_n;
  char skip_bytes[4];
};

// How a run is skipped.
constexpr unsigned char SKIP_UNKNOWN = 0;  // not looked at yet
constexpr unsigned char SKIP_NONE = 1;     // byte by byte (the searchable kinds follow)
constexpr unsigned char SKIP_TO_END = 2;   // every byte but NUL stays: strlen
constexpr unsigned char SKIP_FIND = 3;     // up to the first of skip_bytes: strchrnul or strcspn
constexpr unsigned char SKIP_RUN = 4;      // over skip_bytes: strspn

// Flags of a transition, beside it in `acc`; most transitions have none, so
// a byte costs one test of them.
constexpr unsigned char T_HIT = 1;         // the position is a match end (dfa.cpp), a hit that counts (search.cpp)
constexpr unsigned char T_DEAD = 2;        // leads to the dead state: the pass is over
constexpr unsigned char T_LEARN = 4;       // leads back to its state, whose runs are not looked at yet
constexpr unsigned char T_SKIP = 8;        // dfa.cpp: leads to a state whose run after the position is skipped
constexpr unsigned char T_INRUN = 16;      // leads back to its state, one of the bytes of its runs
constexpr unsigned char T_HIT_OFFSET = 32; // search.cpp: the hit is in the offset's group
constexpr unsigned char T_UNKNOWN = 128;   // not computed yet

struct CACHE {
  // Fixed by cache_setup.
  int shift;      // rows have 1 << shift entries, at least n_classes
  int n_classes;
  const unsigned char *byte_class;  // per byte, its class
  const unsigned char *class_byte;  // per class, its first byte
  int per_state;  // pool elements per state, on average
  int min_pool;   // pool elements at least
  int first_states;
  int limit_states = 0;  // the most states the cache may grow to
  // The block (null until cache_alloc), emptied by cache_reset.
  char *block = nullptr;
  int max_states = 0;
  int n_states = 0;  // state 0 is the dead state
  CSTATE *states = nullptr;
  // Per state a row of 1 << shift transitions, one per byte class: the row
  // of the next state (its number << shift); the dead state's row is row 0.
  std::int64_t *trans = nullptr;
  unsigned char *acc = nullptr;  // the T_ flags of each transition
  int pool_cap = 0;
  int pool_used = 0;
  int *pool = nullptr;
  int hash_mask = 0;
  int *hash = nullptr;  // state numbers, -1 for free slots
  // Flushes (cache.cpp).
  int fills = 0;                  // flushes since the cache was set up
  std::uintptr_t last_flush = 0;  // the position of the last one
  int close_flushes = 0;          // flushes in a row that came soon after the one before
};

// Sets the cache's fixed part, with no block yet. limit 0: the default
// bound (cache.cpp).
void cache_setup(CACHE *c, int shift, int n_classes, const unsigned char *byte_class,
                 const unsigned char *class_byte, int per_state, int min_pool, int first, int limit);
// A block of room for max_states states in place of the old one, emptied;
// false (the old one kept) when it cannot be allocated.
bool cache_alloc(CACHE *c, int max_states);
void cache_reset(CACHE *c);
void cache_release(CACHE *c);
// A new state of the list (n elements, hash h) in the free hash slot
// `slot`; -1 when the cache has no room for it (cache.cpp).
int cache_add(CACHE *c, unsigned slot, unsigned h, const int *list, int n, unsigned char flags);

// The state of the list (n elements) with the flags, added when new; 0 for
// the empty list (the dead state); -1 when the cache has no room for it.
// The list is interned by its FNV-1a hash with the flags.
inline int cache_find(CACHE *c, const int *list, int n, unsigned char flags) {
  if (n == 0)
    return 0;
  unsigned h = 2166136261u ^ flags;
  for (int i = 0; i < n; ++i)
    h = (h ^ static_cast<unsigned>(list[i])) * 16777619u;
  const unsigned mask = static_cast<unsigned>(c->hash_mask);
  for (unsigned slot = h & mask;; slot = (slot + 1) & mask) {
    int st = c->hash[slot];
    if (st < 0)
      return cache_add(c, slot, h, list, n, flags);
    const CSTATE &s = c->states[st];
    if (s.hash == h && s.n == n && s.flags == flags &&
        std::memcmp(c->pool + s.set, list, sizeof(int) * static_cast<std::size_t>(n)) == 0)
      return st;
  }
}
// A pass found the cache full at position `at`: the cache is flushed
// (grown while it may, else emptied), and the pass goes on through it from
// where it stands; false when flushes came so close together that the rest
// of the pass is better made without the cache.
bool cache_flush(CACHE *c, const unsigned char *at);

// Looks at the runs of state st: every transition of it computed
// (compute(j) computes class j's and is false when the cache has no room:
// then the state is skipped byte by byte), then the bytes whose transitions
// lead back to it with the match flag `match` (T_HIT or 0) make up its runs
// (NUL never does: it leads to the dead state). When at most three bytes end
// a run, or at most three make it up, the state's skip is set and those
// loops are marked T_INRUN; every T_LEARN of the row is cleared. True when
// the state's runs are skipped.
template <class COMPUTE>
bool cache_learn_skip(CACHE *c, int st, unsigned char match, COMPUTE compute) {
  const std::int64_t row = std::int64_t{st} << c->shift;
  c->states[st].skip = SKIP_NONE;
  bool known = true;
  for (int j = 0; j < c->n_classes && known; ++j)
    if (c->acc[row + j] & T_UNKNOWN)
      known = compute(j);
  bool in_run[256];
  in_run[0] = false;
  int n_run = 0, n_out = 0;
  char run[4] = {0, 0, 0, 0}, out[4] = {0, 0, 0, 0};
  for (unsigned b = 1; b < 256 && known; ++b) {
    std::int64_t at = row + c->byte_class[b];
    in_run[b] = c->trans[at] == row && (c->acc[at] & T_HIT) == match;
    if (in_run[b]) {
      if (n_run < 3)
        run[n_run] = static_cast<char>(b);
      ++n_run;
    } else {
      if (n_out < 3)
        out[n_out] = static_cast<char>(b);
      ++n_out;
    }
  }
  CSTATE &s = c->states[st];
  if (known && (n_out <= 3 || n_run <= 3)) {
    s.skip_match = match;
    s.skip = n_out == 0 ? SKIP_TO_END : n_out <= 3 ? SKIP_FIND : SKIP_RUN;
    s.skip_n = static_cast<unsigned char>(n_out <= 3 ? n_out : n_run);
    std::memcpy(s.skip_bytes, n_out <= 3 ? out : run, 4);
  }
  for (int j = 0; j < c->n_classes; ++j) {
    c->acc[row + j] &= static_cast<unsigned char>(~T_LEARN);
    if (s.skip != SKIP_NONE && in_run[c->class_byte[j]])
      c->acc[row + j] |= T_INRUN;
  }
  return s.skip != SKIP_NONE;
}

// The end of the run of state s that starts at p: the first position from
// p whose byte is not in the run.
inline const unsigned char *skip_run(const CSTATE &s, const unsigned char *p) {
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

#endif
