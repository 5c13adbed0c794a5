// Epsilon removal: printed final machines for each construct, the edge count
// of a??{10}b, and the memoised searches of src/ere/simplify.cpp against the
// naive ones of tests/ere/support/ref_simplify.cpp (identical machines and
// identical "too complex" outcomes, also at small edge tables).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dump_fsm.h"
#include "ref_simplify.h"
#include "tree.h"

namespace {

// The work machine of a tree, or null when it does not fit.
FSM *work_machine(const MATCH *m, STATE *start, STATE *finish) {
  int err = 0;
  FSM *f = create_fsm(&err);
  if (!make_fsm_from_match(m, f, start, finish)) {
    ere_free(f);
    return nullptr;
  }
  return f;
}

struct SIMPLIFY_CASE {
  const char *name;
  std::function<MATCH *(TREE &)> tree;
  const char *machine;
};

TEST(Simplify, FinalMachinesOfEachConstruct) {
  const SIMPLIFY_CASE cases[] = {
      // One edge from the start state to the old finish state.
      {"a", [](TREE &t) { return t.chr('a'); }, "S2 E1 | 0[R] 'a'>1 | 1[FR]"},
      // The star's state and the character's finish state are accepting.
      {"a*", [](TREE &t) { return t.star(t.chr('a')); }, "S3 E2 | 1[FR] 'a'>1 | 2[FR] 'a'>1"},
      // The left operand first; the finish state stays, unreachable, accepting.
      {"a|b", [](TREE &t) { return t.alt(t.chr('a'), t.chr('b')); },
       "S6 E2 | 1[FR] | 3[FR] | 4[R] 'a'>1 'b'>3 | 5[F]"},
      {"a?", [](TREE &t) { return t.query(t.chr('a')); }, "S4 E1 | 1[FR] | 2[FR] 'a'>1 | 3[F]"},
      // A path through a special edge does not make the start state accepting.
      {"^", [](TREE &t) { return t.node(MATCH_START); }, "S2 E1 | 0[R] ^>1 | 1[FR]"},
      {"()", [](TREE &t) { return t.sub(t.eps()); }, "S4 E2 | 0[R] )>3 | 2[R] (>0 | 3[FR]"},
      // A lone \d: its own copy, then the search's copy (never equal).
      {"\\d", [](TREE &t) { return t.node(MATCH_DIGIT); }, "S2 E2 | 0[R] \\d>1 \\d>1 | 1[FR]"},
      // Alternation inside a star: another pass is tried before leaving.
      {"(a|b)*", [](TREE &t) { return t.star(t.sub(t.alt(t.chr('a'), t.chr('b')))); },
       "S9 E6 | 1[R] )>7 | 3[R] )>7 | 4[R] 'a'>1 'b'>3 | 7[FR] (>4 | 8[FR] (>4"},
      // a{1,2}: the compulsory copy, then leaving before entering the optional one.
      {"a{1,2}", [](TREE &t) { return t.repeat(t.chr('a'), 1, 2); },
       "S6 E2 | 0[R] 'a'>3 | 1[F] | 3[FR] 'a'>5 | 5[FR]"},
  };
  for (const SIMPLIFY_CASE &c : cases) {
    TREE t;
    STATE start, finish;
    FSM *work = work_machine(c.tree(t), &start, &finish);
    ASSERT_NE(work, nullptr) << c.name;
    int err = 0;
    FSM *final_fsm = create_fsm(&err);
    EXPECT_EQ(remove_epsilons(start, finish, work, final_fsm), 1) << c.name;
    EXPECT_EQ(dump_fsm(final_fsm), c.machine) << c.name;
    for (int i = 0; i < final_fsm->n_edges; ++i)
      EXPECT_NE(final_fsm->edges[i].kind, EDGE_EPSILON) << c.name;
    for (int s = 0; s < work->n_states; ++s)
      EXPECT_EQ(work->flags[s] & STATE_VISITING, 0) << c.name;
    ere_free(final_fsm);
    ere_free(work);
  }
}

// a??{k}b: a character made optional twice, repeated k times, then b.
MATCH *nested_optionals(TREE &t, int k, unsigned char leaf = MATCH_CHARACTER) {
  MATCH *x = leaf == MATCH_CHARACTER ? t.chr('a') : t.node(leaf);
  return t.cat(t.repeat(t.query(t.query(x)), k, k), t.chr('b'));
}

// Runs both simplifiers on copies of one work machine whose new machines
// start with `prefill` edge slots taken (a smaller edge table); compares.
void compare_simplifiers(const MATCH *m, int prefill, const std::string &name, bool *skipped = nullptr) {
  STATE start, finish;
  FSM *work = work_machine(m, &start, &finish);
  if (work == nullptr) {
    if (skipped != nullptr)
      *skipped = true;
    return;
  }
  int err = 0;
  FSM *work2 = create_fsm(&err);
  std::memcpy(work2, work, sizeof(FSM));
  FSM *mine = create_fsm(&err), *theirs = create_fsm(&err);
  mine->n_edges = theirs->n_edges = prefill;
  long budget = 20000000;
  int want = ref::remove_epsilons(start, finish, work2, theirs, &budget);
  if (want == -1) {
    if (skipped != nullptr)
      *skipped = true;
  } else {
    int got = remove_epsilons(start, finish, work, mine);
    EXPECT_EQ(got, want) << name << " prefill " << prefill;
    std::string why;
    // Also after a failure: the same partial lists show the same failure point.
    EXPECT_TRUE(same_machine(mine, theirs, &why)) << name << " prefill " << prefill << ": " << why;
    if (skipped != nullptr)
      *skipped = false;
  }
  ere_free(work);
  ere_free(work2);
  ere_free(mine);
  ere_free(theirs);
}

TEST(Simplify, NestedOptionalsOfferEdgesManyTimesButStoreEachOnce) {
  TREE t;
  STATE start, finish;
  FSM *work = work_machine(nested_optionals(t, 10), &start, &finish);
  ASSERT_NE(work, nullptr);
  int err = 0;
  FSM *final_fsm = create_fsm(&err);
  EXPECT_EQ(remove_epsilons(start, finish, work, final_fsm), 1);
  EXPECT_EQ(final_fsm->n_edges, 66);
  ere_free(final_fsm);
  ere_free(work);
  compare_simplifiers(nested_optionals(t, 10), 0, "a??{10}b");
}

// The naive search doubles its work per level of a??; the memoised one must
// end for every pattern that fits, with the machine the naive one would give.
// a??{k}b keeps k + 1 states the backtracker can stand in (the start state and
// the k targets of the a edges); the one before copy j gets an a edge into
// each of the copies j..k and the b edge: (k + 1)(k + 2) / 2 edges in all. The
// naive search confirms machine and count up to k = 12; k = 50 (1326 edges,
// about 2^50 naive paths) must simply end with that count.
TEST(Simplify, MemoisedSearchEndsForDeepNestedOptionalsWithTheNaiveMachine) {
  for (int k : {1, 2, 3, 5, 8, 12, 50}) {
    TREE t;
    if (k <= 12)
      compare_simplifiers(nested_optionals(t, k), 0, "a??{" + std::to_string(k) + "}b");
    STATE start, finish;
    FSM *work = work_machine(nested_optionals(t, k), &start, &finish);
    ASSERT_NE(work, nullptr) << k;
    int err = 0;
    FSM *final_fsm = create_fsm(&err);
    ASSERT_EQ(remove_epsilons(start, finish, work, final_fsm), 1) << k;
    EXPECT_EQ(final_fsm->n_edges, (k + 1) * (k + 2) / 2) << k;
    ere_free(final_fsm);
    ere_free(work);
  }
}

}  // namespace

