// Hostile patterns on the command line: nesting at and past the parser's
// depth limit, arguments as long as the system lets one argument be, counts
// that do not fit an int, repetitions at and past the machine's capacity,
// and patterns whose exhaustive backtracking is exponential in the name's
// length. Each run ends with its exact output and message, never with a crash.
// Patterns longer than one argument can be (2 MB runs of "(" and the like)
// are parsed in tests/ere/front/depth_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ere_internal.h"
#include "hostile.h"

namespace {

using clitest::TempDir;
using clitest::sarn_msg;
using hostile::sarn_in;

std::string bad_match(const std::string &why) {
  return sarn_msg("bad match filename extended regular expression (" + why + ")");
}

std::string repeat(const std::string &s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

struct CASE {
  std::string what;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void run_cases(const TempDir &t, const std::vector<CASE> &cases) {
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    const clitest::RunResult r = sarn_in(t, c.args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// The parser refuses a tree deeper than ERE_MAX_DEPTH nodes (a leaf counts
// 1), so ERE_MAX_DEPTH - 1 groups nest around one character and one more is
// "too complex". Nested groups without back-references are pruned to one,
// so the deepest accepted nesting compiles into a tiny machine and matches.
TEST(HostilePattern, NestingAtAndPastTheDepthLimit) {
  TempDir t;
  t.file("a");
  const std::size_t deepest = ERE_MAX_DEPTH - 1;
  const auto nested = [](std::size_t n) { return std::string(n, '(') + "a" + std::string(n, ')'); };
  run_cases(t, {
      {"deepest", {"-n", nested(deepest), "a"}, "a\n", "", 0},
      {"one deeper", {"-n", nested(deepest + 1), "a"}, "", bad_match("too complex"), 1},
      {"deepest, as an exclusion", {"-x", nested(deepest), "a"}, "", "", 0},
      {"21 levels that keep their groups",
       {"-n", std::string(21, '(') + "a" + repeat(")\\1", 21), "a"}, "", bad_match("too many sub-expressions"), 1},
  });
}

// One argument holds at most 128 KiB (MAX_ARG_STRLEN), so these are the
// longest patterns a command line can carry. The first error from the left
// is the one reported; no run of any of them may overflow the stack.
TEST(HostilePattern, LongestArguments) {
  TempDir t;
  t.file("a");
  constexpr std::size_t n = 131000;
  const std::string bad_exclude_dir =
      sarn_msg("bad exclude directory name extended regular expression (too complex)");
  run_cases(t, {
      {"a run of (", {"-n", std::string(n, '('), "a"}, "", bad_match("too complex"), 1},
      {"a run of ( under -y", {"-y", std::string(n, '('), "a"}, "", bad_exclude_dir, 1},
      {"a run of )", {"-n", std::string(n, ')'), "a"}, "", bad_match("unexpected ')'"), 1},
      {"a run of [", {"-n", std::string(n, '['), "a"}, "", bad_match("unfinished character class"), 1},
      {"a bracket expression of 131000 members", {"-n", "[" + std::string(n, 'a') + "]", "a"}, "a\n", "", 0},
      {"a run of a*", {"-n", repeat("a*", n / 2), "a"}, "", bad_match("too complex"), 1},
      {"a run of x|", {"-n", repeat("x|", n / 2), "a"}, "", bad_match("too complex"), 1},
      {"a run of \\(", {"-n", repeat("\\(", n / 2), "a"}, "", bad_match("too complex"), 1},
      {"a run of ordinary characters", {"-n", std::string(n, 'a'), "a"}, "", bad_match("too complex"), 1},
      {"a count of 130000 digits", {"-n", "a{" + std::string(n - 3, '9') + "}", "a"}, "",
       bad_match("too complex"), 1},
      {"a run of * as a glob", {"-N", std::string(n, '*'), "a"}, "", sarn_msg("UNIX glob too long"), 1},
      {"a run of [ as a glob", {"-N", std::string(n, '['), "a"}, "", sarn_msg("badly formed UNIX glob"), 1},
  });
}

// The lexer reads a count without bound and keeps INT_MAX for a larger one;
// a repetition needs two states per copy (2 + 2 * 249 = 500 states for
// a{249}), so the largest that fits the machine is a{249} and a{250} is the
// first that does not.
TEST(HostilePattern, CountsAndTheMachineCapacity) {
  TempDir t;
  const std::size_t largest = (FSM_MAX_STATES - 2) / 2;
  ASSERT_EQ(largest, 249u);
  const std::string fits(largest, 'a');
  t.file(fits);
  t.file(fits + "a");
  const std::string count = "{" + std::to_string(largest) + "}";
  const std::string over = "{" + std::to_string(largest + 1) + "}";
  run_cases(t, {
      {"a{249} matches 249 a's", {"-n", "a" + count, fits, fits + "a"}, fits + "\n", "", 0},
      {"a{250} is too complex", {"-n", "a" + over, fits}, "", bad_match("too complex"), 1},
      {"a{0,249}", {"-n", "a{0," + std::to_string(largest) + "}", fits + "a", fits}, fits + "\n", "", 0},
      {"a{99999999999}", {"-n", "a{99999999999}", fits}, "", bad_match("too complex"), 1},
      {"a{0,99999999999}", {"-n", "a{0,99999999999}", fits}, "", bad_match("too complex"), 1},
      {"a{99999999999,}", {"-n", "a{99999999999,}", fits}, "", bad_match("too complex"), 1},
      {"a{99999999999,1}: a maximum below the minimum", {"-n", "a{99999999999,1}", fits}, "",
       bad_match("bad counted repetition"), 1},
      {"a{4294967297}: no wrap to 1", {"-n", "a{4294967297}", "a"}, "", bad_match("too complex"), 1},
      {"a{99999999999}{0} builds no copy", {"-n", "a{99999999999}{0}", fits}, "", "", 0},
      {"(a{99999999999}){0}|a+ still matches", {"-n", "(a{99999999999}){0}|a+", fits}, fits + "\n", "", 0},
  });
}

// (a|a)*b and its kin have 2^n paths over n a's, and the exhaustive
// backtracker explores all of them, matching or not. They must finish with the
// right answer. 20 a's take about a second under AddressSanitizer even for the
// exhaustive backtracker, so the test holds whichever matcher runs; how fast
// it is is the benchmarks' business.
TEST(HostilePattern, ExponentialPatternsFinish) {
  TempDir t;
  const std::string as(20, 'a');
  t.file(as);
  t.file(as + "b");
  t.file(as + "c");
  for (const char *p : {"(a|a)*b", "(a*)*b", "(a+)+b", "(a|aa)*b", "((a|a)b?)*b"}) {
    SCOPED_TRACE(p);
    clitest::RunOptions opt;
    opt.timeout_seconds = 600;
    const clitest::RunResult r = sarn_in(t, {"-n", p, as, as + "b", as + "c"}, opt);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, as + "b\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
