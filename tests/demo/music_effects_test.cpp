// Effect commands acting on one channel's state, without a card: the row-tick action as the row
// processing runs it, then the effect ticks as the scheduler runs them.
#include <functional>

#include "tests/demo/music_test_support.h"
#include "tests/support/case_name.h"

namespace {

using namespace demo;

// Fixture for one channel at speed 6, with volumes on the 64 scale. A test sets the channel up,
// calls row_tick for the command and then effect_tick once per later tick, so a full row is one
// row_tick and five effect_ticks. The results are read from the channel state, the song position
// or the clock.
class Effects : public music_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    song_info.channel_count = 1;
    song_info.volume_scale = 64;
    player_clock.speed = 6;
  }
  // An alias of the global channel, not a copy, so the player's own functions see what a test
  // writes here.
  ChannelState& ch = channel_states[0];

  // What process_row does for the command once the cell's note and sample are taken.
  void row_tick(uint8_t command, uint8_t param) {
    ch.arpeggio_step = 0;
    ch.effect = command;
    // Stored before the action runs, because a command with remembered parameters replaces it with
    // the completed value.
    ch.effect_param = param;
    run_row_tick_action(ch, command, param);
    // process_effect_tick counts this up, so the first effect tick after a row is number 1.
    // Retrigger, delay and cut are timed against that count.
    ch.row_tick = 0;
  }
  // One effect tick, and the card update's clearing of the one-tick fields after it.
  void effect_tick() {
    process_effect_tick();
    // Kept before the field is cleared, since a test could no longer tell afterwards whether the
    // tick restarted the note.
    last_trigger = ch.trigger;
    ch.trigger = TRIGGER_NONE;
    ch.sample_offset = 0;
  }
  // Puts a note into the state as if it had been playing already. The target equals the period, so
  // a tone portamento has nothing to slide to until a test sets another target.
  void note(uint16_t period, uint16_t finetune = 0) {
    ch.finetune_row = finetune;
    ch.period = period;
    ch.target_period = period;
    ch.frequency_control = frequency_table[period];
  }
  uint16_t last_trigger = TRIGGER_NONE;
};

TEST_F(Effects, ArpeggioCyclesThroughThreeNotes) {
  note(428);
  row_tick(0, 0x35);
  EXPECT_EQ(ch.arpeggio_periods[0], 428);
  // Three semitones above 428 is 360 and five above is 320, from the two nibbles of 0x35.
  EXPECT_EQ(ch.arpeggio_periods[1], 360);
  EXPECT_EQ(ch.arpeggio_periods[2], 320);
  std::vector<uint16_t> played;
  for (int t = 1; t <= 5; ++t) {
    effect_tick();
    played.push_back(ch.frequency_control);
  }
  // The first effect tick plays the second note, and the base note returns on the third.
  EXPECT_EQ(played, (std::vector<uint16_t>{frequency_table[360], frequency_table[320],
                                           frequency_table[428], frequency_table[360],
                                           frequency_table[320]}));
  // Arpeggio changes only the frequency, so the channel's own period is still there for the next
  // row.
  EXPECT_EQ(ch.period, 428);
}

TEST_F(Effects, ArpeggioNotesStopAtTheHighestNote) {
  note(PERIOD_TABLE[0][33]);
  // 33 + 7 and 33 + 15 both run past 35, the last note of the row, and are held there.
  row_tick(0, 0x7F);
  EXPECT_EQ(ch.arpeggio_periods[1], PERIOD_TABLE[0][35]);
  EXPECT_EQ(ch.arpeggio_periods[2], PERIOD_TABLE[0][35]);
}

TEST_F(Effects, ArpeggioOfAPeriodBeyondTheNoteTableStartsFromTheLowestNote) {
  note(907, 8);  // fine-tune -8's lowest note lies above 856
  row_tick(0, 0x0C);
  EXPECT_EQ(ch.arpeggio_periods[0], 907);
  // 907 counts as note 0 of row 8, so twelve semitones up is note 12. The base entry keeps the
  // period as it was.
  EXPECT_EQ(ch.arpeggio_periods[2], PERIOD_TABLE[8][12]);
}

TEST_F(Effects, NoCommandComputesArpeggioButNeverPlaysIt) {
  note(428);
  // Any arpeggio step would replace this with frequency_table[428], so the odd value makes a wrong
  // write visible.
  ch.frequency_control = 1234;  // a pitch left over from the previous row
  row_tick(0, 0);
  EXPECT_EQ(ch.arpeggio_periods[0], 428);
  EXPECT_EQ(ch.arpeggio_periods[1], 428);
  for (int t = 1; t <= 5; ++t) {
    effect_tick();
    EXPECT_EQ(ch.frequency_control, 1234) << t;
  }
}

