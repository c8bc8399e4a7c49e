// The timer interrupt and its scheduler on the machine: the 1 kHz timer, the tick accumulator, the
// two card phases after each tick, the pass-on to the BIOS, and the stop.
#include <set>

#include "tests/demo/music_test_support.h"
#include "tests/support/case_name.h"

namespace {

using namespace demo;
using music_test::MachineTest;

// What each interrupt did, by interrupt number.
struct InterruptLog {
  // Both lists hold interrupt numbers: ticks those that left subtick at 0, rows those that moved
  // the song position.
  std::vector<int> ticks, rows;
  std::vector<uint32_t> bios_ticks;  // the BIOS counter after each interrupt; [0] before the first
  // The song position as the previous interrupt left it, kept for comparison with the next.
  uint16_t last_row = 0;
  uint32_t last_cursor = 0;
};
// The hook receives only an interrupt number, so it finds the running fixture's log through this
// pointer, which is set between SetUp and TearDown.
InterruptLog* g_log = nullptr;

void log_interrupt(int n) {
  InterruptLog& log = *g_log;
  if (player_clock.subtick == 0) log.ticks.push_back(n);
  // A change in either value counts as a new row. An interrupt that changes both is still logged
  // once.
  if (song_position.row != log.last_row || song_position.pattern_cursor != log.last_cursor)
    log.rows.push_back(n);
  log.last_row = song_position.row;
  log.last_cursor = song_position.pattern_cursor;
  log.bios_ticks.push_back(pc::Machine::current().bios_ticks());
}

class Timer : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    g_log = &log;
    // A module of empty rows, so that nothing in it changes the timing.
    layout.samples = {{10, 0, 64, 0, 1, 0}};
  }
  void TearDown() override {
    g_log = nullptr;
    MachineTest::TearDown();
  }
  // Takes the starting values after set_up_player and before the timer is started, so the first
  // interrupt is compared with the prepared song and not with the zeros of a fresh log. The image
  // is a member because the player is given its address and plays on after this returns.
  void start() {
    image = music_test::build_module(layout);
    set_up_player(&image);
    log.bios_ticks.push_back(machine.bios_ticks());
    log.last_row = song_position.row;
    log.last_cursor = song_position.pattern_cursor;
    start_counted();
    music_test::g_after_interrupt = log_interrupt;
  }
  music_test::ModuleSpec layout;
  std::vector<uint8_t> image;
  InterruptLog log;
};

TEST_F(Timer, StartTakesOverTheTimerAndSwitchesTheOutputOn) {
  image = music_test::build_module(layout);
  set_up_player(&image);
  const hw::FarPtr bios = hw::get_vector(8);
  // Drops what the setup wrote, so the exact comparison below covers player_start alone.
  trace.events.clear();
  player_start();
  std::vector<std::pair<uint16_t, uint16_t>> writes;
  for (const auto& e : trace.events) writes.push_back({e.port, e.value});
  // Command 0x36 announces a low byte and then a high byte for timer channel 0, so A9 and 04 make
  // 0x04A9 = 1193. Output is switched on last.
  EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint16_t>>{
                        {0x43, 0x36}, {0x40, 0xA9}, {0x40, 0x04}, {0x220, 1}}));
  EXPECT_EQ(machine.pit().divisor(), 1193u);
  EXPECT_EQ(hw::get_vector(8), hw::code_address(player_timer_tick));
  EXPECT_EQ(player_clock.saved_timer_vector, bios);
  EXPECT_TRUE(machine.interrupts_enabled());
  EXPECT_EQ(machine.gf1().mix_control(), 1);
  // 2^32 / 20 rounded down, which is one tick in 20 interrupts at the default tempo.
  EXPECT_EQ(player_clock.tick_increment, 0x0CCCCCCCu);
  // Already past 4 and 5, the counts at which the card phases run, so neither phase comes before
  // the first tick.
  EXPECT_EQ(player_clock.subtick, 20);
  player_stop();
}

// Twenty additions of 0x0CCCCCCC reach 4,294,967,280, which is 16 short of 2^32, so the first
// carry comes with the 21st. What is left over then is nearly a whole increment, and from there 20
// more are enough each time.
TEST_F(Timer, FirstTickOnThe21stInterruptThenEveryTwentieth) {
  start();
  run_to_interrupt(4000);
  // The last tick within the run is 21 + 20 x 198 = 3981.
  ASSERT_EQ(log.ticks.size(), 199u);
  for (size_t k = 0; k < log.ticks.size(); ++k) ASSERT_EQ(log.ticks[k], 21 + 20 * static_cast<int>(k));
  player_stop();
}

