// Random patterns over a small alphabet of the metacharacters, with a fixed
// seed: every parse ends in a tree that stops at the end or at a ")", or in
// one of the parser's own codes; failing any one of its allocations instead
// gives ERE_ERR_MEMORY. Under -DSARN_SANITIZE=ON this also proves that no
// path reads past the pattern, frees twice or leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "dump_match.h"
#include "ere_internal.h"

namespace {

TEST(RandomPatterns, ParseEndsCleanly) {
  const std::string alphabet = "aAbz.[]()^$-|*+?{},0129:~\\xw=";
  const std::set<int> parser_codes = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21};
  std::mt19937 rng(20240601);
  MATCH saved;
  std::memcpy(&saved, &null_match, sizeof saved);
  int parsed = 0, refused = 0, memory_paths = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string pattern;
    int len = static_cast<int>(rng() % 13);
    for (int i = 0; i < len; ++i)
      pattern += alphabet[rng() % alphabet.size()];
    int flags = static_cast<int>(rng() % 2);
    PAT p = reinterpret_cast<PAT>(pattern.c_str());

    ere_test_fail_alloc(0);
    int err = -1;
    PAT stop = nullptr;
    MATCH *m = compile_match(p, &stop, flags, &err);
    long made = ere_test_alloc_count();
    if (m) {
      EXPECT_EQ(err, -1) << pattern;
      ASSERT_NE(stop, nullptr) << pattern;
      EXPECT_TRUE(thisch(stop) == TOK_END || thisch(stop) == TOK_RPAREN) << pattern;
      EXPECT_LE(stop, p + pattern.size()) << pattern;
      EXPECT_EQ(dump_match(m).find("EPSNODE"), std::string::npos) << pattern;
      EXPECT_GE(count_sub(m), 0);
      delete_match(m);
      ++parsed;
    } else {
      ++refused;
      EXPECT_TRUE(parser_codes.count(err) && err != ERE_ERR_MEMORY) << pattern << " gave " << err;
    }

    for (long n = 1; n <= made; ++n) {
      ere_test_fail_alloc(n);
      int err2 = -1;
      MATCH *m2 = compile_match(p, &stop, flags, &err2);
      ere_test_fail_alloc(0);
      EXPECT_EQ(m2, nullptr) << pattern << " allocation " << n;
      EXPECT_EQ(err2, ERE_ERR_MEMORY) << pattern << " allocation " << n;
      delete_match(m2);
      ++memory_paths;
    }
    ASSERT_EQ(std::memcmp(&saved, &null_match, sizeof saved), 0) << pattern;
  }
  // The alphabet and lengths give both outcomes in bulk; if a change to the
  // generator made one of them rare, the properties above would prove little.
  EXPECT_GT(parsed, 2000) << parsed << " " << refused << " " << memory_paths;
  EXPECT_GT(refused, 2000);
  EXPECT_GT(memory_paths, 10000);
}

}  // namespace
