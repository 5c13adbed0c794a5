// random_pattern.h: random patterns from a small grammar, for the engine's
// differential tests. A grammar is a list of atoms and a list of forms; a
// pattern of depth 0, or one time in `leaf_one_in` otherwise, is an atom,
// and else a form drawn evenly, written out with X standing for a pattern
// of depth - 1 drawn before the form, each Y for another drawn where it
// stands, and <i,j> for a count from i to i + j - 1. Everything else in a
// form, and every atom, is written as it stands (a grammar whose atoms or
// forms hold an X, a Y or a '<' of their own cannot be written). Each draw
// is a statement of its own, so a seed gives the same patterns under every
// compiler. A form may stand twice in its list to be drawn twice as often.
#ifndef SARN_TESTS_RANDOM_PATTERN_H
#define SARN_TESTS_RANDOM_PATTERN_H

#include <random>
#include <span>
#include <string>

struct PATTERN_GRAMMAR {
  std::span<const char *const> atoms;
  std::span<const char *const> forms;
  int leaf_one_in;
};

std::string random_pattern(std::mt19937 &rng, int depth, const PATTERN_GRAMMAR &grammar);

#endif
