// Helpers for the music player's tests: a builder for small tracker modules, a port-trace recorder,
// and a fixture that puts the player's records back to their start values around each test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/music/player_state.h"
#include "pc/machine.h"

namespace music_test {

struct Cell {
  int pattern = 0, row = 0, channel = 0;
  uint8_t sample = 0;
  uint16_t period = 0;
  uint8_t command = 0, param = 0;
};

struct Sample {
  uint16_t words = 0;
  uint8_t finetune = 0, volume = 64;
  uint16_t loop_start = 0, loop_length = 1;  // as stored in the header
  uint8_t fill = 0;  // the sample's bytes are fill, fill + 1, ...
};

struct ModuleSpec {
  std::string signature = "M.K.";  // empty: the 15-sample layout without a signature
  int channels = 4;
  uint8_t song_length = 1, restart = 0;
  std::array<uint8_t, 128> orders{};
  std::vector<Sample> samples;  // sample 1, 2, ...
  std::vector<Cell> cells;
};

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

inline std::vector<uint8_t> build_module(const ModuleSpec& layout) {
  const bool has_31 = !layout.signature.empty();
  const size_t order_at = has_31 ? 952 : 472;
  const size_t pattern_base = has_31 ? 1084 : 600;
  int patterns = 0;
  for (uint8_t o : layout.orders) patterns = std::max(patterns, o + 1);
  const size_t sample_base = pattern_base + static_cast<size_t>(patterns) * layout.channels * 256;
  size_t total = sample_base;
  for (const Sample& s : layout.samples) total += 2u * s.words;
  std::vector<uint8_t> b(total, 0);
  for (size_t i = 0; i < 20; ++i) b[i] = "vorn player test"[i % 16];
  size_t data = sample_base;
  for (size_t i = 0; i < layout.samples.size(); ++i) {
    const Sample& s = layout.samples[i];
    const size_t h = 20 + 30 * i;
    put16(b, h + 22, s.words);
    b[h + 24] = s.finetune;
    b[h + 25] = s.volume;
    put16(b, h + 26, s.loop_start);
    put16(b, h + 28, s.loop_length);
    for (size_t k = 0; k < 2u * s.words; ++k) b[data + k] = static_cast<uint8_t>(s.fill + k);
    data += 2u * s.words;
  }
  b[order_at - 2] = layout.song_length;
  b[order_at - 1] = layout.restart;
  for (size_t i = 0; i < 128; ++i) b[order_at + i] = layout.orders[i];
  if (has_31)
    for (size_t i = 0; i < 4; ++i) b[1080 + i] = static_cast<uint8_t>(layout.signature[i]);
  for (const Cell& c : layout.cells) {
    const size_t at = pattern_base + static_cast<size_t>(c.pattern) * layout.channels * 256 +
                      static_cast<size_t>(c.row) * layout.channels * 4 + static_cast<size_t>(c.channel) * 4;
    b[at] = static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
    b[at + 1] = static_cast<uint8_t>(c.period);
    b[at + 2] = static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.command & 0x0F));
    b[at + 3] = c.param;
  }
  return b;
}

// Timer interrupts the player has handled since the counting handler went in, and the one running
// now (0 outside the handler).
inline int g_interrupts = 0;
inline int g_in_interrupt = 0;
// Called after each counted interrupt with its number (1 for the first after player_start).
inline void (*g_after_interrupt)(int) = nullptr;

// Sits in vector 8 in front of the player's handler, which it calls as the vector would.
inline void counting_timer_handler() {
  g_in_interrupt = ++g_interrupts;
  demo::player_timer_tick();
  g_in_interrupt = 0;
  if (g_after_interrupt) g_after_interrupt(g_interrupts);
}

struct PortEvent {
  pc::Time t;
  pc::PortOp op;
  uint16_t port;
  uint16_t value;
  int interrupt;  // the counted interrupt it happened in, 0 for the foreground
};

class PortTrace : public pc::IoObserver {
 public:
  void port_access(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value) override {
    if (recording) events.push_back({t, op, port, value, g_in_interrupt});
  }
  std::vector<PortEvent> in_interrupt(int n) const {
    std::vector<PortEvent> out;
    for (const PortEvent& e : events)
      if (e.interrupt == n) out.push_back(e);
    return out;
  }
  void service_call(pc::Time, uint8_t, const hw::Regs&, const std::string&) override {}
  std::vector<PortEvent> events;
  bool recording = true;
};

