// A polling loop on input status 1 made as one machine operation: it must be the loop it stands for,
// read for read, with the same clock, the same values, and interrupts between the same two reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/ops.h"

namespace {

using pc::Machine;
using pc::Time;

struct Access {
  Time t;
  pc::PortOp op;
  uint16_t port, value;
  friend bool operator==(const Access&, const Access&) = default;
};

// Every access one by one, whether the machine tells them singly or as a run of reads.
struct Recorder : pc::IoObserver {
  std::vector<Access> accesses;
  void port_access(Time t, pc::PortOp op, uint16_t port, uint16_t value) override {
    accesses.push_back({t, op, port, value});
  }
  void service_call(Time, uint8_t, const hw::Regs&, const std::string&) override {}
};

// What a handler saw: when it ran and what the status read inside it.
std::vector<std::pair<Time, uint8_t>> g_handled;
int g_handler_kind = 0;

void timer_handler() {
  Machine& m = Machine::current();
  const uint8_t status = hw::in8(0x3DA);
  g_handled.emplace_back(m.now(), status);
  if (g_handler_kind == 1 && g_handled.size() % 5 == 0) {
    // Now and then the dot clock changes under the loop, and with it every later line's time.
    hw::out8(0x3C2, (m.vga().misc() & 0x0C) ? 0x63 : 0x67);
  }
  if (g_handler_kind == 2 && g_handled.size() % 3 == 0) {
    // The vertical total moves: the frame, and so the next retrace, ends elsewhere.
    hw::out8(0x3D4, 0x06);
    hw::out8(0x3D5, static_cast<uint8_t>(0xBF - (g_handled.size() % 4) * 0x20));
  }
  hw::out8(0x20, 0x20);
}

uint8_t poll_by_reads(uint8_t mask, uint8_t value) {
  uint8_t v;
  do v = hw::in8(0x3DA);
  while ((v & mask) != value);
  return v;
}

struct Poll {
  uint8_t mask, value;
};

struct Outcome {
  std::vector<std::pair<Time, uint8_t>> results;  // clock and value after each poll
  std::vector<std::pair<Time, uint8_t>> handled;
  std::vector<Access> accesses;
  uint64_t frames = 0;
};

struct Scenario {
  const char* name;
  uint8_t mode;
  uint16_t divisor;  // of the interval timer, 0 for its power-on rate
  int handler_kind;
  bool interrupts_off;
};

Outcome run(const Scenario& s, const std::vector<Poll>& polls, bool as_operation, bool observed) {
  Machine m;
  m.bind();
  Recorder recorder;
  if (observed) m.set_io_observer(&recorder);
  hw::Regs r{.ax = s.mode};
  hw::bios_video(r);
  g_handled.clear();
  g_handler_kind = s.handler_kind;
  hw::disable_interrupts();
  hw::set_vector(8, hw::code_address(timer_handler));
  hw::out8(0x43, 0x36);
  hw::out8(0x40, static_cast<uint8_t>(s.divisor));
  hw::out8(0x40, static_cast<uint8_t>(s.divisor >> 8));
  if (!s.interrupts_off) hw::enable_interrupts();
  Outcome o;
  for (int round = 0; round < 3; ++round) {
    for (const Poll& p : polls) {
      const uint8_t v = as_operation ? hw::poll_in8_until(0x3DA, p.mask, p.value) : poll_by_reads(p.mask, p.value);
      o.results.emplace_back(m.now(), v);
      // Work between polls that touches the hardware, so the next poll starts at an odd moment.
      for (int i = 0; i < round * 7 + 3; ++i) hw::vram_write8(static_cast<uint16_t>(i), 1);
    }
  }
  o.handled = g_handled;
  o.accesses = std::move(recorder.accesses);
  o.frames = m.vga().frames_completed();
  return o;
}

TEST(PollOperation, IsTheLoopReadForRead) {
  const Scenario scenarios[] = {
      {"mode 13h, timer at 1 kHz", 0x13, 0x04A9, 0, false},
      {"mode 13h, timer at 20 kHz", 0x13, 60, 0, false},
      {"text mode, power-on timer", 0x03, 0, 0, false},
      {"mode 12h, timer at 3 kHz", 0x12, 400, 0, false},
      {"mode 13h, a handler that changes the dot clock", 0x13, 0x04A9, 1, false},
      {"mode 13h, a handler that changes the vertical total", 0x13, 900, 2, false},
      {"mode 13h, interrupts off", 0x13, 60, 0, true},
  };
  const std::vector<Poll> polls = {
      {0x08, 0x00}, {0x08, 0x08},  // the retrace wait
      {0x01, 0x00}, {0x01, 0x01},  // display enable, twice a line
      {0x09, 0x09}, {0x09, 0x00}, {0x09, 0x01},
      {0x08, 0x08}, {0x08, 0x08},  // already there: one read
      {0x00, 0x00},                // matches at once
      {0xF6, 0x00},                // bits that always read 0
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    for (const bool observed : {true, false}) {
      SCOPED_TRACE(observed ? "observed" : "unobserved");
      const Outcome reads = run(s, polls, false, observed);
      const Outcome op = run(s, polls, true, observed);
      EXPECT_EQ(op.results, reads.results);
      EXPECT_EQ(op.handled, reads.handled);
      EXPECT_EQ(op.frames, reads.frames);
      ASSERT_EQ(op.accesses.size(), reads.accesses.size());
      EXPECT_TRUE(op.accesses == reads.accesses);
      // Interrupts did come in the middle of polls (or, with the flag clear, none at all).
      if (s.interrupts_off) {
        EXPECT_TRUE(reads.handled.empty());
      } else {
        EXPECT_GE(reads.handled.size(), 2u);
      }
    }
  }
}

TEST(PollOperation, AValueThatNeverComesEndsAtTheTimeLimitLikeTheLoop) {
  Time ends[2];
  for (const bool as_operation : {false, true}) {
    Machine m;
    m.bind();
    m.set_time_limit(pc::from_micros(123'457));
    EXPECT_THROW(as_operation ? hw::poll_in8_until(0x3DA, 0x80, 0x80) : poll_by_reads(0x80, 0x80), pc::RunStopped);
    ends[as_operation] = m.now();
  }
  EXPECT_EQ(ends[1], ends[0]);
  EXPECT_GE(ends[0], pc::from_micros(123'457));
}

TEST(PollOperation, OtherPortsAreReadOneByOne) {
  Machine m;
  m.bind();
  Recorder recorder;
  m.set_io_observer(&recorder);
  // Nobody owns port 0x61: it reads 0xFF, so a wait for bit 0 set ends at the first read.
  EXPECT_EQ(hw::poll_in8_until(0x61, 0x01, 0x01), 0xFF);
  ASSERT_EQ(recorder.accesses.size(), 1u);
  EXPECT_EQ(recorder.accesses[0].port, 0x61);
  EXPECT_EQ(m.now(), m.profile().port_access);
}

}  // namespace
