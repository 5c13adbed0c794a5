// random_pattern.cpp: random_pattern, the patterns of a grammar (see the
// header). Cost: linear in the pattern written.
#include "random_pattern.h"

#include <cstdlib>

// Expands a randomly drawn form by recursion, with depth falling by one each time until an atom is
// written. The lists must not be empty and leaf_one_in must be positive, since each serves as a
// divisor.
std::string random_pattern(std::mt19937 &rng, int depth, const PATTERN_GRAMMAR &grammar) {
  auto pick = [&](std::size_t n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  if (depth == 0 || pick(static_cast<std::size_t>(grammar.leaf_one_in)) == 0)
    return grammar.atoms[static_cast<std::size_t>(pick(grammar.atoms.size()))];
  const std::string x = random_pattern(rng, depth - 1, grammar);
  std::string out;
  for (const char *p = grammar.forms[static_cast<std::size_t>(pick(grammar.forms.size()))]; *p != '\0'; ++p) {
    if (*p == 'X') {
      out += x;
    } else if (*p == 'Y') {
      out += random_pattern(rng, depth - 1, grammar);
    } else if (*p == '<') {
      char *end = nullptr;
      const long from = std::strtol(p + 1, &end, 10);
      // For <1,3>, from is 1 and span is 3, so the count is 1, 2 or 3.
      const long span = std::strtol(end + 1, &end, 10);
      out += std::to_string(from + pick(static_cast<std::size_t>(span)));
      p = end;  // at the '>'
    } else {
      out += *p;
    }
  }
  return out;
}
