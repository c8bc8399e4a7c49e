// The host's turns: asked for by a frame's sink, handed over where the program calls the machine
// (after the operation, while DOS waits for a key, while the machine idles after the program), never
// inside an interrupt handler; a turn may end the run, and the machine it leaves is the one the
// program's operations act on afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pc/machine.h"
#include "pc/ops.h"

namespace {

bool g_in_handler = false;

void timer_handler() {
  g_in_handler = true;
  for (int i = 0; i < 50; ++i) (void)hw::in8(0x61);
  hw::out8(0x20, 0x20);
  g_in_handler = false;
}

// The timer at about 1,000 interrupts a second with a handler that makes 50 accesses, and half a
// virtual second of polling in the foreground: frames end in the handler's accesses and the
// foreground's alike.
void polling_program() {
  hw::disable_interrupts();
  hw::set_vector(0x08, hw::code_address(timer_handler));
  hw::out8(0x43, 0x36);
  hw::out8(0x40, 0xA9);
  hw::out8(0x40, 0x04);
  hw::enable_interrupts();
  for (int i = 0; i < 500'000; ++i) (void)hw::in8(0x61);
  hw::dos_terminate(0);
}

uint8_t g_read = 0;
void reading_program() {
  g_read = hw::dos_read_char_with_echo();
  hw::dos_terminate(0);
}

// Asks for a turn at every frame; what each turn does is the test's.
struct Host : pc::FrameSink, pc::TurnTaker {
  explicit Host(pc::Machine& m) : machine(m) {
    m.set_frame_sink(this);
    m.set_turn_taker(this);
  }
  bool wants_pixels() const override { return false; }
  void frame(const pc::Frame&) override {
    frames.push_back(machine.now());  // when it came in: at the end of its refresh
    wanted = true;
  }
  void take_turn() override {
    EXPECT_FALSE(g_in_handler) << "a turn inside an interrupt handler";
    turns.push_back(machine.now());
    if (on_turn) on_turn(turns.size());
  }
  pc::Machine& machine;
  std::vector<pc::Time> frames, turns;
  std::function<void(size_t)> on_turn;
};

TEST(Turns, EachFrameGetsATurnInTheForegroundSoonAfterIt) {
  pc::Machine m;
  Host host(m);
  m.run(polling_program);
  ASSERT_GT(host.frames.size(), 30u);
  // Each after its frame, once the operation it came in (the handler's included) is done.
  ASSERT_EQ(host.turns.size(), host.frames.size());
  for (size_t i = 0; i < host.frames.size(); ++i) {
    EXPECT_GE(host.turns[i], host.frames[i]);
    EXPECT_LT(host.turns[i], host.frames[i] + m.profile().port_access * 60);
  }
}

TEST(Turns, DosWaitingForAKeyAndTheMachineIdlingGiveTurns) {
  pc::Machine m;
  m.set_live_input(true);
  Host host(m);
  // The key comes from the host in its tenth turn, as a window's or a page's does.
  host.on_turn = [&](size_t n) {
    if (n == 10) m.keyboard().schedule(m.now(), 0x1E);  // A
  };
  m.run(reading_program);
  EXPECT_EQ(g_read, 'a');
  EXPECT_GE(host.turns.size(), 10u);
  const size_t before = host.turns.size();
  m.idle_for(pc::kPicosPerSecond / 2);
  EXPECT_GE(host.turns.size(), before + 30);  // 35 frames at 70 Hz
}

TEST(Turns, ATurnMayEndTheRunAndLeavesTheOperationsOnTheirMachine) {
  struct Stop {};
  {
    pc::Machine m;
    Host host(m);
    host.on_turn = [](size_t n) {
      if (n == 3) throw Stop{};
    };
    EXPECT_THROW(m.run(polling_program), Stop);
    EXPECT_EQ(host.turns.size(), 3u);
  }
  // A host that runs another machine in its turn (a page's export): the program goes on on its own.
  pc::Machine m;
  Host host(m);
  host.on_turn = [](size_t) {
    pc::Machine other;
    other.bind();
    (void)hw::in8(0x61);
  };
  m.run(polling_program);
  EXPECT_GT(m.now(), pc::kPicosPerSecond / 2);
  EXPECT_GT(host.turns.size(), 30u);
}

}  // namespace
