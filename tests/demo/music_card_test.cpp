// The player's card set-up and module upload, observed through the machine: the port trace, the
// card's memory and its voices.
#include "tests/demo/music_test_support.h"
#include "tests/support/case_name.h"

namespace {

using namespace demo;
using music_test::CardAccess;
using music_test::MachineTest;
using music_test::PortEvent;

// One expected port access: a read's value is not checked.
struct Expect {
  pc::PortOp op;
  // Relative to the card's base port, so one list serves a card at 0x220 and one at 0x240.
  uint16_t offset;
  // Port values are unsigned, so -1 can't be mistaken for one; expect_trace skips the comparison
  // for it.
  int value = -1;
};

// Selects the register through 0x103, then writes its 8-bit value through the high data port,
// 0x105.
void w8(std::vector<Expect>& e, uint8_t reg, uint8_t v) {
  e.push_back({pc::PortOp::out8, 0x103, reg});
  e.push_back({pc::PortOp::out8, 0x105, v});
}
// A 16-bit register takes a single word write at 0x104, so two byte writes in its place would fail
// the comparison.
void w16(std::vector<Expect>& e, uint8_t reg, uint16_t v) {
  e.push_back({pc::PortOp::out8, 0x103, reg});
  e.push_back({pc::PortOp::out16, 0x104, v});
}
// The read keeps the default value of -1: that it happens at this point matters, not what the card
// answers.
void r8(std::vector<Expect>& e, uint8_t reg) {
  e.push_back({pc::PortOp::out8, 0x103, reg});
  e.push_back({pc::PortOp::in8, 0x105});
}
void delay(std::vector<Expect>& e) {
  for (int i = 0; i < 6; ++i) e.push_back({pc::PortOp::in8, 0x000});
}
void voice(std::vector<Expect>& e, uint8_t v) { e.push_back({pc::PortOp::out8, 0x102, v}); }

// Builds the set-up sequence by hand, independently of the player's code: reset low and high with
// six reads after each, clearing writes and status reads, all 32 voices stopped, the reads again,
// reset register to 7, then rate and volume for the first 20 voices. Any change to the order of
// accesses in player_init_card has to be made here too.
std::vector<Expect> expected_init() {
  std::vector<Expect> e;
  w8(e, 0x4C, 0);
  delay(e);
  w8(e, 0x4C, 1);
  delay(e);
  w8(e, 0x41, 0);
  w8(e, 0x45, 0);
  w8(e, 0x49, 0);
  w8(e, 0x0E, 0xD3);
  e.push_back({pc::PortOp::in8, 0x006});
  r8(e, 0x41);
  r8(e, 0x49);
  r8(e, 0x8F);
  // Voices are stopped from 31 down to 0. The counter is signed because v >= 0 would never become
  // false for an unsigned one.
  for (int v = 31; v >= 0; --v) {
    voice(e, static_cast<uint8_t>(v));
    w8(e, 0x00, 3);
    w8(e, 0x0D, 3);
  }
  r8(e, 0x41);
  r8(e, 0x49);
  r8(e, 0x8F);
  w8(e, 0x4C, 7);
  for (uint8_t v = 0; v < 20; ++v) {
    // The selection holds for the register writes that follow, so each voice needs one select for
    // both.
    voice(e, v);
    w8(e, 0x06, 0x3F);
    w16(e, 0x09, 0x4E20);
  }
  return e;
}

void expect_trace(const std::vector<PortEvent>& got, const std::vector<Expect>& want,
                  uint16_t base) {
  // The sizes must agree before the loop indexes got by want's length. A failure here leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].op, want[i].op) << "access " << i;
    EXPECT_EQ(got[i].port, base + want[i].offset) << "access " << i;
    if (want[i].value >= 0) {
      EXPECT_EQ(got[i].value, want[i].value) << "access " << i;
    }
  }
}

class CardInit : public MachineTest {};

TEST_F(CardInit, WritesInTheirOrder) {
  player_init_card();
  expect_trace(trace.events, expected_init(), 0x220);
}