TEST_F(Timer, SpeedSixIsARowEvery120Interrupts) {
  start();
  run_to_interrupt(1300);
  // Six ticks of 20 interrupts make 120. The eleventh row comes at 21 + 1200 = 1221 and the
  // twelfth would come at 1341, after the run.
  ASSERT_EQ(log.rows.size(), 11u);
  for (size_t k = 0; k < log.rows.size(); ++k) EXPECT_EQ(log.rows[k], 21 + 120 * static_cast<int>(k));
  player_stop();
}

TEST_F(Timer, InterruptsComeAbout1000TimesASecond) {
  start();
  // Measuring from the first interrupt leaves the start-up time out and gives exactly 10,000
  // intervals.
  run_to_interrupt(1);
  const pc::Time first = machine.now();
  run_to_interrupt(10001);
  const double seconds = static_cast<double>(machine.now() - first) / pc::kPicosPerSecond;
  // The quotient is about 1000.15, so with this tolerance a timer running at exactly 1000 Hz would
  // fail.
  EXPECT_NEAR(10000 / seconds, 1'193'182.0 / 1193, 0.05);
  player_stop();
}

TEST_F(Timer, CardIsWrittenOnlyAtTheFourthAndFifthInterruptAfterATick) {
  start();
  run_to_interrupt(400);
  std::set<int> card_interrupts;
  for (const auto& e : trace.events)
    if (e.interrupt > 0 && e.port >= 0x220 && e.port < 0x328) card_interrupts.insert(e.interrupt);
  // Two interrupts for each tick. The sets are compared whole, so a missing phase fails as well as
  // a stray card access.
  std::set<int> expected;
  for (int tick : log.ticks)
    if (tick + 5 <= 400) expected.insert({tick + 4, tick + 5});
  // The empty module's voices never move, so the ramp-down phase selects voices but writes nothing
  // to them; it still touches the card.
  EXPECT_EQ(card_interrupts, expected);
  // Every interrupt begins with its end-of-interrupt.
  for (int n = 1; n <= 400; ++n) {
    // Port 0x20 with value 0x20 is the end-of-interrupt command to the interrupt controller. The
    // emptiness check has to abort, since events[0] is read next.
    const auto events = trace.in_interrupt(n);
    ASSERT_FALSE(events.empty()) << n;
    EXPECT_EQ(events[0].port, 0x20);
    EXPECT_EQ(events[0].value, 0x20);
  }
  player_stop();
}

// 55 periods of 1193 make 65,615 timer clocks, just over the 65,536 of one BIOS tick, while 54
// make only 64,422.
TEST_F(Timer, EveryFiftyFifthInterruptGoesOnToTheBios) {
  start();
  run_to_interrupt(560);
  std::vector<int> bios_runs;
  for (size_t n = 1; n < log.bios_ticks.size(); ++n)
    if (log.bios_ticks[n] != log.bios_ticks[n - 1]) bios_runs.push_back(static_cast<int>(n));
  std::vector<int> expected;
  for (int n = 55; n <= 560; n += 55) expected.push_back(n);
  EXPECT_EQ(bios_runs, expected);
  player_stop();
}

TEST_F(Timer, SystemClockKeepsItsRateWhilePlayingAndAfter) {
  start();
  run_to_interrupt(1);
  const pc::Time t0 = machine.now();
  const uint32_t b0 = machine.bios_ticks();
  run_to_interrupt(5501);  // about 5.5 s
  const double playing = (machine.bios_ticks() - b0) /
                         (static_cast<double>(machine.now() - t0) / pc::kPicosPerSecond);
  // The 5,500 interrupts take about 5.499 s, so just 100 BIOS ticks pass: 99 would give 18.00 and
  // 101 would give 18.37.
  EXPECT_NEAR(playing, 18.2, 0.1);

  player_stop();
  // Read after the stop. The count must stand still for the next ten seconds, while the BIOS
  // counts about 18.2 x 10 = 182 ticks by itself.
  const int handled = music_test::g_interrupts;
  const uint32_t b1 = machine.bios_ticks();
  machine.idle_for(pc::from_micros(10'000'000));
  EXPECT_NEAR(machine.bios_ticks() - b1, 182, 1);
  EXPECT_EQ(music_test::g_interrupts, handled) << "the player's handler is out";
}

