// The tables of src/ere/onepass.cpp: the compile-time one-pass decision
// both ways (a table of patterns that take it and of patterns that do not,
// each for its reason); the spans of the one-pass path and of the guided
// walk against the recursive backtracker of
// tests/ere/support/ref_backtrack.cpp at the backtracker's own end, called
// directly and through ere_match, ere_match_fwd and ere_match_bwd, on random
// patterns with a fixed seed; on long subjects against the simulation of
// spans.cpp; the guided walk with tiny caches of sets (full, emptied,
// declining) and tiny windows (its checkpoints); and every allocation failed
// in turn, of the compile (the compile fails, or the handle decides and
// answers as one made without failures) and of the guided walk's scratch (it
// declines and the answer stays the same).
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "diff_tester.h"
#include "random_pattern.h"
#include "ref_backtrack.h"
#include "spans_text.h"
#include "tree.h"

namespace {

const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.c_str()); }

ERE *compiled(const std::string &p) {
  int err;
  ERE *e = ere_compile(p.c_str(), 0, &err);
  EXPECT_NE(e, nullptr) << p;
  return e;
}

TEST(OnePass, TheDecisionBothWays) {
  const struct {
    const char *pattern;
    bool one_pass;
  } cases[] = {
      // One state to go on per byte, whatever the trail to it.
      {"(a)*", true},
      {"((a|b))*", true},
      {"(a*)*", true},  // staying in the group or closing and reopening it: one state
      {"(a+)+", true},
      {"(.*)*", true},
      {"(a*b*)*", true},
      {"(a|b)*c", true},
      {"x(a)*y", true},
      {"((ab)|c)*(d)", true},  // a string's chain
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", true},
      // Two states for one byte.
      {"(a*)(a*)(a*)", false},
      {"(a|a)*", false},
      {"(a|aa)*", false},
      {"(a|ab)(c|bcd)", false},
      {"(ab|ac)", false},
      // Assertions: trails per context of the position, one state still.
      {"^(a)*", true},
      {"(a)*\\>", true},
      {"(a|b)*\\B", true},
      {"(\\<a|a-)*", false},  // at a word's start both alternatives take the a
      {"^(a*)(a*)$", false},
      // Not served: back-references, no groups (no pass at all).
      {"(a)\\1", false},
      {"ab*", false},
  };
  for (const auto &c : cases) {
    ERE *e = compiled(c.pattern);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(spans_one_pass(e->spans), c.one_pass) << c.pattern;
    ere_discard(e);
  }
}

// The byte classes of a machine that names every byte but the NUL by a
// character edge of its own: 256 classes, the most an unsigned char can
// number, each byte alone; and of one that names none but uses a set and
// the word test: the set's bytes, the word bytes outside it, the rest.
TEST(OnePass, ByteClassesAtTheirBounds) {
  int err;
  FSM *fsm = create_fsm(&err);
  ASSERT_NE(fsm, nullptr);
  STATE a = add_state(fsm), b = add_state(fsm);
  for (int c = 1; c < 256; ++c)
    ASSERT_GE(add_edge_to_fsm_character(a, b, fsm, static_cast<unsigned char>(c)), 0);
  unsigned char cls[256];
  EXPECT_EQ(byte_classes(fsm, nullptr, 0, cls), 256);
  std::set<int> seen(cls, cls + 256);
  EXPECT_EQ(seen.size(), 256u);
  ere_free(fsm);

  fsm = create_fsm(&err);
  ASSERT_NE(fsm, nullptr);
  a = add_state(fsm);
  b = add_state(fsm);
  unsigned char set[CCLASS_BYTES] = {};
  for (int c : {'-', '0', '1'})
    cclass_add(set, c);
  ASSERT_GE(add_edge_to_fsm_cclass(a, b, fsm, set), 0);
  ASSERT_GE(add_edge_to_fsm_special(a, b, fsm, EDGE_WORD_START), 0);
  EXPECT_EQ(byte_classes(fsm, nullptr, 0, cls), 5);  // NUL; - ; 0 1; other word bytes; the rest
  auto of = [&cls](int c) { return cls[c]; };
  EXPECT_EQ(of('0'), of('1'));
  EXPECT_NE(of('-'), of('0'));
  EXPECT_NE(of('a'), of('0'));
  EXPECT_NE(of('a'), of('+'));
  EXPECT_EQ(of('a'), of('Z'));
  EXPECT_EQ(of('+'), of(200));
  ere_free(fsm);
}

