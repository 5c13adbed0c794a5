// Tests of the test-only MATCH-tree printer (tests/ere/support/dump_match.cpp),
// on hand-built nodes, since the parser and class tests read their
// expectations through it.
#include <gtest/gtest.h>

#include <cstring>

#include "dump_match.h"
#include "ere_internal.h"

namespace {

TEST(DumpMatch, Notation) {
  MATCH ch = {};
  ch.kind = MATCH_CHARACTER;
  ch.ch = '\'';
  EXPECT_EQ(dump_match(&ch), "CH'\\''");
  ch.ch = 0x7f;
  EXPECT_EQ(dump_match(&ch), "CH'\\x7f'");
  ch.ch = ' ';
  EXPECT_EQ(dump_match(&ch), "CH' '");

  unsigned char str[] = {3, '"', '\\', 200};
  MATCH s = {};
  s.kind = MATCH_STRING;
  s.string = str;
  EXPECT_EQ(dump_match(&s), "STR\"\\\"\\\\\\xc8\"");
  str[0] = 1;  // a length the parser never makes
  EXPECT_EQ(dump_match(&s), "STR?1");

  MATCH rep = {};
  rep.kind = MATCH_REPEAT;
  rep.min = 2;
  rep.max = -1;
  rep.child = &ch;
  MATCH back = {};
  back.kind = MATCH_BACK;
  back.sub = 0;
  MATCH cat = {};
  cat.kind = MATCH_CONCAT;
  cat.left = &rep;
  cat.right = &back;
  EXPECT_EQ(dump_match(&cat), "CAT(REP{2,-1}(CH' '),BACK1)");

  MATCH eps = {};  // an EPSILON node that is not the shared one
  EXPECT_EQ(dump_match(&eps), "EPSNODE");
  EXPECT_EQ(dump_match(&null_match), "EPS");
  EXPECT_EQ(dump_match(nullptr), "null");
  MATCH bad = {};
  bad.kind = 77;
  EXPECT_EQ(dump_match(&bad), "?KIND77");
}

TEST(DumpMatch, ClassMembers) {
  unsigned char set[CCLASS_BYTES];
  std::memset(set, 0, sizeof set);
  EXPECT_EQ(dump_cclass(set), "[]");
  for (int c : {int{'a'}, int{'b'}, int{'x'}, int{'y'}, int{'z'}, int{'-'}, int{']'}, int{'\\'}, 1, 255})
    cclass_add(set, c);
  EXPECT_EQ(dump_cclass(set), "[\\x01\\-\\\\\\]abx-z\\xff]");
  cclass_add(set, '^');  // now \ ] ^ are a run of three
  EXPECT_EQ(dump_cclass(set), "[\\x01\\-\\\\-\\^abx-z\\xff]");
  std::memset(set, 0xff, sizeof set);
  EXPECT_EQ(dump_cclass(set), "[\\x00-\\xff]");
}

}  // namespace
