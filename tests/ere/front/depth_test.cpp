// Tests of the parser's depth limit (src/ere/parse.cpp): the tree, as parsed,
// may be at most ERE_MAX_DEPTH deep (a leaf counting 1), so no recursive walk
// of the engine can exhaust the stack; deeper patterns fail with
// ERE_ERR_TOO_COMPLEX, also when they are as long as a command line can be.
#include <gtest/gtest.h>

#include <string>

#include "dump_match.h"
#include "ere_internal.h"

namespace {

std::string repeat(const std::string &s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

std::string nested(int n, const std::string &inside) {
  return std::string(static_cast<std::size_t>(n), '(') + inside +
         std::string(static_cast<std::size_t>(n), ')');
}

constexpr int D = ERE_MAX_DEPTH;
constexpr int BIG = 2 * 1024 * 1024;  // the size of a long command line

// Parses `pattern`; returns 0 on success (after checking the whole pattern
// was read and deleting the tree) or the error code.
int parse(const std::string &pattern, std::string *tree = nullptr) {
  PAT p = reinterpret_cast<PAT>(pattern.c_str());
  PAT stop = nullptr;
  int err = 0;
  MATCH *m = compile_match(p, &stop, 0, &err);
  if (!m)
    return err;
  EXPECT_EQ(stop, p + pattern.size());
  if (tree)
    *tree = dump_match(m);
  (void)count_sub(m);
  (void)shortest_match(m);
  delete_match(m);
  return 0;
}

TEST(Depth, LimitOnEveryKindOfChain) {
  const struct {
    std::string pattern;
    int error;
  } cases[] = {
      // Nested groups: D - 1 groups around a leaf make a tree D deep.
      {nested(D - 1, "a"), 0},
      {nested(D, "a"), ERE_ERR_TOO_COMPLEX},
      {nested(D - 1, ""), 0},
      // Concatenation chains: n factors make a chain n deep.
      {repeat(".", D), 0},
      {repeat(".", D + 1), ERE_ERR_TOO_COMPLEX},
      {repeat("[a]", D + 1), ERE_ERR_TOO_COMPLEX},
      {repeat("\\1", D + 1), ERE_ERR_TOO_COMPLEX},
      // Alternation chains.
      {"a" + repeat("|a", D - 1), 0},
      {"a" + repeat("|a", D), ERE_ERR_TOO_COMPLEX},
      {repeat("|", D), ERE_ERR_TOO_COMPLEX},
      // Stacked operators.
      {"a" + repeat("*", D - 1), 0},
      {"a" + repeat("*", D), ERE_ERR_TOO_COMPLEX},
      {"a" + repeat("{1}", D), ERE_ERR_TOO_COMPLEX},
      {"a" + repeat("?+", D), ERE_ERR_TOO_COMPLEX},
      // Mixed: a group around a chain adds its own level.
      {"(" + repeat(".", D - 1) + ")", 0},
      {"(" + repeat(".", D) + ")", ERE_ERR_TOO_COMPLEX},
      {"a(" + repeat(".", D - 1) + ")", ERE_ERR_TOO_COMPLEX},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse(c.pattern), c.error) << c.pattern.substr(0, 40) << "... (" << c.pattern.size()
                                         << " bytes)";
}

TEST(Depth, DeepestAcceptedTreesAreWhole) {
  std::string tree;
  ASSERT_EQ(parse(nested(D - 1, "a"), &tree), 0);
  EXPECT_EQ(tree, "SUB(CH'a')");  // the inner groups were pruned
  ASSERT_EQ(parse("a" + repeat("*", 3), &tree), 0);
  EXPECT_EQ(tree, "STAR(STAR(STAR(CH'a')))");
}

// Patterns of command-line size fail fast and cleanly (no stack overflow,
// also under AddressSanitizer).
TEST(Depth, CommandLineSizedPatterns) {
  const std::string cases[] = {
      std::string(BIG, '('),
      std::string(BIG, '.'),
      std::string(BIG, 'a'),  // strings of 254 characters, chained
      "a" + std::string(BIG, '*'),
      repeat("a|", BIG / 2),
      repeat("(a)", BIG / 3),
      repeat("[ab]", BIG / 4),
      repeat("a{2}", BIG / 4),
      nested(BIG / 2, "a"),
  };
  for (const std::string &pattern : cases)
    EXPECT_EQ(parse(pattern), ERE_ERR_TOO_COMPLEX) << pattern.substr(0, 20);
}

// The depth error is met where the too-deep node would be built, so an error
// further left wins and one further right loses.
TEST(Depth, FirstErrorFromTheLeft) {
  const struct {
    std::string pattern;
    int error;
  } cases[] = {
      {repeat(".", D + 1) + "[", ERE_ERR_TOO_COMPLEX},
      {repeat(".", D + 1) + "a{x}", ERE_ERR_TOO_COMPLEX},
      {std::string(D, '(') + "*", ERE_ERR_TOO_COMPLEX},
      {std::string(D - 2, '(') + "*", ERE_ERR_UNEXPECTED_STAR},
      {"*" + repeat(".", BIG / 2), ERE_ERR_UNEXPECTED_STAR},
      {"[" + repeat(".", D + 1), ERE_ERR_UNFINISHED_CCLASS},
      {"a{x}" + repeat(".", D + 1), ERE_ERR_BAD_MIN},
      {"a" + repeat("*", D) + "{", ERE_ERR_TOO_COMPLEX},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse(c.pattern), c.error) << c.pattern.substr(0, 40);
}

}  // namespace
