// The wavetable card, driven only through its ports on a clock of the test's own.
#include "pc/gf1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "pc/io_bus.h"
#include "pc/time.h"
#include "tests/support/case_name.h"

namespace {

using pc::Gf1;
using pc::Time;

constexpr uint16_t kBase = 0x240;  // not the usual 0x220, to show every port is relative

// Collects what the card delivers so a test can judge it afterwards. Each delivered block appends
// its samples to one long run and adds one entry to `rates`, so a rate change shows up as
// differing entries while the frames stay contiguous.
struct Capture : pc::AudioSink {
  std::vector<int16_t> samples;  // interleaved left, right
  std::vector<uint32_t> rates;
  // Counts deliveries, not frames. `drop_audio` leaves this and `rates` alone, so a test that
  // needs them from zero has to reset them itself.
  size_t blocks = 0;
  void audio(std::span<const int16_t> stereo, uint32_t rate) override {
    samples.insert(samples.end(), stereo.begin(), stereo.end());
    rates.push_back(rate);
    ++blocks;
  }
  // Two samples make one frame, so frame f sits at indexes 2f and 2f + 1. Neither accessor checks
  // its range; tests assert the frame count first or run a known number of frames.
  size_t frames() const { return samples.size() / 2; }
  int16_t left(size_t f) const { return samples[2 * f]; }
  int16_t right(size_t f) const { return samples[2 * f + 1]; }
};

// A card on a bus, with the register access sequences a driver uses.
struct Card {
  pc::ManualClock clock;
  // Members are initialised in declaration order, so the clock has to stay above the card that is
  // built from it.
  Gf1 gf1{clock, kBase};
  pc::IoBus bus;
  Capture sink;