// One GF1 register access as the card sees it, rebuilt from the port trace.
struct CardAccess {
  enum Kind { select_voice, write8, write16, read8, read16, poke, other } kind;
  uint8_t voice = 0;  // the voice selected at the time
  uint8_t reg = 0;
  uint32_t value = 0;  // for poke: the full address in the high bits is in `address`
  uint32_t address = 0;
  bool operator==(const CardAccess&) const = default;
};

// Turns the port trace of card accesses at `base` into GF1 register accesses. Card-memory pokes
// come out as one access each, with the address last written to registers 0x43/0x44.
inline std::vector<CardAccess> card_accesses(const std::vector<PortEvent>& events, uint16_t base) {
  std::vector<CardAccess> out;
  uint8_t voice = 0, reg = 0;
  uint32_t address = 0;
  for (const PortEvent& e : events) {
    const int off = e.port - base;
    if (e.op == pc::PortOp::out8 && off == 0x102) {
      voice = static_cast<uint8_t>(e.value);
      out.push_back({CardAccess::select_voice, voice, 0, e.value, 0});
    } else if (e.op == pc::PortOp::out8 && off == 0x103) {
      reg = static_cast<uint8_t>(e.value);
    } else if (e.op == pc::PortOp::out8 && off == 0x105) {
      if (reg == 0x44) address = (address & 0xFFFF) | (uint32_t{e.value} << 16);
      out.push_back({CardAccess::write8, voice, reg, e.value, 0});
    } else if (e.op == pc::PortOp::out16 && off == 0x104) {
      if (reg == 0x43) address = (address & 0xF0000) | e.value;
      out.push_back({CardAccess::write16, voice, reg, e.value, 0});
    } else if (e.op == pc::PortOp::in8 && off == 0x105) {
      out.push_back({CardAccess::read8, voice, reg, e.value, 0});
    } else if (e.op == pc::PortOp::in16 && off == 0x104) {
      out.push_back({CardAccess::read16, voice, reg, e.value, 0});
    } else if (e.op == pc::PortOp::out8 && off == 0x107) {
      out.push_back({CardAccess::poke, voice, 0, e.value, address});
    } else if (off >= 0 && off < 0x108) {
      out.push_back({CardAccess::other, voice, static_cast<uint8_t>(off), e.value, 0});
    }
  }
  return out;
}

// Register writes (8- and 16-bit) among card accesses, as (voice, register, value).
struct RegWrite {
  uint8_t voice, reg;
  uint32_t value;
  bool operator==(const RegWrite&) const = default;
};
inline std::vector<RegWrite> register_writes(const std::vector<CardAccess>& accesses) {
  std::vector<RegWrite> out;
  for (const CardAccess& a : accesses)
    if (a.kind == CardAccess::write8 || a.kind == CardAccess::write16)
      out.push_back({a.voice, a.reg, a.value});
  return out;
}

inline void PrintTo(const RegWrite& w, std::ostream* os) {
  *os << "voice " << int{w.voice} << " reg 0x" << std::hex << int{w.reg} << " = 0x" << w.value
      << std::dec;
}

// Every test starts from the player's program-start state and a built frequency table.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    demo::player_reset_records();
    demo::build_frequency_table();
    demo::GusBasePort = 0x220;
  }
  void TearDown() override { demo::player_reset_records(); }
};

// A fresh machine bound to the test's thread, with a trace of its port accesses.
class MachineTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    machine.bind();
    machine.set_io_observer(&trace);
    g_interrupts = 0;
    g_in_interrupt = 0;
    g_after_interrupt = nullptr;
  }
  void TearDown() override {
    machine.set_io_observer(nullptr);
    g_after_interrupt = nullptr;
    PlayerTest::TearDown();
  }
  // player_start, then the counting handler in front of the player's.
  void start_counted() {
    demo::player_start();
    hw::set_vector(demo::TIMER_VECTOR, hw::code_address(counting_timer_handler));
  }
  // Lets the machine run until the player has handled interrupt n.
  void run_to_interrupt(int n) {
    while (g_interrupts < n) machine.idle();
  }
  // The player's own set-up, in demo control's order, with this image (or the embedded one).
  void set_up_player(const std::vector<uint8_t>* image = nullptr) {
    if (image) demo::player_use_module(image->data(), image->size());
    demo::player_set_defaults();
    demo::player_init_card();
    demo::player_load_module();
  }
  pc::Machine machine;
  PortTrace trace;
};

}  // namespace music_test
