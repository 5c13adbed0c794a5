// The search of src/ere/bitstate.cpp, which finds the backtracker's path to an
// end already known, against the recursive backtracker of
// tests/ere/support/ref_backtrack.cpp and against the simulation of
// src/ere/spans.cpp (spans_run): on random trees with fixed seeds, in all four
// modes, at every offset, called directly with the backtracker's end; the same
// through ere_match and the searches with longer subjects, where only the
// simulation can be run beside it; on closures that reach many consuming edges
// (the simulation's long reach lists); with every allocation of its scratch
// failed in turn (the search declines only then, and the answer stays the
// same); and at the edges of its budgets, a subject whose bitmap just fits and
// one just past it, and a path whose frames pass theirs, where the simulation
// answers.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ref_backtrack.h"
#include "spans_text.h"
#include "tree.h"

namespace {

const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.c_str()); }

// A machine's edges per state in list order, as bitstate_at_end reads them,
// with the search's scratch; frees it.
struct MACHINE {
  std::vector<int> arc_first;
  std::vector<int> arcs;
  BS_MACHINE m;
  BITSTATE *scratch = nullptr;

  MACHINE(const FSM *fsm, STATE start) {
    for (int s = 0; s < fsm->n_states; ++s) {
      arc_first.push_back(static_cast<int>(arcs.size()));
      for (int edge = fsm->first_edge[s]; edge != -1; edge = fsm->edges[edge].next)
        arcs.push_back(edge);
    }
    arc_first.push_back(static_cast<int>(arcs.size()));
    m = BS_MACHINE{fsm, start, arc_first.data(), arcs.data()};
  }
  MACHINE(const MACHINE &) = delete;
  MACHINE &operator=(const MACHINE &) = delete;
  ~MACHINE() { bitstate_free(scratch); }

  // The search's spans of the match from `at` that ends at `end`, as
  // text, or "declined".
  std::string spans(int mode, const std::string &subject, int at, const unsigned char *end) {
    ERE_SUBS s = marked();
    if (!bitstate_at_end(&scratch, m, mode, u(subject), at, end, &s))
      return "declined";
    return spans_text(static_cast<int>(end - (u(subject) + at)), s);
  }
};

// The simulation's answer from `at` with `end` as its limit, as text.
std::string simulated(SPANS *sp, int mode, const std::string &subject, int at, const unsigned char *end) {
  ERE_SUBS s = marked();
  const unsigned char *m = spans_run(sp, mode, u(subject), static_cast<std::size_t>(at), end, &s);
  return spans_text(m == nullptr ? -1 : static_cast<int>(m - (u(subject) + at)), s);
}

// In every mode at every offset: the backtracker's end and spans, the search's
// spans at that end and the simulation's answer bounded by it are one.
void compare_at_backtrackers_end(ERE *e, MACHINE &mc, const std::string &subject, const std::string &name) {
  int len = static_cast<int>(subject.size());
  for (int mode : ERE_MODES) {
    for (int at = 0; at <= len; ++at) {
      std::string where = name + " subject '" + subject + "' mode " + std::to_string(mode) + " at " +
                          std::to_string(at);
      ERE_SUBS w = marked();
      const unsigned char *end = ref::match_fsm(e->fsm, mode, u(subject), at, len, e->start_state, &w);
      if (end == nullptr)
        continue;
      std::string want = spans_text(static_cast<int>(end - (u(subject) + at)), w);
      EXPECT_EQ(mc.spans(mode, subject, at, end), want) << where;
      EXPECT_EQ(simulated(e->spans, mode, subject, at, end), want) << "the simulation, " << where;
      EXPECT_TRUE(all_gates_null(e->fsm)) << where;
    }
  }
}

// Random trees (groups in loops, counts, alternatives, anchors, strings,
// classes), each subject up to 7 bytes in every mode at every offset.
TEST(BitState, RandomTreesAgreeWithTheBacktrackerAndTheSimulation) {
  int compared = random_tree_rounds(
      20270103, 2000, 5,
      [](ERE *e) {
        int err = 0;
        e->spans = spans_prepare(e->fsm, e->start_state, &err);
        return e->spans != nullptr;  // null for back-references, which the search does not serve
      },
      [](ERE *e, const std::string &subject, const std::string &name) {
        MACHINE mc(e->fsm, e->start_state);
        compare_at_backtrackers_end(e, mc, subject, name);
      },
      [](ERE *e) { spans_free(e->spans); });
  EXPECT_GT(compared, 900);
}

