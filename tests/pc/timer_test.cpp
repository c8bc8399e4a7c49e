// The interval timer, the interrupt controller and the BIOS's own handlers on them.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/ops.h"

namespace {

int g_calls = 0;
void count_call() {
  ++g_calls;
  hw::out8(0x20, 0x20);
}

void spin_for(pc::Machine& m, pc::Time duration) {
  const pc::Time until = m.now() + duration;
  while (m.now() < until) hw::in8(0x61);  // an unowned port: just time passing
}

TEST(Pit, InterruptRateFollowsTheDivisor) {
  struct Case {
    uint8_t low, high;
    double hz;
  };
  const Case cases[] = {{0x00, 0x00, 18.2065}, {0xA9, 0x04, 1000.152}, {0x00, 0x10, 291.304}};
  for (const Case& c : cases) {
    pc::Machine m;
    m.bind();
    g_calls = 0;
    hw::disable_interrupts();
    hw::set_vector(8, hw::code_address(count_call));
    hw::out8(0x43, 0x36);
    hw::out8(0x40, c.low);
    hw::out8(0x40, c.high);
    hw::enable_interrupts();
    const pc::Time start = m.now();
    spin_for(m, pc::kPicosPerSecond * 4);
    const double seconds = double(m.now() - start) / double(pc::kPicosPerSecond);
    EXPECT_NEAR(g_calls / seconds, c.hz, c.hz * 0.002 + 0.3) << int(c.low) << "," << int(c.high);
  }
}

TEST(Pit, BiosCountsItsTicksAtThePowerOnRate) {
  pc::Machine m;
  m.bind();
  spin_for(m, pc::kPicosPerSecond * 10);
  EXPECT_NEAR(double(m.bios_ticks()), 182.065, 1.0);
}

TEST(Pit, MaskedLineHoldsTheRequestUntilUnmasked) {
  pc::Machine m;
  m.bind();
  g_calls = 0;
  hw::set_vector(8, hw::code_address(count_call));
  hw::out8(0x21, 0xFF);
  spin_for(m, pc::kPicosPerSecond / 5);
  EXPECT_EQ(g_calls, 0);
  hw::out8(0x21, 0x00);
  hw::in8(0x61);
  EXPECT_EQ(g_calls, 1);  // one latched request, not the three the line raised meanwhile
}

TEST(Pit, InterruptFlagDefersDelivery) {
  pc::Machine m;
  m.bind();
  g_calls = 0;
  hw::set_vector(8, hw::code_address(count_call));
  hw::disable_interrupts();
  spin_for(m, pc::kPicosPerSecond / 5);
  EXPECT_EQ(g_calls, 0);
  hw::enable_interrupts();
  hw::in8(0x61);
  EXPECT_EQ(g_calls, 1);
}

TEST(Keyboard, KeysReachTheBiosBufferOnlyWithTheLineOpen) {
  pc::Machine m;
  m.bind();
  m.keyboard().send(0x1E);  // 'a'
  hw::in8(0x61);
  m.keyboard().send(0x9E);
  hw::in8(0x61);
  hw::out8(0x21, 0x7A);      // keyboard masked
  m.keyboard().send(0x30);   // 'b'
  hw::in8(0x61);
  EXPECT_EQ(hw::in8(0x60), 0x30);  // the port still has it
  const uint16_t head = m.ram16(0x41A), tail = m.ram16(0x41C);
  EXPECT_EQ(tail - head, 2);  // only 'a' was buffered
  EXPECT_EQ(m.ram16(0x400u + head), 0x1E61);
}

}  // namespace

namespace {

// The chips' clocks are worked out in 64-bit steps where those are exact: every edge and every count
// must still be what the exact 128-bit formula gives, however far into a run.
TEST(EdgeArithmetic, MatchesTheExactFormulaFarIntoARun) {
  const struct {
    int64_t num, den;
  } clocks[] = {{pc::Pit::kInputHz, 1}, {30'870, 1}, {44'100, 1}, {25'175'000, 1}, {28'322'000, 1},
                {25'175'000, 800 * 449}, {617'400, 7}, {1, 1}, {999'999'999'989, 1}, {3, 9'000'000}};
  const int64_t edges[] = {0, 1, 2, 65'536, 9'223'371, 9'223'372, 1'193'182 * 3'600LL, (1LL << 40) + 12'345,
                           (1LL << 52) - 1};
  const pc::Time times[] = {0, 1, 999'999'999'999, pc::kPicosPerSecond * 57, pc::kPicosPerSecond * 3'600 * 24 + 7,
                            (1LL << 62) + 3};
  for (const auto& c : clocks) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    for (const int64_t n : edges) {
      const pc::Int128 exact = static_cast<pc::Int128>(n) * pc::kPicosPerSecond * c.den / c.num;
      if (exact > (pc::Int128{1} << 62)) continue;  // past any clock a run can reach
      EXPECT_EQ(pc::edge_time(1'000, n, c.num, c.den), 1'000 + static_cast<pc::Time>(exact)) << n;
    }
    for (const pc::Time t : times) {
      const pc::Int128 exact = static_cast<pc::Int128>(t) * c.num / (static_cast<pc::Int128>(pc::kPicosPerSecond) * c.den);
      EXPECT_EQ(pc::edges_before(5, t + 5, c.num, c.den), static_cast<int64_t>(exact)) << t;
    }
  }
}

}  // namespace
