// search_bench.cpp: searches without spans, sarn's ere_match_fwd and
// ere_match_bwd against RE2, on subjects of 1 KB to 1 MB.
//
//   search/<engine>/<case>/<n>   one search on a subject of n bytes;
//                                bytes_per_second gives the cost per byte,
//                                flat when the search is linear
//   iterate/<engine>/<case>/<n>  every match of the pattern, one search
//                                from the end of the last match each
//                                (counters matches, per_match in seconds),
//                                on n bytes of random text
//   first/<engine>/<case>/m<mode>/<n>  the first search of a fresh handle
//                                (compiled in the iteration), in each mode:
//                                what a cache that fills in its first pass
//                                costs
//   whole/<engine>/<case>/<n>    ere_match from 0 (RE2: anchored at the
//                                start), steady, on a pattern of more subset
//                                states than 1,024
//   facts/<engine>/<case>/<op>/<n>  ere_match (op match), ere_match_fwd
//                                from 0 (fwd) and ere_match_bwd from the end
//                                (bwd) on patterns whose matches can start
//                                only at 0 or can never be, on n bytes of
//                                random abc: every op should cost about the
//                                same (RE2: its unanchored search, for fwd
//                                and bwd alike; none where it refuses the
//                                pattern)
//
// The cases: a*b on n a's (no match anywhere), .*x on n bytes of text
// without x (none either), a*b on n - 1 a's and a b (one match, the whole
// subject), each with ere_match_fwd from offset 0 and ere_match_bwd up to
// the end; and iterating over every x of random text. RE2 (Latin-1, dot
// matches newline, leftmost-longest as sarn's mode 0) runs the same search
// unanchored, asked for the match's bounds (RE2::Match with one group); RE2
// has no backward search, so ere_match_bwd is set against the same forward
// search, whose answer it shares on these subjects. Before anything is timed
// both engines' answers are compared, and a benchmark whose engines disagree
// fails with both answers.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ere.h"

