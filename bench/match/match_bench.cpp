// match_bench.cpp: ere_compile and ere_match against glibc, RE2 and PCRE2-JIT.
//
//   match_bench [--names=FILE] [--patho-limit=SECONDS] [Google Benchmark flags]
//
// Three families of benchmarks, each run for every engine of engines.h:
//   match/ENGINE/ID    the whole-basename test of a typical pattern on every
//                      basename of the kernel tree (read once into memory from
//                      FILE, by default bench/trees/kernel-names.txt as
//                      trees.sh writes it). One iteration tests all names;
//                      the counter per_name is the time of one test, in
//                      seconds, and matches the number of names that matched.
//   compile/ENGINE/ID  one compile and free of a pattern: the typical ones
//                      and deep optional nests such as a??{50}.
//   patho/ENGINE/ID/N  the whole-subject test of a pattern that makes a
//                      backtracking matcher explode, (a|a)*b and its kind,
//                      on one subject of N a's, N from 10 to 255: a curve
//                      over N. per_name is again the time of one test.
//
// Before anything is timed every engine's match count on every typical
// pattern is compared with sarn's: an engine that disagrees is reported on
// standard error and its match benchmark fails with the two counts, so a
// figure is never quoted for a test that did not ask the same question.
//
// A backtracking matcher may need years for (a|a)*b on 255 a's, so sarn's
// pathological curves are capped: a length is not run once an earlier length
// of the same pattern took more than --patho-limit seconds (default 1) for one
// test, or when the growth between the last two lengths predicts more than
// 20 times that limit. The lengths not run are reported as failed benchmarks
// whose message says at which length, and after how long, the curve stopped.
// The peers are never capped: they are linear, or bounded (PCRE2 gives up at
// its match limit; such tests count in the counter `gave_up`). Before a curve
// is timed, its pattern must match a short subject whole ("aaab" for
// (a|a)*b); an engine that fails that gets no curve, only the message.
// Counter peak_rss_mib is the process's peak resident size after the
// benchmark (match.sh runs the program under a limit on its address space,
// so that a matcher that runs away with memory fails alone).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engines.h"

namespace {

struct PATTERN {
  const char *id;
  const char *ere;
  const char *peer = nullptr;  // the same pattern for the peers, when they spell it otherwise
  const char *whole = nullptr;  // a subject the pattern matches whole (pathological ones)
};

// Typical basename patterns, the last four glob translations as sarn's -N
// makes them: *.[ch], Makefile*, *_defconfig, ?*.dts?
constexpr PATTERN TYPICAL[] = {
    {"dot_c", ".*\\.c"},
    {"ident_num_h", "[a-z]+_[0-9]+\\.h"},
    {"foo_bar_baz", "(foo|bar|baz).*"},
    {"has_test", ".*test.*"},
    {"glob_ch", ".*\\.[ch]"},
    {"glob_makefile", "Makefile.*"},
    {"glob_defconfig", ".*_defconfig"},
    {"glob_dts", "..*\\.dts."},
    {"digit_ch", ".*[0-9]\\.(c|h)"},
};

// Patterns only compiled: many optional pieces nested or counted. sarn and
// glibc read a??{50} as ((a?)?){50}; RE2 and PCRE2 refuse a quantifier after
// a quantifier, so they are given that bracketed form (glibc too, so the four
// compile the same pattern).
constexpr PATTERN DEEP[] = {
    {"opt_opt_50", "a??{50}", "((a?)?){50}"},
    {"opt_50", "a?{50}", "(a?){50}"},
    {"opt_pair_40", "(a?b?){40}"},
    {"nest_10", "((((((((((a?)?)?)?)?)?)?)?)?)?)"},
    {"alt_opt_30", "(a|b?){30}c?"},
};

// Pathological whole-subject tests: none of them matches a run of a's, and
// each matches its `whole` subject, which is checked before the curve is
// timed (a matcher that gives up and says "no match" would otherwise look
// fast on the curve).
constexpr PATTERN PATHO[] = {
    {"alt_same", "(a|a)*b", nullptr, "aaab"},
    {"star_star", "(a*)*b", nullptr, "aaab"},
    {"alt_len", "(a|aa)*c", nullptr, "aaac"},
};

constexpr int PATHO_LENGTHS[] = {10,  12,  14,  16,  18,  20,  22,  24,  26,  28,  30, 32,
                                 40,  48,  64,  96,  128, 160, 192, 224, 255};

std::string names_file = SARN_BENCH_DEFAULT_NAMES;

// The process's peak resident size so far, in MiB: a benchmark after which
// it jumps is the one that needed the memory.
double peak_rss_mib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}
double patho_limit = 1.0;

