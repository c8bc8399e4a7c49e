// The gain as `vorn modplay`'s sound passes it: the block form, which runs for every sample the card
// makes, must give every sample the bits the one-sample rule gives it, at every gain.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/audio/gain.h"

namespace {

TEST(GainBlocks, EverySampleAsTheOneSampleRuleGivesIt) {
  std::vector<int16_t> all;
  for (int v = INT16_MIN; v <= INT16_MAX; ++v) all.push_back(static_cast<int16_t>(v));
  for (double db : {-60.0, -20.0, -0.1, 0.1, 6.0, 17.9, 18.0, 24.5, 39.9, 40.0}) {
    SCOPED_TRACE(db);
    const host::Gain gain(db);
    std::vector<int16_t> block = all;
    const uint64_t clipped = gain.apply(block);
    uint64_t expected_clipped = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      bool c = false;
      ASSERT_EQ(block[i], gain.apply(all[i], &c)) << all[i];
      expected_clipped += c;
    }
    EXPECT_EQ(clipped, expected_clipped);
  }
}

}  // namespace
