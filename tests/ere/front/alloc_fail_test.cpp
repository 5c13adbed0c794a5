// Allocation failure in the front half of the engine: for each pattern, the
// n-th allocation of compile_match is made to fail, for n = 1, 2, ... until
// the parse no longer reaches an n-th allocation. Every such parse must fail
// with ERE_ERR_MEMORY and free everything it had built; LeakSanitizer (the
// -DSARN_SANITIZE=ON build) proves that nothing leaks, and ASan that nothing
// is freed twice. Patterns that fail for another reason walk the cleanup of
// partly built trees too.
#include <gtest/gtest.h>

#include <string>

#include "dump_match.h"
#include "ere_internal.h"

namespace {

struct AllocCase {
  const char *pattern;
  int flags;
  int final_error;  // the code once no allocation fails (0: success)
};

TEST(AllocationFailure, EveryAllocationOfAParse) {
  const AllocCase cases[] = {
      // Nodes, counted strings and class sets in one pattern.
      {"abcd(ef|g)*[a-z]x{2,3}\\1", 0, 0},
      {"ABC[[:upper:]x]~Q", ERE_INSENSITIVE, 0},
      {"a|b|c", 0, 0},
      {"(((a)))b", 0, 0},       // pruning frees the inner SUB nodes
      {"((a)(b)\\2)+", 0, 0},   // groups kept
      {"^\\<.\\w\\W\\d\\D\\s\\S\\y\\B\\>$", 0, 0},
      {"a{2}{3}?+*", 0, 0},
      // Failures after partial builds.
      {"abc(de[f", 0, ERE_ERR_UNFINISHED_CCLASS},
      {"abc(de|fg", 0, ERE_ERR_UNFINISHED_SUB},
      {"abc(de)f{3,2}", 0, ERE_ERR_BAD_COUNT},
      {"abc(de)f{2,x}", 0, ERE_ERR_BAD_MAX},
      {"xyz[a-c]|(*)", 0, ERE_ERR_UNEXPECTED_STAR},
      {"xyz[a-c]\\1[[:bad:]]", 0, ERE_ERR_BAD_POSIX_CLASS},
  };
  for (const AllocCase &c : cases) {
    int n = 1;
    for (;; ++n) {
      ASSERT_LT(n, 1000) << c.pattern;
      ere_test_fail_alloc(n);
      int err = -1;
      PAT stop;
      MATCH *m = compile_match(reinterpret_cast<PAT>(c.pattern), &stop, c.flags, &err);
      long made = ere_test_alloc_count();
      ere_test_fail_alloc(0);
      if (made < n) {  // the n-th allocation was never reached
        if (c.final_error) {
          EXPECT_EQ(m, nullptr) << c.pattern;
          EXPECT_EQ(err, c.final_error) << c.pattern;
        } else {
          ASSERT_NE(m, nullptr) << c.pattern << " failed with " << err;
          EXPECT_EQ(err, -1) << c.pattern;
        }
        delete_match(m);
        break;
      }
      EXPECT_EQ(m, nullptr) << c.pattern << ": allocation " << n << " failed, yet got "
                            << dump_match(m);
      EXPECT_EQ(err, ERE_ERR_MEMORY) << c.pattern << ": allocation " << n;
      delete_match(m);
    }
    EXPECT_GT(n, 1) << c.pattern << " allocated nothing";
  }
}

// The number of allocations of a few parses, node by node: a string node
// takes two (node and counted string), a class two (node and set), every
// other node one, and a pruned group's node is allocated and freed again.
TEST(AllocationFailure, AllocationsPerNode) {
  const struct {
    const char *pattern;
    long allocations;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {"abc", 4},      // CAT, STR node + string, CH
      {"[a]", 2},      // node + set
      {"((a))", 3},    // SUB, SUB (freed by pruning), CH
      {"a{2}*", 3},
  };
  for (const auto &c : cases) {
    ere_test_fail_alloc(0);  // resets the count
    int err = 0;
    PAT stop;
    MATCH *m = compile_match(reinterpret_cast<PAT>(c.pattern), &stop, 0, &err);
    EXPECT_EQ(ere_test_alloc_count(), c.allocations) << c.pattern;
    ASSERT_NE(m, nullptr) << c.pattern;
    delete_match(m);
  }
}

}  // namespace