// Patterns over a, b and - with groups in loops, alternatives and counts,
// and assertions (whose trails depend on the position's context), about
// half of them one-pass.
constexpr const char *ONEPASS_ATOMS[] = {"a", "b", "-", "ab", "ba", "[ab]", ".", "()", "b-a", "a", "b",
                                         "^", "$", "\\<", "\\>", "\\B", "\\y"};
constexpr const char *ONEPASS_FORMS[] = {"(X)*", "(X)+", "(X)?", "(X|Y)", "(X){1,<1,3>}", "((X)*)", "X*", "(X)Y", "(X)Y"};
constexpr PATTERN_GRAMMAR ONEPASS_GRAMMAR{ONEPASS_ATOMS, ONEPASS_FORMS, 4};

// The tables' spans at the backtracker's end from every offset in every mode
// (each has its own tables), and the operations' answers, against the
// backtracker.
void compare(ERE *e, const std::string &subject, const std::string &name) {
  int len = static_cast<int>(subject.size());
  ONEPASS *tables[std::size(ERE_MODES)];
  for (std::size_t t = 0; t < std::size(ERE_MODES); ++t)
    tables[t] = spans_mode_tables(e->spans, ERE_MODES[t]);
  for (int at = 0; at <= len; ++at) {
    std::string where = name + " on '" + subject + "' at " + std::to_string(at);
    for (std::size_t t = 0; t < std::size(ERE_MODES); ++t) {
      const int mode = ERE_MODES[t];
      ERE_SUBS w = marked();
      const unsigned char *end = ref::match_fsm(e->fsm, mode, u(subject), at, len, e->start_state, &w);
      if (tables[t] != nullptr && end != nullptr) {
        ERE_SUBS s = marked();
        EXPECT_TRUE(onepass_at_end(tables[t], u(subject), at, end, &s)) << "mode " << mode << " " << where;
        EXPECT_EQ(spans_text(s), spans_text(w)) << "mode " << mode << " " << where;
      }
    }
  }
  DIFF_OPTIONS opt;
  opt.spans_first = true;
  EXPECT_EQ(diff_check(e, subject, opt), "") << name;
}

TEST(OnePass, RandomPatternsAgreeWithTheRecursiveBacktracker) {
  std::mt19937 rng(270104);
  int one_pass = 0, other = 0;
  for (int round = 0; round < 600; ++round) {
    std::string p = random_pattern(rng, 1 + round % 4, ONEPASS_GRAMMAR);
    ERE *e = compiled(p);
    ASSERT_NE(e, nullptr);
    (spans_one_pass(e->spans) ? one_pass : other) += 1;
    for (int k = 0; k < 3; ++k)
      compare(e, random_subject(rng, 9, "aab-"), p);
    ere_discard(e);
  }
  EXPECT_GT(one_pass, 150);  // both ways are exercised
  EXPECT_GT(other, 150);
}

// With ERE_STOP_AT_FINISH a path ends at its first accepting state: an
// accepting state that could go on to the end in mode 0 is no way there
// (the first listed state of the first case), and a trail through one is
// no trail.
TEST(OnePass, StopAtFinishEndsPathsAtAcceptingStates) {
  const struct {
    const char *pattern;
    const char *subject;
  } cases[] = {
      {"(y)?ab*|(a)bb", "abb"},  // the state after ab*'s a accepts and could go on to the end
      {"(a)(b*)(c?)|(ab)(c)", "abc"},
      {"((a)|(ab))(b*c)", "abbc"},
      {"(x|(a)*)(a)(b)", "aab"},
  };
  for (const auto &c : cases) {
    ERE *e = compiled(c.pattern);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(spans_mode_tables(e->spans, ERE_STOP_AT_FINISH), nullptr) << c.pattern;
    compare(e, c.subject, c.pattern);
    ere_discard(e);
  }
}