// The same trees on subjects too long for the backtracker: through ere_match,
// ere_match_fwd and ere_match_bwd (the fast path's end, then the search)
// against the simulation run without the fast path, every mode.
TEST(BitState, LongSubjectsAgreeWithTheSimulation) {
  std::mt19937 rng(5150);
  int compared = 0;
  for (int round = 0; round < 1500; ++round) {
    TREE t;
    MATCH *m = random_tree(t, rng, 2 + round % 4);
    int err;
    ERE *e = handle_from_tree(m, &err);
    if (e == nullptr)
      continue;
    e->spans = spans_prepare(e->fsm, e->start_state, &err);
    if (e->spans == nullptr) {
      free_handle(e);
      continue;
    }
    e->dfa_status = DFA_UNTRIED;  // the fast path finds the ends
    for (int k = 0; k < 2; ++k) {
      std::string subject = random_subject(rng, 30) + random_subject(rng, 30, "ab");
      const char *s = subject.c_str();
      int len = static_cast<int>(subject.size());
      for (int mode : ERE_MODES) {
        for (int at = 0; at <= len; at += 1 + at / 4) {
          std::string where = "round " + std::to_string(round) + " subject '" + subject + "' mode " +
                              std::to_string(mode) + " at " + std::to_string(at) + ": " + dump_fsm(e->fsm);
          ERE_SUBS a = marked();
          int r = ere_match(e, mode, s, at, &a);
          EXPECT_EQ(spans_text(r, a), simulated(e->spans, mode, subject, at, nullptr)) << where;
          int o = -9, l = -9;
          a = marked();
          if (ere_match_fwd(e, mode, s, at, &o, &l, &a) == 1) {
            EXPECT_EQ(spans_text(l, a), simulated(e->spans, mode, subject, o, u(subject) + o + l)) << "fwd " << where;
          }
          a = marked();
          if (ere_match_bwd(e, mode, s, at, &o, &l, &a) == 1) {
            EXPECT_EQ(spans_text(l, a), simulated(e->spans, mode, subject, o, u(subject) + o + l)) << "bwd " << where;
          }
        }
      }
    }
    ++compared;
    spans_free(e->spans);
    dfa_free(e->dfa);
    free_handle(e);
  }
  EXPECT_GT(compared, 700);
}

