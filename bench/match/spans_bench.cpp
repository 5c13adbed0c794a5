// spans_bench.cpp: matches that report sub-expression spans, sarn against
// RE2 and PCRE2-JIT, on subjects of 10 bytes to 1 MB.
//
//   spans/<engine>/<case>/<n>   one anchored match at offset 0 with spans
//                               on a subject of n bytes; bytes_per_second
//                               gives the cost per byte, flat when linear
//   spans_fwd/sarn/<case>/<n>   ere_match_fwd with spans from offset 0
//
// The cases: the patterns whose paths grow exponentially or polynomially
// with the subject ((a|a)*, (a*)*, (a+)+, (.*)*, ((a|aa)*)*, (a|a)*b,
// (a*)(a*)(a*)) against n a's; (a|b)*c against alternating a and b ending in
// c (a match of the whole subject) and, for ere_match_fwd, without the c (no
// match anywhere: the fast path rules out every start); the one-pass (a)*
// on a's and ((a|b))* on alternating a and b; and, at 1 KB to 1 MB with
// 16 KB, 54 KB and 64 KB among them (where a bounded search had given way to
// the simulation), (a*b*)* written 8 times on alternating a and b and
// (a|aa|...|a{16})* (the sixteen runs written out) on a's. The common sizes
// include 64 KB. RE2 is asked for the groups through RE2::Match with ANCHOR_START, PCRE2 through pcre2_jit_match
// with PCRE2_ANCHORED and a JIT stack of up to 64 MiB; an engine that gives
// up (PCRE2's limits) is reported as an error of that benchmark. The spans
// the engines report differ where the dialects choose different paths (sarn
// keeps the backtracker's path, POSIX-like only by accident); the cost is what
// is compared.
//
// Cost in the pattern: spans_k/<engine>/<family>/<k>, one anchored match
// with spans of the family's k-th pattern on its subject, bytes_per_second
// per subject byte, flat in k when the cost per position does not grow with
// the pattern: (a?(\<*){k}){1,}b? on "a" (zero-width loops in a count: the
// paths at one position grow exponentially with k; sarn only, RE2 has no
// \<) and (a*b*)* written k times on ab repeated 500 times.
//
// `spans_bench --peak=<case>` instead makes the 1 MB subject of that case,
// runs sarn's match with spans once and exits, for bench/spans.sh to read
// the peak resident size (`--peak=none` makes the subject only).
#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ere.h"

namespace {

struct CASE {
  const char *id;
  const char *pattern;
  bool alternating;  // a and b alternating, then c; else a run of a
  bool ended;        // the c at the end
  std::vector<int64_t> sizes = {};  // empty: the common sizes
};

// (a|aa|...|a{16})*: sixteen alternatives, runs of one to sixteen a's.
std::string runs_of_a(int k) {
  std::string p = "(";
  for (int i = 1; i <= k; ++i)
    p += (i > 1 ? "|" : "") + std::string(static_cast<std::size_t>(i), 'a');
  return p + ")*";
}
const std::string a_runs_16 = runs_of_a(16);

const CASE cases[] = {
    {"a|a", "(a|a)*", false, false},          {"a*_star", "(a*)*", false, false},
    {"a+_plus", "(a+)+", false, false},       {"dotstar_star", "(.*)*", false, false},
    {"a|aa_nested", "((a|aa)*)*", false, false}, {"a|a_b", "(a|a)*b", false, false},
    {"a*a*a*", "(a*)(a*)(a*)", false, false}, {"a|b_c", "(a|b)*c", true, true},
    // One-pass patterns: at each byte one thread goes on.
    {"(a)*", "(a)*", false, false},
    {"((a|b))*", "((a|b))*", true, false},
    // Many threads at each byte, at the sizes where the bounded search gave way.
    {"(a*b*)*x8", "(a*b*)*(a*b*)*(a*b*)*(a*b*)*(a*b*)*(a*b*)*(a*b*)*(a*b*)*", true, false,
     {1000, 16384, 54000, 65536, 1000000}},
    {"a|aa..a16", a_runs_16.c_str(), false, false, {1000, 16384, 54000, 65536, 1000000}},
};
const CASE nomatch = {"a|b_c_none", "(a|b)*c", true, false};

std::string subject_of(const CASE &c, int n) {
  std::string s;
  if (c.alternating) {
    int body = c.ended ? n - 1 : n;
    for (int i = 0; i < body; ++i)
      s += (i % 2 == 0) ? 'a' : 'b';
    if (c.ended)
      s += 'c';
  } else {
    s.assign(static_cast<std::size_t>(n), 'a');
  }
  return s;
}

// One anchored match with spans of `pattern` on `s`, timed; the label
// gives the length and, if asked, n_subs.
void time_sarn(benchmark::State &state, const char *pattern, const std::string &s, bool label_subs) {
  int err;
  ERE *e = ere_compile(pattern, 0, &err);
  if (e == nullptr) {
    state.SkipWithError("compile failed");
    return;
  }
  ERE_SUBS subs;
  int r = 0;
  for (auto _ : state) {
    r = ere_match(e, 0, s.c_str(), 0, &subs);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
  std::string label = "length " + std::to_string(r);
  if (label_subs)
    label += " n_subs " + std::to_string(r >= 0 ? subs.n_subs : 0);
  state.SetLabel(label);
  ere_discard(e);
}

void bm_sarn(benchmark::State &state, const CASE *c, int64_t size) {
  time_sarn(state, c->pattern, subject_of(*c, static_cast<int>(size)), true);
}

void bm_sarn_fwd(benchmark::State &state, const CASE *c, int64_t size) {
  int n = static_cast<int>(size);
  std::string s = subject_of(*c, n);
  int err;
  ERE *e = ere_compile(c->pattern, 0, &err);
  ERE_SUBS subs;
  int r = 0, o = 0, l = 0;
  for (auto _ : state) {
    r = ere_match_fwd(e, 0, s.c_str(), 0, &o, &l, &subs);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.SetLabel(r ? "found at " + std::to_string(o) : "none");
  ere_discard(e);
}

// One anchored match with groups by RE2 of `pattern` on `s`, timed.
void time_re2(benchmark::State &state, const std::string &pattern, const std::string &s) {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_dot_nl(true);
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  re2::RE2 re(pattern, o);
  if (!re.ok()) {
    state.SkipWithError("compile failed");
    return;
  }
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(re.NumberOfCapturingGroups() + 1));
  bool r = false;
  for (auto _ : state) {
    r = re.Match(s, 0, s.size(), re2::RE2::ANCHOR_START, groups.data(), static_cast<int>(groups.size()));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
  state.SetLabel(r ? "length " + std::to_string(groups[0].size()) : "none");
}

void bm_re2(benchmark::State &state, const CASE *c, int64_t size) {
  time_re2(state, c->pattern, subject_of(*c, static_cast<int>(size)));
}

void bm_pcre2(benchmark::State &state, const CASE *c, int64_t size) {
  int n = static_cast<int>(size);
  std::string s = subject_of(*c, n);
  int code;
  PCRE2_SIZE at;
  pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c->pattern), PCRE2_ZERO_TERMINATED,
                                 PCRE2_ANCHORED | PCRE2_DOTALL, &code, &at, nullptr);
  if (re == nullptr || pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) != 0) {
    pcre2_code_free(re);
    state.SkipWithError("compile failed");
    return;
  }
  pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
  pcre2_match_context *mc = pcre2_match_context_create(nullptr);
  pcre2_jit_stack *js = pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr);
  pcre2_jit_stack_assign(mc, nullptr, js);
  int r = 0;
  for (auto _ : state) {
    r = pcre2_jit_match(re, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md, mc);
    benchmark::DoNotOptimize(r);
    if (r < 0 && r != PCRE2_ERROR_NOMATCH)
      break;
  }
  if (r < 0 && r != PCRE2_ERROR_NOMATCH) {
    state.SkipWithError(("pcre2 gave up: code " + std::to_string(r)).c_str());
  } else {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.SetLabel(r > 0 ? "length " + std::to_string(pcre2_get_ovector_pointer(md)[1]) : "none");
  }
  pcre2_jit_stack_free(js);
  pcre2_match_context_free(mc);
  pcre2_match_data_free(md);
  pcre2_code_free(re);
}

