// dfa_internal.h: the fast path's own record, shared by its two files and by
// nothing else: dfa_build.cpp turns the epsilon-free machine into a byte
// automaton (the first part of DFA below, and the step's scratch), dfa.cpp
// runs it with a cache of its subset states (the last part). The rest of the
// engine sees DFA only through the declarations in ere_internal.h.
//
// One DFA is one automaton with one cache: a handle that needs a second
// automaton over the same machine (another start state, the machine read
// backwards) holds a second DFA; the builder's input is the machine and the
// start state, and dfa_build.cpp says where a reversed automaton would differ.
#ifndef SARN_ERE_DFA_INTERNAL_H
#define SARN_ERE_DFA_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "ere_internal.h"

// A zero-width arc keeps its edge kind (EDGE_START .. EDGE_SUB_END): whether
// it holds depends on the position. A consuming arc tests a byte set.
struct ZW_ARC {
  unsigned char kind;
  int to;
};
struct BYTE_ARC {
  int set;  // index into DFA::sets
  int to;
};
// 256 bits, bit c of word c / 64 for byte value c; NUL is in no arc's set.
using BYTE_SET = std::uint64_t[4];

inline bool set_has(const BYTE_SET &s, unsigned c) { return ((s[c >> 6] >> (c & 63)) & 1) != 0; }
constexpr void set_add(BYTE_SET &s, unsigned c) { s[c >> 6] |= std::uint64_t{1} << (c & 63); }

// The context bits of a position that a zero-width arc may look at (the
// builder finds which ones a machine needs, the runner tracks those).
constexpr unsigned char CTX_PREV_WORD = 1;  // the byte before the position is a word character
constexpr unsigned char CTX_AT_START = 2;   // the position is the start of the subject

// Rounds a block offset up for the next array.
constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// Where the parts of a cache of lazily made states lie in its one block (the
// runner's cache in dfa.cpp and each search cache in search.cpp): max_states
// state records of state_size bytes, their transition rows (8 bytes an entry,
// 2^shift entries a row) and the rows' flags (a byte an entry), a pool of
// pool_cap set elements, and an open-addressed hash of hash_size slots, the
// power of two at least twice max_states. `size` is the block's.
struct CACHE_LAYOUT {
  std::size_t states, trans, acc, pool, hash, size;
  int hash_size;
};

constexpr CACHE_LAYOUT cache_layout(std::size_t state_size, int max_states, int shift, int pool_cap) {
  CACHE_LAYOUT l{};
  l.hash_size = 1;
  while (l.hash_size < 2 * max_states)
    l.hash_size *= 2;
  const std::size_t row_entries = static_cast<std::size_t>(max_states) << shift;
  l.states = 0;
  l.trans = align8(l.states + state_size * static_cast<std::size_t>(max_states));
  l.acc = align8(l.trans + sizeof(std::int64_t) * row_entries);
  l.pool = align8(l.acc + row_entries);
  l.hash = align8(l.pool + sizeof(int) * static_cast<std::size_t>(pool_cap));
  l.size = align8(l.hash + sizeof(int) * static_cast<std::size_t>(l.hash_size));
  return l;
}

struct DSTATE;  // a subset state of the cache (dfa.cpp)
struct SEARCH;  // the searches' automata (search.cpp)

struct DFA {
  // The byte automaton (dfa_build.cpp); it lives in the DFA's own block,
  // after this record, and never changes once built.
  int n_nfa;                     // states: the machine's, then the inner states of strings
  const unsigned char *accepting;  // per state
  const int *zw_first;           // per state, first of its zero-width arcs; n_nfa + 1 entries
  const ZW_ARC *zw;
  const int *byte_first;         // per state, first of its consuming arcs; n_nfa + 1 entries
  const BYTE_ARC *byte_arcs;
  const BYTE_SET *sets;
  int n_classes;
  int shift;  // rows of transitions have 1 << shift entries, at least n_classes
  unsigned char byte_class[256];
  unsigned char class_byte[256];  // per class, its first byte
  unsigned char ctx_mask;  // the CTX_ bits this machine's tests look at
  int start;               // the automaton's start state

  // Scratch of a step, n_nfa entries each, in the same block (dfa_build.cpp
  // lays it out, dfa.cpp uses it).
  unsigned *mark;  // per state, the generation that last marked it
  unsigned gen;
  int *stack;
  int *closure;
  int *buf_a;  // the set simulation's current and next sets
  int *buf_b;

  // The cache (dfa.cpp), in a block of its own; the builder leaves it empty
  // (cache_block null) and dfa.cpp allocates it before the first run.
  char *cache_block;
  int limit_states;  // the most subset states the cache may grow to
  int max_states;
  int n_states;  // state 0 is the dead state
  DSTATE *states;
  // Per state a row of 1 << shift transitions, one per byte class: the row
  // of the next state (its number << shift); the dead state's row is row 0.
  // acc holds the ACC_ flags of each transition.
  std::int64_t *trans;
  unsigned char *acc;
  int pool_cap;
  int pool_used;
  int *pool;
  int hash_mask;
  int *hash;     // subset state numbers, -1 for free slots
  std::int64_t init[2][4];  // per stop bit and context, the row of the first subset state, or -1
  std::int64_t fast_row;    // init[0][0] when the machine looks at no context and the cache is not full; else -1
  bool full;

  // The searches' automata over the same arcs (search.cpp): built at the
  // first search (null until then), freed by dfa_free.
  SEARCH *search;
};

// A DFA ready to run (dfa.cpp): dfa_build's automaton with its first cache;
// null as for dfa_build. dfa_free releases it.
DFA *dfa_new(const FSM *fsm, STATE start, bool *no_memory);

// The byte automaton of `fsm` from `start`, with its scratch and no cache,
// in one block that dfa_free releases; null when the machine has a
// back-reference (or an edge no final machine holds), or when an allocation
// failed (*no_memory set). The machine is only read.
DFA *dfa_build(const FSM *fsm, STATE start, bool *no_memory);

// The searches' block and caches (search.cpp), made at a handle's first
// search and released by dfa_free; the test hook ere_test_dfa_states sizes
// the searches' caches as the DFA's.
void search_free(SEARCH *search);
void search_test_states(int max_states);

#endif
