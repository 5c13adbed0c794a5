// The machine with epsilon edges: one fragment per node, lists in the reverse
// of the order of their additions, the equality rule of add_edge, the
// capacity bound. Trees are built by hand (tree.h) so that each case shows
// the construction of exactly one construct.
#include <gtest/gtest.h>

#include <functional>

#include "dump_fsm.h"
#include "tree.h"

namespace {

struct BUILT {
  FSM *fsm;
  STATE start, finish;
  int ok;
};

BUILT build(const MATCH *m) {
  int err = 0;
  BUILT b{create_fsm(&err), -1, -1, 0};
  b.ok = make_fsm_from_match(m, b.fsm, &b.start, &b.finish);
  return b;
}

struct CONSTRUCT_CASE {
  const char *name;
  std::function<MATCH *(TREE &)> tree;
  STATE start, finish;
  const char *machine;
};

TEST(Construction, EachConstructBuildsItsFragmentWithListsInReverseOrderOfAddition) {
  const CONSTRUCT_CASE cases[] = {
      {"a", [](TREE &t) { return t.chr('a'); }, 0, 1, "S2 E1 | 0[] 'a'>1"},
      {"empty", [](TREE &t) { return t.eps(); }, 0, 1, "S2 E1 | 0[] e>1"},
      {"~a", [](TREE &t) { return t.nchr('a'); }, 0, 1, "S2 E1 | 0[] ~'a'>1"},
      {"string", [](TREE &t) { return t.str("xyz"); }, 0, 1, "S2 E1 | 0[] \"xyz\">1"},
      {"class", [](TREE &t) { return t.cls("abc0"); }, 0, 1, "S2 E1 | 0[] [0a-c]>1"},
      {".", [](TREE &t) { return t.node(MATCH_DOT); }, 0, 1, "S2 E1 | 0[] .>1"},
      {"\\1", [](TREE &t) { return t.back(0); }, 0, 1, "S2 E1 | 0[] \\1>1"},
      // Two single characters: S=4 F=5; the right operand's edge was added last.
      {"a|b", [](TREE &t) { return t.alt(t.chr('a'), t.chr('b')); }, 4, 5,
       "S6 E6 | 0[] 'a'>1 | 1[] e>5 | 2[] 'b'>3 | 3[] e>5 | 4[] e>2 e>0"},
      // a?: S=2 F=3; S's list holds S->xs first, S->F second.
      {"a?", [](TREE &t) { return t.query(t.chr('a')); }, 2, 3, "S4 E4 | 0[] 'a'>1 | 1[] e>3 | 2[] e>0 e>3"},
      // a++: the second loop is equal to the first and is not stored.
      {"a++", [](TREE &t) { return t.plus(t.plus(t.chr('a'))); }, 0, 1, "S2 E2 | 0[] 'a'>1 | 1[] e>0"},
      {"a*", [](TREE &t) { return t.star(t.chr('a')); }, 2, 2, "S3 E3 | 0[] 'a'>1 | 1[] e>2 | 2[] e>0"},
      {"ab", [](TREE &t) { return t.cat(t.chr('a'), t.chr('b')); }, 0, 3, "S4 E3 | 0[] 'a'>1 | 1[] e>2 | 2[] 'b'>3"},
      {"(a)", [](TREE &t) { return t.sub(t.chr('a')); }, 2, 3, "S4 E3 | 0[] 'a'>1 | 1[] )>3 | 2[] (>0"},
      // a{0} builds no copy of its child.
      {"a{0}", [](TREE &t) { return t.repeat(t.chr('a'), 0, 0); }, 0, 1, "S2 E1 | 0[] e>1"},
      {"a{2}", [](TREE &t) { return t.repeat(t.chr('a'), 2, 2); }, 0, 1,
       "S6 E5 | 0[] e>2 | 2[] 'a'>3 | 3[] e>4 | 4[] 'a'>5 | 5[] e>1"},
      // a{1,3}: at each optional copy the way into it was added after the way out.
      {"a{1,3}", [](TREE &t) { return t.repeat(t.chr('a'), 1, 3); }, 0, 1,
       "S8 E9 | 0[] e>2 | 2[] 'a'>3 | 3[] e>4 e>1 | 4[] 'a'>5 | 5[] e>6 e>1 | 6[] 'a'>7 | 7[] e>1"},
      // a{1,}: the last copy loops on itself.
      {"a{1,}", [](TREE &t) { return t.repeat(t.chr('a'), 1, -1); }, 0, 1,
       "S6 E7 | 0[] e>2 | 2[] 'a'>3 | 3[] e>4 e>1 | 4[] 'a'>5 | 5[] e>4 e>1"},
      {"a{0,}", [](TREE &t) { return t.repeat(t.chr('a'), 0, -1); }, 0, 1,
       "S4 E5 | 0[] e>2 e>1 | 2[] 'a'>3 | 3[] e>2 e>1"},
  };
  for (const CONSTRUCT_CASE &c : cases) {
    TREE t;
    BUILT b = build(c.tree(t));
    EXPECT_EQ(b.ok, 1) << c.name;
    EXPECT_EQ(b.start, c.start) << c.name;
    EXPECT_EQ(b.finish, c.finish) << c.name;
    EXPECT_EQ(dump_fsm(b.fsm), c.machine) << c.name;
    ere_free(b.fsm);
  }
}

TEST(Construction, EveryLeafKindMapsToItsEdgeKind) {
  const struct {
    unsigned char match_kind;
    const char *edge;
  } cases[] = {
      {MATCH_WORD, "\\w"},        {MATCH_NWORD, "\\W"},     {MATCH_DIGIT, "\\d"},     {MATCH_NDIGIT, "\\D"},
      {MATCH_SPACE, "\\s"},       {MATCH_NSPACE, "\\S"},    {MATCH_START, "^"},       {MATCH_END, "$"},
      {MATCH_WORD_START, "\\<"},  {MATCH_WORD_END, "\\>"},  {MATCH_NBOUNDARY, "\\B"}, {MATCH_BOUNDARY, "\\y"},
  };
  for (const auto &c : cases) {
    TREE t;
    BUILT b = build(t.node(c.match_kind));
    EXPECT_EQ(dump_fsm(b.fsm), std::string("S2 E1 | 0[] ") + c.edge + ">1") << int(c.match_kind);
    ere_free(b.fsm);
  }
  TREE t;
  BUILT b = build(t.node(200));
  EXPECT_EQ(b.ok, 0);  // a node of no known kind
  ere_free(b.fsm);
}

TEST(Construction, RepetitionOf249CharactersFillsTheStateTableAnd250Fail) {
  TREE t;
  BUILT ok = build(t.repeat(t.chr('a'), 249, 249));
  EXPECT_EQ(ok.ok, 1);
  EXPECT_EQ(ok.fsm->n_states, FSM_MAX_STATES);
  EXPECT_EQ(add_state(ok.fsm), -1);
  EXPECT_EQ(ok.fsm->n_states, FSM_MAX_STATES);
  ere_free(ok.fsm);
  BUILT over = build(t.repeat(t.chr('a'), 250, 250));
  EXPECT_EQ(over.ok, 0);
  ere_free(over.fsm);
}

// Each kind offered twice to the same target: stored once, or (kinds 5 to 10)
// twice. Strings compare by content, classes by pointer.
TEST(MallocEdge, EqualityRuleByKind) {
  TREE t;
  MATCH *s1 = t.str("ab"), *s2 = t.str("ab"), *s3 = t.str("ac");
  MATCH *c1 = t.cls("ab"), *c2 = t.cls("ab");
  struct CASE {
    const char *name;
    std::function<int(FSM *)> first, second;
    int edges;
  } cases[] = {
      {"char same", [](FSM *f) { return add_edge_to_fsm_character(0, 1, f, 'a'); },
       [](FSM *f) { return add_edge_to_fsm_character(0, 1, f, 'a'); }, 1},
      {"char other ch", [](FSM *f) { return add_edge_to_fsm_character(0, 1, f, 'a'); },
       [](FSM *f) { return add_edge_to_fsm_character(0, 1, f, 'b'); }, 2},
      {"char other target", [](FSM *f) { return add_edge_to_fsm_character(0, 1, f, 'a'); },
       [](FSM *f) { return add_edge_to_fsm_character(0, 0, f, 'a'); }, 2},
      {"char vs nchar", [](FSM *f) { return add_edge_to_fsm_character(0, 1, f, 'a'); },
       [](FSM *f) { return add_edge_to_fsm_ncharacter(0, 1, f, 'a'); }, 2},
      {"string same content", [&](FSM *f) { return add_edge_to_fsm_string(0, 1, f, s1->string); },
       [&](FSM *f) { return add_edge_to_fsm_string(0, 1, f, s2->string); }, 1},
      {"string other content", [&](FSM *f) { return add_edge_to_fsm_string(0, 1, f, s1->string); },
       [&](FSM *f) { return add_edge_to_fsm_string(0, 1, f, s3->string); }, 2},
      {"class same pointer", [&](FSM *f) { return add_edge_to_fsm_cclass(0, 1, f, c1->cclass); },
       [&](FSM *f) { return add_edge_to_fsm_cclass(0, 1, f, c1->cclass); }, 1},
      {"class equal sets", [&](FSM *f) { return add_edge_to_fsm_cclass(0, 1, f, c1->cclass); },
       [&](FSM *f) { return add_edge_to_fsm_cclass(0, 1, f, c2->cclass); }, 2},
      {"back same", [](FSM *f) { return add_edge_to_fsm_back(0, 1, f, 2); },
       [](FSM *f) { return add_edge_to_fsm_back(0, 1, f, 2); }, 1},
      {"back other", [](FSM *f) { return add_edge_to_fsm_back(0, 1, f, 2); },
       [](FSM *f) { return add_edge_to_fsm_back(0, 1, f, 3); }, 2},
      {"dot", [](FSM *f) { return add_edge_to_fsm_dot(0, 1, f); }, [](FSM *f) { return add_edge_to_fsm_dot(0, 1, f); },
       1},
      {"epsilon", [](FSM *f) { return add_edge_to_fsm_epsilon(0, 1, f); },
       [](FSM *f) { return add_edge_to_fsm_epsilon(0, 1, f); }, 1},
      {"special same", [](FSM *f) { return add_edge_to_fsm_special(0, 1, f, EDGE_SUB_START); },
       [](FSM *f) { return add_edge_to_fsm_special(0, 1, f, EDGE_SUB_START); }, 1},
      {"special other", [](FSM *f) { return add_edge_to_fsm_special(0, 1, f, EDGE_START); },
       [](FSM *f) { return add_edge_to_fsm_special(0, 1, f, EDGE_END); }, 2},
      {"word", [](FSM *f) { return add_edge_to_fsm_word(0, 1, f); }, [](FSM *f) { return add_edge_to_fsm_word(0, 1, f); },
       2},
      {"nword", [](FSM *f) { return add_edge_to_fsm_nword(0, 1, f); },
       [](FSM *f) { return add_edge_to_fsm_nword(0, 1, f); }, 2},
      {"digit", [](FSM *f) { return add_edge_to_fsm_digit(0, 1, f); },
       [](FSM *f) { return add_edge_to_fsm_digit(0, 1, f); }, 2},
      {"ndigit", [](FSM *f) { return add_edge_to_fsm_ndigit(0, 1, f); },
       [](FSM *f) { return add_edge_to_fsm_ndigit(0, 1, f); }, 2},
      {"space", [](FSM *f) { return add_edge_to_fsm_space(0, 1, f); },
       [](FSM *f) { return add_edge_to_fsm_space(0, 1, f); }, 2},
      {"nspace", [](FSM *f) { return add_edge_to_fsm_nspace(0, 1, f); },
       [](FSM *f) { return add_edge_to_fsm_nspace(0, 1, f); }, 2},
  };
  for (const CASE &c : cases) {
    int err = 0;
    FSM *f = create_fsm(&err);
    f->n_states = 2;
    EXPECT_EQ(c.first(f), 1) << c.name;
    EXPECT_EQ(c.second(f), 1) << c.name;
    EXPECT_EQ(f->n_edges, c.edges) << c.name;
    // Head insertion: the edge stored last is first in the list.
    if (c.edges == 2) {
      EXPECT_EQ(f->first_edge[0], 1) << c.name;
    }
    // At a full table an edge already in the list is still found (kinds 5
    // to 10 never are), and a new one is refused.
    int n = f->n_edges;
    f->n_edges = FSM_MAX_EDGES;
    bool never_equal = f->edges[f->first_edge[0]].kind >= EDGE_WORD && f->edges[f->first_edge[0]].kind <= EDGE_NSPACE;
    EXPECT_EQ(c.second(f), never_equal ? 0 : 1) << c.name;
    EXPECT_EQ(add_edge_to_fsm_character(1, 0, f, 'z'), 0) << c.name;
    EXPECT_EQ(f->n_edges, FSM_MAX_EDGES) << c.name;
    f->n_edges = n;
    ere_free(f);
  }
}

TEST(CreateFsm, EmptyMachineOrMemoryError) {
  int err = 0;
  FSM *f = create_fsm(&err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(f->n_states, 0);
  EXPECT_EQ(f->n_edges, 0);
  for (int i = 0; i < FSM_MAX_STATES; ++i) {
    ASSERT_EQ(f->first_edge[i], -1);
    ASSERT_EQ(f->flags[i], 0);
  }
  ere_free(f);
  ere_test_fail_alloc(1);
  EXPECT_EQ(create_fsm(&err), nullptr);
  EXPECT_EQ(err, ERE_ERR_MEMORY);
  ere_test_fail_alloc(0);
}

}  // namespace
