// analyse.cpp: two read-only walks over a finished MATCH tree, run by
// ere_compile after parsing. count_sub counts the MATCH_SUB nodes that
// survived pruning (at every level), so that a pattern with too many groups is
// refused; shortest_match computes a lower bound on the number of characters
// any match consumes (back-references count 0, anchors 0, an alternation the
// smaller side), which the searches use to skip start positions too close to
// the end of the subject.
//
// Counted repetitions may ask for up to INT_MAX copies (scan_number
// saturates), so the products and sums of shortest_match saturate at INT_MAX:
// the result always fits the handle's int min_len and never wraps to a small
// or negative bound. Such patterns are refused later by the machine anyway,
// unless the huge part sits under {0}.
//
// Cost: one visit per node; recursion as deep as the tree, which the parser
// keeps at most ERE_MAX_DEPTH deep.
//
// Tests: tests/ere/front/analyse_test.cpp.
#include <algorithm>
#include <climits>

#include "ere_internal.h"

int count_sub(const MATCH *m) {
  switch (m->kind) {
    case MATCH_SUB:
      return 1 + count_sub(m->child);
    case MATCH_QUERY:
    case MATCH_PLUS:
    case MATCH_STAR:
    case MATCH_REPEAT:
      return count_sub(m->child);
    case MATCH_ALT:
    case MATCH_CONCAT:
      return count_sub(m->left) + count_sub(m->right);
    default:
      return 0;
  }
}

namespace {

constexpr unsigned LIMIT = INT_MAX;

unsigned sat_add(unsigned a, unsigned b) { return a > LIMIT - b ? LIMIT : a + b; }

unsigned sat_mul(unsigned a, unsigned b) {
  if (a == 0 || b == 0)
    return 0;
  return a > LIMIT / b ? LIMIT : a * b;
}

}  // namespace

// Every result is at most INT_MAX (operands are, and the operations saturate).
unsigned shortest_match(const MATCH *m) {
  if (match_is_one_character(m->kind))
    return 1;
  switch (m->kind) {
    case MATCH_STRING:
      return m->string[0];
    case MATCH_PLUS:
    case MATCH_SUB:
      return shortest_match(m->child);
    case MATCH_REPEAT:
      return sat_mul(shortest_match(m->child), static_cast<unsigned>(m->min));
    case MATCH_ALT:
      return std::min(shortest_match(m->left), shortest_match(m->right));
    case MATCH_CONCAT:
      return sat_add(shortest_match(m->left), shortest_match(m->right));
    default:  // EPSILON, QUERY, STAR, the anchors and boundaries, BACK
      return 0;
  }
}
