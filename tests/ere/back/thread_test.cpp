// Matching in several threads at once: each thread compiles its own handles
// and runs every operation, with and without spans, over the same subjects;
// every result must be the one a single thread got before. Run under
// ThreadSanitizer too (CI), which sees any state the threads would share.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ere.h"

namespace {

// Runs the same list of patterns, subjects and modes once on the main thread, then in several
// threads, and compares the outcomes position by position. One record holds what three matching
// calls returned for one pattern, subject and mode. The records carry no key, so the comparison
// relies on each run appending them in the same nested order.
struct RESULT {
  int whole;
  int fwd, fwd_offset, fwd_length;
  int bwd, bwd_offset, bwd_length;
  ERE_SUBS subs;
  bool operator==(const RESULT &o) const {
    if (whole != o.whole || fwd != o.fwd || fwd_offset != o.fwd_offset || fwd_length != o.fwd_length ||
        bwd != o.bwd || bwd_offset != o.bwd_offset || bwd_length != o.bwd_length ||
        subs.n_subs != o.subs.n_subs)
      return false;
    // Only the first n_subs spans count; the test above has already made both counts equal, so one
    // bound serves both sides.
    for (int i = 0; i < subs.n_subs; ++i)
      if (subs.spans[i].offset != o.subs.spans[i].offset || subs.spans[i].length != o.subs.spans[i].length)
        return false;
    return true;
  }
};

const char *const patterns[] = {"(a|b)*c", "\\<[a-c]+\\>", "(ab|a)(bc|c)*", "(a*)b\\1", ".*c$", "[^ ]+ (a|bb)?"};

std::vector<RESULT> run_all(const std::vector<std::string> &subjects) {
  std::vector<RESULT> out;
  for (const char *pattern : patterns) {
    int err;
    ERE *e = ere_compile(pattern, 0, &err);
    if (e == nullptr) {
      // A non-fatal failure, since gtest's ASSERT macros cannot be used in a function that returns
      // a value.
      ADD_FAILURE() << pattern;
      return out;
    }
    for (const std::string &s : subjects)
      for (int mode : ERE_MODES) {
        RESULT r{};
        // Preset to -9 so that an offset or length a call leaves unwritten compares equal between
        // runs.
        r.fwd_offset = r.fwd_length = r.bwd_offset = r.bwd_length = -9;
        r.whole = ere_match(e, mode, s.c_str(), 0, nullptr);
        r.fwd = ere_match_fwd(e, mode, s.c_str(), 0, &r.fwd_offset, &r.fwd_length, nullptr);
        r.bwd = ere_match_bwd(e, mode, s.c_str(), static_cast<int>(s.size()), &r.bwd_offset,
                              &r.bwd_length, &r.subs);
        out.push_back(r);
      }
    ere_discard(e);
  }
  return out;
}

TEST(Threads, DistinctHandlesGiveTheOneThreadResults) {
  std::mt19937 rng(20261224);
  std::vector<std::string> subjects;
  for (int i = 0; i < 60; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    // The literal holds two blanks, so about two characters in five separate words.
    for (int j = 0; j < n; ++j)
      s += "abc  "[rng() % 5];
    subjects.push_back(s);
  }
  const std::vector<RESULT> expected = run_all(subjects);
  ASSERT_FALSE(expected.empty());
  constexpr int n_threads = 6;
  // Sized before any thread starts, so the outer vector never reallocates and each thread assigns
  // only its own element.
  std::vector<std::vector<RESULT>> got(n_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < n_threads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        got[t] = run_all(subjects);
    });
  // Joining first makes the threads' writes to got visible to the comparisons below.
  for (std::thread &t : threads)
    t.join();
  for (int t = 0; t < n_threads; ++t) {
    ASSERT_EQ(got[t].size(), expected.size()) << "thread " << t;
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(got[t][i] == expected[i]) << "thread " << t << " case " << i;
  }
}

}  // namespace