// Long subjects, where the backtracker cannot run: the path's spans at the
// simulation's end are the simulation's, from a few offsets.
TEST(OnePass, LongSubjectsAgreeWithTheSimulation) {
  std::mt19937 rng(4411);
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    std::string p = random_pattern(rng, 2 + round % 3, ONEPASS_GRAMMAR);
    ERE *e = compiled(p);
    ASSERT_NE(e, nullptr);
    ONEPASS *op = spans_tables(e->spans);
    if (op == nullptr) {
      ere_discard(e);
      continue;
    }
    std::string subject = random_subject(rng, 3000, "aab-") + random_subject(rng, 3000, "ab");
    for (int at = 0; at < 40 && at <= static_cast<int>(subject.size()); at += 3) {
      ERE_SUBS want = marked();
      const unsigned char *end = spans_run(e->spans, 0, u(subject), static_cast<std::size_t>(at), nullptr, &want);
      if (end == nullptr)
        continue;
      ERE_SUBS s = marked();
      EXPECT_TRUE(onepass_at_end(op, u(subject), at, end, &s)) << p << " at " << at;
      EXPECT_EQ(spans_text(s), spans_text(want)) << p << " at " << at;
      ++checked;
    }
    ere_discard(e);
  }
  EXPECT_GT(checked, 300);
}

// Every allocation of the compile failed in turn: the compile reports
// ERE_ERR_MEMORY, or its handle takes the path exactly when one made
// without failures does, with the same spans.
TEST(OnePass, EveryAllocationFailedInTurn) {
  for (const char *p : {"((a|b))*", "(a*)(a*)", "x(ab|c)*(d)"}) {
    ERE *plain = compiled(p);
    ASSERT_NE(plain, nullptr);
    std::string subject = "xabcabcd";
    ERE_SUBS want = marked();
    int want_r = ere_match(plain, 0, subject.c_str(), 0, &want);
    bool want_op = spans_one_pass(plain->spans);
    ere_discard(plain);
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 100) << p;
      int err = -1;
      ere_test_fail_alloc(n);
      ERE *e = ere_compile(p, 0, &err);
      long made = ere_test_alloc_count();
      ere_test_fail_alloc(0);
      if (e == nullptr) {
        EXPECT_EQ(err, ERE_ERR_MEMORY) << p << " failing allocation " << n;
        continue;
      }
      EXPECT_EQ(spans_one_pass(e->spans), want_op) << p << " failing allocation " << n;
      ERE_SUBS s = marked();
      EXPECT_EQ(spans_text(ere_match(e, 0, subject.c_str(), 0, &s), s), spans_text(want_r, want)) << p;
      ere_discard(e);
      if (made < n)
        break;  // no allocation failed: every one has been
    }
  }
}

