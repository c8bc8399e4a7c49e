// The gain as `vorn modplay`'s sound passes it: the block form, which runs for every sample the card
// makes, must give every sample the bits the one-sample rule gives it, at every gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The high-pass's samples are wider than 16 bits (up to 2^17): scaled as the rule says, in 64 bits.
TEST(GainBlocks, WideSamplesAsTheRuleGivesThem) {
  std::vector<int32_t> all;
  for (int32_t v = -(1 << 17) + 1; v < (1 << 17); ++v) all.push_back(v);
  for (double db : {-60.0, -0.1, 0.1, 18.0, 40.0}) {
    SCOPED_TRACE(db);
    const int64_t factor = std::llround(std::pow(10.0, db / 20.0) * 65536.0);
    std::vector<int16_t> out(all.size());
    const uint64_t clipped = host::Gain(db).apply(all, out);
    uint64_t expected_clipped = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      const int64_t scaled = int64_t{all[i]} * factor;
      const int64_t magnitude = ((scaled < 0 ? -scaled : scaled) + 32768) >> 16;
      const int64_t rounded = scaled < 0 ? -magnitude : magnitude;
      expected_clipped += rounded > INT16_MAX || rounded < INT16_MIN;
      ASSERT_EQ(out[i], std::clamp<int64_t>(rounded, INT16_MIN, INT16_MAX)) << all[i];
    }
    EXPECT_EQ(clipped, expected_clipped);
  }
}

}  // namespace
