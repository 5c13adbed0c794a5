// chains.cpp: the chains of inner states that the string edges become for
// the two users that step one byte at a time, the automaton's builder
// (dfa_build.cpp) and the simulation with spans (spans.cpp).
//
// An EDGE_STRING of n >= 2 bytes becomes a chain of n - 1 inner states: its
// first byte leads from the edge's source to the chain's first inner state,
// inner state k (counted from 0) expects byte k + 2 and leads to the next
// inner state, the last to the edge's target. Simplification copies one edge
// of the tree's machine into many states; the copies (the same string, the
// same target) share one chain, since what follows the first byte is the
// same for all of them. The copies are found by sorting the string edges by
// target, string and edge, so that each chain's copies stand together, the
// first copy (the lowest edge) first. A string of one byte needs no chain.
//
// Cost: O(s log s) for s string edges; no allocation (the caller gives the
// room for the keys). Tests: through both users, tests/ere/back/fast_diff_test.cpp
// and spans_diff_test.cpp (strings overlapping, repeated, in loops and
// groups, shared by many copies).
#include <algorithm>
#include <functional>

#include "ere_internal.h"

int string_chains(const FSM *fsm, STRING_KEY *keys, int first, int *chain) {
  int n = 0;
  for (int i = 0; i < fsm->n_edges; ++i) {
    chain[i] = -1;
    const EDGE &e = fsm->edges[i];
    if (e.kind == EDGE_STRING)
      keys[n++] = STRING_KEY{e.to, e.string, i};
  }
  std::sort(keys, keys + n, [](const STRING_KEY &x, const STRING_KEY &y) {
    if (x.to != y.to)
      return x.to < y.to;
    if (x.string != y.string)
      return std::less<const unsigned char *>()(x.string, y.string);
    return x.edge < y.edge;
  });
  int next = first;
  for (int k = 0; k < n; ++k) {
    const STRING_KEY &key = keys[k];
    if (key.string[0] < 2)
      continue;
    if (k > 0 && keys[k - 1].to == key.to && keys[k - 1].string == key.string) {
      chain[key.edge] = chain[keys[k - 1].edge];
      continue;
    }
    chain[key.edge] = next;
    next += key.string[0] - 1;
  }
  return next - first;
}