TEST_F(CardInit, LeavesTwentySilentVoicesAndTheRestStopped) {
  player_init_card();
  const pc::Gf1& card = machine.gf1();
  EXPECT_EQ(card.active_voices(), 20);
  EXPECT_EQ(card.reset_register(), 7);
  EXPECT_EQ(card.mix_control() & 2, 2) << "output stays off until player_start";
  for (int v = 0; v < 32; ++v) {
    // Either of the two low bits counts as stopped, for the voice and for its volume ramp. All 32
    // voices are checked, not just the active 20.
    EXPECT_NE(card.voice(v).control & 3, 0) << v;
    EXPECT_NE(card.voice(v).ramp_control & 3, 0) << v;
  }
  for (int v = 0; v < 20; ++v) {
    EXPECT_EQ(card.voice(v).ramp_rate, 0x3F) << v;
    // The volume is the upper 12 bits of the register: 0x4E20 written reads back as 0x4E2.
    EXPECT_EQ(card.voice(v).volume, 0x4E2) << v;
  }
}

TEST_F(CardInit, VoicesAboveTheActiveOnesKeepTheirVolumeAndRate) {
  machine.set_io_observer(nullptr);
  gf1_select_voice(25);
  // Values that set-up would not write itself (it uses 0x3F and 0x4E20), so an overwrite of voice
  // 25 would show. Set-up still selects this voice to stop it, but leaves these two registers
  // alone.
  gf1_write8(0x06, 0x12);
  gf1_write16(0x09, 0xA000);
  player_init_card();
  EXPECT_EQ(machine.gf1().voice(25).ramp_rate, 0x12);
  EXPECT_EQ(machine.gf1().voice(25).volume, 0xA00);
}

TEST(CardInitAtAnotherPort, EveryAccessUsesThePortGiven) {
  pc::MachineConfig config;
  // The machine and the player are told the port separately, and both must agree.
  config.card_port = 0x240;
  pc::Machine m(config);
  m.bind();
  music_test::PortTrace t;
  m.set_io_observer(&t);
  // The player's records are global and outlive a test, so they are reset before and after, and
  // the port goes back to the 0x220 that the other tests compare against.
  player_reset_records();
  player_set_port(0x240);
  player_set_defaults();
  player_init_card();
  player_load_module();
  m.set_io_observer(nullptr);
  // The trace also holds the upload, so only its first part, as long as the expected set-up, is
  // compared.
  expect_trace({t.events.begin(), t.events.begin() + static_cast<long>(expected_init().size())},
               expected_init(), 0x240);
  // The bounds allow offsets 0 to 0x107 from the base port.
  for (const PortEvent& e : t.events) EXPECT_TRUE(e.port >= 0x240 && e.port < 0x348) << e.port;
  EXPECT_EQ(m.gf1().peek(0), embedded_module().data[4156]);
  EXPECT_EQ(m.gf1().active_voices(), 20);
  player_reset_records();
  player_set_port(0x220);
}

// ----- the upload ---------------------------------------------------------------------------------

class Upload : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    player_set_defaults();
    player_init_card();
    // Dropping the set-up's events leaves accesses with the upload alone, which the tests below
    // rely on when they look at the last access or count pokes.
    trace.events.clear();
    player_load_module();
    accesses = music_test::card_accesses(trace.events, 0x220);
  }
  std::vector<CardAccess> accesses;
};

TEST_F(Upload, EmbeddedModuleLayout) {
  EXPECT_EQ(song_info.channel_count, 4);
  EXPECT_EQ(song_info.volume_scale, 64);
  EXPECT_EQ(song_info.has_31_samples, 1);
  EXPECT_EQ(song_info.song_length, 7);
  EXPECT_EQ(song_info.restart_byte, 0);
  const std::vector<uint8_t> orders(song_info.order_list.begin(), song_info.order_list.begin() + 8);
  EXPECT_EQ(orders, (std::vector<uint8_t>{0, 1, 1, 2, 2, 1, 1, 0}));
  // One more than the highest order entry, 2. The sample data therefore starts at 1084 + 3 * 1024
  // = 4156.
  EXPECT_EQ(song_info.pattern_count, 3);
  EXPECT_EQ(song_info.pattern_base, 1084u);
  EXPECT_EQ(song_info.sample_data_base, 4156u);
  // The four lengths sum to 1654, and each sample takes one byte more on the card: 1658.
  EXPECT_EQ(upload_cursor, 1658u);
}