namespace {

struct CASE {
  const char *id;
  const char *pattern;
  int subject;  // SUBJ_
  bool bwd;     // ere_match_bwd (sarn) up to the end
};

enum { SUBJ_ALL_A, SUBJ_TEXT_NO_X, SUBJ_A_THEN_B, SUBJ_RANDOM_X, SUBJ_RANDOM_AB, SUBJ_RANDOM_ABC };

const CASE cases[] = {
    {"fwd_a*b_all_a", "a*b", SUBJ_ALL_A, false},       {"fwd_.*x_no_x", ".*x", SUBJ_TEXT_NO_X, false},
    {"fwd_a*b_a..ab", "a*b", SUBJ_A_THEN_B, false},    {"bwd_a*b_all_a", "a*b", SUBJ_ALL_A, true},
    {"bwd_.*x_no_x", ".*x", SUBJ_TEXT_NO_X, true},     {"bwd_a*b_a..ab", "a*b", SUBJ_A_THEN_B, true},
};
const CASE iterate_case = {"x_random", "x", SUBJ_RANDOM_X, false};
const CASE first_cases[] = {{"fwd_.{200}x_all_a", ".{200}x", SUBJ_ALL_A, false},
                            {"fwd_[ab]{0,240}c_ab", "[ab]{0,240}c", SUBJ_RANDOM_AB, false}};
// Matches only at 0; never (a byte after $); never (a ^ after a byte).
const CASE fact_cases[] = {
    {"anchored", "^([a-c]{3}(cb*)?){0,8}", SUBJ_RANDOM_ABC, false},
    {"end_then_byte", ".$([a-c]{3}$*){5,9}c", SUBJ_RANDOM_ABC, false},
    {"byte_then_start", "[ab](b)b*.{4}((([^c]*a).{5,10})*bb([ab]+.[ab]+[ab])b*|cac)^cabb?", SUBJ_RANDOM_ABC, false}};
const CASE whole_cases[] = {{"(a|b)*a(a|b){10}_ab", "(a|b)*a(a|b){10}", SUBJ_RANDOM_AB, false},
                            {"(a|b)*a(a|b){12}_ab", "(a|b)*a(a|b){12}", SUBJ_RANDOM_AB, false}};

std::string subject_of(int kind, int n) {
  std::mt19937 rng(4242);
  std::string s;
  switch (kind) {
  case SUBJ_ALL_A: s.assign(static_cast<std::size_t>(n), 'a'); break;
  case SUBJ_A_THEN_B:
    s.assign(static_cast<std::size_t>(n - 1), 'a');
    s += 'b';
    break;
  case SUBJ_TEXT_NO_X:
    for (int i = 0; i < n; ++i)
      s += "abcdefghijklmnopqrstuvwyz .-_0123456789"[rng() % 39];
    break;
  case SUBJ_RANDOM_AB:
    for (int i = 0; i < n; ++i)
      s += "ab"[rng() % 2];
    break;
  case SUBJ_RANDOM_ABC:
    for (int i = 0; i < n; ++i)
      s += "abc"[rng() % 3];
    break;
  default:
    for (int i = 0; i < n; ++i)
      s += "abcdefghijklmnopqrstuvwxyz "[rng() % 27];
    break;
  }
  return s;
}

// "offset,length", or "none".
std::string answer(bool found, long o, long l) { return found ? std::to_string(o) + "," + std::to_string(l) : "none"; }

ERE *sarn_compile(const char *pattern) {
  int err;
  return ere_compile(pattern, 0, &err);
}

std::string sarn_search(ERE *e, const CASE &c, const std::string &s) {
  int o = 0, l = 0;
  int r = c.bwd ? ere_match_bwd(e, 0, s.c_str(), static_cast<int>(s.size()), &o, &l, nullptr)
                : ere_match_fwd(e, 0, s.c_str(), 0, &o, &l, nullptr);
  return answer(r == 1, o, l);
}

std::unique_ptr<re2::RE2> re2_compile(const char *pattern) {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_dot_nl(true);
  o.set_longest_match(true);
  o.set_log_errors(false);
  return std::make_unique<re2::RE2>(pattern, o);
}

std::string re2_search(const re2::RE2 &re, const std::string &s, std::size_t from = 0) {
  re2::StringPiece m;
  bool r = re.Match(s, from, s.size(), re2::RE2::UNANCHORED, &m, 1);
  return answer(r, r ? m.data() - s.data() : 0, r ? static_cast<long>(m.size()) : 0);
}

void bm_search(benchmark::State &state, const CASE *c, int64_t size, bool sarn) {
  std::string s = subject_of(c->subject, static_cast<int>(size));
  ERE *e = sarn_compile(c->pattern);
  auto re = re2_compile(c->pattern);
  std::string want = sarn_search(e, *c, s), peer = re2_search(*re, s);
  if (want != peer) {
    state.SkipWithError(("sarn " + want + ", re2 " + peer).c_str());
    ere_discard(e);
    return;
  }
  for (auto _ : state) {
    if (sarn) {
      int o = 0, l = 0;
      int r = c->bwd ? ere_match_bwd(e, 0, s.c_str(), static_cast<int>(s.size()), &o, &l, nullptr)
                     : ere_match_fwd(e, 0, s.c_str(), 0, &o, &l, nullptr);
      benchmark::DoNotOptimize(r);
    } else {
      re2::StringPiece m;
      bool r = re->Match(s, 0, s.size(), re2::RE2::UNANCHORED, &m, 1);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.SetLabel(want);
  ere_discard(e);
}

// Every match, each search from the end of the last one.
long sarn_iterate(ERE *e, const std::string &s) {
  long n = 0;
  int at = 0, o, l;
  while (ere_match_fwd(e, 0, s.c_str(), at, &o, &l, nullptr) == 1) {
    ++n;
    at = o + (l > 0 ? l : 1);
  }
  return n;
}
long re2_iterate(const re2::RE2 &re, const std::string &s) {
  long n = 0;
  std::size_t at = 0;
  re2::StringPiece m;
  while (at <= s.size() && re.Match(s, at, s.size(), re2::RE2::UNANCHORED, &m, 1)) {
    ++n;
    at = static_cast<std::size_t>(m.data() - s.data()) + (m.size() > 0 ? m.size() : 1);
  }
  return n;
}

void bm_iterate(benchmark::State &state, const CASE *c, int64_t size, bool sarn) {
  std::string s = subject_of(c->subject, static_cast<int>(size));
  ERE *e = sarn_compile(c->pattern);
  auto re = re2_compile(c->pattern);
  long want = sarn_iterate(e, s), peer = re2_iterate(*re, s);
  if (want != peer) {
    state.SkipWithError(("sarn " + std::to_string(want) + " matches, re2 " + std::to_string(peer)).c_str());
    ere_discard(e);
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(sarn ? sarn_iterate(e, s) : re2_iterate(*re, s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["matches"] = static_cast<double>(want);
  state.counters["per_match"] = benchmark::Counter(static_cast<double>(want), benchmark::Counter::kIsIterationInvariantRate |
                                                                                benchmark::Counter::kInvert);
  ere_discard(e);
}

// The first search of a fresh handle, in one mode (RE2: a fresh RE2).
void bm_first(benchmark::State &state, const CASE *c, int mode, int64_t size, bool sarn) {
  std::string s = subject_of(c->subject, static_cast<int>(size));
  {
    ERE *e = sarn_compile(c->pattern);
    std::string want = sarn_search(e, *c, s), peer = re2_search(*re2_compile(c->pattern), s);
    ere_discard(e);
    if (want != peer) {
      state.SkipWithError(("sarn " + want + ", re2 " + peer).c_str());
      return;
    }
    state.SetLabel(want);
  }
  for (auto _ : state) {
    if (sarn) {
      ERE *e = sarn_compile(c->pattern);
      int o = 0, l = 0;
      benchmark::DoNotOptimize(ere_match_fwd(e, mode, s.c_str(), 0, &o, &l, nullptr));
      ere_discard(e);
    } else {
      auto re = re2_compile(c->pattern);
      re2::StringPiece m;
      benchmark::DoNotOptimize(re->Match(s, 0, s.size(), re2::RE2::UNANCHORED, &m, 1));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// ere_match from 0, steady (RE2 anchored at the start, longest match).
void bm_whole(benchmark::State &state, const CASE *c, int64_t size, bool sarn) {
  std::string s = subject_of(c->subject, static_cast<int>(size));
  ERE *e = sarn_compile(c->pattern);
  auto re = re2_compile(c->pattern);
  re2::StringPiece m;
  int want = ere_match(e, 0, s.c_str(), 0, nullptr);
  int peer = re->Match(s, 0, s.size(), re2::RE2::ANCHOR_START, &m, 1) ? static_cast<int>(m.size()) : -1;
  if (want != peer) {
    state.SkipWithError(("sarn " + std::to_string(want) + ", re2 " + std::to_string(peer)).c_str());
    ere_discard(e);
    return;
  }
  for (auto _ : state) {
    if (sarn)
      benchmark::DoNotOptimize(ere_match(e, 0, s.c_str(), 0, nullptr));
    else
      benchmark::DoNotOptimize(re->Match(s, 0, s.size(), re2::RE2::ANCHOR_START, &m, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.SetLabel(std::to_string(want));
  ere_discard(e);
}

// One op of sarn on a pattern of fact_cases, or RE2's search (op 3).
int fact_op(ERE *e, const re2::RE2 *re, int op, const std::string &s) {
  int o = -1, l = -1;
  re2::StringPiece m;
  switch (op) {
  case 0: return ere_match(e, 0, s.c_str(), 0, nullptr);
  case 1: return ere_match_fwd(e, 0, s.c_str(), 0, &o, &l, nullptr) == 1 ? l : -1;
  case 2: return ere_match_bwd(e, 0, s.c_str(), static_cast<int>(s.size()), &o, &l, nullptr) == 1 ? l : -1;
  default: return re->Match(s, 0, s.size(), re2::RE2::UNANCHORED, &m, 1) ? static_cast<int>(m.size()) : -1;
  }
}

void bm_facts(benchmark::State &state, const CASE *c, int op, int64_t size, bool sarn) {
  std::string s = subject_of(c->subject, static_cast<int>(size));
  ERE *e = sarn_compile(c->pattern);
  auto re = re2_compile(c->pattern);
  if (!sarn && !re->ok()) {
    state.SkipWithError("re2 refuses the pattern");
    ere_discard(e);
    return;
  }
  state.SetLabel(std::to_string(fact_op(e, re.get(), sarn ? op : 3, s)));
  for (auto _ : state)
    benchmark::DoNotOptimize(fact_op(e, re.get(), sarn ? op : 3, s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  ere_discard(e);
}

void register_all() {
  const std::vector<int64_t> sizes = {1000, 10000, 100000, 1000000};
  for (const CASE &c : cases)
    for (int64_t n : sizes)
      for (bool sarn : {true, false}) {
        std::string name = std::string("search/") + (sarn ? "sarn/" : "re2/") + c.id + "/" + std::to_string(n);
        benchmark::RegisterBenchmark(name.c_str(), bm_search, &c, n, sarn);
      }
  for (int64_t n : {int64_t{100000}, int64_t{1000000}})
    for (bool sarn : {true, false}) {
      std::string name = std::string("iterate/") + (sarn ? "sarn/" : "re2/") + iterate_case.id + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), bm_iterate, &iterate_case, n, sarn);
    }
  for (const CASE &c : first_cases)
    for (const int mode : ERE_MODES)
      for (bool sarn : {true, false}) {
        if (!sarn && mode > 0)
          continue;  // RE2 has one mode
        std::string name = std::string("first/") + (sarn ? "sarn/" : "re2/") + c.id + "/m" + std::to_string(mode) + "/1000000";
        benchmark::RegisterBenchmark(name.c_str(), bm_first, &c, mode, int64_t{1000000}, sarn);
      }
  for (const CASE &c : fact_cases)
    for (int op = 0; op < 3; ++op)
      for (bool sarn : {true, false}) {
        if (!sarn && op != 1)
          continue;  // RE2's one search stands beside all three
        std::string name = std::string("facts/") + (sarn ? "sarn/" : "re2/") + c.id + "/" +
                           (op == 0 ? "match" : op == 1 ? "fwd" : "bwd") + "/1000000";
        benchmark::RegisterBenchmark(name.c_str(), bm_facts, &c, op, int64_t{1000000}, sarn);
      }
  for (const CASE &c : whole_cases)
    for (bool sarn : {true, false}) {
      std::string name = std::string("whole/") + (sarn ? "sarn/" : "re2/") + c.id + "/1000000";
      benchmark::RegisterBenchmark(name.c_str(), bm_whole, &c, int64_t{1000000}, sarn);
    }
}

}  // namespace

int main(int argc, char **argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
