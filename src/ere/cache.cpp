// cache.cpp: the cache of lazily made subset states (cache.h), for the
// automaton's run (dfa.cpp) and the search passes (search.cpp).
//
// A cache is one block: its state records, their rows of transitions and
// the rows' flags, a pool of list elements and an open-addressed hash of
// the lists, the power of two at least twice the states. A list is interned
// by its FNV-1a hash with the flags; a new state's row starts with every
// transition unknown (T_UNKNOWN), computed by its owner the first time a
// pass needs it.
//
// Filling. A pass whose next state finds no room flushes the cache and goes
// on through it from the state it stands in (its owner interns that state
// again in the emptied cache, which always has room for one list besides
// the dead state): so a pass never runs uncached merely because the cache
// filled. A flush grows the cache while it may: fourfold at its first fill,
// sixteenfold at each fill after, up to the bound (CACHE_MAX_BYTES of block,
// at least CACHE_MIN_LIMIT states); at the bound, or when the bigger block
// cannot be allocated, the flush empties it. Only when CLOSE_FLUSHES flushes
// in a row each came less than half the cache's size of bytes after the one
// before (more than two new states per byte: caching costs more than it
// saves) does the pass give the cache up and finish by its owner's uncached
// step, which is exact too; the cache then starts over at the next pass.
// So memory is bounded by the bound, and every pass is linear in the bytes
// it reads: O(1) per byte through the cache, O(states + arcs) per byte for a
// new transition or uncached.
//
// Tests: tests/ere/back/fast_diff_test.cpp and search_diff_test.cpp (caches
// of 2 to 6 states that flush at almost every byte, growth on long subjects,
// every allocation failed in turn, all against the references).
#include "cache.h"

#include <algorithm>

#include "parts.h"

namespace {

constexpr std::size_t CACHE_MAX_BYTES = std::size_t{8} << 20;
constexpr int CACHE_MIN_LIMIT = 1024;
constexpr int CLOSE_FLUSHES = 8;

int pool_cap_of(const CACHE *c, int max_states) {
  long long cap = static_cast<long long>(max_states) * c->per_state;
  return static_cast<int>(std::max<long long>(std::min<long long>(cap, INT_MAX / 2), c->min_pool));
}

// The parts of a cache's block, in order.
struct PARTS {
  CACHE *c;
  int max_states;
  int pool_cap;
  int hash_size;
  void operator()(LAYOUT &l) const {
    const std::size_t row_entries = static_cast<std::size_t>(max_states) << c->shift;
    c->states = l.take<CSTATE>(static_cast<std::size_t>(max_states));
    c->trans = l.take<std::int64_t>(row_entries);
    c->acc = l.take<unsigned char>(row_entries);
    c->pool = l.take<int>(static_cast<std::size_t>(pool_cap));
    c->hash = l.take<int>(static_cast<std::size_t>(hash_size));
  }
};

PARTS parts_of(CACHE *c, int max_states) {
  int hash_size = 1;
  while (hash_size < 2 * max_states)
    hash_size *= 2;
  return PARTS{c, max_states, pool_cap_of(c, max_states), hash_size};
}


}  // namespace

void cache_setup(CACHE *c, int shift, int n_classes, const unsigned char *byte_class,
                 const unsigned char *class_byte, int per_state, int min_pool, int first, int limit) {
  *c = CACHE{.shift = shift, .n_classes = n_classes, .byte_class = byte_class, .class_byte = class_byte,
             .per_state = per_state, .min_pool = min_pool, .first_states = first};
  if (limit <= 0) {
    // A bound on a state's share of the block: its record, its row and
    // flags, its pool elements and at most four hash slots.
    const std::size_t per = sizeof(CSTATE) + ((sizeof(std::int64_t) + 1) << shift) +
                            sizeof(int) * (static_cast<std::size_t>(per_state) + 4);
    limit = CACHE_MIN_LIMIT;
    while (limit < (1 << 20) && 2 * static_cast<std::size_t>(limit) * per <= CACHE_MAX_BYTES)
      limit *= 2;
  }
  c->limit_states = limit;
  c->block = nullptr;
}

bool cache_alloc(CACHE *c, int max_states) {
  PARTS p = parts_of(c, max_states);
  CACHE next = *c;
  p.c = &next;
  char *block = layout_alloc(p);
  if (block == nullptr)
    return false;
  ere_free(c->block);
  *c = next;
  c->block = block;
  c->max_states = max_states;
  c->pool_cap = p.pool_cap;
  c->hash_mask = p.hash_size - 1;
  cache_reset(c);
  return true;
}

void cache_reset(CACHE *c) {
  c->n_states = 1;
  c->pool_used = 0;
  c->states[0] = CSTATE{0, 0, 0, 0, SKIP_NONE, 0, 0, {0, 0, 0, 0}};
  for (int k = 0; k < c->n_classes; ++k) {
    c->trans[k] = 0;  // the dead state stays dead and is no match end
    c->acc[k] = T_DEAD;
  }
  std::fill(c->hash, c->hash + c->hash_mask + 1, -1);
}

void cache_release(CACHE *c) {
  ere_free(c->block);
  c->block = nullptr;
}

int cache_add(CACHE *c, unsigned slot, unsigned h, const int *list, int n, unsigned char flags) {
  if (c->n_states == c->max_states || c->pool_cap - c->pool_used < n)
    return -1;
  int st = c->n_states++;
  c->states[st] = CSTATE{c->pool_used, n, h, flags, SKIP_UNKNOWN, 0, 0, {0, 0, 0, 0}};
  std::memcpy(c->pool + c->pool_used, list, sizeof(int) * static_cast<std::size_t>(n));
  c->pool_used += n;
  std::int64_t row = std::int64_t{st} << c->shift;
  std::fill(c->trans + row, c->trans + row + c->n_classes, 0);
  std::fill(c->acc + row, c->acc + row + c->n_classes, T_UNKNOWN);
  c->hash[slot] = st;
  return st;
}

bool cache_flush(CACHE *c, const unsigned char *at) {
  const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t since = here > c->last_flush ? here - c->last_flush : c->last_flush - here;
  c->last_flush = here;
  ++c->fills;
  if (c->max_states < c->limit_states) {
    long long want = static_cast<long long>(c->max_states) * (c->fills == 1 ? 4 : 16);
    if (cache_alloc(c, static_cast<int>(std::min<long long>(want, c->limit_states)))) {
      c->close_flushes = 0;
      return true;
    }
  }
  cache_reset(c);
  const std::uintptr_t close = static_cast<std::uintptr_t>(std::max(c->max_states / 2, 2));
  c->close_flushes = since < close ? c->close_flushes + 1 : 0;
  if (c->close_flushes < CLOSE_FLUSHES)
    return true;
  c->close_flushes = 0;
  return false;
}
