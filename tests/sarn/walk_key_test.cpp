// The walk's order of jobs (POOL_KEY, walk_pool.cpp): keys of any depth,
// on either side of the levels a record holds itself, made child by child
// and ordered as the same keys as plain vectors are (the queue's order is
// the output's order only if this holds). Random trees, fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "walk_pool.h"

namespace {

struct MADE {
  std::unique_ptr<POOL_KEY> key;
  std::vector<std::uint32_t> plain;
};

TEST(WalkKey, ChildKeysOrderAsTheirLevelsDo) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::vector<MADE> made;
    made.push_back(MADE{std::make_unique<POOL_KEY>(), {}});
    // Children of random jobs made so far, deep chains included: depths
    // from 0 to well past POOL_KEY_NEAR.
    while (made.size() < 400) {
      const std::size_t parent = std::uniform_int_distribution<std::size_t>(0, made.size() - 1)(rng);
      const std::uint32_t index = std::uniform_int_distribution<std::uint32_t>(0, 3)(rng);
      MADE child{std::make_unique<POOL_KEY>(), made[parent].plain};
      child.plain.push_back(index);
      pool_key_child(*child.key, *made[parent].key, index);
      made.push_back(std::move(child));
      if (rng() % 4 == 0) {  // and a chain below it, through the boundary
        for (std::uint32_t i = 0; i < POOL_KEY_NEAR; ++i) {
          const MADE &up = made.back();
          MADE next{std::make_unique<POOL_KEY>(), up.plain};
          next.plain.push_back(i % 3);
          pool_key_child(*next.key, *up.key, i % 3);
          made.push_back(std::move(next));
        }
      }
    }
    std::size_t past_near = 0;
    for (const MADE &m : made) {
      ASSERT_EQ(m.key->size, m.plain.size());
      ASSERT_TRUE(std::equal(m.plain.begin(), m.plain.end(), m.key->levels()));
      EXPECT_EQ(pool_key_bytes(*m.key), m.plain.size() > POOL_KEY_NEAR ? static_cast<long>(4 * m.plain.size()) : 0);
      past_near += m.plain.size() > POOL_KEY_NEAR;
    }
    EXPECT_GT(past_near, 10u) << seed;
    for (std::size_t i = 0; i < made.size(); ++i)
      for (std::size_t j = 0; j < made.size(); j += 7)
        ASSERT_EQ(pool_key_less(*made[i].key, *made[j].key), made[i].plain < made[j].plain)
            << "seed " << seed << " keys " << i << " and " << j;
  }
}

}  // namespace