  Card() {
    gf1.attach(bus);
    // The card is handed the address of this object's own sink, so a Card has to stay where it was
    // built: a copy would have a sink that receives nothing.
    gf1.set_audio_sink(&sink);
  }
  void out8(uint16_t offset, uint8_t v) { bus.out8(static_cast<uint16_t>(kBase + offset), v); }
  uint8_t in8(uint16_t offset) { return bus.in8(static_cast<uint16_t>(kBase + offset)); }
  void select(uint8_t voice) { out8(0x102, voice); }
  // Registers are reached indirectly: the register number goes to offset 0x103, then the data to
  // 0x105. Repeating the number on every access means no helper depends on what an earlier one
  // left selected.
  void write8(uint8_t reg, uint8_t v) {
    out8(0x103, reg);
    out8(0x105, v);
  }
  // Word data goes through 0x104, whose upper half is the byte port 0x105. Voice registers also
  // depend on the voice last chosen with `select`.
  void write16(uint8_t reg, uint16_t v) {
    out8(0x103, reg);
    bus.out16(kBase + 0x104, v);
  }
  uint8_t read8(uint8_t reg) {
    out8(0x103, reg);
    return in8(0x105);
  }
  uint16_t read16(uint8_t reg) {
    out8(0x103, reg);
    return bus.in16(kBase + 0x104);
  }
  // Writes one byte of card memory. The address is split in two: 0x20001 goes out as 0x0001 to
  // register 0x43 and 0x02 to register 0x44, and the data port then stores at that address.
  void poke(uint32_t address, uint8_t v) {
    write16(0x43, static_cast<uint16_t>(address));
    write8(0x44, static_cast<uint8_t>(address >> 16));
    out8(0x107, v);
  }
  // The address is set again for every byte because the data port does not advance it.
  void poke_all(uint32_t address, const std::vector<int8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
      poke(address + static_cast<uint32_t>(i), static_cast<uint8_t>(bytes[i]));
  }
  // A position is a 20-bit byte address followed by a 9-bit fraction, 29 bits in all, split across
  // two registers. The high one takes the top 13 bits: address 0x20040 gives 0x400 here and 0x8000
  // from `low`.
  static uint16_t high(uint32_t a) { return static_cast<uint16_t>(a >> 7); }
  static uint16_t low(uint32_t a, uint16_t fraction = 0) {
    // The low seven address bits land in bits 15..9 above the fraction, so address 0x40 with
    // fraction 256 becomes 0x8100.
    return static_cast<uint16_t>(((a & 0x7F) << 9) | (fraction & 0x1FF));
  }
  void set_position(uint32_t a, uint16_t fraction = 0) {
    write16(0x0A, high(a));
    write16(0x0B, low(a, fraction));
  }
  // Both bounds are written with a zero fraction, so loops set this way begin and end exactly on a
  // byte.
  void set_loop(uint32_t start, uint32_t end) {
    write16(0x02, high(start));
    write16(0x03, low(start));
    write16(0x04, high(end));
    write16(0x05, low(end));
  }
  // The order a driver uses: reset, run, voices, converter and interrupts on, output on.
  void start(int voices, uint8_t mix = 1, uint8_t reset = 7) {
    write8(0x4C, 0);
    write8(0x4C, 1);
    // The register holds the voice count less one under the two top bits: 14 voices are written as
    // 0xCD, 20 as 0xD3.
    write8(0x0E, static_cast<uint8_t>(0xC0 | (voices - 1)));
    write8(0x4C, reset);
    out8(0x000, mix);
  }
  // Lets exactly n more output frames happen.
  void run_frames(int64_t n) {
    const uint64_t target = gf1.frames_rendered() + static_cast<uint64_t>(n);
    // Jumps to 100 ns short of n frame periods, which cannot hold more than n frame edges, then
    // creeps forward. A frame lasts at least 22.6 us at the rates used here, so a 100 ns step
    // cannot skip over the target.
    clock.advance(pc::edge_time(0, n, gf1.output_rate()) - pc::from_nanos(100));
    gf1.flush();
    while (gf1.frames_rendered() < target) {
      clock.advance(pc::from_nanos(100));
      gf1.flush();
    }
    // A fatal assertion in a helper leaves just the helper; the calling test carries on with
    // whatever frames it got.
    ASSERT_EQ(gf1.frames_rendered(), target);
  }
  // A voice playing one constant byte forever, at the given volume and pan.
  void play_dc(uint8_t voice, int8_t level, uint16_t volume, uint8_t pan, uint8_t control = 0x08) {
    poke_all(0x1000, {level, level, level});
    // The voice is stopped before its registers change and started by the last write. With a
    // frequency of 0 it then stays on the first byte, and since the next byte is equal,
    // interpolation gives the same level.
    select(voice);
    write8(0x00, 0x03);
    set_loop(0x1000, 0x1002);
    set_position(0x1000);
    write16(0x01, 0);
    write16(0x09, volume);
    write8(0x0C, pan);
    // Stops the volume ramp, so the volume written above holds until a test starts a ramp of its
    // own.
    write8(0x0D, 0x03);
    write8(0x00, control);
  }
  void drop_audio() { sink.samples.clear(); }
};

// Output of one voice for a sample value s (8-bit x 512 plus interpolation), as the mixer forms it.
int64_t expected_output(int64_t s, uint16_t volume, int32_t pan_gain) {
  // Sample, volume and pan carry 9, 24 and 15 fraction bits, 48 together; shifting by 42 leaves a
  // byte scaled by 64. At full gain 127 * 512 gives 8128, an eighth of the 16-bit product 127 *
  // 512. The shift rounds towards minus infinity, so negative results go down.
  return (s * Gf1::volume_gain(volume) * pan_gain) >> 42;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// --- timing ---------------------------------------------------------------------------------------

struct RateCase {
  int voices;
  uint32_t rate;
};

class Gf1Rate : public testing::TestWithParam<RateCase> {};

TEST_P(Gf1Rate, OneSecondOfClockGivesOneSecondOfFrames) {
  const RateCase c = GetParam();
  Card card;
  card.start(c.voices);
  EXPECT_EQ(card.gf1.output_rate(), c.rate);
  // Delivers and then discards anything pending from the set-up, so that only the measured second
  // is counted.
  card.gf1.flush();
  card.drop_audio();
  card.sink.rates.clear();
  card.clock.advance(pc::kPicosPerSecond);
  card.gf1.flush();
  EXPECT_NEAR(static_cast<double>(card.sink.frames()), c.rate, 1.0);
  for (uint32_t r : card.sink.rates) EXPECT_EQ(r, c.rate);
}

TEST_P(Gf1Rate, StreamsThroughTimedEventsWithoutDrift) {
  const RateCase c = GetParam();
  Card card;
  card.start(c.voices);
  card.gf1.flush();
  card.drop_audio();
  card.sink.blocks = 0;
  const Time start = card.clock.now();
  const Time end = start + 100 * pc::kPicosPerSecond;
  // Plays the part of a scheduler: the clock jumps straight to the time the card asks for. Each
  // `on_event` has to move `next_event` forward, or this loop would not end.
  while (card.gf1.next_event() <= end) {
    card.clock.set(card.gf1.next_event());
    card.gf1.on_event(card.clock.now());
  }
  // 100 s at the stated rate, within the frame that straddles each end; about one block per 10 ms.
  EXPECT_NEAR(static_cast<double>(card.sink.frames()), 100.0 * c.rate, 1.0);
  EXPECT_NEAR(static_cast<double>(card.sink.blocks), 10000.0, 1.0);
}

// The rate is 617400 divided by the voice count, rounded down: 20 voices give 30870 and 32 give
// 19293 from 19293.75. Below 14 voices it stays at 44100, which the cases 1 and 8 pin down.
INSTANTIATE_TEST_SUITE_P(Voices, Gf1Rate,
                         testing::Values(RateCase{14, 44100}, RateCase{20, 30870}, RateCase{32, 19293},
                                         RateCase{1, 44100}, RateCase{8, 44100}), test_support::CaseName{});

TEST(Gf1, VoiceCountChangeStartsTheNewRateWithoutLosingFrames) {
  Card card;
  card.start(14);
  card.clock.advance(pc::kPicosPerSecond / 2);
  // There is no flush before this write, so the card itself has to render the elapsed half second
  // at the old rate before it takes the new count. The total is then 22050 + 15435 = 37485 frames.
  card.write8(0x0E, 0xC0 | 19);
  card.clock.advance(pc::kPicosPerSecond / 2);
  card.gf1.flush();
  EXPECT_NEAR(static_cast<double>(card.sink.frames()), 44100 / 2 + 30870 / 2, 2.0);
  ASSERT_GE(card.sink.rates.size(), 2u);
  EXPECT_EQ(card.sink.rates.front(), 44100u);
  EXPECT_EQ(card.sink.rates.back(), 30870u);
}

// --- playback -------------------------------------------------------------------------------------

struct PitchCase {
  uint16_t fc;
  uint32_t loop_length;
};

class Gf1Pitch : public testing::TestWithParam<PitchCase> {};

TEST_P(Gf1Pitch, LoopedWaveRepeatsAtTheFrequencyControlRate) {
  const PitchCase c = GetParam();
  Card card;
  card.start(20);
  // A square wave: first half +100, second half -100, its first byte copied behind the loop end.
  std::vector<int8_t> wave(c.loop_length + 1);
  for (uint32_t i = 0; i < c.loop_length; ++i) wave[i] = i < c.loop_length / 2 ? 100 : -100;
  // The last byte of the loop is interpolated towards the byte behind it. Copying the first byte
  // there makes the jump from -100 to +100 blend as it would inside one continuous wave.
  wave[c.loop_length] = wave[0];
  card.poke_all(0x20000, wave);
  card.select(0);
  card.write8(0x00, 0x03);
  card.set_loop(0x20000, 0x20000 + c.loop_length);
  card.set_position(0x20000);
  card.write16(0x01, c.fc);
  card.write16(0x09, 0xDF80);
  card.write8(0x0C, 0);
  card.write8(0x00, 0x08);
  card.gf1.flush();
  card.drop_audio();

  const int64_t frames = 30870;  // one second
  card.run_frames(frames);
  ASSERT_EQ(card.sink.frames(), static_cast<size_t>(frames));
  int rising = 0;
  // Counts steps from below zero to zero or above. The square wave has one such step per pass
  // through the loop, so the count over one second is the frequency in hertz.
  for (size_t f = 1; f < card.sink.frames(); ++f)
    if (card.sink.left(f - 1) < 0 && card.sink.left(f) >= 0) ++rising;
  // Bit 0 is dropped and the rest is the step in 1/512 byte per frame. For 1024 that is one byte
  // per frame, so a 64-byte loop repeats 30870 / 64 = 482.3 times a second; 1025 gives the same.
  const double hz = 30870.0 * (c.fc >> 1) / 512.0 / c.loop_length;
  EXPECT_NEAR(rising, hz, 1.0) << "fc " << c.fc;
}

INSTANTIATE_TEST_SUITE_P(Steps, Gf1Pitch,
                         testing::Values(PitchCase{1024, 64}, PitchCase{2048, 64}, PitchCase{700, 64},
                                         PitchCase{276, 32}, PitchCase{1094, 100},
                                         PitchCase{1025, 64}), test_support::CaseName{});  // bit 0 of FC is no step

struct InterpolationCase {
  int8_t behind;      // the byte just past the loop end
  uint16_t fraction;  // 0..511
};

class Gf1Interpolation : public testing::TestWithParam<InterpolationCase> {};

TEST_P(Gf1Interpolation, LastByteBlendsWithTheByteBehindTheLoopEnd) {
  const InterpolationCase c = GetParam();
  Card card;
  card.start(14);
  // The fifth byte lies at 0x304, the loop end itself. The loop start holds 10, so cases with
  // another value there would fail if the card blended towards the loop start instead.
  card.poke_all(0x300, {10, 20, 30, 40, c.behind});
  card.select(2);
  card.write8(0x00, 0x03);
  card.set_loop(0x300, 0x304);
  card.set_position(0x303, c.fraction);  // the last byte of the loop, part way to the next
  card.write16(0x01, 0);                 // standing still
  card.write16(0x09, 0xFFF0);
  card.write8(0x0C, 0);
  card.write8(0x00, 0x08);
  card.gf1.flush();
  card.drop_audio();
  card.run_frames(4);
  // Linear blend in units of 1/512: with 10 behind and fraction 256 this is 20480 - 7680 = 12800,
  // which is 25 * 512, midway between 40 and 10.
  const int64_t s = 40 * 512 + (c.behind - 40) * c.fraction;
  const int64_t want = expected_output(s, 0xFFF0, Gf1::pan_left(0));
  for (size_t f = 0; f < 4; ++f) {
    EXPECT_EQ(card.sink.left(f), want);
    EXPECT_EQ(card.sink.right(f), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, Gf1Interpolation,
                         testing::Values(InterpolationCase{10, 256}, InterpolationCase{-100, 256},
                                         InterpolationCase{127, 511}, InterpolationCase{0, 0},
                                         InterpolationCase{-128, 100}), test_support::CaseName{});

TEST(Gf1, VoiceWithoutLoopStopsAndHoldsItsEnd) {
  Card card;
  card.start(14);
  card.poke_all(0x500, {50, 50, 50, 50, 50, 50, 50, 50, 50});
  card.select(1);
  card.write8(0x00, 0x03);
  card.set_loop(0x500, 0x508);
  card.set_position(0x500);
  card.write16(0x01, 1024);  // one byte per frame
  card.write16(0x09, 0xFFF0);
  card.write8(0x0C, 0);
  card.write8(0x00, 0x00);
  card.gf1.flush();
  card.drop_audio();
  card.run_frames(16);
  EXPECT_EQ(card.read8(0x80) & 0x01, 0x01);
  EXPECT_EQ(card.read16(0x8A), Card::high(0x508));
  EXPECT_EQ(card.read16(0x8B), Card::low(0x508));
  // Frames 0 to 7 play 0x500 to 0x507. A frame is sounded before the position moves, so the move
  // after frame 7 reaches 0x508 and stops the voice; from frame 8 on it adds nothing, although the
  // bytes there are 50 as well.
  for (size_t f = 0; f < 8; ++f) EXPECT_NE(card.sink.left(f), 0) << f;
  for (size_t f = 8; f < 16; ++f) EXPECT_EQ(card.sink.left(f), 0) << f;
}

TEST(Gf1, BidirectionalLoopTurnsAtBothEnds) {
  Card card;
  card.start(14);
  card.select(0);
  card.write8(0x00, 0x03);
  card.set_loop(0x100, 0x110);
  card.set_position(0x100);
  card.write16(0x01, 1024 * 4);  // four bytes a frame
  card.write8(0x00, 0x18);       // loop, bidirectional
  // 0x100 -> 0x104 -> 0x108 -> 0x10C -> 0x110 (turn) -> 0x10C ... -> 0x100 -> 0x0FC: turn -> 0x104
  card.run_frames(4);
  EXPECT_EQ(card.read8(0x80) & 0x40, 0x40);
  EXPECT_EQ(card.read16(0x8B), Card::low(0x110));
  // The two ends differ: landing exactly on 0x110 already turned the voice, while landing on 0x100
  // does not. It takes a fifth frame, to 0x0FC, for the overshoot of 4 to be reflected to 0x104.
  card.run_frames(5);
  EXPECT_EQ(card.read8(0x80) & 0x40, 0x00);
  EXPECT_EQ(card.read16(0x8B), Card::low(0x104));
}

// --- volume, ramps, pan ---------------------------------------------------------------------------

struct LawCase {
  uint16_t reg;
  double db;
};

class Gf1VolumeLaw : public testing::TestWithParam<LawCase> {};

TEST_P(Gf1VolumeLaw, GainFollowsExponentAndMantissa) {
  const LawCase c = GetParam();
  // Gain 1.0 is 2^24. The top four bits are the exponent and the next eight the mantissa: 0xDF80
  // means (1 + 248/256) * 2^(13-16) = 0.246, or -12.18 dB. The lowest four bits do not count, so
  // 0xDF8F gives the same.
  EXPECT_NEAR(db(Gf1::volume_gain(c.reg) / 16777216.0), c.db, 0.05) << std::hex << c.reg;
}

INSTANTIATE_TEST_SUITE_P(Registers, Gf1VolumeLaw,
                         testing::Values(LawCase{0x4E20, -66.75}, LawCase{0xDF80, -12.18},
                                         LawCase{0xC000, -24.08}, LawCase{0xFFF0, -0.017},
                                         LawCase{0x0000, -96.33}, LawCase{0xDF8F, -12.18}), test_support::CaseName{});

class Gf1VolumeOutput : public testing::TestWithParam<LawCase> {};

TEST_P(Gf1VolumeOutput, OutputLevelMatchesTheLaw) {
  const LawCase c = GetParam();
  Card card;
  card.start(14);
  card.play_dc(0, 127, c.reg, 0);
  card.gf1.flush();
  card.drop_audio();
  card.run_frames(8);
  const double full = 127.0 * 512 / 8;  // a full byte at gain 1, hard left, after the headroom
  for (size_t f = 0; f < 8; ++f) EXPECT_NEAR(db(card.sink.left(f) / full), c.db, 0.05);
}

// Only louder settings appear here. At 0x4E20 the exact level would be about 3.7, and rounding
// that to 3 is an error of nearly 2 dB, far beyond the tolerance.
INSTANTIATE_TEST_SUITE_P(Registers, Gf1VolumeOutput,
                         testing::Values(LawCase{0xDF80, -12.18}, LawCase{0xC000, -24.08},
                                         LawCase{0xFFF0, -0.017}, LawCase{0xF000, -6.02}), test_support::CaseName{});

struct RampCase {
  uint8_t rate;
  uint16_t from, to;  // current volume at the start, and the ramp's target
  int frames;         // until the ramp reports itself stopped
};

class Gf1Ramp : public testing::TestWithParam<RampCase> {};

TEST_P(Gf1Ramp, TakesTheDocumentedNumberOfFrames) {
  const RampCase c = GetParam();
  Card card;
  card.start(20);
  card.select(4);
  const bool rising = c.to > c.from;
  // Bits 0 and 1 hold the ramp still while its registers are filled in; the later write to the
  // same register sets it going, with 0x40 for a falling ramp.
  card.write8(0x0D, 0x03);
  card.write8(0x06, c.rate);
  // Registers 0x07 and 0x08 are the lower and upper limits whichever way the ramp goes, so a
  // falling ramp has its target in 0x07.
  card.write16(0x07, rising ? c.from : c.to);
  card.write16(0x08, rising ? c.to : c.from);
  card.write16(0x09, c.from);
  card.write8(0x0D, rising ? 0x00 : 0x40);
  // Stops one frame short to pin the length from both sides. At rate 0x3F, 36 steps from 0x4E2
  // reach 3518, still below 3568; the 37th would reach 3581 and is held at 3568, which is 0xDF0.
  card.run_frames(c.frames - 1);
  EXPECT_EQ(card.read8(0x8D) & 0x01, 0x00);
  card.run_frames(1);
  EXPECT_EQ(card.read8(0x8D) & 0x01, 0x01);
  EXPECT_EQ(card.read16(0x89), c.to & 0xFF00);
  card.run_frames(100);
  EXPECT_EQ(card.read16(0x89), c.to & 0xFF00);  // stays where it stopped
}

// The ramp registers keep only bits 11..4, so the ramp runs from 0x4E2 up to 0xDF0 (2,318 steps of
// the 12-bit volume: 37 increments of 63), or from 0xDF8 down to 0x4E0 (2,328: again 37).
INSTANTIATE_TEST_SUITE_P(Rates, Gf1Ramp,
                         testing::Values(RampCase{0x3F, 0x4E20, 0xDF80, 37},
                                         RampCase{0x3F, 0xDF80, 0x4E20, 37},
                                         RampCase{0x7F, 0x4E20, 0xDF80, 37 * 8},
                                         RampCase{0xBF, 0x4E20, 0xDF80, 37 * 64},
                                         RampCase{0x01, 0x4E20, 0xDF80, 2318}), test_support::CaseName{});

TEST(Gf1, RampAt20VoicesTakesAboutOnePointTwoMilliseconds) {
  EXPECT_NEAR(37.0 / 30870.0 * 1000.0, 1.2, 0.05);
  Card card;
  card.start(20);
  card.select(0);
  card.write8(0x06, 0x3F);
  card.write16(0x07, 0x4E20);
  card.write16(0x08, 0xDF80);
  card.write16(0x09, 0x4E20);
  card.write8(0x0D, 0x00);
  card.clock.advance(pc::from_micros(1150));
  // The register is read without a flush first, so the read itself has to bring the voice up to
  // date. 1150 us is about 35.5 frames, too few for the 37 steps; 1250 us is about 38.6.
  EXPECT_EQ(card.read8(0x8D) & 0x01, 0x00);
  card.clock.advance(pc::from_micros(100));
  EXPECT_EQ(card.read8(0x8D) & 0x01, 0x01);
}

TEST(Gf1, RampChangesTheOutputLevelFrameByFrame) {
  Card card;
  card.start(20);
  card.play_dc(0, 127, 0x4E20, 0);
  card.write8(0x06, 0x3F);
  card.write16(0x07, 0x4E20);
  card.write16(0x08, 0xDF80);
  card.write8(0x0D, 0x00);
  card.gf1.flush();
  card.drop_audio();
  card.run_frames(40);
  for (size_t f = 1; f < 37; ++f) EXPECT_GE(card.sink.left(f), card.sink.left(f - 1)) << f;
  EXPECT_LT(card.sink.left(0), 10);
  // After 37 steps the volume rests at the limit, 0xDF0 in 12 bits, so the level is that of 0xDF00
  // and not of the 0xDF80 that was written.
  EXPECT_EQ(card.sink.left(39), expected_output(127 * 512, 0xDF00, Gf1::pan_left(0)));
}

struct PanCase {
  uint8_t pan;
};

class Gf1Pan : public testing::TestWithParam<PanCase> {};

TEST_P(Gf1Pan, ConstantPower) {
  const int p = GetParam().pan;
  Card card;
  card.start(14);
  card.play_dc(0, 127, 0xFFF0, static_cast<uint8_t>(p));
  card.gf1.flush();
  card.drop_audio();
  card.run_frames(2);
  const double full = static_cast<double>(expected_output(127 * 512, 0xFFF0, 32768));
  // The gains are square roots, so their squares add up to one. Pan 7 gives 0.730 on the left and
  // 0.683 on the right: 0.533 + 0.467 = 1.
  EXPECT_NEAR(card.sink.left(1) / full, std::sqrt((15.0 - p) / 15.0), 0.001);
  EXPECT_NEAR(card.sink.right(1) / full, std::sqrt(p / 15.0), 0.001);
  const double power = (card.sink.left(1) * card.sink.left(1) + card.sink.right(1) * card.sink.right(1)) /
                       (full * full);
  EXPECT_NEAR(power, 1.0, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Positions, Gf1Pan, testing::Values(PanCase{0}, PanCase{7}, PanCase{15}), test_support::CaseName{});

TEST(Gf1, FourFullVoicesDoNotClip) {
  Card card;
  card.start(14);
  for (uint8_t v = 0; v < 4; ++v) card.play_dc(v, -128, 0xFFF0, 0);
  card.gf1.flush();
  card.drop_audio();
  card.run_frames(2);
  const int64_t one = expected_output(-128 * 512, 0xFFF0, 32768);
  // Each voice reaches about -8176, an eighth of the negative full scale less the small loss at
  // volume 0xFFF0. Four together make about -32704, which just fits 16 bits, so a clamped result
  // could not pass for the sum.
  EXPECT_GT(4 * one, -32768);
  EXPECT_EQ(card.sink.left(1), static_cast<int16_t>(4 * one));
}

// --- silence --------------------------------------------------------------------------------------

struct SilenceCase {
  uint8_t mix;
  // Bit 0 releases the card and bit 1 turns the converter on: 7 and 3 sound, while 5 and 6 lack
  // one of the two.
  uint8_t reset;
  uint8_t control;
  bool silent;
};

class Gf1Silence : public testing::TestWithParam<SilenceCase> {};

TEST_P(Gf1Silence, OnlyARunningVoiceOnAnEnabledOutputSounds) {
  const SilenceCase c = GetParam();
  Card card;
  card.start(14, c.mix, c.reset);
  card.play_dc(3, 90, 0xFFF0, 7, c.control);
  card.gf1.flush();
  card.drop_audio();
  card.run_frames(200);
  ASSERT_EQ(card.sink.frames(), 200u);  // frames come whether or not there is sound
  bool any = false;
  for (int16_t s : card.sink.samples) any = any || s != 0;
  EXPECT_EQ(any, !c.silent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Gf1Silence,
    testing::Values(SilenceCase{1, 7, 0x08, false}, SilenceCase{1, 3, 0x08, false},
                    SilenceCase{3, 7, 0x08, true},   // mix control: output off
                    SilenceCase{2, 7, 0x08, true},   // output off, line in on
                    SilenceCase{1, 5, 0x08, true},   // converter off
                    SilenceCase{1, 6, 0x08, true},   // held in reset
                    SilenceCase{1, 7, 0x01, true},   // stopped
                    SilenceCase{1, 7, 0x02, true},   // stop
                    SilenceCase{1, 7, 0x03, true}), test_support::CaseName{});

TEST(Gf1, OutputOffStillMovesTheVoices) {
  Card card;
  card.start(14, 3);
  card.select(0);
  card.write8(0x00, 0x03);
  card.set_loop(0x0, 0x10000);
  card.set_position(0x0);
  card.write16(0x01, 1024);
  card.write8(0x00, 0x08);
  card.run_frames(100);
  // One byte per frame from address 0 leaves the voice at 100, which reads back as 100 << 9 =
  // 0xC800. The high position register would be zero.
  EXPECT_EQ(card.read16(0x8B), Card::low(100));
}

TEST(Gf1, VoicesBeyondTheActiveCountAreNotRendered) {
  Card card;
  card.start(14);
  card.play_dc(20, 90, 0xFFF0, 7);
  card.gf1.flush();
  card.drop_audio();
  card.run_frames(50);
  for (int16_t s : card.sink.samples) ASSERT_EQ(s, 0);
  // The voice is not set up again: its registers were accepted while it was outside the active
  // count and take effect as soon as the count covers it.
  card.write8(0x0E, 0xC0 | 20);  // 21 voices: now voice 20 plays
  card.gf1.flush();
  card.drop_audio();
  card.run_frames(50);
  EXPECT_NE(card.sink.left(10), 0);
}

// --- ports and registers --------------------------------------------------------------------------

TEST(Gf1, ByteToTheLowDataPortWaitsForTheHighByte) {
  Card card;
  card.select(6);
  card.write16(0x01, 0x0000);
  card.out8(0x103, 0x01);
  card.out8(0x104, 0x34);
  EXPECT_EQ(card.gf1.voice(6).frequency, 0x0000);
  // Reading back selects another register between the two halves. The waiting low byte 0x34 has to
  // survive that, and joins the 0x12 that follows to make 0x1234.
  EXPECT_EQ(card.read16(0x81), 0x0000);
  card.out8(0x103, 0x01);
  card.out8(0x105, 0x12);
  EXPECT_EQ(card.gf1.voice(6).frequency, 0x1234);
  EXPECT_EQ(card.read16(0x81), 0x1234);
}

struct WrapCase {
  uint8_t high;  // register 0x44
  uint16_t low;  // register 0x43
  uint32_t lands;
};

class Gf1Memory : public testing::TestWithParam<WrapCase> {};

TEST_P(Gf1Memory, AddressWrapsAtOneMegabyte) {
  const WrapCase c = GetParam();
  Card card;
  card.write16(0x43, c.low);
  card.write8(0x44, c.high);
  card.out8(0x107, 0x5A);
  EXPECT_EQ(card.gf1.peek(c.lands), 0x5A);
  EXPECT_EQ(card.in8(0x107), 0x5A);
  card.write16(0x43, static_cast<uint16_t>(c.lands));
  card.write8(0x44, static_cast<uint8_t>(c.lands >> 16));
  EXPECT_EQ(card.in8(0x107), 0x5A);
  card.out8(0x107, 0xA5);  // no auto-increment: the same byte again
  EXPECT_EQ(card.gf1.peek(c.lands), 0xA5);
  // The neighbour still holds zero, so neither write moved on by a byte. The mask keeps the
  // neighbour of 0xFFFFF inside memory, at address 0.
  EXPECT_EQ(card.gf1.peek((c.lands + 1) & 0xFFFFF), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Addresses, Gf1Memory,
                         testing::Values(WrapCase{0x0F, 0xFFFF, 0xFFFFF}, WrapCase{0x10, 0x0005, 0x00005},
                                         WrapCase{0xFF, 0x1234, 0xF1234}, WrapCase{0x00, 0x0000, 0x0}), test_support::CaseName{});

TEST(Gf1, InterpolationPastTheLastByteOfMemoryReadsTheFirst) {
  Card card;
  card.start(14);
  card.poke(0x00000, 100);
  card.poke(0xFFFFF, 0);
  card.select(0);
  card.write8(0x00, 0x03);
  card.set_loop(0, 0xFFFFF);
  card.write16(0x0A, 0x1FFF);
  card.write16(0x0B, 0xFE00 | 256);  // halfway from 0xFFFFF to 0x00000
  card.write16(0x01, 0);
  card.write16(0x09, 0xFFF0);
  card.write8(0x0C, 0);
  card.write8(0x00, 0x00);
  card.gf1.flush();
  card.drop_audio();
  // One frame is all there is to check. The position already lies past the loop end and the voice
  // does not loop, so it sounds once, at 50 between 0 and 100, and then stops.
  card.run_frames(1);
  EXPECT_EQ(card.sink.left(0), expected_output(50 * 512, 0xFFF0, 32768));
}

struct ReadBackCase {
  uint8_t reg;
  bool wide;
  uint16_t written;
  uint16_t read;
};

class Gf1ReadBack : public testing::TestWithParam<ReadBackCase> {};

TEST_P(Gf1ReadBack, VoiceRegisterReadsBackAtPlus0x80) {
  const ReadBackCase c = GetParam();
  Card card;  // held in reset: nothing moves
  card.select(5);
  // Stops the voice and its ramp, so neither changes the register under test before it is read.
  card.write8(0x00, 0x03);
  card.write8(0x0D, 0x03);
  if (c.wide)
    card.write16(c.reg, c.written);
  else
    card.write8(c.reg, static_cast<uint8_t>(c.written));
  const uint8_t rb = static_cast<uint8_t>(c.reg + 0x80);
  if (c.wide)
    EXPECT_EQ(card.read16(rb), c.read);
  else
    EXPECT_EQ(card.read8(rb), c.read);
  card.select(4);  // another voice keeps its own
  // The two control registers and the pan are left out because an untouched voice need not read
  // zero there.
  if (c.reg != 0x00 && c.reg != 0x0D && c.reg != 0x0C) {
    if (c.wide)
      EXPECT_EQ(card.read16(rb), 0);
    else
      EXPECT_EQ(card.read8(rb), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registers, Gf1ReadBack,
    testing::Values(ReadBackCase{0x00, false, 0x0B, 0x0B}, ReadBackCase{0x01, true, 0x1234, 0x1234},
                    ReadBackCase{0x02, true, 0xFFFF, 0x1FFF}, ReadBackCase{0x03, true, 0xABCD, 0xABCD},
                    ReadBackCase{0x04, true, 0x0007, 0x0007}, ReadBackCase{0x05, true, 0x9A00, 0x9A00},
                    ReadBackCase{0x06, false, 0x3F, 0x3F}, ReadBackCase{0x07, false, 0x4E, 0x4E},
                    ReadBackCase{0x08, false, 0xDF, 0xDF}, ReadBackCase{0x09, true, 0xDF8F, 0xDF80},
                    ReadBackCase{0x0A, true, 0xE007, 0x0007}, ReadBackCase{0x0B, true, 0x9A00, 0x9A00},
                    ReadBackCase{0x0C, false, 0x0F, 0x0F}, ReadBackCase{0x0D, false, 0x43, 0x43}), test_support::CaseName{});

TEST(Gf1, EightBitRegisterWrittenAsWordKeepsTheHighByte) {
  Card card;
  card.select(0);
  // A byte register takes the upper half of the word, so 0x4E20 stores 0x4E. The ramp tests rely
  // on this when they write whole volume words to 0x07 and 0x08.
  card.write16(0x07, 0x4E20);
  card.write16(0x08, 0xDF80);
  EXPECT_EQ(card.read8(0x87), 0x4E);
  EXPECT_EQ(card.read8(0x88), 0xDF);
  card.write16(0x0E, 0xD300);
  EXPECT_EQ(card.read8(0x8E), 0xD3);
}

TEST(Gf1, InterruptSourceReadsNoneAndClearsWhatItReports) {
  Card card;
  card.start(14);
  EXPECT_EQ(card.read8(0x8F), 0xE0);
  // Voice 3 runs off its end with its interrupt enabled; voice 2 finishes a ramp with its own.
  card.select(3);
  card.write8(0x00, 0x03);
  card.set_loop(0x0, 0x4);
  card.set_position(0x0);
  card.write16(0x01, 1024);
  // Bit 5 enables the interrupt, and without the loop bit the voice ends after four frames. The
  // ramp on voice 2 needs five, since 256 / 63 is just above 4, so ten frames cover both.
  card.write8(0x00, 0x20);
  card.select(2);
  card.write8(0x06, 0x3F);
  card.write16(0x07, 0x1000);
  card.write16(0x08, 0x2000);
  card.write16(0x09, 0x1000);
  card.write8(0x0D, 0x20);
  card.run_frames(10);
  EXPECT_EQ(card.in8(0x006) & 0x60, 0x60);
  // The two top bits are low when something is pending: bit 6 clear means ramp, bit 7 clear means
  // wave, and the low bits name the voice. Voice 2 is reported first although voice 3 finished a
  // frame earlier, and each read clears its own report.
  EXPECT_EQ(card.read8(0x8F), 0x20 | 2 | 0x80);  // ramp pending on voice 2
  EXPECT_EQ(card.read8(0x8F), 0x20 | 3 | 0x40);  // wave pending on voice 3
  EXPECT_EQ(card.read8(0x8F), 0xE0);
  EXPECT_EQ(card.in8(0x006) & 0x60, 0x00);
}

TEST(Gf1, DriverInitialisationSequenceIsAccepted) {
  Card card;
  card.write8(0x4C, 0);
  for (int i = 0; i < 6; ++i) card.in8(0x000);
  card.write8(0x4C, 1);
  card.write8(0x41, 0);
  card.write8(0x45, 0);
  card.write8(0x49, 0);
  card.write8(0x0E, 0xD3);
  card.in8(0x006);
  EXPECT_EQ(card.read8(0x41), 0);
  EXPECT_EQ(card.read8(0x49), 0);
  EXPECT_EQ(card.read8(0x8F), 0xE0);
  for (int v = 31; v >= 0; --v) {
    card.select(static_cast<uint8_t>(v));
    card.write8(0x00, 3);
    card.write8(0x0D, 3);
  }
  card.write8(0x4C, 7);
  for (uint8_t v = 0; v < 20; ++v) {
    card.select(v);
    card.write8(0x06, 0x3F);
    card.write16(0x09, 0x4E20);
  }
  EXPECT_EQ(card.gf1.active_voices(), 20);
  EXPECT_EQ(card.gf1.output_rate(), 30870u);
  EXPECT_EQ(card.gf1.reset_register(), 7);
  // The card keeps the volume as 12 bits, so the register value 0x4E20 is held as 0x4E2.
  EXPECT_EQ(card.gf1.voice(19).volume, 0x4E2);
  EXPECT_EQ(card.gf1.voice(19).ramp_rate, 0x3F);
}

TEST(Gf1, SameAccessesGiveTheSameBits) {
  auto run = [] {
    Card card;
    card.start(20);
    // 256 bytes for the loop and one more, because the last byte is interpolated with the byte at
    // the loop end.
    std::vector<int8_t> wave(257);
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int8_t>((i * 37) & 0xFF);
    card.poke_all(0x4000, wave);
    for (uint8_t v = 0; v < 4; ++v) {
      card.select(v);
      card.set_loop(0x4000, 0x4100);
      card.set_position(0x4000 + v * 10u);
      card.write16(0x01, static_cast<uint16_t>(600 + 311 * v));
      card.write16(0x09, 0xD000);
      card.write8(0x0C, static_cast<uint8_t>(v * 5));
      card.write8(0x00, v == 3 ? 0x18 : 0x08);
    }
    card.clock.advance(pc::from_micros(123457));
    card.select(1);
    card.write8(0x06, 0x21);
    card.write16(0x07, 0x8000);
    card.write16(0x08, 0xF000);
    card.write8(0x0D, 0x18);
    card.clock.advance(pc::from_micros(500000));
    card.gf1.flush();
    return card.sink.samples;
  };
  const auto a = run();
  const auto b = run();
  // Guards against two empty runs comparing equal. About 0.62 s at 30870 frames a second gives
  // some 38,000 samples.
  ASSERT_GT(a.size(), 20000u);
  EXPECT_EQ(a, b);
}

// The mixer takes the frames that meet no loop end and no ramp step several at a time. A model that
// steps every voice one frame at a time by the same rules gives the same bits, over voices of every
// kind: forward, backward, looping, bouncing, stopping, ramping, at every pan and many volumes and
// pitches, some near the top of memory.
struct ModelVoice {
  uint8_t control, ramp_rate, ramp_start, ramp_end, pan, ramp_control;
  // Frequency is the raw register value, while the volume is held in 12 bits and has to be shifted
  // left by four wherever a register value is wanted.
  uint16_t frequency, volume;
  // In units of 1/512 byte, as in the card's registers. They are signed so that a backward step
  // below address 0 shows as negative instead of wrapping.
  int64_t start, end, position;
  // Frames left until the next ramp step.
  uint32_t countdown;
};

void model_ramp_step(ModelVoice& v) {
  const int inc = v.ramp_rate & 0x3F, low = v.ramp_start << 4, high = v.ramp_end << 4;
  const bool falling = v.ramp_control & 0x40;
  int vol = v.volume + (falling ? -inc : inc);
  // Only the limit ahead is tested. A falling ramp that starts above its upper limit therefore
  // just falls through it, while a rising one that starts there is caught at its first step.
  if (falling ? vol <= low : vol >= high) {
    if (v.ramp_control & 0x20) v.ramp_control |= 0x80;
    // At the limit there are three outcomes: without 0x08 the ramp stops on the limit, with 0x10
    // as well it turns round there, and otherwise it jumps to the opposite limit and goes on in
    // the same direction.
    if (!(v.ramp_control & 0x08)) {
      vol = falling ? low : high;
      v.ramp_control |= 0x01;
    } else if (v.ramp_control & 0x10) {
      vol = falling ? low : high;
      v.ramp_control ^= 0x40;
    } else {
      vol = falling ? high : low;
    }
  }
  v.volume = static_cast<uint16_t>(std::clamp(vol, 0, 4095));
}

// One frame of one voice: its weighted sample added to `left` and `right`, then its position and ramp.
void model_frame(ModelVoice& v, const std::vector<uint8_t>& memory, int64_t& left, int64_t& right) {
  const bool playing = (v.control & 0x03) == 0, ramping = (v.ramp_control & 0x03) == 0;
  // The sample is taken at the present position and volume, and both move afterwards. Swapping the
  // order would shift the model by a frame against the card.
  if (playing) {
    const auto p = static_cast<uint32_t>(v.position);
    const uint32_t a = (p >> 9) & 0xFFFFF;
    const int64_t s0 = static_cast<int8_t>(memory[a]), s1 = static_cast<int8_t>(memory[(a + 1) & 0xFFFFF]);
    const int64_t s = s0 * 512 + (s1 - s0) * (p & 0x1FF);
    left += s * Gf1::volume_gain(static_cast<uint16_t>(v.volume << 4)) * Gf1::pan_left(v.pan);
    right += s * Gf1::volume_gain(static_cast<uint16_t>(v.volume << 4)) * Gf1::pan_right(v.pan);
    const int64_t step = v.frequency >> 1;
    const bool backward = v.control & 0x40;
    v.position += backward ? -step : step;
    // The test includes the end going forward but excludes the start going backward: landing on
    // the end acts at once, landing on the start waits for a further step.
    if (backward ? v.position < v.start : v.position >= v.end) {
      if (v.control & 0x20) v.control |= 0x80;
      // The overshoot carries into the new position so that the pitch stays true. Going forward,
      // two bytes past the end becomes start + 2 in a plain loop and end - 2 in a bouncing one.
      const int64_t over = backward ? v.start - v.position : v.position - v.end;
      if (!(v.control & 0x08)) {
        v.position = backward ? v.start : v.end;
        v.control |= 0x01;
      } else if (v.control & 0x10) {
        v.position = backward ? v.start + over : v.end - over;
        v.control ^= 0x40;
      } else {
        v.position = backward ? v.end - over : v.start + over;
      }
    }
    // The overshoot is corrected once per frame, and a step of up to 4.9 bytes can exceed a loop
    // of a few bytes, so the result may fall outside the loop. The clamp holds it within the 29
    // bits of a position.
    v.position = std::clamp<int64_t>(v.position, 0, (int64_t{1} << 29) - 1);
  }
  // The countdown does not move while the ramp is stopped, because the test on `ramping` comes
  // first.
  if (ramping && --v.countdown == 0) {
    // The top two bits of the rate set the frames per step: 1, 8, 64 or 512. The low six bits are
    // the size of the step.
    v.countdown = 1u << (3 * (v.ramp_rate >> 6));
    model_ramp_step(v);
  }
}

TEST(Gf1, MixesAsAModelSteppingEveryFrameAlone) {
  constexpr int kVoices = 14;
  Card card;
  card.start(kVoices);
  std::vector<uint8_t> memory(Gf1::kMemoryBytes);
  uint32_t seed = 12345;
  // The fixed seed gives the same voices on every run. The unsigned arithmetic wraps at 32 bits,
  // and callers shift the value down because the low bits of such a generator repeat after short
  // cycles. Adding or moving a call changes every value drawn after it.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<int8_t> bytes(Gf1::kMemoryBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<int8_t>(next() >> 24);
  for (uint32_t a = 0; a < 0x4000; ++a) bytes[0xF0000 + a] = static_cast<int8_t>(a);  // a ramp near the top
  card.poke_all(0, bytes);
  for (size_t i = 0; i < bytes.size(); ++i) memory[i] = static_cast<uint8_t>(bytes[i]);

  std::vector<ModelVoice> model(kVoices);
  const uint8_t kinds[] = {0x08, 0x18, 0x48, 0x58, 0x00, 0x40, 0x28, 0x08};
  for (uint8_t n = 0; n < kVoices; ++n) {
    ModelVoice& v = model[n];
    // Voices 3, 7 and 11 start within 344 bytes of the top of memory, so a longer loop is cut off
    // at 0xFFFFF two lines below.
    const uint32_t base = n % 4 == 3 ? 0xFFF00u - 8 * n : (next() >> 12) & 0xFFFFF;
    const uint32_t length = 2 + (next() >> 20) % 3000;
    v.start = int64_t{base} << 9;
    v.end = int64_t{std::min(base + length, 0xFFFFFu)} << 9;
    // A base that falls on 0xFFFFF itself would make start and end equal; the lower bound of 1
    // avoids a division by zero.
    v.position = v.start + (next() >> 8) % std::max<int64_t>(1, v.end - v.start);
    // Steps go up to 2499/512, almost five bytes a frame. Voice 5 stands still, which covers the
    // step of zero.
    v.frequency = static_cast<uint16_t>(n == 5 ? 0 : (next() >> 20) % 5000);
    v.volume = static_cast<uint16_t>(0x800 + (next() >> 20) % 0x800);
    v.pan = static_cast<uint8_t>(n & 15);
    v.control = kinds[n % std::size(kinds)];
    v.ramp_rate = static_cast<uint8_t>(n % 3 == 0 ? (next() >> 24) : 0);
    v.ramp_start = 0x40;
    v.ramp_end = 0xF0;
    v.ramp_control = static_cast<uint8_t>(n % 3 == 0 ? (n % 2 ? 0x18 : 0x48) : 0x03);
    card.select(n);
    card.write8(0x00, 0x03);
    // Shifting the 29-bit position by 16 yields the same two halves as `Card::high` and
    // `Card::low`.
    card.write16(0x02, static_cast<uint16_t>(v.start >> 16));
    card.write16(0x03, static_cast<uint16_t>(v.start));
    card.write16(0x04, static_cast<uint16_t>(v.end >> 16));
    card.write16(0x05, static_cast<uint16_t>(v.end));
    card.write16(0x0A, static_cast<uint16_t>(v.position >> 16));
    card.write16(0x0B, static_cast<uint16_t>(v.position));
    card.write16(0x01, v.frequency);
    card.write16(0x09, static_cast<uint16_t>(v.volume << 4));
    card.write8(0x0C, v.pan);
    card.write8(0x06, v.ramp_rate);
    card.write16(0x07, static_cast<uint16_t>(v.ramp_start << 8));
    card.write16(0x08, static_cast<uint16_t>(v.ramp_end << 8));
    card.write8(0x0D, v.ramp_control);
    // The first ramp step comes after a full period, so the model's count is loaded to match the
    // write that starts the card's ramp.
    v.countdown = 1u << (3 * (v.ramp_rate >> 6));
    card.write8(0x00, v.control);
  }
  card.gf1.flush();
  card.drop_audio();

  constexpr size_t kFrames = 44100;
  // One second at 14 voices. The frames come from the card in one go, and the model then repeats
  // them one by one.
  card.run_frames(kFrames);
  ASSERT_EQ(card.sink.frames(), kFrames);
  size_t differing = 0;
  for (size_t f = 0; f < kFrames; ++f) {
    int64_t left = 0, right = 0;
    for (ModelVoice& v : model) model_frame(v, memory, left, right);
    // The voices are summed at full precision, and the sum is shifted and clamped once; rounding
    // each voice first could differ in the last bit. A voice adds at most about 2^55, so 14 of
    // them fit easily in 64 bits.
    const auto out = [](int64_t sum) { return static_cast<int16_t>(std::clamp<int64_t>(sum >> 42, -32768, 32767)); };
    if (card.sink.left(f) != out(left) || card.sink.right(f) != out(right)) {
      // Reports just the first differing frame, since one slip in a position would make most later
      // frames differ too.
      if (differing++ == 0) ADD_FAILURE() << "first difference at frame " << f;
    }
  }
  EXPECT_EQ(differing, 0u);
  for (uint8_t n = 0; n < kVoices; ++n) {
    // Equal output could still hide a wrong state in a quiet or stopped voice, so the final
    // registers are compared as well. The control byte includes the direction, stop and pending
    // bits set along the way.
    EXPECT_EQ(card.gf1.voice(n).position, static_cast<uint32_t>(model[n].position)) << "voice " << int(n);
    EXPECT_EQ(card.gf1.voice(n).volume, model[n].volume) << "voice " << int(n);
    EXPECT_EQ(card.gf1.voice(n).control, model[n].control) << "voice " << int(n);
  }
}

}  // namespace
