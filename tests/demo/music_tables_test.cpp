// The player's rule-built and constant tables, and the arithmetic that needs no machine.
#include <cmath>

#include "tests/demo/music_test_support.h"
#include "tests/support/case_name.h"

namespace {

using namespace demo;

// Checks the player's lookup tables against their rules and edge values, and the arithmetic built
// on them. A period selects a note, a note and a fine-tune row give the period to play, and that
// period indexes the frequency table. The frequency table has to be built before it is read, so
// tests that use it call build_frequency_table themselves. The later tests cover volume, tick
// timing, panning and card positions.
struct PeriodFrequency {
  uint16_t period, frequency;
};

class FrequencyTable : public ::testing::TestWithParam<PeriodFrequency> {};

// The table entry and the direct calculation have to agree. For 428, 3579364 / 428 is 8363, and
// 8363 * 100 / 3030 is 276.006, rounded to 276.
TEST_P(FrequencyTable, EntryForPeriod) {
  build_frequency_table();
  EXPECT_EQ(frequency_table[GetParam().period], GetParam().frequency);
  EXPECT_EQ(frequency_for_period(GetParam().period), GetParam().frequency);
}

// Periods below 108 give 0, and 908 is the last one before frequency_of has to hold the index.
INSTANTIATE_TEST_SUITE_P(Periods, FrequencyTable,
                         ::testing::Values(PeriodFrequency{0, 0}, PeriodFrequency{107, 0},
                                           PeriodFrequency{108, 1094}, PeriodFrequency{113, 1045},
                                           PeriodFrequency{214, 552}, PeriodFrequency{428, 276},
                                           PeriodFrequency{856, 138}, PeriodFrequency{907, 130},
                                           PeriodFrequency{908, 130}), test_support::CaseName{});

TEST(FrequencyTableRule, NoPeriodLandsExactlyOnHalf) {
  // A remainder of 1515 would be exactly half of 3030. As none occurs, the table does not depend
  // on which way halves are rounded.
  for (uint32_t p = 108; p <= 908; ++p) EXPECT_NE((3'579'364u / p) * 100 % 3030, 1515u) << p;
}

TEST(FrequencyTableRule, FallsAsPeriodRises) {
  // Starts at 109, since 107 has the entry 0. Neighbours may be equal, as 907 and 908 are, both
  // 130.
  for (uint16_t p = 109; p <= 908; ++p)
    EXPECT_LE(frequency_for_period(p), frequency_for_period(static_cast<uint16_t>(p - 1))) << p;
}

TEST(FrequencyTableRule, PeriodsBeyondTheTablePlayAsTheLowest) {
  build_frequency_table();
  EXPECT_EQ(frequency_of(908), 130);
  EXPECT_EQ(frequency_of(909), 130);
  EXPECT_EQ(frequency_of(0xFFFF), 130);
}

struct PeriodNote {
  uint16_t period, note;
};

class NoteIndex : public ::testing::TestWithParam<PeriodNote> {};

// The result is the highest note whose row 0 period is not below the one given. So 508 and 500
// both give note 9, while 509 needs the next lower note, 8.
TEST_P(NoteIndex, NoteForPeriod) { EXPECT_EQ(note_index(GetParam().period), GetParam().note); }

INSTANTIATE_TEST_SUITE_P(
    Periods, NoteIndex,
    ::testing::Values(PeriodNote{0, 35}, PeriodNote{71, 35}, PeriodNote{113, 35},
                      PeriodNote{114, 34}, PeriodNote{120, 34}, PeriodNote{428, 12},
                      PeriodNote{500, 9}, PeriodNote{508, 9}, PeriodNote{509, 8},
                      PeriodNote{808, 1}, PeriodNote{809, 0}, PeriodNote{856, 0},
                      // Beyond the table: lower than every note, so the lowest note.
                      PeriodNote{857, 0}, PeriodNote{907, 0}, PeriodNote{4095, 0}), test_support::CaseName{});

TEST(NoteIndexTable, EveryNoteOfRowZeroFindsItself) {
  // This also proves that no two notes of row 0 share a period, as they could not both find
  // themselves.
  for (uint16_t n = 0; n < 36; ++n) EXPECT_EQ(NOTE_INDEX_TABLE[PERIOD_TABLE[0][n]], n);
}

TEST(NoteIndexTable, IsTheLargestNoteNotHigherThanThePeriod) {
  // Only this range is bracketed by two notes: below 113 the answer stays at the top note and
  // above 856 at the lowest.
  for (uint16_t p = 114; p <= 856; ++p) {
    const uint16_t n = NOTE_INDEX_TABLE[p];
    EXPECT_GE(PERIOD_TABLE[0][n], p);
    // Note 35 is the last of its row, so n + 1 would read outside it.
    if (n < 35) {
      EXPECT_LT(PERIOD_TABLE[0][n + 1], p);
    }
  }
}

TEST(PeriodTable, RowsFallFromMaximumToMinimum) {
  for (const auto& row : PERIOD_TABLE)
    for (int n = 1; n < 36; ++n) EXPECT_LE(row[n], row[n - 1]);
  EXPECT_EQ(PERIOD_TABLE[0][35], 113);
  // The extremes 108 and 907 both lie where the frequency table has nonzero entries.
  EXPECT_EQ(PERIOD_TABLE[7][35], 108);
  EXPECT_EQ(PERIOD_TABLE[0][0], 856);
  EXPECT_EQ(PERIOD_TABLE[8][0], 907);
}

// The 32 entries cover half a wave, from 0 up to 255 at entry 16 and down again.
TEST(VibratoSine, FollowsTheRule) {
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(VIBRATO_SINE[i], std::lround(255.0 * std::sin(M_PI * i / 32.0))) << i;
}

// Silence is not 0 on the card's scale, so volume 0 still has to go through the table.
TEST(VolumeTable, RisesFromTheSilentLevel) {
  EXPECT_EQ(VOLUME_TABLE[0], 0x4E20);
  EXPECT_EQ(VOLUME_TABLE[63], 0xDF80);
  for (int i = 1; i < 64; ++i) EXPECT_GT(VOLUME_TABLE[i], VOLUME_TABLE[i - 1]);
}

struct Scaled {
  uint16_t scale, volume, entry;
};

class CardVolume : public music_test::PlayerTest, public ::testing::WithParamInterface<Scaled> {};

// The entry is (volume * scale + 32) / 64, cut to a whole number. Volume 63 at scale 48 gives 3056
// / 64, entry 47; volume 1 at scale 32 is exactly one half and goes up to 1.
TEST_P(CardVolume, ScaledAndRoundedHalfUp) {
  song_info.volume_scale = GetParam().scale;
  EXPECT_EQ(card_volume(GetParam().volume), VOLUME_TABLE[GetParam().entry]);
}

INSTANTIATE_TEST_SUITE_P(Scales, CardVolume,
                         ::testing::Values(Scaled{64, 0, 0}, Scaled{64, 31, 31}, Scaled{64, 63, 63},
                                           Scaled{48, 1, 1}, Scaled{48, 2, 2}, Scaled{48, 63, 47},
                                           Scaled{32, 1, 1}, Scaled{32, 63, 32}, Scaled{32, 2, 1}), test_support::CaseName{});

struct RateIncrement {
  uint16_t rate;
  uint32_t increment;
};

class TickIncrement : public ::testing::TestWithParam<RateIncrement> {};

// Fractions are dropped: rate 50 gives 214748364.8, stored as 214748364, which is 0x0CCCCCCC.
TEST_P(TickIncrement, TwoHalvesOfRateTimesTwoToThe32Over1000) {
  EXPECT_EQ(tick_increment_for(GetParam().rate), GetParam().increment);
}

INSTANTIATE_TEST_SUITE_P(Rates, TickIncrement,
                         ::testing::Values(RateIncrement{50, 0x0CCCCCCC}, RateIncrement{1, 4294967},
                                           RateIncrement{12, 51539607},
                                           RateIncrement{102, 438086664}), test_support::CaseName{});

// The spacing of ticks from the accumulator alone, over many ticks.
struct RateSpacing {
  uint16_t rate;
  double interrupts_per_tick;
};

class TickSpacing : public ::testing::TestWithParam<RateSpacing> {};

TEST_P(TickSpacing, AverageInterruptsPerTick) {
  const uint32_t inc = tick_increment_for(GetParam().rate);
  uint32_t phase = 0;
  int ticks = 0;
  const int interrupts = 1'000'000;
  for (int i = 0; i < interrupts; ++i) {
    const uint32_t before = phase;
    phase += inc;
    // Unsigned addition wraps at 2^32, so a smaller sum means a carry, and each carry is one tick.
    if (phase < before) ++ticks;
  }
  // Rate 12 makes about 12,000 ticks here, so one tick more or less moves the average by under
  // 0.01, inside the tolerance.
  EXPECT_NEAR(static_cast<double>(interrupts) / ticks, GetParam().interrupts_per_tick, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Rates, TickSpacing,
                         ::testing::Values(RateSpacing{50, 20.0}, RateSpacing{12, 83.333},
                                           RateSpacing{102, 9.804}), test_support::CaseName{});

TEST(TickSpacingAtDefaultRate, StaysTwentyForMillionsOfTicks) {
  // 20 increments are 2^32 - 16: the phase loses 16 per tick, and a gap of 21 cannot come before
  // 2^32 / 16 / 20 ticks.
  const uint32_t inc = tick_increment_for(50);
  EXPECT_EQ(uint64_t{inc} * 20, (uint64_t{1} << 32) - 16);
  uint32_t phase = 0;
  int since = 0, first = 0, other_gaps = 0;
  // 5 million ticks stay well below the bound of about 13.4 million, so no gap of 21 is due after
  // the first.
  for (int tick = 0; tick < 5'000'000;) {
    const uint32_t before = phase;
    phase += inc;
    ++since;
    if (phase < before) {
      if (tick == 0) first = since;
      else if (since != 20) ++other_gaps;
      since = 0;
      ++tick;
    }
  }
  // Counting from a phase of 0, the carry comes on the 21st addition; the player's start makes
  // that the 21st interrupt.
  EXPECT_EQ(first, 21);
  EXPECT_EQ(other_gaps, 0);
}

// The row index is the channel count itself, and only that many entries of the row are compared.
TEST(PanTable, RowsByChannelCount) {
  const std::vector<uint8_t> four(PAN_TABLE[4], PAN_TABLE[4] + 4);
  const std::vector<uint8_t> six(PAN_TABLE[6], PAN_TABLE[6] + 6);
  const std::vector<uint8_t> eight(PAN_TABLE[8], PAN_TABLE[8] + 8);
  EXPECT_EQ(four, (std::vector<uint8_t>{6, 9, 9, 6}));
  EXPECT_EQ(six, (std::vector<uint8_t>{6, 6, 9, 9, 9, 6}));
  EXPECT_EQ(eight, (std::vector<uint8_t>{6, 6, 9, 9, 9, 9, 6, 6}));
}

// The high part is the address shifted right by 7, and the low part is the remaining 7 bits
// shifted left by 9. For 973 that is 7 with 77 left over, and 77 * 512 is 0x9A00.
TEST(PositionEncoding, HighAndLowParts) {
  EXPECT_EQ(gf1_position_high(973), 7);
  EXPECT_EQ(gf1_position_low(973), 0x9A00);
  EXPECT_EQ(gf1_position_high(66), 0);
  EXPECT_EQ(gf1_position_low(66), 0x8400);
  EXPECT_EQ(gf1_position_high(0xFFFFF), 0x1FFF);
  // Beyond 20 bits the card's address wraps.
  EXPECT_EQ(gf1_position_high(0x100000), 0);
}

}  // namespace
