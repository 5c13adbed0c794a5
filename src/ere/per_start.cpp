// per_start.cpp: the searches by one anchored match per start, where no
// one-pass search serves (parts.h declares them): ere_match_fwd and
// ere_match_bwd for machines with back-references (the backtracker), for spans
// asked of them, and the searches of search.cpp when their memory cannot be
// had (the automaton's anchored match).
//
// Forward: from the offset, each start in turn up to the NUL, the subject
// read min_len bytes ahead so that the starts from which fewer remain are
// left out; the first start with a match is the answer. Backward: every
// start from 0 to end - min_len, each match limited to `end`; the best end
// is kept by the mode's rule among starts (later_start_beats, parts.h), and
// the answer and its spans are stored only at the end, so an abandoned
// backtracker stores nothing. Starts are sizes, never ints: on a subject
// longer than INT_MAX the forward loop goes on past INT_MAX and answers 0 when
// no start matches; a match whose start, length or (with spans) end an int
// cannot hold is refused with ERE_TOO_LONG, storing nothing.
//
// Cost: one anchored match per start, so quadratic in the subject for the
// automaton and the simulation, and whatever the backtracker costs for each
// start.
//
// Tests: tests/ere/back/search_diff_test.cpp (allocation failure, subjects
// longer than INT_MAX), backtrack_diff_test.cpp and spans_diff_test.cpp (every
// operation against the recursive reference backtracker).
#include <climits>

#include "parts.h"

namespace {

void copy_subs(ERE_SUBS *to, const ERE_SUBS &from) {
  to->n_subs = from.n_subs;
  for (int i = 0; i < from.n_subs; ++i)
    to->spans[i] = from.spans[i];
}

}  // namespace

int per_start_fwd(ANCHORED a, int mode, const unsigned char *s, std::size_t offset, int min_len, int *match_offset,
                  int *match_length, ERE_SUBS *subs) {
  const unsigned char *ahead = s + offset;  // no NUL before it
  for (const unsigned char *p = s + offset;; ++p) {
    while (ahead - p < min_len && *ahead != 0)
      ++ahead;
    if (ahead - p < min_len)
      return 0;
    bool failed = false;
    ERE_SUBS own;
    const unsigned char *m = a.run(a.ctx, mode, s, static_cast<std::size_t>(p - s), nullptr,
                                   subs != nullptr ? &own : nullptr, &failed);
    if (failed)
      return 0;
    if (m != nullptr) {
      if (p - s > INT_MAX || m - p > INT_MAX || (subs != nullptr && m - s > INT_MAX))
        return ERE_TOO_LONG;  // (with spans, a span could lie past INT_MAX)
      *match_offset = static_cast<int>(p - s);
      *match_length = static_cast<int>(m - p);
      if (subs != nullptr)
        copy_subs(subs, own);
      return 1;
    }
  }
}

int per_start_bwd(ANCHORED a, int mode, const unsigned char *s, int end, int min_len, int *match_offset,
                  int *match_length, ERE_SUBS *subs) {
  const MODE m = mode_of(mode);
  const unsigned char *best = nullptr;
  int best_offset = 0;
  ERE_SUBS own, kept;
  kept.n_subs = 0;
  for (int i = 0; i <= end - min_len; ++i) {
    bool failed = false;
    const unsigned char *e = a.run(a.ctx, mode, s, static_cast<std::size_t>(i), s + end,
                                   subs != nullptr ? &own : nullptr, &failed);
    if (failed)
      return 0;
    if (e != nullptr && later_start_beats(m, e, best)) {
      best = e;
      best_offset = i;
      if (subs != nullptr)
        kept = own;
    }
  }
  if (best == nullptr)
    return 0;
  *match_offset = best_offset;
  *match_length = static_cast<int>(best - (s + best_offset));
  if (subs != nullptr)
    copy_subs(subs, kept);
  return 1;
}
