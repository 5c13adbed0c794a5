// parts.h: small parts that every matcher of the engine uses, each written
// once: the block layout that both sizes and carves a block, the test of a
// zero-width edge at a position, the decoding of a match mode into its rules
// (which end is better, whether a path stops at its first accepting state)
// and into its place in ERE_MODES, and the length that ere_match returns. The automaton's builder and runner
// (dfa_build.cpp, dfa.cpp), the cache (cache.cpp), the searches
// (search.cpp), the spans simulation (spans.cpp), the search for spans at a
// known end (bitstate.cpp), the backtracker and the per-start loops
// (match.cpp, per_start.cpp) include it; nothing outside src/ere does.
#ifndef SARN_ERE_PARTS_H
#define SARN_ERE_PARTS_H

#include <climits>
#include <cstddef>

#include "ere_internal.h"

// ---------------------------------------------------------------------------
// Block layout. A record and its arrays often live in one block; the list of
// its parts is written once, as a function that takes each part from a
// LAYOUT in order. Run over a LAYOUT without a base it only sums the sizes
// (the pointers it hands out are null); run again over one whose base is
// the block of that size, it carves the same parts at the same offsets.
//
//   LAYOUT l;  parts(l);                       // l.at is the block's size
//   l = LAYOUT{block};  parts(l);              // the pointers are set
struct LAYOUT {
  char *base = nullptr;
  std::size_t at = 0;
  std::size_t align = 8;  // each part starts at a multiple of it (a power of two)

  template <class T>
  T *take(std::size_t n) {
    at = (at + align - 1) & ~(align - 1);
    T *p = base == nullptr ? nullptr : reinterpret_cast<T *>(base + at);
    at += sizeof(T) * n;
    return p;
  }
  std::size_t size() const { return (at + align - 1) & ~(align - 1); }
};

// The block of a layout function, allocated and carved; null when it cannot
// be allocated. `parts(LAYOUT &)` takes the parts in order.
template <class PARTS>
char *layout_alloc(PARTS parts, std::size_t align = 8) {
  LAYOUT sum;
  sum.align = align;
  parts(sum);
  char *block = static_cast<char *>(ere_malloc(sum.size()));
  if (block == nullptr)
    return nullptr;
  LAYOUT carve;
  carve.base = block;
  carve.align = align;
  parts(carve);
  return block;
}

// ---------------------------------------------------------------------------
// The zero-width test. Whether a zero-width edge of kind `kind` holds at a
// position, from what the position shows: whether the byte before it is a
// word character (at the start of the subject the byte before counts as no
// word character), whether it is the start of the subject, and the byte at
// it (the NUL at the end). EDGE_SUB_START and EDGE_SUB_END always hold.
inline bool zw_holds(unsigned char kind, bool prev_word, bool at_start, unsigned c) {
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

// The same at position p of a subject that starts at `subject`.
inline bool zw_holds_at(unsigned char kind, const unsigned char *subject, const unsigned char *p) {
  return zw_holds(kind, p != subject && my_isword(p[-1]), p == subject, *p);
}

// ---------------------------------------------------------------------------
// A match mode, decoded once. The backtracker records an end p when it beats
// the best so far: in the longest mode when p is after it, with ERE_SHORTEST
// when p is not after it (so ties go to the one found last). With
// ERE_STOP_AT_FINISH a path ends at the first accepting state it enters.
// Among starts, a backward search keeps the start whose end is greatest (as
// the per-start search finds it: the least start, or with ERE_SHORTEST the
// last one).
struct MODE {
  bool shortest;  // ERE_SHORTEST: the least end
  bool stop;      // ERE_STOP_AT_FINISH: a path ends at its first accepting state
};

constexpr MODE mode_of(int mode) { return MODE{(mode & ERE_SHORTEST) != 0, (mode & ERE_STOP_AT_FINISH) != 0}; }

// A mode's place in ERE_MODES (the other bits ignored), for what a handle
// keeps per mode: N_MODES entries.
constexpr int N_MODES = static_cast<int>(sizeof ERE_MODES / sizeof ERE_MODES[0]);
constexpr int mode_index(int mode) { return mode & (ERE_SHORTEST | ERE_STOP_AT_FINISH); }
constexpr bool modes_indexed_in_order() {
  for (int i = 0; i < N_MODES; ++i)
    if (mode_index(ERE_MODES[i]) != i)
      return false;
  return true;
}
static_assert(modes_indexed_in_order(), "mode_index gives each mode of ERE_MODES its place there");

// The backtracker's rule: end p, found now, replaces `best` (null for none
// yet).
inline bool end_beats(MODE m, const unsigned char *p, const unsigned char *best) {
  return best == nullptr || (m.shortest ? p <= best : p > best);
}

// The backward search's rule: the end e of a later start replaces the end
// `best` of an earlier one.
inline bool later_start_beats(MODE m, const unsigned char *e, const unsigned char *best) {
  return best == nullptr || (m.shortest ? e >= best : e > best);
}

// ---------------------------------------------------------------------------
// The length from p to the end m as ere_match returns it: -1 for no match,
// ERE_TOO_LONG when an int cannot hold it.
inline int length_of(const unsigned char *p, const unsigned char *m) {
  if (m == nullptr)
    return -1;
  return m - p > INT_MAX ? ERE_TOO_LONG : static_cast<int>(m - p);
}

// ---------------------------------------------------------------------------
// The searches by one anchored match per start (per_start.cpp), for the
// handles and calls that have no one-pass search: machines with
// back-references, spans asked of them, or memory that could not be had.
// `run` is the anchored match from `offset`: the end of its best match (not
// after `limit`, null for the end of the subject), null for none, with the
// spans stored through `subs` when given and there is a match; *failed set
// when it was abandoned for want of memory (the search then reports no
// match). Starts are sizes, so a subject longer than INT_MAX is searched to
// its end; only an answer an int cannot hold is refused (ERE_TOO_LONG).
struct ANCHORED {
  const unsigned char *(*run)(void *ctx, int mode, const unsigned char *subject, std::size_t offset,
                              const unsigned char *limit, ERE_SUBS *subs, bool *failed);
  void *ctx;
};

// ere_match_fwd's answer from one anchored match per start, from `offset` up
// to the NUL, leaving out the starts from which fewer than min_len bytes
// remain.
int per_start_fwd(ANCHORED a, int mode, const unsigned char *subject, std::size_t offset, int min_len,
                  int *match_offset, int *match_length, ERE_SUBS *subs);
// ere_match_bwd's: every start from 0 to end - min_len, each limited to
// `end`, the best kept by later_start_beats; stored only at the end.
int per_start_bwd(ANCHORED a, int mode, const unsigned char *subject, int end, int min_len, int *match_offset,
                  int *match_length, ERE_SUBS *subs);

#endif