// Patterns whose states reach many consuming edges through zero-width ones
// (groups around many alternatives, nested, after assertions), on subjects
// too long for the backtracker: the search at the simulation's end and the
// simulation, whose pruning scans those long reach lists again and again at
// one position, agree in every mode at every offset.
TEST(BitState, WideClosuresAgreeWithTheSimulation) {
  const char *patterns[] = {
      "((a)|(b)|(-)|(aa)|(ab)|(ba)|(bb)|(a-)|(-a)|(b-)|(--))*",
      "(((a)|(b)|(-)|(aa)|(ab)|(ba)|(bb)|(a-)|(-a)|(b-)|(--))*)*(b)?",
      "((\\<|\\>|^)((a)|(b)|(-)|(ab)|(ba)|(aab)|(bba)|(-a)|(b-)))*$",
      "(((a?)(b?)(-?)(a?)(b?)(-?)(a?)(b?)(-?))*)*",
      "((a|b|-)?(a|b)?(b|-)?(-|a)?((a)|(b))?)*(-)",
      "(()|(a)|(b)|(-)|(ab)|(ba)|(aab)|(bba)|(-a)|(b-)|(\\b))+",
  };
  // Every string of one to three of a, b and - in one group: 39
  // alternatives, each a consuming edge of its own from the loop's closure.
  std::string all = "(";
  for (const char *x : {"a", "b", "-"}) {
    all += std::string(all.size() > 1 ? "|" : "") + x;
    for (const char *y : {"a", "b", "-"}) {
      all += std::string("|") + x + y;
      for (const char *z : {"a", "b", "-"})
        all += std::string("|") + x + y + z;
    }
  }
  all += ")";
  std::vector<std::string> list(std::begin(patterns), std::end(patterns));
  list.push_back(all + "*");
  list.push_back("(" + all + "(\\<|$))*");
  list.push_back("(" + all + "|())*(b)?");
  list.push_back("((a)|(b-)|" + all + ")*(b)(a)");
  list.push_back("(-?" + all + "|(a)?" + all + ")*-");
  std::mt19937 rng(9091);
  for (const std::string &p : list) {
    int err;
    ERE *e = ere_compile(p.c_str(), 0, &err);
    ASSERT_NE(e, nullptr) << p;
    ASSERT_NE(e->spans, nullptr) << p;
    MACHINE mc(e->fsm, e->start_state);
    for (int k = 0; k < 40; ++k) {
      std::string subject = random_subject(rng, 40, "aab-");
      int len = static_cast<int>(subject.size());
      for (int mode : ERE_MODES) {
        for (int at = 0; at <= len; ++at) {
          std::string where = p + " on '" + subject + "' mode " + std::to_string(mode) + " at " +
                              std::to_string(at);
          const unsigned char *end = spans_run(e->spans, mode, u(subject), static_cast<std::size_t>(at), nullptr, nullptr);
          if (end == nullptr)
            continue;
          EXPECT_EQ(mc.spans(mode, subject, at, end), simulated(e->spans, mode, subject, at, nullptr)) << where;
        }
      }
    }
    ere_discard(e);
  }
}

std::string repeated(const char *unit, int k) {
  std::string out;
  for (int i = 0; i < k; ++i)
    out += unit;
  return out;
}

// The search's scratch (its record, the bitmap, the frames doubled several
// times on a long path) with every allocation failed in turn, on a fresh
// scratch and on one that must grow: the search declines only when an
// allocation failed, and answers exactly otherwise; a scratch left by a
// failure serves the next call. Through ere_match, the answer is the same
// whichever allocation fails.
TEST(BitState, EveryAllocationFailedInTurn) {
  const struct {
    std::string pattern;
    std::string subject;
  } cases[] = {
      {repeated("(a*b*)*", 3), repeated("ab", 3000)},
      {"((a|b)(b|a)*)*(b)", repeated("ab", 2500) + "b"},
      {"(a?)*(b|())*", std::string(300, 'a') + "b"},
  };
  for (const auto &c : cases) {
    int err;
    ERE *e = ere_compile(c.pattern.c_str(), 0, &err);
    ASSERT_NE(e, nullptr) << c.pattern;
    ASSERT_NE(e->spans, nullptr) << c.pattern;
    const unsigned char *end = spans_run(e->spans, 0, u(c.subject), 0, nullptr, nullptr);
    ASSERT_NE(end, nullptr) << c.pattern;
    std::string want = simulated(e->spans, 0, c.subject, 0, end);
    std::string small = c.subject.substr(0, 2);
    const unsigned char *small_end = spans_run(e->spans, 0, u(small), 0, nullptr, nullptr);
    ASSERT_NE(small_end, nullptr) << c.pattern;
    std::string small_want = simulated(e->spans, 0, small, 0, small_end);
    for (int grown = 0; grown < 2; ++grown) {
      long failures = 0;
      for (long n = 1;; ++n) {
        ASSERT_LT(n, 100) << c.pattern;
        MACHINE mc(e->fsm, e->start_state);
        if (grown == 1) {
          EXPECT_EQ(mc.spans(0, small, 0, small_end), small_want) << c.pattern;
        }
        ere_test_fail_alloc(n);
        std::string got = mc.spans(0, c.subject, 0, end);
        long made = ere_test_alloc_count();
        ere_test_fail_alloc(0);
        if (made < n) {
          EXPECT_EQ(got, want) << c.pattern << " grown " << grown;
          break;  // no allocation failed: every one has been
        }
        ++failures;
        EXPECT_EQ(got, "declined") << c.pattern << " failing allocation " << n << " grown " << grown;
        EXPECT_EQ(mc.spans(0, c.subject, 0, end), want) << c.pattern << " after failing allocation " << n;
      }
      EXPECT_GE(failures, 3) << c.pattern;  // the record, the bitmap and the first frames at least
    }
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 100) << c.pattern;
      ERE *fresh = ere_compile(c.pattern.c_str(), 0, &err);
      ASSERT_NE(fresh, nullptr) << c.pattern;
      ere_match(fresh, 0, c.subject.c_str(), 0, nullptr);  // the fast path, built and warm
      ERE_SUBS s = marked();
      ere_test_fail_alloc(n);
      int r = ere_match(fresh, 0, c.subject.c_str(), 0, &s);
      long made = ere_test_alloc_count();
      ere_test_fail_alloc(0);
      EXPECT_EQ(spans_text(r, s), want) << c.pattern << " ere_match failing allocation " << n;
      ere_discard(fresh);
      if (made < n)
        break;
    }
    ere_discard(e);
  }
}