TEST_F(Timer, StopPutsTheTimerBackAndStopsTheActiveVoices) {
  image = music_test::build_module(layout);
  set_up_player(&image);
  const hw::FarPtr bios = hw::get_vector(8);
  player_start();
  machine.idle_for(pc::from_micros(300'000));
  trace.events.clear();
  player_stop();
  // The timer takes a divisor of 0 as 65,536, which is why two zero bytes are expected below.
  EXPECT_EQ(machine.pit().divisor(), 65536u);
  EXPECT_EQ(hw::get_vector(8), bios);
  EXPECT_EQ(machine.gf1().mix_control(), 3);
  EXPECT_TRUE(machine.interrupts_enabled());
  // Aborts on a short trace, because the first four events are read by index: output off first,
  // then the timer.
  ASSERT_GE(trace.events.size(), 4u);
  EXPECT_EQ(trace.events[0].port, 0x220);
  EXPECT_EQ(trace.events[0].value, 3);
  EXPECT_EQ(trace.events[1].port, 0x43);
  EXPECT_EQ(trace.events[1].value, 0x36);
  EXPECT_EQ(trace.events[2].port, 0x40);
  EXPECT_EQ(trace.events[2].value, 0);
  EXPECT_EQ(trace.events[3].port, 0x40);
  EXPECT_EQ(trace.events[3].value, 0);
  // Voice, register and value, from voice 19 down to 0. Value 3 stops the voice in register 00 and
  // its volume ramp in 0D.
  std::vector<music_test::RegWrite> expected;
  for (int v = 19; v >= 0; --v) {
    expected.push_back({static_cast<uint8_t>(v), 0x00, 3});
    expected.push_back({static_cast<uint8_t>(v), 0x0D, 3});
  }
  EXPECT_EQ(music_test::register_writes(music_test::card_accesses(trace.events, 0x220)), expected);
  for (int v = 0; v < 20; ++v) EXPECT_NE(machine.gf1().voice(v).control & 3, 0) << v;
}

struct TempoCase {
  uint8_t param;
  // The expected values are 1000 divided by param x 2 / 5, with that rate cut to a whole number.
  // For 0x20, 32 x 2 / 5 = 12.8 becomes 12 ticks a second, hence 83.333 and not 78.125.
  double interrupts_per_tick;
};

class Tempo : public Timer, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(Tempo, TempoCommandChangesTheTickRate) {
  // The second to seventh values of a cell are row, channel, sample, period, effect and parameter.
  // Here row 0 carries only effect F.
  layout.cells = {{0, 0, 0, 0, 0, 0xF, GetParam().param}};
  start();
  run_to_interrupt(20'021);
  ASSERT_GT(log.ticks.size(), 100u);
  // Starts at the second tick, because the command itself is carried out on the first. From
  // ticks[1] to the last there are size - 2 intervals.
  const double spacing = static_cast<double>(log.ticks.back() - log.ticks[1]) /
                         static_cast<double>(log.ticks.size() - 2);
  EXPECT_NEAR(spacing, GetParam().interrupts_per_tick, 0.05);
  player_stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, Tempo,
                         ::testing::Values(TempoCase{0x7D, 20.0}, TempoCase{0x20, 83.333},
                                           TempoCase{0xFF, 9.804}, TempoCase{0x64, 25.0}), test_support::CaseName{});

TEST_F(Timer, SpeedCommandShortensTheRow) {
  layout.cells = {{0, 0, 0, 0, 0, 0xF, 0x03}};
  start();
  run_to_interrupt(700);
  std::vector<int> expected;
  // Speed 3 gives 3 x 20 = 60 interrupts a row, and it already holds for row 0, which contains the
  // command.
  for (int n = 21; n <= 700; n += 60) expected.push_back(n);
  EXPECT_EQ(log.rows, expected);
  player_stop();
}

// At tempo 0xFF the ticks are about 9.8 interrupts apart, which still leaves room for phases 4 and
// 5 before the next one.
TEST_F(Timer, BothCardPhasesRunEvenAtTheFastestTempo) {
  layout.cells = {{0, 0, 0, 0, 0, 0xF, 0xFF}};
  start();
  run_to_interrupt(2000);
  std::set<int> card_interrupts;
  for (const auto& e : trace.events)
    if (e.interrupt > 0 && e.port >= 0x220 && e.port < 0x328) card_interrupts.insert(e.interrupt);
  // Leaves out the last tick, whose card phases may lie beyond the end of the run. Writing k + 1
  // keeps the unsigned comparison right for an empty list.
  for (size_t k = 0; k + 1 < log.ticks.size(); ++k) {
    EXPECT_TRUE(card_interrupts.count(log.ticks[k] + 4)) << log.ticks[k];
    EXPECT_TRUE(card_interrupts.count(log.ticks[k] + 5)) << log.ticks[k];
  }
  player_stop();
}

}  // namespace
