// The interval timer, the interrupt controller and the BIOS's own handlers on them.
#include <gtest/gtest.h>

#include "pc/machine.h"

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