// Expected placement of one sample. Each address is the previous one plus its length plus one: 67
// + 358 + 1 = 426, and 426 + 546 + 1 = 973.
struct UploadedSample {
  int number;
  uint32_t card_address;
  uint16_t length;
};

TEST_F(Upload, EmbeddedSamplesBackToBackEachWithItsLastByteAgain) {
  const std::vector<UploadedSample> samples = {{1, 0, 66}, {2, 67, 358}, {3, 426, 546}, {4, 973, 684}};
  const uint8_t* image = embedded_module().data;
  // The file position moves by length only, because the repeated last byte exists on the card and
  // not in the image. Card and file positions drift apart by one per sample.
  uint32_t read = 4156;
  for (const UploadedSample& s : samples) {
    const SampleInfo& info = sample_table[s.number - 1];
    EXPECT_EQ(info.card_address, s.card_address) << s.number;
    EXPECT_EQ(info.length, s.length) << s.number;
    for (uint32_t i = 0; i < s.length; ++i)
      ASSERT_EQ(machine.gf1().peek(s.card_address + i), image[read + i]) << s.number << " " << i;
    EXPECT_EQ(machine.gf1().peek(s.card_address + s.length), image[read + s.length - 1]);
    read += s.length;
  }
  // Headers without a sample must still leave a length of 0 in the table.
  for (int i = 4; i < 31; ++i) EXPECT_EQ(sample_table[i].length, 0) << i;
  EXPECT_EQ(sample_table[0].loop_start, 0);
  EXPECT_EQ(sample_table[0].loop_length, 66);
}

TEST_F(Upload, OneByteAtATimeEveryAddressWrittenInFull) {
  std::vector<uint32_t> addresses;
  for (size_t i = 0; i < accesses.size(); ++i) {
    if (accesses[i].kind != CardAccess::poke) continue;
    // Also keeps i - 2 from wrapping below zero in the lines that follow.
    ASSERT_GE(i, 2u);
    EXPECT_EQ(accesses[i - 2].kind, CardAccess::write16);
    // Each byte is preceded by both halves of its address, the 16-bit low part in 0x43 and the
    // 8-bit high part in 0x44, even when the high part has not changed.
    EXPECT_EQ(accesses[i - 2].reg, 0x43);
    EXPECT_EQ(accesses[i - 1].kind, CardAccess::write8);
    EXPECT_EQ(accesses[i - 1].reg, 0x44);
    addresses.push_back(accesses[i].address);
  }
  ASSERT_EQ(addresses.size(), 1658u);
  // Address a at position a means that no byte is skipped, repeated or sent out of order.
  for (uint32_t a = 0; a < addresses.size(); ++a) ASSERT_EQ(addresses[a], a);
}

TEST_F(Upload, PanPositionsLast) {
  std::vector<music_test::RegWrite> pans;
  for (const auto& w : music_test::register_writes(accesses))
    if (w.reg == 0x0C) pans.push_back(w);
  // Voices 0 to 3 in turn, the outer two sharing one position and the inner two the other.
  EXPECT_EQ(pans, (std::vector<music_test::RegWrite>{{0, 0x0C, 6}, {1, 0x0C, 9}, {2, 0x0C, 9},
                                                      {3, 0x0C, 6}}));
  for (int v = 0; v < 4; ++v) EXPECT_EQ(machine.gf1().voice(v).pan, PAN_TABLE[4][v]);
  ASSERT_GE(accesses.size(), 12u);
  // A pan write at the very end shows that no sample byte follows it.
  EXPECT_EQ(accesses.back().reg, 0x0C);
}

// ----- layouts -------------------------------------------------------------------------------------