TEST_F(Effects, VibratoMovesThePlayedPeriodNotThePeriod) {
  note(428);
  row_tick(4, 0xA2);
  const std::vector<int> positions = {40, 80, 120, 160, 200};
  // The position moves by speed * 4, here 40 a tick. The offsets match a sine of 256 positions
  // with a peak of 255, times the depth, divided by 128 and cut toward zero: at position 160, 180
  // * 2 / 128 gives 2. The first half lowers the period, the second raises it.
  const std::vector<int> offsets = {-3, -3, 0, 2, 3};
  for (size_t t = 0; t < positions.size(); ++t) {
    effect_tick();
    EXPECT_EQ(ch.vibrato_position, positions[t]) << t;
    EXPECT_EQ(ch.frequency_control, frequency_table[428 + offsets[t]]) << t;
    EXPECT_EQ(ch.period, 428);
  }
}

struct VibratoMemory {
  // Two commands in a row, then the memory they leave. The speed stays in the high nibble, so 0xA0
  // stands for speed 10.
  uint8_t first, second, depth, speed, param;
};

class VibratoParameters : public Effects, public ::testing::WithParamInterface<VibratoMemory> {};

TEST_P(VibratoParameters, EachNibbleRememberedByItself) {
  note(428);
  row_tick(4, GetParam().first);
  row_tick(4, GetParam().second);
  EXPECT_EQ(ch.vibrato_depth, GetParam().depth);
  EXPECT_EQ(ch.vibrato_speed, GetParam().speed);
  // The completed parameter is written back: 0x40 after 0xA2 brings a new speed and the old depth,
  // which gives 0x42.
  EXPECT_EQ(ch.effect_param, GetParam().param);
}

INSTANTIATE_TEST_SUITE_P(Cases, VibratoParameters,
                         ::testing::Values(VibratoMemory{0xA2, 0x40, 2, 0x40, 0x42},
                                           VibratoMemory{0xA2, 0x03, 3, 0xA0, 0xA3},
                                           VibratoMemory{0xA2, 0x00, 2, 0xA0, 0xA2},
                                           VibratoMemory{0x00, 0x00, 0, 0x00, 0x00}), test_support::CaseName{});

TEST_F(Effects, VibratoWithDepthAndSpeedFromMemoryUnderVolumeSlide) {
  note(428);
  ch.volume = 10;
  // This row only fills the memory; no effect tick runs before the next command takes over.
  row_tick(4, 0xA2);
  row_tick(6, 0x52);
  effect_tick();
  // 10 + 5 - 2. The 0x52 belongs to the volume slide and must not touch the remembered speed 10
  // and depth 2, as the next two values show.
  EXPECT_EQ(ch.volume, 13);
  EXPECT_EQ(ch.vibrato_position, 40);
  EXPECT_EQ(ch.frequency_control, frequency_table[425]);
}

TEST_F(Effects, VibratoStaysInsideTheFineTuneRow) {
  note(114);
  row_tick(4, 0x8F);  // speed 8, depth 15: position 32, a = 180, delta -21
  effect_tick();
  // 114 - 21 is 93, beyond the highest pitch of fine-tune row 0, so it is held at 113.
  EXPECT_EQ(ch.frequency_control, frequency_table[113]);
  note(850);
  // Starts the second half of the wave, where the offset is added to the period.
  ch.vibrato_position = 128;
  row_tick(4, 0x8F);
  effect_tick();  // position 160: delta +21, past 856
  EXPECT_EQ(ch.frequency_control, frequency_table[856]);
}

TEST_F(Effects, VibratoOnACutNoteGoesToTheLowestPitch) {
  note(428);
  // Period 0 is what a note cut leaves behind.
  ch.period = 0;
  row_tick(4, 0x8F);
  effect_tick();  // 0 - 21 is below 0: counts as above the maximum
  EXPECT_EQ(ch.frequency_control, frequency_table[856]);
}

TEST_F(Effects, TonePortamentoSlidesToTheTargetAndStops) {
  note(428);
  ch.target_period = 360;
  row_tick(3, 0x20);
  std::vector<uint16_t> periods;
  for (int t = 0; t < 4; ++t) {
    effect_tick();
    periods.push_back(ch.period);
    EXPECT_EQ(ch.frequency_control, frequency_table[ch.period]);
  }
  // Steps of 32 toward 360: the third would reach 332, so it lands on the target, and the fourth
  // changes nothing.
  EXPECT_EQ(periods, (std::vector<uint16_t>{396, 364, 360, 360}));
}