struct NAMES {
  std::vector<std::string> names;
  std::size_t bytes = 0;
};

const NAMES &names() {
  static NAMES n = [] {
    NAMES r;
    std::ifstream in(names_file);
    if (!in) {
      std::fprintf(stderr, "match_bench: can't read %s (run bench/trees.sh)\n", names_file.c_str());
      std::exit(1);
    }
    std::string line;
    while (std::getline(in, line)) {
      r.bytes += line.size();
      r.names.push_back(line);
    }
    return r;
  }();
  return n;
}

// Counts the names that `m` matches whole; -1 in `gave_up` per name where
// the engine gave up.
long count_matches(FULL_MATCHER &m, long &gave_up) {
  long n = 0;
  gave_up = 0;
  for (const std::string &s : names().names) {
    int r = full_match(m, s.c_str(), s.size());
    if (r > 0) {
      ++n;
    } else if (r < 0) {
      ++gave_up;
    }
  }
  return n;
}

// Agreement of every engine with sarn on every typical pattern, computed once
// before the benchmarks: "" when they agree, else the reason.
std::map<std::string, std::string> disagreement;

void check_agreement() {
  for (const PATTERN &p : TYPICAL) {
    FULL_MATCHER ref;
    if (!compile_full(ref, ENGINE::SARN, p.ere)) {
      std::fprintf(stderr, "match_bench: sarn refuses %s: %s\n", p.ere, ref.error.c_str());
      continue;
    }
    long ref_gave_up = 0;
    long expected = count_matches(ref, ref_gave_up);
    std::fprintf(stderr, "match_bench: %-16s %-22s sarn matches %ld of %zu names\n", p.id, p.ere,
                 expected, names().names.size());
    for (ENGINE e : ALL_ENGINES) {
      if (e == ENGINE::SARN) {
        continue;
      }
      FULL_MATCHER m;
      if (!compile_full(m, e, p.ere)) {
        continue;  // reported by the benchmark itself
      }
      long gave_up = 0;
      long got = count_matches(m, gave_up);
      if (got != expected || gave_up != 0) {
        std::string why = std::string(engine_name(e)) + " matches " + std::to_string(got) +
                          " names (gave up on " + std::to_string(gave_up) + "), sarn " +
                          std::to_string(expected);
        std::fprintf(stderr, "match_bench: DISAGREE on %s: %s\n", p.ere, why.c_str());
        disagreement[std::string(engine_name(e)) + "/" + p.id] = why;
      }
    }
  }
}

void bm_match(benchmark::State &state, ENGINE engine, PATTERN p) {
  FULL_MATCHER m;
  if (!compile_full(m, engine, p.ere)) {
    state.SkipWithError(("compile failed: " + m.error).c_str());
    return;
  }
  auto d = disagreement.find(std::string(engine_name(engine)) + "/" + p.id);
  if (d != disagreement.end()) {
    state.SkipWithError(("disagrees with sarn: " + d->second).c_str());
    return;
  }
  const std::vector<std::string> &all = names().names;
  long matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (const std::string &s : all) {
      matched += full_match(m, s.c_str(), s.size()) > 0;
    }
    benchmark::DoNotOptimize(matched);
  }
  state.SetLabel(p.ere);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
  state.counters["per_name"] = benchmark::Counter(
      static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate |
                                           benchmark::Counter::kInvert);
  state.counters["matches"] = static_cast<double>(matched);
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

void bm_compile(benchmark::State &state, ENGINE engine, PATTERN p) {
  const char *text = engine != ENGINE::SARN && p.peer != nullptr ? p.peer : p.ere;
  std::string prepared = dialect_pattern(engine, text);
  std::string error;
  if (!compile_and_free(engine, prepared, error)) {
    state.SkipWithError(("compile failed: " + error).c_str());
    return;
  }
  for (auto _ : state) {
    bool ok = compile_and_free(engine, prepared, error);
    benchmark::DoNotOptimize(ok);
  }
  state.SetLabel(text);
}

// Per pattern, for sarn's capped curves: the time of one test at each length
// run so far, and the last length run before the curve stopped (0: not yet).
struct CURVE {
  std::map<int, double> times;
  int stopped_at = 0;
  std::string why;
};
std::map<std::string, CURVE> curves;

// The time of one test at `length`, extrapolated from the two longest
// lengths below it as exponential growth; 0 when fewer than two were run.
double predict(const CURVE &curve, int length) {
  auto it = curve.times.lower_bound(length);
  if (std::distance(curve.times.begin(), it) < 2) {
    return 0;
  }
  auto [l1, t1] = *std::prev(it);
  auto [l0, t0] = *std::prev(it, 2);
  if (t0 <= 0 || t1 <= t0) {
    return t1;
  }
  return t1 * std::pow(t1 / t0, static_cast<double>(length - l1) / (l1 - l0));
}

