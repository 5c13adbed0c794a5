// spans_text.h: the engine's results and spans as text, for the suites and
// fuzzers that compare two matchers (tests/ere/back/fast_diff_test.cpp,
// backtrack_diff_test.cpp, spans_diff_test.cpp, fuzz/fuzz_ere.cpp): two
// results are equal exactly when their texts are, and a difference reads as
// one line.
//
//   spans_text(s)          " n_subs 2 (0,3) (1,1)": n_subs and the spans it counts
//   spans_text(r, s)       "3 n_subs 2 (0,3) (1,1)": a result and its spans
//   search_text(r, o, l)   "1 0,3": a search's result and out-parameters
//   found_text(r, o, l, s) "1 n_subs 1 (0,3) at 0,3": a search with its spans
//
// marked() is a record filled with a marker (n_subs -7, every span {-5,-5}),
// so that spans written where none should be, or not written where they
// should, show as a difference. Header-only: the fuzzers, built with clang
// and their own instrumentation, include it without linking a library.
#pragma once

#include <string>

#include "ere.h"

inline std::string spans_text(const ERE_SUBS &s) {
  std::string out = " n_subs " + std::to_string(s.n_subs);
  for (int i = 0; i < s.n_subs && i < ERE_MAX_SUBS; ++i)
    out += " (" + std::to_string(s.spans[i].offset) + "," + std::to_string(s.spans[i].length) + ")";
  return out;
}

inline std::string spans_text(int r, const ERE_SUBS &s) { return std::to_string(r) + spans_text(s); }

inline std::string search_text(int r, int o, int l) {
  return std::to_string(r) + " " + std::to_string(o) + "," + std::to_string(l);
}

inline std::string found_text(int r, int o, int l, const ERE_SUBS &s) {
  return spans_text(r, s) + " at " + std::to_string(o) + "," + std::to_string(l);
}

inline ERE_SUBS marked() {
  ERE_SUBS s;
  s.n_subs = -7;
  for (ERE_SUB &x : s.spans)
    x = {-5, -5};
  return s;
}
