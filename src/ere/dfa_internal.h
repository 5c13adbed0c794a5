// dfa_internal.h: the fast path's own record, shared by its two files and by
// the searches: dfa_build.cpp turns the epsilon-free machine into a byte
// automaton (the first part of DFA below, and the step's scratch), dfa.cpp
// runs it with its cache of subset states (cache.h), and search.cpp runs its
// passes over the same arcs, forward and turned around. The rest of the
// engine sees DFA only through the declarations in ere_internal.h.
//
// One DFA is one automaton with one cache: a handle that needs a second
// automaton over the same machine (another start state) holds a second DFA;
// the builder's input is the machine and the start state.
#ifndef SARN_ERE_DFA_INTERNAL_H
#define SARN_ERE_DFA_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cache.h"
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

// The arcs of an automaton, per state, as dfa_build.cpp lays them out; the
// searches keep the same arcs turned around (search.cpp), so one step runs
// either way over whichever it is given.
struct ARCS {
  const int *zw_first;    // per state, first of its zero-width arcs; n + 1 entries
  const ZW_ARC *zw;
  const int *byte_first;  // per state, first of its consuming arcs; n + 1 entries
  const BYTE_ARC *byte_arcs;
};

// Generation marks of a step's scratch: one per automaton state; a state is
// marked in a generation when its mark equals it. marks_next gives two new
// generations (g and g + 1), clearing the marks before they wrap.
struct MARKS {
  unsigned *mark;
  unsigned gen;
  int n;
};
inline unsigned marks_next(MARKS &m) {
  if (m.gen >= 0xfffffff0u) {
    std::memset(m.mark, 0, sizeof(unsigned) * static_cast<std::size_t>(m.n));
    m.gen = 1;
  }
  unsigned g = m.gen;
  m.gen += 2;
  return g;
}

// Facts of where a match can lie, found once by dfa_build from the arcs
// alone, and read by every operation (dfa_run, the searches) the same way.
// A path of the automaton can be taken at some position only if no byte is
// consumed after a $ (the end of the subject: no arc consumes the NUL) and
// no ^ is passed after a byte was consumed (the start of the subject is
// behind every consumed byte). When no accepting state is reached by such
// a path, no match exists anywhere (FACT_NEVER, with FACT_AT_START); when
// every such path to an accepting state passes a ^, every match starts at
// position 0 (FACT_AT_START).
constexpr unsigned char FACT_AT_START = 1;  // a match can start only at position 0
constexpr unsigned char FACT_NEVER = 2;     // no match at all

struct SEARCH_AUTOMATA;  // the searches' automata (search.cpp)

constexpr int ROW_LITS = 4;  // DFA::row_lit_byte
constexpr int NEEDS = 2;     // DFA::need_byte

struct DFA {
  // The byte automaton (dfa_build.cpp); it lives in the DFA's own block,
  // after this record, and never changes once built.
  int n_nfa;                       // states: the machine's, then the inner states of strings
  const unsigned char *accepting;  // per state
  ARCS arcs;
  const BYTE_SET *sets;
  int n_classes;
  int shift;  // rows of transitions have 1 << shift entries, at least n_classes
  unsigned char byte_class[256];
  unsigned char class_byte[256];  // per class, its first byte
  unsigned char ctx_mask;  // the CTX_ bits this machine's tests look at
  int start;               // the automaton's start state
  unsigned char facts;     // FACT_ bits: what the pattern says of every match's position

  // Scratch of a step, n_nfa entries each, in the same block (dfa_build.cpp
  // lays it out, dfa.cpp uses it).
  MARKS marks;
  int *stack;
  int *closure;
  int *buf_a;  // the set simulation's current and next sets
  int *buf_b;

  // The run's cache (cache.h), in a block of its own; dfa.cpp sets it up
  // and allocates it before the first run.
  CACHE cache;
  std::int64_t init[2][4];  // per stop bit and context, the row of the first subset state, or -1
  std::int64_t fast_row;    // init[0][0] when the machine looks at no context, facts is 0 and it has no row; else -1
  // A step whose next state did not fit: that state's set (in buf_a), its
  // size and flags, and whether the position was a match end.
  int pending_n;
  unsigned char pending_flags;
  bool pending_accept;

  // The searches' automata over the same arcs (search.cpp): built at the
  // first search (null until then), freed by dfa_free.
  SEARCH_AUTOMATA *search;
  // A pattern of the shape "p any bytes, any run, then k byte sets"
  // (..*[0-9]\.c), or with "then any run" after them too (.*test.*): its
  // longest match from an offset is found from the sets alone (dfa.cpp,
  // "Rows"). row_k is 0 for any other pattern; row_mask[c] has bit i
  // set when byte c is in the i-th set. Kept last: the hot fields above
  // stay together in the record's first lines (placed before `marks`, they
  // cost the searches 16 ns per call).
  unsigned char row_k;
  unsigned char row_pre;  // p
  bool row_contains;      // the sets may lie anywhere: the match runs to the NUL
  signed char row_one;    // a set of one byte (the last with row_contains, else the first), or -1
  unsigned char row_byte; // that byte
  // Up to ROW_LITS of the row's single-byte sets (the first ones), which
  // the window (dfa.cpp, "Rows") tests 16 bytes at a time: their places in
  // the row and their bytes; row_exact when they are all of the row's sets.
  unsigned char row_lits;
  bool row_exact;
  // The window's code for this row (dfa.cpp, set by dfa_new), or null;
  // row_whole the same window going on to the words past it (dfa_length).
  int (*row_window)(const DFA *d, const unsigned char *p);
  int (*row_whole)(DFA *d, const unsigned char *p);
  unsigned char row_lit_at[ROW_LITS];
  unsigned char row_lit_byte[ROW_LITS];
  // The same bytes, each repeated over a block of 16 (dfa_new fills them),
  // so that the window compares a block with one load, not a broadcast.
  unsigned char row_lit_vec[ROW_LITS][16];
  std::uint16_t row_mask[256];
  // Bytes that every match consumes (up to NEEDS of them), found from the
  // arcs: a name that lacks one has no match (dfa.cpp, "Needed bytes").
  unsigned char need_n;
  unsigned char need_byte[NEEDS];
  unsigned char need_vec[NEEDS][16];  // each need_byte over a block of 16, as row_lit_vec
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
void search_free(SEARCH_AUTOMATA *search);
void search_test_states(int max_states);

#endif
