// The small machine of the 16-bit DOS build: the repetition bound moves to
// 99/100, the edge table to 600, and matching is unchanged.
#include <gtest/gtest.h>

#include <string>

#include "ere_internal.h"

namespace {

static_assert(FSM_MAX_STATES == 200 && FSM_MAX_EDGES == 600, "built against ere_dos16");

TEST(EreDos16, RepetitionBoundIs99Characters) {
  int err;
  ERE *e = ere_compile("a{99}", 0, &err);  // 2 + 99 x 2 = 200 states
  ASSERT_NE(e, nullptr) << ere_error(err);
  EXPECT_EQ(e->fsm->n_states, 200);
  EXPECT_EQ(ere_match(e, 0, std::string(99, 'a').c_str(), 0, nullptr), 99);
  EXPECT_EQ(ere_match(e, 0, std::string(98, 'a').c_str(), 0, nullptr), -1);
  ere_discard(e);
  EXPECT_EQ(ere_compile("a{100}", 0, &err), nullptr);
  EXPECT_EQ(err, ERE_ERR_TOO_COMPLEX);
}

// a??{k}b needs 6k + 4 states and (k + 1)(k + 2) / 2 edges: k = 32 (196
// states, 561 edges) is the largest that fits, k = 33 needs 202 states.
TEST(EreDos16, EdgeAndStateTablesOfTheSmallMachine) {
  int err;
  ERE *e = ere_compile("a??{32}b", 0, &err);
  ASSERT_NE(e, nullptr) << ere_error(err);
  EXPECT_EQ(e->fsm->n_edges, 33 * 34 / 2);
  ere_discard(e);
  EXPECT_EQ(ere_compile("a??{33}b", 0, &err), nullptr);  // 202 states
  EXPECT_EQ(err, ERE_ERR_TOO_COMPLEX);
  // Fits the states (6 x 20 + 4), not the edges: every path stores a \d copy.
  EXPECT_EQ(ere_compile("a??{20}\\d", 0, &err), nullptr);
  EXPECT_EQ(err, ERE_ERR_TOO_COMPLEX);
}

TEST(EreDos16, MatchingIsTheSame) {
  int err;
  ERE *e = ere_compile("(a|ab)(c|bcd)", 0, &err);
  ASSERT_NE(e, nullptr);
  ERE_SUBS s;
  EXPECT_EQ(ere_match(e, 0, "abcd", 0, &s), 4);
  ASSERT_EQ(s.n_subs, 2);
  EXPECT_EQ(s.spans[1].offset, 1);
  EXPECT_EQ(s.spans[1].length, 3);
  ere_discard(e);
}

}  // namespace