struct LayoutCase {
  std::string signature;
  uint16_t channels, scale;
  uint8_t has_31;
  // Where the patterns begin: 20 title bytes, 30 per sample header and 130 for length, restart and
  // orders make 600 with 15 samples; with 31 it is 1080, plus 4 for the signature.
  uint32_t pattern_base;
};

class Layouts : public MachineTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layouts, SignatureChoosesLayoutChannelsAndScale) {
  music_test::ModuleSpec layout;
  layout.signature = GetParam().signature;
  // A module without a signature can't state a channel count, so it is built with four.
  layout.channels = GetParam().has_31 ? GetParam().channels : 4;
  layout.samples = {{10, 0, 64, 0, 1, 0}};
  std::vector<uint8_t> image = music_test::build_module(layout);
  if (!GetParam().has_31) {
    // Bytes at 1080 that look almost like a signature must not count as one.
    image.resize(std::max<size_t>(image.size(), 1084));
    // In the 15-sample layout these bytes lie inside the first pattern, 480 bytes in, so any note
    // data may stand there.
    image[1080] = 'M', image[1081] = 'x', image[1082] = 'K', image[1083] = 'x';
  }
  set_up_player(&image);
  EXPECT_EQ(song_info.channel_count, GetParam().channels);
  EXPECT_EQ(song_info.volume_scale, GetParam().scale);
  EXPECT_EQ(song_info.has_31_samples, GetParam().has_31);
  EXPECT_EQ(song_info.pattern_base, GetParam().pattern_base);
  // One pattern only: 64 rows of 4 bytes are 256 bytes per channel.
  EXPECT_EQ(song_info.sample_data_base,
            GetParam().pattern_base + uint32_t{GetParam().channels} * 256);
  for (int v = 0; v < GetParam().channels; ++v)
    EXPECT_EQ(machine.gf1().voice(v).pan, PAN_TABLE[GetParam().channels][v]) << v;
  // The one sample comes from the right place.
  EXPECT_EQ(sample_table[0].length, 20);
  EXPECT_EQ(machine.gf1().peek(0), image[song_info.sample_data_base]);
}

INSTANTIATE_TEST_SUITE_P(Signatures, Layouts,
                         ::testing::Values(LayoutCase{"M.K.", 4, 64, 1, 1084},
                                           LayoutCase{"FLT4", 4, 64, 1, 1084},
                                           LayoutCase{"6CHN", 6, 48, 1, 1084},
                                           LayoutCase{"8CHN", 8, 32, 1, 1084},
                                           LayoutCase{"OCTA", 8, 32, 1, 1084},
                                           LayoutCase{"", 4, 64, 0, 600}), test_support::CaseName{});

TEST_F(MachineTest, FifteenSampleLayoutReadsItsOrderListAndLoopInBytes) {
  music_test::ModuleSpec layout;
  layout.signature = "";
  layout.song_length = 3;
  layout.restart = 1;
  layout.orders[0] = 0, layout.orders[1] = 1, layout.orders[2] = 0;
  // Where a 31-sample module's 16th header would hold its length, this layout has order-list
  // entries 20 and 21: 0 and 5, a length of 5 words if anyone read it as one.
  layout.orders[21] = 5;
  layout.samples = {{50, 0, 40, 40, 30, 0}};  // 100 bytes, loop start 40 bytes, length 30 bytes
  std::vector<uint8_t> image = music_test::build_module(layout);
  set_up_player(&image);
  EXPECT_EQ(song_info.song_length, 3);
  EXPECT_EQ(song_info.restart_byte, 1);
  EXPECT_EQ(song_info.order_list[1], 1);
  // Entry 21 lies beyond the song length of 3, yet its 5 makes six patterns.
  EXPECT_EQ(song_info.pattern_count, 6);
  EXPECT_EQ(song_info.sample_data_base, 600u + 6 * 1024);
  EXPECT_EQ(sample_table[0].length, 100);
  // Still 40, not 80: this layout gives the loop start in bytes, while the length of 50 words is
  // doubled.
  EXPECT_EQ(sample_table[0].loop_start, 40);
  EXPECT_EQ(sample_table[0].loop_length, 30);
  // Reading a 16th header here would yield 10 bytes; the table entry must be empty instead.
  EXPECT_EQ(sample_table[15].length, 0);
  EXPECT_EQ(upload_cursor, 101u);
}

