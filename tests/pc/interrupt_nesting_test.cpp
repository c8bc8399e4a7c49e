// Interrupt handlers that take interrupts again before their work is done: nested as the machine
// allows, and stopped with InterruptOverrun past the bound, instead of running the host's stack out.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/ops.h"

namespace {

int g_depth = 0, g_deepest = 0;
int g_port_accesses = 0;  // each handler's work, in port accesses of 1 us

void busy_timer_handler() {
  ++g_depth;
  g_deepest = std::max(g_deepest, g_depth);
  hw::out8(0x20, 0x20);  // end of interrupt, then interrupts on again, as the player does
  hw::enable_interrupts();
  for (int i = 0; i < g_port_accesses; ++i) (void)hw::in8(0x61);
  --g_depth;
}

// The timer at 1,000 interrupts a second, the handler in place, then time passes.
void program() {
  hw::disable_interrupts();
  hw::set_vector(0x08, hw::code_address(busy_timer_handler));
  hw::out8(0x43, 0x36);
  hw::out8(0x40, 0xA9);
  hw::out8(0x40, 0x04);
  hw::enable_interrupts();
  for (int i = 0; i < 2'000'000; ++i) (void)hw::in8(0x61);  // two virtual seconds of polling
  hw::dos_terminate(0);
}

TEST(InterruptNesting, HandlersNestToTheBoundAndNoDeeper) {
  struct Case {
    int work;  // port accesses per handler, against a period of about 1,000
    bool overruns;
    int deepest;
  };
  const Case cases[] = {
      {300, false, 1},  // done well inside the period: never nested
      {990, false, 1},  // just inside it, entry and end of interrupt included
      {1200, true, pc::Machine::kMaxInterruptNesting},  // longer than the period: deeper and deeper
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    g_port_accesses = c.work;
    g_depth = g_deepest = 0;
    pc::Machine m;
    bool overran = false;
    try {
      m.run(program);
    } catch (const pc::InterruptOverrun& e) {
      overran = true;
      EXPECT_EQ(e.depth, pc::Machine::kMaxInterruptNesting);
      EXPECT_STREQ(e.what(), "interrupt handlers nested 64 deep");
    }
    EXPECT_EQ(overran, c.overruns);
    EXPECT_EQ(g_deepest, c.deepest);
  }
}

}  // namespace