TEST_F(Effects, TonePortamentoUpwardsInPeriodAndRememberedSpeed) {
  note(360);
  ch.target_period = 428;
  row_tick(3, 0x30);
  effect_tick();
  EXPECT_EQ(ch.period, 408);
  row_tick(3, 0x00);  // keeps 0x30
  EXPECT_EQ(ch.effect_param, 0x30);
  effect_tick();
  // 408 + 48 would be 456, past the target, so the slide stops at 428. The direction comes from
  // comparing period and target, not from the command.
  EXPECT_EQ(ch.period, 428);
}

TEST_F(Effects, TonePortamentoWithVolumeSlideUsesTheRememberedSpeed) {
  note(428);
  ch.target_period = 360;
  ch.volume = 40;
  row_tick(3, 0x10);
  row_tick(5, 0x03);
  effect_tick();
  // 428 - 16 uses the speed of the earlier row. Taking 0x03 as a speed would give 425.
  EXPECT_EQ(ch.period, 412);
  EXPECT_EQ(ch.volume, 37);
}

struct SlideCase {
  uint8_t command, param;
  uint16_t start;
  std::vector<uint16_t> volumes;  // after effect ticks 1, 2, ...
};

class VolumeSlides : public Effects, public ::testing::WithParamInterface<SlideCase> {};

TEST_P(VolumeSlides, PerEffectTick) {
  note(428);
  ch.volume = GetParam().start;
  row_tick(GetParam().command, GetParam().param);
  std::vector<uint16_t> got;
  // The tick count comes from the length of the expected list, so cases may differ in length.
  for (size_t t = 0; t < GetParam().volumes.size(); ++t) {
    effect_tick();
    got.push_back(ch.volume);
  }
  EXPECT_EQ(got, GetParam().volumes);
}

// Command 10 uses the high nibble alone when it isn't zero, while 5 and 6 apply the difference of
// both: 0x52 adds 5 in the first case and 3 in the others. Results are held between 0 and 63.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeSlides,
    ::testing::Values(SlideCase{10, 0x52, 10, {15, 20, 25}},   // x wins, y ignored
                      SlideCase{10, 0x03, 7, {4, 1, 0, 0}},    // down to 0
                      SlideCase{10, 0xF0, 40, {55, 63, 63}},   // up to 63
                      SlideCase{5, 0x52, 10, {13, 16, 19}},    // x - y
                      SlideCase{6, 0x52, 10, {13, 16, 19}},    //
                      SlideCase{5, 0x0F, 20, {5, 0, 0}},       //
                      SlideCase{6, 0xF0, 50, {63, 63}}), test_support::CaseName{});      //

struct RowVolumeCase {
  uint8_t command, param;
  uint16_t start, volume;
};

class RowVolumes : public Effects, public ::testing::WithParamInterface<RowVolumeCase> {};

TEST_P(RowVolumes, OnTheRowTick) {
  ch.volume = GetParam().start;
  // No effect tick follows, so the change must come from the row-tick action itself.
  row_tick(GetParam().command, GetParam().param);
  EXPECT_EQ(ch.volume, GetParam().volume);
}

// 0x40 is 64, one above the highest volume, and becomes 63 like anything larger. Fine slides act
// once per row: 60 + 5 is held at 63 and 3 - 5 at 0.
INSTANTIATE_TEST_SUITE_P(Cases, RowVolumes,
                         ::testing::Values(RowVolumeCase{12, 0x40, 0, 63},
                                           RowVolumeCase{12, 0x3F, 0, 63},
                                           RowVolumeCase{12, 0xFF, 0, 63},
                                           RowVolumeCase{12, 0x10, 50, 16},
                                           RowVolumeCase{14, 0xA5, 60, 63},   // fine up
                                           RowVolumeCase{14, 0xA5, 20, 25},   //
                                           RowVolumeCase{14, 0xB5, 3, 0},     // fine down
                                           RowVolumeCase{14, 0xB5, 20, 15}), test_support::CaseName{});

struct BreakCase {
  uint8_t param;
  uint16_t break_row;
};