struct SampleCase {
  // Serves as the test's name, so it may hold only letters, digits and underscores.
  std::string what;
  music_test::Sample sample;
  // In bytes, whereas the sample given to the builder is in words.
  uint16_t length, loop_start, loop_length;
};

class SampleHeaders : public MachineTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleHeaders, LengthAndLoop) {
  music_test::ModuleSpec layout;
  // The second sample starts with 0x40, a marker that shows where the upload placed it and that
  // reading resumed at the right file position.
  layout.samples = {GetParam().sample, {10, 0, 64, 0, 1, 0x40}};
  std::vector<uint8_t> image = music_test::build_module(layout);
  set_up_player(&image);
  const SampleInfo& s = sample_table[0];
  EXPECT_EQ(s.length, GetParam().length);
  EXPECT_EQ(s.loop_start, GetParam().loop_start);
  EXPECT_EQ(s.loop_length, GetParam().loop_length);
  // The next sample is read after all of this one's words and uploaded right after what was.
  const uint32_t next = s.length ? s.length + 1u : 0u;
  // A sample that isn't uploaded takes no card memory at all, not even the extra byte, so the next
  // one starts at 0. Its words are still skipped in the file.
  EXPECT_EQ(sample_table[1].card_address, next);
  EXPECT_EQ(machine.gf1().peek(next), 0x40);
  // The marker sample is 10 words: 20 bytes and the repeated one.
  EXPECT_EQ(upload_cursor, next + 21);
}

// Three words is the shortest sample uploaded here; two give length 0. In LoopClamped the loop
// starts at byte 40 of 60 and asks for 30, so it is cut to 20. A start at or past the end is held
// at 60 with nothing left to loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleHeaders,
    ::testing::Values(SampleCase{"ThreeWords", {3, 0, 64, 0, 1, 0}, 6, 0, 2},
                      SampleCase{"TwoWordsNotUploaded", {2, 0, 64, 0, 1, 0}, 0, 0, 0},
                      SampleCase{"NoWords", {0, 0, 64, 0, 0, 0}, 0, 0, 0},
                      SampleCase{"LoopClamped", {30, 0, 64, 20, 15, 0}, 60, 40, 20},
                      SampleCase{"LoopWhole", {33, 0, 64, 0, 33, 0}, 66, 0, 66},
                      SampleCase{"LoopStartPastTheEnd", {30, 0, 64, 40, 5, 0}, 60, 60, 0},
                      SampleCase{"LoopStartAtTheEnd", {30, 0, 64, 30, 5, 0}, 60, 60, 0}),
    [](const auto& test) { return test.param.what; });

TEST_F(MachineTest, UnplayedOrderEntriesStillCountAsPatterns) {
  music_test::ModuleSpec layout;
  layout.song_length = 2;
  // Entry 100 is never played with a song length of 2, but pattern 4 is stored in the file, and
  // the samples come after it. Counting played entries alone would read pattern data as sample
  // bytes.
  layout.orders[0] = 0, layout.orders[1] = 1, layout.orders[100] = 4;
  layout.samples = {{10, 0, 64, 0, 1, 0x11}};
  std::vector<uint8_t> image = music_test::build_module(layout);
  set_up_player(&image);
  EXPECT_EQ(song_info.pattern_count, 5);
  EXPECT_EQ(song_info.sample_data_base, 1084u + 5 * 1024);
  EXPECT_EQ(machine.gf1().peek(0), 0x11);
}

