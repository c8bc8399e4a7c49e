// Row processing on modules loaded into the machine's card: song position, cells, notes and samples.
// process_row itself touches no hardware, so the tests call it directly, one row at a time.
#include "tests/demo/music_test_support.h"
#include "tests/support/case_name.h"

namespace {

using namespace demo;
using music_test::Cell;
using music_test::MachineTest;
using music_test::ModuleSpec;

// Builds small modules in memory, sets the player up on them and checks what process_row leaves in
// song_position and channel_states. Rows supplies the set-up, which has to come before the first
// row and leaves the position past the end of a pattern, so the first call starts one. SecondRow
// derives from it, plays a fixed first row and then the cell under test. The timer handler is
// never run here, so tests clear a trigger by hand where a later row has to show its own.
class Rows : public MachineTest {
 protected:
  void load(const ModuleSpec& layout) {
    image = music_test::build_module(layout);
    set_up_player(&image);
  }
  void load_image() { set_up_player(&image); }
  // The pattern that process_row is reading in.
  uint32_t current_pattern() const {
    // The cursor already stands past the row just read, so 1 is taken off to land inside it. With
    // 4 channels a pattern is 1024 bytes: after its last row the cursor is 1024 past the base, and
    // (1024 - 1) / 1024 still gives pattern 0, not 1.
    return (song_position.pattern_cursor - 1 - song_info.pattern_base) /
           (uint32_t{song_info.channel_count} * 256);
  }
  std::vector<uint8_t> image;
  ChannelState& ch = channel_states[0];
};

TEST_F(Rows, EmbeddedModulePlaysItsSevenPositionsForEver) {
  set_up_player();
  std::vector<uint16_t> positions, patterns;
  // Two rounds of 7 * 64 = 448 rows and the first row of a third, which gives the 15 pattern
  // starts expected below.
  for (int r = 0; r < 2 * 7 * 64 + 1; ++r) {
    const bool starts = song_position.row >= 64;
    // Taken before the call, because process_row moves order_position on as it starts a pattern. A
    // value at or past the song length is about to wrap, here to position 0.
    const uint16_t position = song_position.order_position >= song_info.song_length
                                  ? 0
                                  : song_position.order_position;
    process_row();
    if (starts) {
      positions.push_back(position);
      patterns.push_back(static_cast<uint16_t>(current_pattern()));
    }
  }
  EXPECT_EQ(positions, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(patterns, (std::vector<uint16_t>{0, 1, 1, 2, 2, 1, 1, 0, 1, 1, 2, 2, 1, 1, 0}));
}

struct RestartCase {
  std::string what;
  uint8_t song_length, restart;
  std::vector<uint16_t> positions;  // the order positions of the first pattern starts
};

class Restart : public Rows, public ::testing::WithParamInterface<RestartCase> {};

// The order position is compared with the song length when a pattern starts, and the restart
// position replaces it if it is not below. The restart position is not checked again, so it may
// lie outside the song.
TEST_P(Restart, WrapsTheOrderList) {
  ModuleSpec layout;
  layout.song_length = GetParam().song_length;
  layout.restart = GetParam().restart;
  // Pattern i at position i, each breaking at its first row: every row tick starts a pattern.
  for (int i = 0; i < 12; ++i) {
    // The order list has to name each pattern that holds a cell, because build_module sizes the
    // pattern area from the highest order.
    layout.orders[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    layout.cells.push_back({i, 0, 0, 0, 0, 13, 0});
  }
  load(layout);
  std::vector<uint16_t> got;
  for (size_t i = 0; i < GetParam().positions.size(); ++i) {
    process_row();
    // order_position already names the next position, so the one being played is one less.
    got.push_back(static_cast<uint16_t>(song_position.order_position - 1));
    EXPECT_EQ(current_pattern(), song_info.order_list[got.back()]);
  }
  EXPECT_EQ(got, GetParam().positions);
}

// Restart values of 120 and up count as 0, while 119 is still taken as it is. With length 7 and
// restart 10, position 10 plays, the next value 11 is again not below 7, and 10 repeats. An empty
// song never gets to play position 0: it goes to its restart position at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, Restart,
    ::testing::Values(RestartCase{"RestartZero", 7, 0, {0, 1, 2, 3, 4, 5, 6, 0, 1}},
                      RestartCase{"Restart127IsZero", 7, 127, {0, 1, 2, 3, 4, 5, 6, 0, 1}},
                      RestartCase{"Restart120IsZero", 7, 120, {0, 1, 2, 3, 4, 5, 6, 0}},
                      RestartCase{"Restart3", 7, 3, {0, 1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 3}},
                      RestartCase{"Restart119", 7, 119, {0, 1, 2, 3, 4, 5, 6, 119, 119}},
                      RestartCase{"RestartBeyondTheSong", 7, 10, {0, 1, 2, 3, 4, 5, 6, 10, 10, 10}},
                      RestartCase{"EmptySong", 0, 5, {5, 5, 5}}),
    [](const auto& test) { return test.param.what; });

// The length is held to the 128 entries of the list. Each pattern breaks at its first row, so call
// 128 plays position 127 and call 129 wraps to 0.
TEST_F(Rows, ASongLongerThanTheOrderListPlaysItsFirst128Positions) {
  ModuleSpec layout;
  layout.song_length = 200;
  for (int i = 0; i < 128; ++i) layout.orders[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 3);
  for (int p = 0; p < 3; ++p) layout.cells.push_back({p, 0, 0, 0, 0, 13, 0});
  load(layout);
  std::vector<uint16_t> got;
  for (int i = 0; i < 130; ++i) {
    process_row();
    got.push_back(static_cast<uint16_t>(song_position.order_position - 1));
  }
  EXPECT_EQ(got[127], 127);
  EXPECT_EQ(got[128], 0);
  EXPECT_EQ(got[129], 1);
}

// The jump stores its target unchecked and ends the pattern by setting row to 64. Only the next
// call compares 0xF0 with the length 3, takes restart position 1 and leaves order_position at 2.
TEST_F(Rows, APositionJumpBeyondTheSongRestarts) {
  ModuleSpec layout;
  layout.song_length = 3;
  layout.restart = 1;
  layout.orders[0] = 0, layout.orders[1] = 1, layout.orders[2] = 2;
  layout.cells = {{0, 0, 0, 0, 0, 11, 0xF0}};
  load(layout);
  process_row();
  EXPECT_EQ(song_position.row, 64);
  EXPECT_EQ(song_position.order_position, 0xF0);
  process_row();
  EXPECT_EQ(song_position.order_position, 2);
  EXPECT_EQ(current_pattern(), 1u);
}

TEST_F(Rows, PatternsBeyondTheImageReadAsEmptyRows) {
  ModuleSpec layout;
  layout.song_length = 2;
  // Order 200 makes build_module lay out 201 patterns, so the offset of pattern 200 is a proper
  // one until the image is cut short below.
  layout.orders[0] = 0, layout.orders[1] = 200;
  layout.samples = {{10, 0, 64, 0, 1, 0}};
  layout.cells = {{0, 0, 0, 1, 428, 0, 0}, {0, 0, 1, 0, 0, 13, 0}};
  image = music_test::build_module(layout);
  image.resize(1084 + 1024);  // only pattern 0 is there
  load_image();
  process_row();
  EXPECT_EQ(ch.trigger, TRIGGER_NOTE);
  // Cleared so that a trigger seen after the next 64 rows could only come from the pattern outside
  // the image.
  ch.trigger = TRIGGER_NONE;
  // One whole pattern: the first call moves on to position 1 and the other 63 stay in it, so
  // order_position ends at 2. Empty cells keep the old period but clear the effect.
  for (int r = 0; r < 64; ++r) process_row();
  EXPECT_EQ(song_position.order_position, 2);
  EXPECT_EQ(ch.trigger, TRIGGER_NONE);
  EXPECT_EQ(ch.period, 428);
  EXPECT_EQ(ch.effect, 0);
}

struct PeriodCase {
  uint16_t cell_period;
  uint8_t finetune;
  uint16_t played;
};

class NotePeriods : public Rows, public ::testing::WithParamInterface<PeriodCase> {};

// A cell's period is not played as written: it selects a note, and the sample's fine-tune row
// gives that note's period. For 500 the note is 9, which is 508 in row 0 and 505 in row 1.
TEST_P(NotePeriods, PlayedFromTheFineTuneRow) {
  ModuleSpec layout;
  layout.samples = {{10, GetParam().finetune, 64, 0, 1, 0}};
  layout.cells = {{0, 0, 0, 1, GetParam().cell_period, 0, 0}};
  load(layout);
  process_row();
  EXPECT_EQ(ch.target_period, GetParam().played);
  EXPECT_EQ(ch.period, GetParam().played);
  EXPECT_EQ(ch.frequency_control, frequency_table[GetParam().played]);
  EXPECT_EQ(ch.trigger, TRIGGER_NOTE);
}

// Periods outside the table end at its edge notes: 71 plays as the highest note and 1000 as the
// lowest, 856 in row 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotePeriods,
    ::testing::Values(PeriodCase{71, 1, 113}, PeriodCase{71, 10, 118}, PeriodCase{113, 0, 113},
                      PeriodCase{500, 0, 508}, PeriodCase{500, 1, 505}, PeriodCase{428, 15, 431},
                      PeriodCase{856, 8, 907}, PeriodCase{1000, 0, 856}, PeriodCase{4095, 8, 907},
                      // A fine-tune byte above 15 uses its low nibble.
                      PeriodCase{500, 0x11, 505}), test_support::CaseName{});

struct VolumeCase {
  uint8_t header, channel;
};

class SampleVolumes : public Rows, public ::testing::WithParamInterface<VolumeCase> {};

// A header may say 64, but VOLUME_TABLE ends at entry 63, so larger values are cut to 63 and the
// rest pass unchanged.
TEST_P(SampleVolumes, HeldTo63) {
  ModuleSpec layout;
  layout.samples = {{10, 0, GetParam().header, 0, 1, 0}};
  layout.cells = {{0, 0, 0, 1, 428, 0, 0}};
  load(layout);
  process_row();
  EXPECT_EQ(ch.volume, GetParam().channel);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleVolumes,
                         ::testing::Values(VolumeCase{64, 63}, VolumeCase{63, 63},
                                           VolumeCase{30, 30}, VolumeCase{0, 0},
                                           VolumeCase{200, 63}), test_support::CaseName{});

// Two samples; row 0 starts sample 1 at period 428 on channel 0, row 1 holds the cell under test.
class SecondRow : public Rows {
 protected:
  // Takes the cell by value because its row is overwritten with 1. Sample 2 differs from sample 1
  // in length, fine-tune, volume and loop, so the checks can tell which one a channel took.
  void run(Cell second) {
    ModuleSpec layout;
    layout.samples = {{50, 0, 40, 0, 1, 0}, {100, 3, 64, 10, 20, 0}};
    second.row = 1;
    layout.cells = {{0, 0, 0, 1, 428, 0, 0}, second};
    load(layout);
    process_row();
    ch.trigger = TRIGGER_NONE;  // as the card update leaves it
    // Has to be set between the two rows. 999 is not the table's value for period 428, which is
    // 276, so it shows whether the second row computed the pitch again.
    ch.frequency_control = 999;  // a pitch an effect left behind
    process_row();
  }
};

TEST_F(SecondRow, SampleNumberWithoutNoteTakesTheSampleButNotThePitch) {
  run({0, 1, 0, 2, 0, 0, 0});
  EXPECT_EQ(ch.trigger, TRIGGER_SAMPLE);
  EXPECT_EQ(ch.sample_number, 2);
  EXPECT_EQ(ch.previous_sample_number, 1);
  EXPECT_EQ(ch.volume, 63);
  EXPECT_EQ(ch.previous_volume, 40);
  // Sample numbers count from 1 and sample_table from 0, so sample 2 is entry 1.
  EXPECT_EQ(ch.card_start, sample_table[1].card_address);
  EXPECT_EQ(ch.finetune_row, 3);
  // Header words become bytes: start 10 gives 20 and length 20 gives 40. A looping sample ends at
  // its loop end, 20 + 40 = 60, not at its full 200 bytes.
  EXPECT_EQ(ch.loop_start, 20);
  EXPECT_EQ(ch.loop_length, 40);
  EXPECT_EQ(ch.sample_end, 60);
  EXPECT_EQ(ch.voice_mode, 8);
  EXPECT_EQ(ch.period, 428);
  EXPECT_EQ(ch.frequency_control, 999);
}

struct KeptPitchCase {
  uint8_t command, param;
  bool recomputed;
};

class PitchReset : public SecondRow, public ::testing::WithParamInterface<KeptPitchCase> {};

// Commands below 7 leave frequency_control alone, as do the note cut 0xC and note delay 0xD forms
// of command 14. The others tried here set it again from the channel's period, 428.
TEST_P(PitchReset, CommandsFromSevenUpDropTheLeftOverPitch) {
  run({0, 1, 0, 0, 0, GetParam().command, GetParam().param});
  EXPECT_EQ(ch.frequency_control, GetParam().recomputed ? frequency_table[428] : 999);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PitchReset,
    ::testing::Values(KeptPitchCase{0, 0x00, false}, KeptPitchCase{4, 0x00, false},
                      KeptPitchCase{6, 0x01, false}, KeptPitchCase{7, 0x00, true},
                      KeptPitchCase{10, 0x01, true}, KeptPitchCase{12, 0x20, true},
                      KeptPitchCase{14, 0xA1, true}, KeptPitchCase{14, 0xC3, false},
                      KeptPitchCase{14, 0xD3, false}, KeptPitchCase{15, 0x06, true}), test_support::CaseName{});

TEST_F(SecondRow, FinePortamentoIsHeardOnlyWhenThePitchIsNextComputed) {
  run({0, 1, 0, 0, 0, 14, 0x11});
  EXPECT_EQ(ch.period, 427);
  // The pitch is computed before the period is lowered, so it is still that of 428. The empty row
  // that follows has command 0, which computes nothing, and 427 stays unheard.
  EXPECT_EQ(ch.frequency_control, frequency_table[428]);
  process_row();  // an empty row
  EXPECT_EQ(ch.frequency_control, frequency_table[428]);
}

struct PortaCase {
  uint8_t command, sample;
  uint16_t trigger;
};

class TonePortamentoNote : public SecondRow, public ::testing::WithParamInterface<PortaCase> {};

TEST_P(TonePortamentoNote, SetsTheTargetOnly) {
  run({0, 1, 0, GetParam().sample, 360, GetParam().command, 0x10});
  // The new sample is taken before the note is looked up, so period 360, note 15, is read from
  // fine-tune row 3 when sample 2 is named. Without a sample number the row 0 of sample 1 applies.
  EXPECT_EQ(ch.target_period, GetParam().sample == 2 ? PERIOD_TABLE[3][15] : 360);
  EXPECT_EQ(ch.period, 428);
  EXPECT_EQ(ch.trigger, GetParam().trigger);
}

INSTANTIATE_TEST_SUITE_P(Cases, TonePortamentoNote,
                         ::testing::Values(PortaCase{3, 0, TRIGGER_NONE},
                                           PortaCase{5, 0, TRIGGER_NONE},
                                           PortaCase{3, 2, TRIGGER_SAMPLE},
                                           PortaCase{5, 2, TRIGGER_SAMPLE}), test_support::CaseName{});

TEST_F(SecondRow, NoteDelayZeroStartsAtOnce) {
  run({0, 1, 0, 0, 360, 14, 0xD0});
  EXPECT_EQ(ch.trigger, TRIGGER_NOTE);
  EXPECT_EQ(ch.period, 360);
}

// The delay suppresses even the trigger that a new sample would otherwise set. The sample's
// settings and the target period are taken at once, while the playing period and pitch wait.
TEST_F(SecondRow, NoteDelayHoldsTheNoteButTakesTheSample) {
  run({0, 1, 0, 2, 360, 14, 0xD3});
  EXPECT_EQ(ch.trigger, TRIGGER_NONE);
  EXPECT_EQ(ch.period, 428);
  EXPECT_EQ(ch.frequency_control, 999);
  EXPECT_EQ(ch.sample_number, 2);
  EXPECT_EQ(ch.volume, 63);
  EXPECT_EQ(ch.target_period, PERIOD_TABLE[3][15]);
}

TEST_F(SecondRow, ANoteRestartsTheVibrato) {
  run({0, 1, 0, 0, 360, 0, 0});
  EXPECT_EQ(ch.vibrato_position, 0);
  EXPECT_EQ(ch.trigger, TRIGGER_NOTE);
}

// build_module splits the number over two nibbles of the cell, so 0xE5 arrives whole as 229. It is
// ignored rather than cut to its low bits, and the note plays on sample 1.
TEST_F(SecondRow, SampleNumbersAbove31AreNoSample) {
  run({0, 1, 0, 0xE5, 360, 0, 0});
  EXPECT_EQ(ch.sample_number, 1);
  EXPECT_EQ(ch.previous_sample_number, 0);
  EXPECT_EQ(ch.volume, 40);
  EXPECT_EQ(ch.trigger, TRIGGER_NOTE);
}

struct LoopCase {
  uint16_t words, loop_start, loop_length;  // header words
  uint16_t voice_mode, sample_end;
};

class Loops : public Rows, public ::testing::WithParamInterface<LoopCase> {};

// The loop is first clamped to the sample's end and then measured. From word 40 of 50 only 20
// bytes remain, which still loop; from word 49 only 2 remain, so the sample plays once to byte
// 100.
TEST_P(Loops, LoopOnlyWhenLongerThanTwoBytes) {
  ModuleSpec layout;
  layout.samples = {{GetParam().words, 0, 64, GetParam().loop_start, GetParam().loop_length, 0}};
  layout.cells = {{0, 0, 0, 1, 428, 0, 0}};
  load(layout);
  process_row();
  EXPECT_EQ(ch.voice_mode, GetParam().voice_mode);
  EXPECT_EQ(ch.sample_end, GetParam().sample_end);
}

INSTANTIATE_TEST_SUITE_P(Cases, Loops,
                         ::testing::Values(LoopCase{50, 10, 20, 8, 60}, LoopCase{50, 0, 50, 8, 100},
                                           LoopCase{50, 0, 1, 0, 100}, LoopCase{50, 0, 0, 0, 100},
                                           LoopCase{50, 40, 20, 8, 100},  // clamped to 20 bytes
                                           LoopCase{50, 49, 5, 0, 100}), test_support::CaseName{});  // 2 bytes left

TEST_F(Rows, ABreakToRow16InASixChannelModule) {
  ModuleSpec layout;
  layout.signature = "6CHN";
  layout.channels = 6;
  layout.song_length = 2;
  layout.orders[0] = 0, layout.orders[1] = 1;
  // The break parameter is read as decimal digits, so 0x16 means row 16 and not 22. The volume
  // command in the last channel of that row proves that the wider row was read to its end.
  layout.cells = {{0, 0, 2, 0, 0, 13, 0x16}, {1, 16, 5, 0, 0, 12, 0x21}};
  load(layout);
  process_row();
  EXPECT_EQ(song_position.row, 64);
  const uint32_t pattern1 = 1084 + 6 * 256;
  process_row();
  EXPECT_EQ(song_position.row, 17);
  // Six channels of 4 bytes make a row of 24. Row 16 has been read, so the cursor stands at the
  // start of row 17.
  EXPECT_EQ(song_position.pattern_cursor, pattern1 + 17 * 24);
  EXPECT_EQ(song_position.break_row, 0);
  EXPECT_EQ(channel_states[5].volume, 0x21);
}

// The break on channel 1 takes effect after the whole row, so the note on channel 3 still starts.
TEST_F(Rows, ChannelsAfterABreakAreStillReadFromTheRow) {
  ModuleSpec layout;
  layout.samples = {{10, 0, 20, 0, 1, 0}};
  layout.cells = {{0, 0, 1, 0, 0, 13, 0x00}, {0, 0, 3, 1, 428, 0, 0}};
  load(layout);
  process_row();
  EXPECT_EQ(channel_states[3].trigger, TRIGGER_NOTE);
  EXPECT_EQ(channel_states[3].volume, 20);
}

TEST_F(Rows, RowTickClearsTheTickCountAndTheArpeggioStep) {
  ModuleSpec layout;
  load(layout);
  // Both start from nonzero values so that the row tick's clearing can be seen.
  ch.row_tick = 4;
  ch.arpeggio_step = 2;
  process_row();
  EXPECT_EQ(ch.row_tick, 0);
  EXPECT_EQ(ch.arpeggio_step, 0);
}

}  // namespace