class PatternBreak : public Effects, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(PatternBreak, DecimalRowInTheNibbles) {
  song_position.row = 10;
  row_tick(13, GetParam().param);
  // Row 63 is the pattern's last, so the next row processed is already in the following pattern,
  // at break_row.
  EXPECT_EQ(song_position.row, 63);
  EXPECT_EQ(song_position.break_row, GetParam().break_row);
}

// The row is high nibble * 10 + low nibble, even if the low one exceeds 9: 0x4F gives 40 + 15 =
// 55, and 0x5E gives 64, which is held at 63.
INSTANTIATE_TEST_SUITE_P(Cases, PatternBreak,
                         ::testing::Values(BreakCase{0x00, 0}, BreakCase{0x16, 16},
                                           BreakCase{0x99, 63}, BreakCase{0x4F, 55},
                                           BreakCase{0x63, 63}, BreakCase{0x64, 63},
                                           // 64 and 65 would lie past the pattern: its last row.
                                           BreakCase{0x5E, 63}, BreakCase{0x5F, 63}), test_support::CaseName{});

TEST_F(Effects, PositionJump) {
  song_position.row = 20;
  row_tick(11, 0x05);
  EXPECT_EQ(song_position.row, 63);
  // The order position is set at once, while row 63 ends the current pattern.
  EXPECT_EQ(song_position.order_position, 5);
}

struct SpeedCase {
  uint8_t param;
  uint16_t speed, countdown;
  uint32_t increment;
};

class SpeedAndTempo : public Effects, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedAndTempo, SetsSpeedOrTickRate) {
  player_clock.speed = 6;
  player_clock.tick_countdown = 6;
  // Arbitrary starting values: 77 must survive a speed change, and the phase must survive both
  // kinds, so that a new tempo doesn't upset the tick in progress.
  player_clock.tick_increment = 77;
  player_clock.tick_phase = 12345;
  row_tick(15, GetParam().param);
  EXPECT_EQ(player_clock.speed, GetParam().speed);
  EXPECT_EQ(player_clock.tick_countdown, GetParam().countdown);
  EXPECT_EQ(player_clock.tick_increment, GetParam().increment);
  EXPECT_EQ(player_clock.tick_phase, 12345u);
}

// Parameters below 0x20 set the speed and restart the countdown with it, and from 0x20 on they set
// the tempo. The tick rate is tempo * 2 / 5 in whole numbers: 0x7D is 125 and gives 50, 0x20 is 32
// and gives 12. Zero changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedAndTempo,
    ::testing::Values(SpeedCase{0x00, 6, 6, 77}, SpeedCase{0x06, 6, 6, 77},
                      SpeedCase{0x01, 1, 1, 77}, SpeedCase{0x1F, 31, 31, 77},
                      SpeedCase{0x7D, 6, 6, tick_increment_for(50)},
                      SpeedCase{0x20, 6, 6, tick_increment_for(12)},
                      SpeedCase{0xFF, 6, 6, tick_increment_for(102)}), test_support::CaseName{});

struct TickCountedCase {
  uint8_t param;
  std::vector<int> trigger_ticks;  // effect ticks 1..5 at speed 6 that restart the note
};

class TickCounted : public Effects, public ::testing::WithParamInterface<TickCountedCase> {};

TEST_P(TickCounted, RetriggerAndDelay) {
  note(428);
  row_tick(14, GetParam().param);
  std::vector<int> got;
  for (int t = 1; t <= 5; ++t) {
    effect_tick();
    if (last_trigger == TRIGGER_NOTE) got.push_back(t);
  }
  EXPECT_EQ(got, GetParam().trigger_ticks);
}

// 0x9y restarts the note on multiples of y, so 2 gives ticks 2 and 4. 0xDy does so once, on tick
// y. A count of 0, or of 6 at speed 6, matches none of the five ticks.
INSTANTIATE_TEST_SUITE_P(Cases, TickCounted,
                         ::testing::Values(TickCountedCase{0x92, {2, 4}}, TickCountedCase{0x93, {3}},
                                           TickCountedCase{0x91, {1, 2, 3, 4, 5}},
                                           TickCountedCase{0x90, {}}, TickCountedCase{0x96, {}},
                                           TickCountedCase{0xD3, {3}}, TickCountedCase{0xD0, {}},
                                           TickCountedCase{0xD6, {}}), test_support::CaseName{});