TEST_F(MachineTest, ATruncatedImageUploadsSilenceForWhatIsMissing) {
  music_test::ModuleSpec layout;
  layout.samples = {{100, 0, 64, 0, 1, 0x20}};
  std::vector<uint8_t> image = music_test::build_module(layout);
  image.resize(image.size() - 150);  // the sample's last 150 bytes are gone
  set_up_player(&image);
  EXPECT_EQ(sample_table[0].length, 200);
  // 200 - 150 leaves bytes 0 to 49. From 50 on the card gets zeros, and the repeated last byte at
  // 200 is a zero too.
  EXPECT_EQ(machine.gf1().peek(49), 0x20 + 49);
  EXPECT_EQ(machine.gf1().peek(50), 0);
  EXPECT_EQ(machine.gf1().peek(200), 0);
}

TEST_F(MachineTest, AModuleLargerThan64KPlaysFromTheRightPlaces) {
  music_test::ModuleSpec layout;
  layout.signature = "8CHN";
  layout.channels = 8;
  layout.song_length = 2;
  layout.orders[0] = 0, layout.orders[1] = 39;  // 40 patterns of 2 KB
  layout.samples = {{10, 0, 64, 0, 1, 0x30}, {10, 0, 64, 0, 1, 0x50}};
  // The break in pattern 0's first row makes the second process_row read pattern 39, where channel
  // 7 has sample 2 at period 428. That cell lies beyond byte 80,000, out of reach of a 16-bit
  // offset.
  layout.cells = {{0, 0, 0, 0, 0, 13, 0}, {39, 0, 7, 2, 428, 0, 0}};
  std::vector<uint8_t> image = music_test::build_module(layout);
  // Guards the test's premise: a smaller image would pass without testing large offsets.
  ASSERT_GT(image.size(), 65535u);
  EXPECT_EQ(check_module(image.data(), image.size()), ModuleCheck::ok);
  set_up_player(&image);
  EXPECT_EQ(song_info.sample_data_base, 1084u + 40 * 2048);
  EXPECT_EQ(machine.gf1().peek(0), 0x30);
  EXPECT_EQ(machine.gf1().peek(21), 0x50);
  process_row();
  process_row();
  EXPECT_EQ(channel_states[7].sample_number, 2);
  EXPECT_EQ(channel_states[7].trigger, TRIGGER_NOTE);
}

TEST(ModuleCheck, WhatAHostIsToldBeforePlayingAFile) {
  music_test::ModuleSpec layout;
  layout.samples = {{10, 0, 64, 0, 1, 0}};
  std::vector<uint8_t> good = music_test::build_module(layout);
  EXPECT_EQ(check_module(good.data(), good.size()), ModuleCheck::ok);
  EXPECT_EQ(check_module(good.data(), 500), ModuleCheck::too_short);
  EXPECT_EQ(check_module(nullptr, 0), ModuleCheck::too_short);
  // One pattern needs 1024 bytes after the header, and only 1000 are there.
  EXPECT_EQ(check_module(good.data(), 1084 + 1000), ModuleCheck::patterns_truncated);
  // Short sample data is accepted because the upload fills the gap with silence.
  EXPECT_EQ(check_module(good.data(), good.size() - 5), ModuleCheck::ok);  // sample bytes missing

  // 40,000 words are 80,000 bytes, more than a 16-bit length can hold.
  layout.samples = {{40000, 0, 64, 0, 1, 0}};
  std::vector<uint8_t> long_sample = music_test::build_module(layout);
  EXPECT_EQ(check_module(long_sample.data(), long_sample.size()), ModuleCheck::sample_too_long);

  // Each sample is short enough by itself; only the sum of 1,280,000 bytes is too much.
  layout.samples.assign(20, {32000, 0, 64, 0, 1, 0});  // 20 x 64,000 bytes
  std::vector<uint8_t> big = music_test::build_module(layout);
  EXPECT_EQ(check_module(big.data(), big.size()), ModuleCheck::exceeds_card_memory);
  EXPECT_STRNE(module_check_message(ModuleCheck::exceeds_card_memory), "");

  const ModuleImage embedded = embedded_module();
  EXPECT_EQ(check_module(embedded.data, embedded.size), ModuleCheck::ok);
}

}  // namespace