void bm_patho(benchmark::State &state, ENGINE engine, PATTERN p, int length) {
  CURVE &curve = curves[std::string(engine_name(engine)) + "/" + p.id];
  bool capped = engine == ENGINE::SARN;
  if (curve.stopped_at != 0 && length > curve.stopped_at) {
    state.SkipWithError(curve.why.c_str());
    return;
  }
  if (capped && curve.stopped_at == 0) {
    double predicted = predict(curve, length);
    if (predicted > 20 * patho_limit) {
      curve.stopped_at = std::prev(curve.times.lower_bound(length))->first;
      char msg[200];
      std::snprintf(msg, sizeof msg,
                    "not run: the curve stopped after length %d, which took %.3g s per test; "
                    "length %d would take about %.3g s",
                    curve.stopped_at, curve.times[curve.stopped_at], length, predicted);
      curve.why = msg;
      std::fprintf(stderr, "match_bench: %s %s: %s\n", engine_name(engine), p.ere, msg);
      state.SkipWithError(msg);
      return;
    }
  }
  FULL_MATCHER m;
  if (!compile_full(m, engine, p.ere)) {
    state.SkipWithError(("compile failed: " + m.error).c_str());
    return;
  }
  if (full_match(m, p.whole, std::strlen(p.whole)) != 1) {
    curve.stopped_at = length - 1;
    curve.why = std::string("wrong result: ") + p.ere + " does not match " + p.whole + " whole";
    std::fprintf(stderr, "match_bench: %s: %s\n", engine_name(engine), curve.why.c_str());
    state.SkipWithError(curve.why.c_str());
    return;
  }
  std::string subject(static_cast<std::size_t>(length), 'a');
  long gave_up = 0;
  long matched = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int r = full_match(m, subject.c_str(), subject.size());
    matched += r > 0;
    gave_up += r < 0;
    benchmark::DoNotOptimize(r);
  }
  double per_test = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                    static_cast<double>(state.iterations());
  curve.times[length] = per_test;
  if (capped && curve.stopped_at == 0 && per_test > patho_limit) {
    curve.stopped_at = length;
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "not run: the curve stopped after length %d, which took %.3g s per test", length,
                  per_test);
    curve.why = msg;
    std::fprintf(stderr, "match_bench: %s %s: %s\n", engine_name(engine), p.ere, msg);
  }
  state.SetLabel(p.ere);
  state.counters["per_name"] = benchmark::Counter(
      1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["gave_up"] = static_cast<double>(gave_up);
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

}  // namespace

int main(int argc, char **argv) {
  // Take this program's own flags out before Google Benchmark sees the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--names=", 8) == 0) {
      names_file = argv[i] + 8;
    } else if (std::strncmp(argv[i], "--patho-limit=", 14) == 0) {
      patho_limit = std::atof(argv[i] + 14);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (const char *env = std::getenv("SARN_BENCH_NAMES"); env != nullptr && *env != '\0') {
    names_file = env;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::AddCustomContext("names_file", names_file);
  benchmark::AddCustomContext("names", std::to_string(names().names.size()));
  benchmark::AddCustomContext("names_bytes", std::to_string(names().bytes));
  check_agreement();

  for (const PATTERN &p : TYPICAL) {
    for (ENGINE e : ALL_ENGINES) {
      benchmark::RegisterBenchmark(
          (std::string("match/") + engine_name(e) + "/" + p.id).c_str(),
          [e, p](benchmark::State &s) { bm_match(s, e, p); });
    }
  }
  auto register_compile = [](const PATTERN &p) {
    for (ENGINE e : ALL_ENGINES) {
      benchmark::RegisterBenchmark(
          (std::string("compile/") + engine_name(e) + "/" + p.id).c_str(),
          [e, p](benchmark::State &s) { bm_compile(s, e, p); });
    }
  };
  for (const PATTERN &p : TYPICAL) {
    register_compile(p);
  }
  for (const PATTERN &p : DEEP) {
    register_compile(p);
  }
  for (const PATTERN &p : PATHO) {
    for (ENGINE e : ALL_ENGINES) {
      for (int n : PATHO_LENGTHS) {
        benchmark::RegisterBenchmark(
            (std::string("patho/") + engine_name(e) + "/" + p.id + "/" + std::to_string(n)).c_str(),
            [e, p, n](benchmark::State &s) { bm_patho(s, e, p, n); });
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
