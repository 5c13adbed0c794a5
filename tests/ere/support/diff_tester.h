// diff_tester.h: the one differential tester of the engine's operations.
// diff_check runs ere_match, ere_match_fwd and ere_match_bwd of a handle on
// a subject, with spans and without, in every mode of ERE_MODES (ere.h), at
// every offset (or end, for ere_match_bwd) or at the ones asked, against the
// references of the test tree: the recursive backtracker of ref_backtrack.h
// (answers and spans) and, where the fast path is built, the per-start
// searches of ref_search.h (the searches without spans). Each call is also
// checked on its own: a match within the subject and at least min_len long,
// spans within the subject and n_subs in range, nothing stored by a call that
// finds nothing, the same answer without an ERE_SUBS as with one, and every
// gate of the machine null afterwards. It returns the first disagreement as
// a message naming the operation, spans or not, mode, position and both
// answers, or "" when all agree. A new mode is tested everywhere by adding
// it to ERE_MODES. Cost: per mode and position, the operations twice and
// the references once; the backtracker is exponential in the worst case, so
// callers keep it to short subjects (backtracker = false otherwise).
#ifndef SARN_TESTS_DIFF_TESTER_H
#define SARN_TESTS_DIFF_TESTER_H

#include <string>
#include <vector>

#include "ere_internal.h"

struct DIFF_OPTIONS {
  std::vector<int> ats;       // offsets and ends to try; empty: every one from 0 to the length
  std::vector<int> fwd_ats;   // offsets of ere_match_fwd when they differ from ats; empty: ats
  std::vector<int> bwd_ats;   // ends of ere_match_bwd when they differ from ats; empty: ats
  bool backtracker = true;    // against the recursive backtracker (with spans); else the calls agree among themselves
  bool each = true;           // searches against the per-start searches when the fast path is built
  bool spans_first = false;   // each operation's first call with spans (else without, building the fast path)
  bool with_spans = true;     // the calls with an ERE_SUBS too
  bool plain_searches = true; // the searches without an ERE_SUBS too (with with_spans)
  bool match = true;          // ere_match too (else the searches alone)
};

// `subject` has `len` bytes and its NUL (an exact copy lets the sanitizers
// see a read past it).
std::string diff_check(ERE *e, const char *subject, int len, const DIFF_OPTIONS &opt = {});
inline std::string diff_check(ERE *e, const std::string &subject, const DIFF_OPTIONS &opt = {}) {
  return diff_check(e, subject.c_str(), static_cast<int>(subject.size()), opt);
}

// A handle of `pattern` (default syntax) with its fast path built by one
// match, so the per-start references can read its automaton; null where
// the pattern is refused.
ERE *compiled_with_fast_path(const std::string &pattern);

#endif