std::string repeated(const char *unit, int k) {
  std::string out;
  for (int i = 0; i < k; ++i)
    out += unit;
  return out;
}

struct FAMILY {
  const char *id;
  std::string (*pattern)(int k);
  std::string (*subject)();
  std::vector<int> ks;
  bool re2;
};
const FAMILY families[] = {
    {"zero_width_loops", [](int k) { return "(a?(\\<*){" + std::to_string(k) + "}){1,}b?"; },
     [] { return std::string("a"); }, {3, 5, 7, 9, 12}, false},
    {"ab_star_k", [](int k) { return repeated("(a*b*)*", k); }, [] { return repeated("ab", 500); },
     {2, 4, 8, 12, 16}, true},
};

void bm_sarn_k(benchmark::State &state, const FAMILY *f, int k) {
  time_sarn(state, f->pattern(k).c_str(), f->subject(), false);
}

void bm_re2_k(benchmark::State &state, const FAMILY *f, int k) { time_re2(state, f->pattern(k), f->subject()); }

void register_all() {
  for (const FAMILY &f : families) {
    for (int k : f.ks) {
      std::string tail = std::string(f.id) + "/" + std::to_string(k);
      benchmark::RegisterBenchmark(("spans_k/sarn/" + tail).c_str(), bm_sarn_k, &f, k);
      if (f.re2)
        benchmark::RegisterBenchmark(("spans_k/re2/" + tail).c_str(), bm_re2_k, &f, k);
    }
  }
  const std::vector<int64_t> common = {10, 100, 1000, 10000, 65536, 100000, 1000000};
  for (const CASE &c : cases) {
    for (int64_t n : c.sizes.empty() ? common : c.sizes) {
      std::string tail = std::string(c.id) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(("spans/sarn/" + tail).c_str(), bm_sarn, &c, n);
      benchmark::RegisterBenchmark(("spans/re2/" + tail).c_str(), bm_re2, &c, n);
      benchmark::RegisterBenchmark(("spans/pcre2jit/" + tail).c_str(), bm_pcre2, &c, n);
    }
  }
  for (int64_t n : common)
    benchmark::RegisterBenchmark(("spans_fwd/sarn/" + std::string(nomatch.id) + "/" + std::to_string(n)).c_str(),
                                 bm_sarn_fwd, &nomatch, n);
}

// One match with spans on the 1 MB subject of a case, for a peak-memory
// reading from outside.
int peak(const char *id) {
  std::string s(1000000, 'a');
  if (std::strcmp(id, "none") == 0)
    return s[0] == 'a' ? 0 : 1;
  for (const CASE &c : cases) {
    if (std::strcmp(c.id, id) != 0)
      continue;
    s = subject_of(c, 1000000);
    int err;
    ERE *e = ere_compile(c.pattern, 0, &err);
    ERE_SUBS subs;
    int r = ere_match(e, 0, s.c_str(), 0, &subs);
    std::printf("%s %d\n", c.pattern, r);
    ere_discard(e);
    return 0;
  }
  std::fprintf(stderr, "spans_bench: no case %s\n", id);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strncmp(argv[1], "--peak=", 7) == 0)
    return peak(argv[1] + 7);
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
