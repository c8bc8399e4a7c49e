// The card phases after each tick, through the timer interrupt on the machine: what the ramp-down at
// the fourth interrupt and the update at the fifth write to each voice, and what the card then does.
#include <cmath>
#include <cstdio>
#include <set>

#include "tests/demo/music_test_support.h"
#include "tests/support/case_name.h"

namespace {

using namespace demo;
using music_test::CardAccess;
using music_test::Cell;
using music_test::MachineTest;
using music_test::ModuleSpec;

// Row 0 ticks at interrupt 21, row 1 at 141 (speed 6, 20 interrupts a tick).
constexpr int ROW0 = 21, ROW1 = 141;

// Upper-case hex, padded with zeros to at least the given number of digits. Upper case matters,
// because the results are compared as text.
std::string hex(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// A card access sequence in short text: "v0" selects voice 0, "00=03" an 8-bit write, "0A=0007" a
// 16-bit write, "r8A" a 16-bit read, "delay" six reads of the mix control port.
std::vector<std::string> describe(const std::vector<music_test::PortEvent>& events) {
  std::vector<std::string> out;
  int mix_reads = 0;
  for (const CardAccess& a : music_test::card_accesses(events, 0x220)) {
    if (a.kind == CardAccess::other && a.reg == 0) {
      // The count runs on across other accesses and restarts after six. A remainder of fewer than
      // six reads leaves nothing in the text.
      if (++mix_reads == 6) {
        out.push_back("delay");
        mix_reads = 0;
      }
      continue;
    }
    switch (a.kind) {
      case CardAccess::select_voice: out.push_back("v" + std::to_string(a.value)); break;
      case CardAccess::write8: out.push_back(hex(a.reg, 2) + "=" + hex(a.value, 2)); break;
      case CardAccess::write16: out.push_back(hex(a.reg, 2) + "=" + hex(a.value, 4)); break;
      case CardAccess::read8:
      case CardAccess::read16: out.push_back("r" + hex(a.reg, 2)); break;
      // Stands for an access the text has no form for. No expected list contains it, so such an
      // access makes an exact comparison fail.
      default: out.push_back("?"); break;
    }
  }
  return out;
}

// The accesses made to one voice: from its selection to the next.
std::vector<std::string> for_voice(const std::vector<std::string>& all, int voice, int pass = 0) {
  // pass picks which selection of the voice is meant, counted from 0. The update can select a
  // voice twice, first to load it and later to start it. The result is empty both when that
  // selection is absent and when nothing was written after it, so callers can't tell these apart.
  std::vector<std::string> out;
  int seen = -1;
  bool in = false;
  for (const std::string& s : all) {
    // Only a selection begins with a lower-case v. The && in the next statement makes seen count
    // selections of the wanted voice alone.
    if (s[0] == 'v') {
      in = s == "v" + std::to_string(voice) && ++seen == pass;
      continue;
    }
    if (in) out.push_back(s);
  }
  return out;
}

// Plays a module up to a given interrupt and then looks at what single interrupts wrote. A test
// should run past the interrupt it examines, hence ROW1 + 6 for an update at ROW1 + 5.
class Voices : public MachineTest {
 protected:
  void play(const ModuleSpec& layout, int interrupts) {
    image = music_test::build_module(layout);
    play_image(interrupts);
  }
  void play_image(int interrupts) {
    set_up_player(&image);
    // Setting up the player also writes to the card, and those accesses are not part of any
    // interrupt under test.
    trace.events.clear();
    start_counted();
    run_to_interrupt(interrupts);
  }
  std::vector<std::string> at(int interrupt) { return describe(trace.in_interrupt(interrupt)); }
  std::vector<uint8_t> image;
};

TEST_F(Voices, ANewNoteReplacingANote) {
  ModuleSpec layout;
  layout.samples = {{100, 0, 64, 0, 1, 0}};
  layout.cells = {{0, 0, 0, 1, 428, 0, 0}, {0, 1, 0, 1, 428, 0, 0}};
  play(layout, ROW1 + 6);
  const uint16_t freq = frequency_table[428];
  // 0D=03 halts the ramp, 07 and 08 set its lower and upper ends, and 0D=40 lets it run downwards.
  // Voice 0 thus falls from DF80 to the silent 4E20 before the next interrupt gives it the new
  // note. The other three channels are selected but left alone.
  EXPECT_EQ(at(ROW1 + 4), (std::vector<std::string>{"v0", "0D=03", "07=4E20", "08=DF80", "0D=40",
                                                     "v1", "v2", "v3"}));
  const std::vector<std::string> update = at(ROW1 + 5);
  // The voice is stopped and moved to address 0 while silent, then ramped up again with 0D=00. It
  // is not started here: that is left to the second pass.
  EXPECT_EQ(for_voice(update, 0, 0),
            (std::vector<std::string>{"00=03", "delay", "0A=0000", "0B=0000", "delay", "0D=03",
                                      "07=4E20", "08=DF80", "0D=00", "01=" + hex(freq, 4)}));
  // Channels without a note get the silent volume written directly and a frequency of 0.
  for (int v = 1; v < 4; ++v)
    EXPECT_EQ(for_voice(update, v, 0), (std::vector<std::string>{"0D=03", "09=4E20", "01=0000"}));
  // The second pass starts the voices that were loaded in the first, after all channels have been
  // loaded.
  EXPECT_EQ(for_voice(update, 0, 1), (std::vector<std::string>{"00=00", "delay"}));
  for (int v = 1; v < 4; ++v) EXPECT_TRUE(for_voice(update, v, 1).empty());
  EXPECT_EQ(machine.gf1().voice(0).control & 3, 0) << "the voice plays";
  // The first note came from silence: its ramp-down went down to the silent level from there.
  EXPECT_EQ(for_voice(at(ROW0 + 4), 0), (std::vector<std::string>{"0D=03", "07=4E20", "08=4E20",
                                                                   "0D=40"}));
}

TEST_F(Voices, NothingBetweenTheTickAndItsCardPhases) {
  ModuleSpec layout;
  layout.samples = {{100, 0, 64, 0, 1, 0}};
  layout.cells = {{0, 0, 0, 1, 428, 0, 0}};
  play(layout, ROW0 + 6);
  // Covers the tick and the three interrupts after it. Their end-of-interrupt writes don't show,
  // as at() describes card accesses only.
  for (int n = ROW0; n < ROW0 + 4; ++n) EXPECT_TRUE(at(n).empty()) << n;
}

TEST_F(Voices, EmbeddedSamplesFourAndOne) {
  const ModuleImage embedded = embedded_module();
  // Works on a copy, so the two cells can be changed without touching the embedded data.
  image.assign(embedded.data, embedded.data + embedded.size);
  // Writes a cell into the first row after the 1,084-byte module header. The sample number is
  // split between the upper halves of bytes 0 and 2, and the period takes 12 bits: sample 4 with
  // period 428 (0x1AC) becomes 01 AC 40 00.
  auto put = [&](int channel, uint8_t sample, uint16_t period) {
    uint8_t* c = &image[1084 + 4 * static_cast<size_t>(channel)];
    c[0] = static_cast<uint8_t>((sample & 0xF0) | (period >> 8));
    c[1] = static_cast<uint8_t>(period);
    c[2] = static_cast<uint8_t>(sample << 4);
    c[3] = 0;
  };
  put(0, 4, 428);
  put(1, 1, 428);
  play_image(ROW0 + 6);
  const std::vector<std::string> update = at(ROW0 + 5);
  // Sample 4: card address 973, 684 bytes, looped from byte 618 to its end.
  EXPECT_EQ(for_voice(update, 0, 0),
            (std::vector<std::string>{"00=03", "delay", "0A=0007", "0B=9A00", "delay", "04=000C",
                                      "05=F200", "02=000C", "03=6E00", "00=03", "0D=03",
                                      "07=4E20", "08=" + hex(card_volume(channel_states[0].volume), 4),
                                      "0D=00", "01=" + hex(frequency_table[428], 4)}));
  // Sample 1: card address 0, 66 bytes, looped over all of them.
  const std::vector<std::string> v1 = for_voice(update, 1, 0);
  ASSERT_GE(v1.size(), 10u);
  // Compares the loading of the sample only, and leaves out the volume and frequency writes that
  // follow. The end is 66 x 512 = 0x8400.
  EXPECT_EQ(std::vector<std::string>(v1.begin(), v1.begin() + 10),
            (std::vector<std::string>{"00=03", "delay", "0A=0000", "0B=0000", "delay", "04=0000",
                                      "05=8400", "02=0000", "03=0000", "00=03"}));
  // The start value carries bit 3, the loop bit, where an unlooped sample is started with 00.
  EXPECT_EQ(for_voice(update, 0, 1), (std::vector<std::string>{"00=08", "delay"}));
  EXPECT_EQ(for_voice(update, 1, 1), (std::vector<std::string>{"00=08", "delay"}));
  EXPECT_EQ(channel_states[1].voice_mode, 8);
  // The mask keeps the two stop bits and the loop bit, so 08 means looped and not stopped.
  EXPECT_EQ(machine.gf1().voice(1).control & 0x0B, 0x08) << "playing, looped";
}

struct VolumeChange {
  uint8_t from, to;
  std::vector<std::string> writes;  // to voice 0 at the update after row 1, before the frequency
};

class VolumeUpdates : public Voices, public ::testing::WithParamInterface<VolumeChange> {};

// Row 0 sets the first volume with effect C and row 1 changes it without a new note. The 200-byte
// sample has run out long before row 1, so the voice stands still and needs no ramp-down.
TEST_P(VolumeUpdates, DirectWithinAHighByteRampedOtherwise) {
  ModuleSpec layout;
  layout.samples = {{100, 0, 64, 0, 1, 0}};
  layout.cells = {{0, 0, 0, 1, 428, 12, GetParam().from}, {0, 1, 0, 0, 0, 12, GetParam().to}};
  play(layout, ROW1 + 6);
  EXPECT_TRUE(for_voice(at(ROW1 + 4), 0).empty()) << "no ramp-down: the voice does not move";
  // The frequency is written after the volume in each of these updates, so it is added here and
  // not repeated in the cases.
  std::vector<std::string> writes = GetParam().writes;
  writes.push_back("01=" + hex(frequency_table[428], 4));
  EXPECT_EQ(for_voice(at(ROW1 + 5), 0, 0), writes);
  // A volume that stays is written again on every tick: here row 0's on its five effect ticks.
  for (int tick = 1; tick < 6; ++tick)
    EXPECT_EQ(for_voice(at(ROW0 + 20 * tick + 5), 0, 0),
              (std::vector<std::string>{"0D=03", "09=" + hex(VOLUME_TABLE[GetParam().from], 4),
                                        "01=" + hex(frequency_table[428], 4)}))
        << tick;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeUpdates,
    ::testing::Values(VolumeChange{32, 31, {"0D=03", "09=D150"}},
                      VolumeChange{40, 20, {"0D=03", "07=C7E0", "08=D550", "0D=40"}},
                      VolumeChange{20, 40, {"0D=03", "07=C7E0", "08=D550", "0D=00"}},
                      VolumeChange{63, 63, {"0D=03", "09=DF80"}},
                      VolumeChange{0, 1, {"0D=03", "07=4E20", "08=98D0", "0D=00"}}), test_support::CaseName{});

// Row 0 starts sample 1 (4,000 bytes) on channel 0; row 1 holds the cell under test.
class SampleChange : public Voices {
 protected:
  // Lengths are in 16-bit words, so 2000 means 4,000 bytes, enough to be still playing at row 1.
  // The samples have volumes 50 and 30, which shows in the writes whose volume is in force.
  void run(const Cell& second, uint16_t second_words = 2000) {
    ModuleSpec layout;
    layout.samples = {{2000, 0, 50, 0, 1, 0}, {second_words, 0, 30, 0, 1, 0}};
    layout.cells = {{0, 0, 0, 1, 428, 0, 0}, second};
    play(layout, ROW1 + 6);
    update = at(ROW1 + 5);
  }
  // Where the card said voice 0 was, from the two position reads in the update.
  uint16_t read_position() {
    std::vector<uint16_t> reads;
    for (const CardAccess& a : music_test::card_accesses(trace.in_interrupt(ROW1 + 5), 0x220))
      if (a.kind == CardAccess::read16 && a.voice == 0) reads.push_back(static_cast<uint16_t>(a.value));
    // EXPECT records a failure but carries on, so the size is tested again before the two reads
    // are indexed.
    EXPECT_EQ(reads.size(), 2u);
    if (reads.size() != 2) return 0;
    // Undoes the split into halves: 0007 and 9A00 give 7 x 128 + 77 = 973. The fraction below a
    // whole byte is dropped.
    return static_cast<uint16_t>((reads[0] << 7) | ((reads[1] >> 9) & 0x7F));
  }
  std::vector<std::string> update;
};

TEST_F(SampleChange, ANewSampleCarriesOnFromWhereTheOldOneWas) {
  // Row 1 names sample 2 but has no period, so the sample changes under a sounding voice.
  run({0, 1, 0, 2, 0, 0, 0});
  EXPECT_EQ(for_voice(at(ROW1 + 4), 0),
            (std::vector<std::string>{"0D=03", "07=4E20", "08=" + hex(card_volume(50), 4), "0D=40"}));
  // Sample 1 lies at card address 0, so the position read from the card is also the distance into
  // that sample.
  const uint16_t rel = read_position();
  // About 8,300 bytes a second at period 428 for the 120 ms of row 0.
  EXPECT_GT(rel, 700);
  EXPECT_LT(rel, 1300);
  const uint32_t at_address = sample_table[1].card_address + rel;
  const uint32_t end = sample_table[1].card_address + 4000;
  // The position is read first, then carried over to the new sample, and the old sample's bounds
  // are replaced. The voice is set running by 00=00 within this same pass, before the volume goes
  // up to the new sample's 30.
  EXPECT_EQ(for_voice(update, 0, 0),
            (std::vector<std::string>{"r8A", "r8B", "0A=" + hex(gf1_position_high(at_address), 4),
                                      "0B=" + hex(gf1_position_low(at_address), 4), "delay",
                                      "04=" + hex(gf1_position_high(end), 4),
                                      "05=" + hex(gf1_position_low(end), 4),
                                      "02=" + hex(gf1_position_high(sample_table[1].card_address), 4),
                                      "03=" + hex(gf1_position_low(sample_table[1].card_address), 4),
                                      "00=00", "delay", "0D=03", "07=4E20",
                                      "08=" + hex(card_volume(30), 4), "0D=00",
                                      "01=" + hex(frequency_table[428], 4)}));
  // The voice was already restarted in the first pass, so the second has nothing to do for it.
  EXPECT_TRUE(for_voice(update, 0, 1).empty());
}

TEST_F(SampleChange, AShorterNewSampleStopsAtItsLastByte) {
  run({0, 1, 0, 2, 0, 0, 0}, 100);
  // 100 words are 200 bytes. The old voice is about 1,000 bytes in, beyond that end, so the start
  // is held at byte 199.
  const uint32_t at_address = sample_table[1].card_address + 199;
  ASSERT_GE(for_voice(update, 0, 0).size(), 4u);
  EXPECT_EQ(for_voice(update, 0, 0)[2], "0A=" + hex(gf1_position_high(at_address), 4));
  EXPECT_EQ(for_voice(update, 0, 0)[3], "0B=" + hex(gf1_position_low(at_address), 4));
}

TEST_F(SampleChange, ASampleOffsetInTheSameCellWins) {
  run({0, 1, 0, 2, 0, 9, 0x02});
  // The offset parameter counts in steps of 256 bytes: 2 x 256 = 512, whatever position the old
  // sample had reached.
  const uint32_t at_address = sample_table[1].card_address + 512;
  EXPECT_EQ(for_voice(update, 0, 0)[2], "0A=" + hex(gf1_position_high(at_address), 4));
  EXPECT_EQ(for_voice(update, 0, 0)[3], "0B=" + hex(gf1_position_low(at_address), 4));
}

TEST_F(SampleChange, TheSameSampleAgainOnlyMovesTheVolume) {
  // Naming the sample that is already playing leaves position and bounds alone. The volume stays
  // at 50, so it is written directly, without a ramp.
  run({0, 1, 0, 1, 0, 0, 0});
  EXPECT_TRUE(for_voice(at(ROW1 + 4), 0).empty());
  EXPECT_EQ(for_voice(update, 0, 0),
            (std::vector<std::string>{"0D=03", "09=" + hex(card_volume(50), 4),
                                      "01=" + hex(frequency_table[428], 4)}));
}

TEST_F(SampleChange, ASampleOffsetWithoutANoteJumpsThePlayingVoice) {
  run({0, 1, 0, 0, 0, 9, 0x03});
  // The jump would be heard as a click at full volume, so the voice is ramped down first just as
  // for a new note.
  EXPECT_EQ(for_voice(at(ROW1 + 4), 0),
            (std::vector<std::string>{"0D=03", "07=4E20", "08=" + hex(card_volume(50), 4), "0D=40"}));
  const uint32_t at_address = sample_table[0].card_address + 768;
  // The target is 3 x 256 = 768 bytes into the sample already in use. No position is read, and
  // neither the bounds nor the voice control are written again.
  EXPECT_EQ(for_voice(update, 0, 0),
            (std::vector<std::string>{"0A=" + hex(gf1_position_high(at_address), 4),
                                      "0B=" + hex(gf1_position_low(at_address), 4), "delay", "0D=03",
                                      "07=4E20", "08=" + hex(card_volume(50), 4), "0D=00",
                                      "01=" + hex(frequency_table[428], 4)}));
}

TEST_F(Voices, ASampleWithoutANoteOnAFreshChannelStartsAtItsBeginning) {
  ModuleSpec layout;
  layout.samples = {{100, 0, 64, 0, 1, 0}, {100, 0, 64, 0, 1, 0}};
  // There is no earlier sample to carry on from, so the offset is 0 and the position is the card
  // address of sample 2.
  layout.cells = {{0, 0, 0, 2, 0, 0, 0}};
  play(layout, ROW0 + 6);
  const std::vector<std::string> v0 = for_voice(at(ROW0 + 5), 0);
  ASSERT_GE(v0.size(), 4u);
  EXPECT_EQ(v0[2], "0A=" + hex(gf1_position_high(sample_table[1].card_address), 4));
  EXPECT_EQ(v0[3], "0B=" + hex(gf1_position_low(sample_table[1].card_address), 4));
}

TEST_F(Voices, RetriggerRestartsTheVoiceOnItsTicks) {
  ModuleSpec layout;
  layout.samples = {{100, 0, 64, 0, 1, 0}};
  // Effect E with parameter 92 retriggers every 2 ticks. Within the six ticks of the row that
  // means ticks 0, 2 and 4, which lie 40 interrupts apart.
  layout.cells = {{0, 0, 0, 1, 428, 14, 0x92}};
  play(layout, ROW1);
  std::set<int> restarts;
  // A write to register 0A, the upper half of the position, marks a restart. Stopping before ROW1
  // keeps the next row out.
  for (int n = 1; n < ROW1; ++n)
    for (const std::string& s : for_voice(at(n), 0))
      if (s.rfind("0A=", 0) == 0) restarts.insert(n);
  EXPECT_EQ(restarts, (std::set<int>{ROW0 + 5, ROW0 + 45, ROW0 + 85}));
}

// The subtick value left by the update is 2 to the power of the channel count: 16, 64 and 256 for
// 4, 6 and 8 channels.
struct DoublingCase {
  std::string signature;
  int channels;
  uint16_t subtick;
};

class SubtickDoubling : public Voices, public ::testing::WithParamInterface<DoublingCase> {};

// Carries the value out of the hook, which has no captures and so cannot reach the fixture.
uint16_t g_subtick_after_update = 0;

TEST_P(SubtickDoubling, UpdateLeavesSubtickOutOfReachOfTheCardPhases) {
  ModuleSpec layout;
  layout.signature = GetParam().signature;
  layout.channels = GetParam().channels;
  layout.samples = {{100, 0, 64, 0, 1, 0}};
  for (int c = 0; c < GetParam().channels; ++c) layout.cells.push_back({0, 0, c, 1, 428, 0, 0});
  // Has to be in place before play, which returns only after the interrupt of interest has passed.
  music_test::g_after_interrupt = [](int n) {
    if (n == ROW0 + 5) g_subtick_after_update = player_clock.subtick;
  };
  // Ends 15 interrupts after the update. At about 8,300 bytes a second that is some 125 of the
  // sample's 200 bytes, so the voices are still running when they are checked.
  play(layout, ROW0 + 20);
  EXPECT_EQ(g_subtick_after_update, GetParam().subtick);
  for (int c = 0; c < GetParam().channels; ++c)
    EXPECT_EQ(machine.gf1().voice(c).control & 3, 0) << "voice " << c << " plays";
  for (int v = GetParam().channels; v < 20; ++v) EXPECT_NE(machine.gf1().voice(v).control & 3, 0) << v;
}

INSTANTIATE_TEST_SUITE_P(Cases, SubtickDoubling,
                         ::testing::Values(DoublingCase{"M.K.", 4, 16}, DoublingCase{"6CHN", 6, 64},
                                           DoublingCase{"8CHN", 8, 256}), test_support::CaseName{});

// How far into the old sample a voice is, measured against where the card says it plays: the voice
// is parked at a known address and update_voices is called by itself.
struct CarryOnCase {
  std::string what;
  uint16_t previous;        // previous sample number
  uint32_t old_address;     // card address of the previous sample
  uint32_t voice_at;        // where the card's voice is
  uint16_t new_end;         // sample_end of the new sample
  uint16_t expected;        // sample_offset the new sample starts from
};

class CarryOn : public MachineTest, public ::testing::WithParamInterface<CarryOnCase> {};

// The distance is voice_at minus old_address in 16 bits, limited to new_end - 1. With no previous
// sample or an empty new one it is 0. In the case BehindTheOldStart, 900 - 1000 wraps to 65,436
// and is limited to 499.
TEST_P(CarryOn, PositionInThePreviousSampleHeldInsideTheNewOne) {
  const CarryOnCase& c = GetParam();
  player_init_card();
  song_info.channel_count = 1;
  song_info.volume_scale = 64;
  sample_table[0].card_address = c.old_address;
  // Register writes go to the selected voice, so the selection must come before the two halves of
  // the position.
  gf1_select_voice(0);
  gf1_write16(0x0A, gf1_position_high(c.voice_at));
  gf1_write16(0x0B, gf1_position_low(c.voice_at));
  ChannelState& ch = channel_states[0];
  ch.trigger = TRIGGER_SAMPLE;
  // Sample numbers count from 1 and the table from 0, so a previous number of 1 refers to
  // sample_table[0], whose address is set above.
  ch.previous_sample_number = c.previous;
  ch.sample_number = 2;
  ch.card_start = 0x20000;
  ch.sample_end = c.new_end;
  // Removes the test's own selection of voice 0. Otherwise for_voice would take that one as pass 0
  // and not the update's.
  trace.events.clear();
  update_voices();
  // For the case Inside this is 0x20000 + 300, which splits into 0402 and 5800.
  const uint32_t start = 0x20000u + c.expected;
  const std::vector<std::string> v0 = for_voice(describe(trace.events), 0);
  ASSERT_GE(v0.size(), 4u);
  EXPECT_EQ(v0[2], "0A=" + hex(gf1_position_high(start), 4));
  EXPECT_EQ(v0[3], "0B=" + hex(gf1_position_low(start), 4));
  EXPECT_EQ(ch.sample_offset, 0) << "consumed by the update";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarryOn,
    ::testing::Values(CarryOnCase{"Inside", 1, 1000, 1300, 500, 300},
                      CarryOnCase{"LastByte", 1, 1000, 1499, 500, 499},
                      CarryOnCase{"AtTheEnd", 1, 1000, 1500, 500, 499},
                      CarryOnCase{"PastTheEnd", 1, 1000, 1900, 500, 499},
                      // Only the low 16 bits of the addresses count; the difference wraps.
                      CarryOnCase{"AcrossA64KBoundary", 1, 0xFF00, 0x10010, 0x1000, 0x110},
                      CarryOnCase{"BehindTheOldStart", 1, 1000, 900, 500, 499},
                      CarryOnCase{"EmptyNewSample", 1, 1000, 1300, 0, 0},
                      CarryOnCase{"NoPreviousSample", 0, 1000, 1300, 500, 0}),
    [](const auto& test) { return test.param.what; });

// ----- the whole player on the machine ------------------------------------------------------------

class Capture : public pc::AudioSink {
 public:
  // The sound arrives in blocks of interleaved left and right samples, which are joined here into
  // one run.
  void audio(std::span<const int16_t> stereo, uint32_t r) override {
    rate = r;
    samples.insert(samples.end(), stereo.begin(), stereo.end());
  }
  std::vector<int16_t> samples;
  uint32_t rate = 0;
};

TEST_F(MachineTest, TheEmbeddedModuleIsHeard) {
  Capture capture;
  machine.set_audio_sink(&capture);
  // No port trace is needed for three seconds of playing, so nothing is recorded.
  machine.set_io_observer(nullptr);
  set_up_player();
  player_start();
  machine.idle_for(pc::from_micros(3'000'000));
  player_stop();
  // Hands over what the card still holds before the sink is taken away. The sink is a local
  // object, so it must be detached before any ASSERT can leave the test.
  machine.gf1().flush();
  machine.set_audio_sink(nullptr);
  // The card's output rate depends on its number of active voices: 617,400 / 20 = 30,870.
  EXPECT_EQ(capture.rate, 30870u);
  // Two values for each stereo frame, and at least 2.9 of the 3 seconds.
  ASSERT_GT(capture.samples.size(), 2u * 30870 * 29 / 10);
  double sum = 0;
  int peak = 0;
  for (int16_t s : capture.samples) {
    sum += static_cast<double>(s) * s;
    // Widened to int first, because the absolute value of -32,768 does not fit in 16 bits.
    peak = std::max(peak, std::abs(int{s}));
  }
  const double rms = std::sqrt(sum / static_cast<double>(capture.samples.size()));
  EXPECT_GT(rms, 300.0);
  EXPECT_LT(peak, 32767) << "no clipping";
  // Both sides of the pan table sound.
  double left = 0, right = 0;
  for (size_t i = 0; i + 1 < capture.samples.size(); i += 2) {
    left += std::abs(capture.samples[i]);
    right += std::abs(capture.samples[i + 1]);
  }
  EXPECT_GT(left, 0);
  EXPECT_GT(right, 0);
}

}  // namespace