namespace {

// Leaves a or one of \w \W \d \D \s \S; nested optionals, stars, plus,
// groups, alternation, concatenation and small counted repetitions.
MATCH *class_heavy_tree(TREE &t, std::mt19937 &rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  if (depth == 0 || pick(5) == 0)
    return pick(3) == 0 ? t.chr('a') : t.node(static_cast<unsigned char>(MATCH_WORD + pick(6)));
  switch (pick(8)) {
  case 0: case 1: return t.query(class_heavy_tree(t, rng, depth - 1));
  case 2: return t.star(class_heavy_tree(t, rng, depth - 1));
  case 3: return t.plus(class_heavy_tree(t, rng, depth - 1));
  case 4: return t.sub(class_heavy_tree(t, rng, depth - 1));
  case 5: return t.alt(class_heavy_tree(t, rng, depth - 1), class_heavy_tree(t, rng, depth - 1));
  case 6: return t.cat(class_heavy_tree(t, rng, depth - 1), class_heavy_tree(t, rng, depth - 1));
  default: {
    int min = pick(3);
    return t.repeat(class_heavy_tree(t, rng, depth - 1), min, pick(4) == 0 ? -1 : min + pick(3));
  }
  }
}

// The final edge count of a tree with the whole table, or -1.
int final_edges(const MATCH *m) {
  STATE start, finish;
  FSM *work = work_machine(m, &start, &finish);
  if (work == nullptr)
    return -1;
  int err = 0;
  FSM *f = create_fsm(&err);
  int n = remove_epsilons(start, finish, work, f) ? f->n_edges : -1;
  ere_free(f);
  ere_free(work);
  return n;
}

// Each tree is compared with the whole table and with tables that run full
// at several points: before the first edge, in the middle, one or two edges
// short of what it needs.
void compare_random(std::function<MATCH *(TREE &, std::mt19937 &, int)> gen, unsigned seed, int rounds) {
  std::mt19937 rng(seed);
  int compared = 0, skipped = 0;
  for (int round = 0; round < rounds; ++round) {
    TREE t;
    MATCH *m = gen(t, rng, 2 + round % 5);
    std::string name = "seed " + std::to_string(seed) + " round " + std::to_string(round);
    bool skip = false;
    compare_simplifiers(m, 0, name, &skip);
    if (skip) {
      ++skipped;
      continue;
    }
    ++compared;
    int n = final_edges(m);
    if (n <= 0)
      continue;  // already too complex with the whole table: compared above
    for (int room : {0, n / 2, n - 2, n - 1})
      if (room >= 0)
        compare_simplifiers(m, FSM_MAX_EDGES - room, name + " room " + std::to_string(room));
  }
  EXPECT_GT(compared, rounds * 3 / 4) << "skipped " << skipped;
}

TEST(SimplifyDiff, RandomTreesGiveTheNaiveMachineAndOutcome) {
  compare_random(random_tree, 7, 500);
}

TEST(SimplifyDiff, RandomClassHeavyTreesGiveTheNaiveMachineAndOutcome) {
  compare_random(class_heavy_tree, 11, 500);
}

// Revisits that could store a copy of a kind 5..10 edge must happen, and
// only those. In the search from the \d's own finish state every one of the
// 2^k epsilon paths through the repetition ends at the star's state, which is
// on the search path: revisits that store nothing (a test of the epsilon
// closure alone would make them all). From the states inside the repetition
// the distinct paths to the \d do store a copy each, so the machine grows
// with 2^k and from k = 11 on the table is full. The naive search confirms
// machine and outcome up to k = 11; at k = 30 the compile must simply end,
// "too complex".
TEST(SimplifyDiff, ClassEdgesBehindTheSearchPathAndCopiesAlongDistinctPaths) {
  auto pattern = [](TREE &t, int k) {
    return t.star(t.alt(t.node(MATCH_DIGIT), t.repeat(t.query(t.query(t.chr('a'))), k, k)));
  };
  for (int k = 1; k <= 11; ++k) {
    TREE t;
    std::string name = "(\\d|(a?\?){" + std::to_string(k) + "})*";
    compare_simplifiers(pattern(t, k), 0, name);
    int n = final_edges(pattern(t, k));
    EXPECT_EQ(n == -1, k >= 11) << name;
    if (n > 0)
      compare_simplifiers(pattern(t, k), FSM_MAX_EDGES - n + 1, name + " one short");
  }
  TREE t;
  EXPECT_EQ(final_edges(pattern(t, 30)), -1);
}

// Copies of kind 5..10 edges that keep being stored fill the table: the
// naive search's failure point is where the memoised one fails.
TEST(SimplifyDiff, StoredCopiesOfClassEdgesFillTheTableAtTheSamePoint) {
  for (int k : {2, 4, 6, 8}) {
    TREE t;
    MATCH *m = t.repeat(t.query(t.query(t.node(MATCH_WORD))), k, k);
    std::string name = "\\w??{" + std::to_string(k) + "}";
    compare_simplifiers(m, 0, name);
    int n = final_edges(m);
    if (n > 0)
      for (int room : {n - 1, n / 3})
        compare_simplifiers(m, FSM_MAX_EDGES - room, name + " room " + std::to_string(room));
  }
}

}  // namespace
