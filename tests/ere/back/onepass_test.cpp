// The one-pass path of src/ere/onepass.cpp: the compile-time decision both
// ways (a table of patterns that take it and of patterns that do not, each
// for its reason); its spans against the recursive walk of
// tests/ere/support/ref_walk.cpp at the walk's own end, called directly and
// through ere_match, ere_match_fwd and ere_match_bwd, on random patterns with
// a fixed seed; on long subjects against the simulation of spans.cpp; and
// every allocation of the compile failed in turn (the compile fails, or the
// handle decides and answers as one made without failures).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ref_walk.h"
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
      // Not served: assertions, back-references, no groups (no pass at all).
      {"^(a)*", false},
      {"(a)*\\>", false},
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

// Patterns over a, b and - with groups in loops, alternatives and counts,
// about half of them one-pass.
std::string random_pattern(std::mt19937 &rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char *atoms[] = {"a", "b", "-", "ab", "ba", "[ab]", ".", "()", "b-a"};
  if (depth == 0 || pick(4) == 0)
    return atoms[pick(static_cast<int>(sizeof atoms / sizeof atoms[0]))];
  std::string x = random_pattern(rng, depth - 1);
  switch (pick(9)) {
  case 0: return "(" + x + ")*";
  case 1: return "(" + x + ")+";
  case 2: return "(" + x + ")?";
  case 3: return "(" + x + "|" + random_pattern(rng, depth - 1) + ")";
  case 4: return "(" + x + "){1," + std::to_string(1 + pick(3)) + "}";
  case 5: return "((" + x + ")*)";
  case 6: return x + "*";
  default: return "(" + x + ")" + random_pattern(rng, depth - 1);
  }
}

// The path's spans at the walk's end from every offset, and the operations'
// answers, against the walk; mode 0, the one the path serves, and the
// other modes through the operations (which then take other paths).
void compare(ERE *e, const std::string &subject, const std::string &name) {
  int len = static_cast<int>(subject.size());
  ONEPASS *op = spans_tables(e->spans);
  for (int at = 0; at <= len; ++at) {
    std::string where = name + " on '" + subject + "' at " + std::to_string(at);
    ERE_SUBS w = marked();
    const unsigned char *end = ref::match_fsm(e->fsm, 0, u(subject), at, len, e->start_state, &w);
    if (op != nullptr && end != nullptr) {
      ERE_SUBS s = marked();
      EXPECT_TRUE(onepass_at_end(op, u(subject), at, end, &s)) << where;
      EXPECT_EQ(spans_text(s), spans_text(w)) << where;
    }
    for (int mode = 0; mode < 4; ++mode) {
      ERE_SUBS a = marked(), b = marked();
      EXPECT_EQ(spans_text(ere_match(e, mode, subject.c_str(), at, &a), a),
                spans_text(ref::ere_match(e, mode, subject.c_str(), at, &b), b))
          << "ere_match mode " << mode << " " << where;
      int oa = -9, la = -9, ob = -9, lb = -9;
      a = marked();
      b = marked();
      int ra = ere_match_fwd(e, mode, subject.c_str(), at, &oa, &la, &a);
      int rb = ref::ere_match_fwd(e, mode, subject.c_str(), at, &ob, &lb, &b);
      EXPECT_EQ(found_text(ra, oa, la, a), found_text(rb, ob, lb, b)) << "fwd mode " << mode << " " << where;
      oa = la = ob = lb = -9;
      a = marked();
      b = marked();
      ra = ere_match_bwd(e, mode, subject.c_str(), at, &oa, &la, &a);
      rb = ref::ere_match_bwd(e, mode, subject.c_str(), at, &ob, &lb, &b);
      EXPECT_EQ(found_text(ra, oa, la, a), found_text(rb, ob, lb, b)) << "bwd mode " << mode << " " << where;
    }
  }
}

TEST(OnePass, RandomPatternsAgreeWithTheRecursiveWalk) {
  std::mt19937 rng(270104);
  int one_pass = 0, other = 0;
  for (int round = 0; round < 600; ++round) {
    std::string p = random_pattern(rng, 1 + round % 4);
    int err;
    ERE *e = ere_compile(p.c_str(), 0, &err);
    ASSERT_NE(e, nullptr) << p;
    (spans_one_pass(e->spans) ? one_pass : other) += 1;
    for (int k = 0; k < 3; ++k)
      compare(e, random_subject(rng, 9, "aab-"), p);
    ere_discard(e);
  }
  EXPECT_GT(one_pass, 150);  // both ways are exercised
  EXPECT_GT(other, 150);
}

// Long subjects, where the walk cannot run: the path's spans at the
// simulation's end are the simulation's, from a few offsets.
TEST(OnePass, LongSubjectsAgreeWithTheSimulation) {
  std::mt19937 rng(4411);
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    std::string p = random_pattern(rng, 2 + round % 3);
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

}  // namespace