// The bitmap's budget: a subject whose bitmap of states x (length + 1) bits
// just fits BITSTATE_BUDGET is searched, one a byte longer is declined, and
// ere_match gives the simulation's answer on both and in every mode; a
// path whose frames pass their budget is declined too, with the same
// answer through ere_match.
TEST(BitState, BudgetEdges) {
  const char *patterns[] = {"(a{1,40}b|(a|b){1,30})*", "((a)(b){1,50}|(b)(a){1,50}|(ab))*"};
  for (const char *p : patterns) {
    int err;
    ERE *e = ere_compile(p, 0, &err);
    ASSERT_NE(e, nullptr) << p;
    std::size_t states = static_cast<std::size_t>(e->fsm->n_states);
    std::size_t fits = BITSTATE_BUDGET * 8 / states - 1;  // states x (fits + 1) bits at most the budget
    ASSERT_LT(fits, 100000u) << p;
    MACHINE mc(e->fsm, e->start_state);
    for (std::size_t n : {fits, fits + 1}) {
      std::string subject = repeated("ab", static_cast<int>(n / 2)) + (n % 2 != 0 ? "b" : "");
      for (int mode : ERE_MODES) {
        std::string where = std::string(p) + " length " + std::to_string(n) + " mode " + std::to_string(mode);
        const unsigned char *end = spans_run(e->spans, mode, u(subject), 0, nullptr, nullptr);
        ASSERT_NE(end, nullptr) << where;
        std::string want = simulated(e->spans, mode, subject, 0, end);
        bool whole = end == u(subject) + n;
        EXPECT_EQ(mc.spans(mode, subject, 0, end), whole && n > fits ? "declined" : want) << where;
        ERE_SUBS s = marked();
        int r = ere_match(e, mode, subject.c_str(), 0, &s);
        EXPECT_EQ(spans_text(r, s), want) << where;
      }
      EXPECT_EQ(spans_run(e->spans, 0, u(subject), 0, nullptr, nullptr), u(subject) + n) << p;
    }
    ere_discard(e);
  }
  // Few states, so the bitmap fits, but a path of a few frames per byte
  // passes the frames' budget: over 40,000 bytes as it is searched, over
  // 200,000 before.
  int err;
  ERE *e = ere_compile("((a)|b)*", 0, &err);
  ASSERT_NE(e, nullptr);
  for (int pairs : {20000, 100000}) {
    std::string subject = repeated("ab", pairs);
    ASSERT_LE(static_cast<std::size_t>(e->fsm->n_states) * (subject.size() + 1), BITSTATE_BUDGET * 8);
    MACHINE mc(e->fsm, e->start_state);
    EXPECT_EQ(mc.spans(0, subject, 0, u(subject) + subject.size()), "declined") << pairs;
    EXPECT_EQ(mc.spans(0, subject, 1, u(subject) + 3), "2 n_subs 2 (1,1) (2,1)") << pairs;  // a short one still served
    ERE_SUBS s = marked();
    int r = ere_match(e, 0, subject.c_str(), 0, &s);
    EXPECT_EQ(spans_text(r, s), simulated(e->spans, 0, subject, 0, nullptr)) << pairs;
    EXPECT_EQ(r, 2 * pairs);
  }
  ere_discard(e);
}

}  // namespace