TEST_F(Effects, NoteDelayStartsTheTargetNote) {
  note(428);
  // The delayed note waits in the target while the old period keeps sounding.
  ch.target_period = 360;
  ch.vibrato_position = 99;
  row_tick(14, 0xD2);
  effect_tick();
  EXPECT_EQ(ch.period, 428);
  effect_tick();
  EXPECT_EQ(last_trigger, TRIGGER_NOTE);
  EXPECT_EQ(ch.period, 360);
  EXPECT_EQ(ch.frequency_control, frequency_table[360]);
  // The delayed start resets the vibrato as well, so 99 must not carry over into the new note.
  EXPECT_EQ(ch.vibrato_position, 0);
}

TEST_F(Effects, NoteCutSilencesThePitchButKeepsTheVolume) {
  note(428);
  ch.volume = 40;
  row_tick(14, 0xC2);
  effect_tick();
  EXPECT_EQ(ch.frequency_control, frequency_table[428]);
  effect_tick();
  EXPECT_EQ(ch.frequency_control, 0);
  // With the period gone too, a later slide or vibrato has no note left to work from. The volume
  // stays for the next one.
  EXPECT_EQ(ch.period, 0);
  EXPECT_EQ(ch.volume, 40);
}

struct SlideLimitCase {
  uint8_t command, param;
  uint16_t period, finetune, result;
};

class PitchSlides : public Effects, public ::testing::WithParamInterface<SlideLimitCase> {};

TEST_P(PitchSlides, HeldToTheFineTuneRow) {
  note(GetParam().period, GetParam().finetune);
  row_tick(GetParam().command, GetParam().param);
  if (GetParam().command == 14) {
    // Fine slides move the period only; the pitch heard is not recomputed.
    EXPECT_EQ(ch.period, GetParam().result);
    // Still the frequency of the starting period, although the period has moved.
    EXPECT_EQ(ch.frequency_control, frequency_table[GetParam().period]);
  } else {
    effect_tick();
    EXPECT_EQ(ch.period, GetParam().result);
    EXPECT_EQ(ch.frequency_control, frequency_table[GetParam().result]);
  }
}

// The limits depend on the fine-tune row: 120 - 32 stops at 113 in row 0 but at 108 in row 7, and
// row 8 allows periods up to 907. 200 - 255 goes below zero and must end at the same 113 instead
// of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, PitchSlides,
    ::testing::Values(SlideLimitCase{1, 0x10, 428, 0, 412}, SlideLimitCase{1, 0x20, 120, 0, 113},
                      SlideLimitCase{1, 0x20, 120, 7, 108}, SlideLimitCase{1, 0xFF, 200, 0, 113},
                      SlideLimitCase{2, 0x10, 428, 0, 444}, SlideLimitCase{2, 0x20, 850, 0, 856},
                      SlideLimitCase{2, 0x20, 900, 8, 907},
                      SlideLimitCase{14, 0x11, 428, 0, 427}, SlideLimitCase{14, 0x1F, 120, 0, 113},
                      SlideLimitCase{14, 0x23, 428, 0, 431},
                      SlideLimitCase{14, 0x2F, 850, 0, 856}), test_support::CaseName{});

struct OffsetCase {
  uint8_t param;
  uint16_t sample_end, offset;
};

class SampleOffset : public Effects, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(SampleOffset, HeldInsideTheSample) {
  ch.sample_end = GetParam().sample_end;
  row_tick(9, GetParam().param);
  EXPECT_EQ(ch.sample_offset, GetParam().offset);
}

// The offset is param * 256, held to the last byte: 4 * 256 = 1024 in a sample of 1024 bytes
// becomes 1023. With an end of 0 there is no last byte, so the result is 0 and not a wrapped end -
// 1.
INSTANTIATE_TEST_SUITE_P(Cases, SampleOffset,
                         ::testing::Values(OffsetCase{0xFF, 1000, 999}, OffsetCase{0x02, 1000, 512},
                                           OffsetCase{0x04, 1024, 1023},
                                           OffsetCase{0x00, 1000, 0},
                                           // A sample with no bytes takes no offset.
                                           OffsetCase{0x01, 0, 0}), test_support::CaseName{});

TEST_F(Effects, EffectTickCountsAndSavesTheVolume) {
  // A second channel shows that the tick runs over all active channels, not just the first.
  song_info.channel_count = 2;
  channel_states[1].volume = 33;
  channel_states[1].arpeggio_step = 2;
  process_effect_tick();
  EXPECT_EQ(channel_states[1].previous_volume, 33);
  EXPECT_EQ(channel_states[1].row_tick, 1);
  // The step was 2, the last of three, and wraps to 0 even though no arpeggio is playing.
  EXPECT_EQ(channel_states[1].arpeggio_step, 0);
}

}  // namespace