// The guided walk's limits: caches of one to four sets (a step that needs
// more empties them and tries again, or declines and the simulation
// answers) and windows of one to five positions (every window filled back
// from its checkpoint), on random patterns that are not one-pass: the
// backtracker's spans wherever the guided walk answers, and it answers
// where the room suffices.
TEST(OnePass, TinyCachesAndWindowsAgreeWithTheRecursiveBacktracker) {
  const struct {
    int max_sets;
    int window;
  } limits[] = {{1, 0}, {2, 0}, {4, 0}, {0, 1}, {0, 2}, {0, 5}, {3, 3}};
  // Patterns whose sets of states that can reach the end change from
  // position to position (a checkpoint off by one shows), then random ones.
  std::vector<std::pair<std::string, std::string>> work = {
      {"((a|ab)(c|bcd))*(d*)", "abcdabcabcdacd"},
      {"(a*)(a*)(b)", "aaaaaaab"},
      {"(a|aa|aaa)*(b)(a|ab)*", "aaaaabaababab"},
      {"((a*b*)*)((a*b*)*)(-)", "abbaab-ab"},
      {"(a|b)*(ab)(b|a)*(ba)", "ababbabab"},
      {"^((a|ab)(c|bcd))*(d*)$", "abcdabcabcdacd"},
      {"((\\<a|a-)|(b|-))*(\\>)", "a-a-b-aa-a-b"},
      // The first listed state needs an assertion that fails there: the sets
      // must leave it out.
      {"(a^|a)(b)", "ab"},
      {"(-\\<|-)(-)", "--"},
      {"((a\\>|a)(a))*", "aaaa"},
  };
  std::mt19937 rng(8086);
  for (int round = 0; round < 300; ++round) {
    std::string p = random_pattern(rng, 2 + round % 3, ONEPASS_GRAMMAR);
    work.emplace_back(std::move(p), random_subject(rng, 12, "aab-"));
  }
  int answered = 0, declined = 0, windowed = 0;
  for (const auto &[p, subject] : work) {
    ERE *probe = compiled(p);
    ASSERT_NE(probe, nullptr);
    bool guided = spans_tables(probe->spans) != nullptr && !spans_one_pass(probe->spans);
    ere_discard(probe);
    if (!guided)
      continue;
    int len = static_cast<int>(subject.size());
    for (const auto &lim : limits) {
      ere_test_guide(lim.max_sets, lim.window);  // read at the guided walk's first use, below
      ERE *e = compiled(p);
      ASSERT_NE(e, nullptr);
      for (int at = 0; at <= len; ++at) {
        std::string where = p + " on '" + subject + "' at " + std::to_string(at) + " sets " +
                            std::to_string(lim.max_sets) + " window " + std::to_string(lim.window);
        ERE_SUBS w = marked();
        const unsigned char *end = ref::match_fsm(e->fsm, 0, u(subject), at, len, e->start_state, &w);
        if (end == nullptr)
          continue;
        ERE_SUBS s = marked();
        if (onepass_at_end(spans_tables(e->spans), u(subject), at, end, &s)) {
          EXPECT_EQ(spans_text(s), spans_text(w)) << where;
          ++answered;
          if (lim.window > 0 && end - (u(subject) + at) > lim.window)
            ++windowed;
        } else {
          EXPECT_EQ(spans_text(s), " n_subs -7") << where;  // declined: untouched
          EXPECT_NE(lim.max_sets, 0) << "declined with the sets' whole budget: " << where;
          ++declined;
        }
        s = marked();
        EXPECT_EQ(spans_text(ere_match(e, 0, subject.c_str(), at, &s), s),
                  spans_text(static_cast<int>(end - (u(subject) + at)), w))
            << "ere_match " << where;
      }
      ere_discard(e);
      ere_test_guide(0, 0);
    }
  }
  EXPECT_GT(answered, 1000);
  EXPECT_GT(declined, 100);  // the one-set caches decline every guided walk that takes a byte
  EXPECT_GT(windowed, 200);
}

// Every allocation of the guided walk's first use failed in turn (its
// scratch, its checkpoints on a subject longer than a window): ere_match's
// answer stays the one of a handle without failures, and the guided walk,
// having declined for want of its scratch, is not tried again on that handle.
TEST(OnePass, EveryAllocationOfTheGuidedWalkFailedInTurn) {
  const std::string patterns[] = {"(a*)(a*)(a*)", "((a|ab)(c|bcd))*(d*)"};
  const std::string subjects[] = {std::string(200000, 'a'), "abcd" + std::string(100, 'd')};
  for (int i = 0; i < 2; ++i) {
    const std::string &p = patterns[i];
    const std::string &subject = subjects[i];
    ERE *plain = compiled(p);
    ASSERT_NE(plain, nullptr);
    ASSERT_FALSE(spans_one_pass(plain->spans)) << p;
    ERE_SUBS want = marked();
    int want_r = ere_match(plain, 0, subject.c_str(), 0, &want);
    ASSERT_GT(want_r, 0) << p;
    ere_discard(plain);
    long failures = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 100) << p;
      ERE *e = compiled(p);
      ASSERT_NE(e, nullptr);
      ere_match(e, 0, subject.c_str(), 0, nullptr);  // the fast path built: only the spans allocate below
      ERE_SUBS s = marked();
      ere_test_fail_alloc(n);
      int r = ere_match(e, 0, subject.c_str(), 0, &s);
      long made = ere_test_alloc_count();
      ere_test_fail_alloc(0);
      EXPECT_EQ(spans_text(r, s), spans_text(want_r, want)) << p << " failing allocation " << n;
      s = marked();
      EXPECT_EQ(spans_text(ere_match(e, 0, subject.c_str(), 0, &s), s), spans_text(want_r, want)) << p;
      ere_discard(e);
      if (made < n)
        break;
      ++failures;
    }
    EXPECT_GE(failures, 1) << p;  // the scratch at least
  }
}

}  // namespace
