#include "pc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "pc/bios_data.h"
#include "pc/fonts.h"

namespace pc {

using namespace bios;

namespace {

thread_local Machine* g_current = nullptr;

}  // namespace

Machine::Machine(const MachineConfig& config)
    : profile_(config.profile),
      pic_([this] { next_event_ = now_; }),
      pit_(*this, [this] { pic_.raise(0); }, [this] { reschedule(); }),
      keyboard_([this] { pic_.raise(1); }, [this] { reschedule(); }),
      // The VGA's next event may move either way when a register changes: an event that comes later
      // than the machine expected only costs a look, one that comes earlier must not be missed, and a
      // delivery already due must not be put off.
      vga_(*this, [this] { next_event_ = std::min(next_event_, vga_.Vga::next_event()); }),
      gf1_(*this, config.card_port),
      ram_(1u << 20, 0) {
  bus_.attach(0x20, 2, &pic_);
  bus_.attach(0x40, 4, &pit_);
  bus_.attach(0x60, 1, &keyboard_);
  bus_.attach(0x64, 1, &keyboard_);
  vga_.attach(bus_);
  gf1_.attach(bus_);
  ready_ = true;
  power_on();
  reschedule();
}

Machine::~Machine() {
  if (g_current == this) g_current = nullptr;
}

void Machine::bind() { g_current = this; }

Machine& Machine::current() {
  if (!g_current) throw std::logic_error("no machine is bound to this thread");
  return *g_current;
}

bool Machine::has_current() { return g_current != nullptr; }

void Machine::power_on() {
  // Every vector points at an IRET until someone installs a handler.
  for (int v = 0; v < 256; ++v) set_vector(static_cast<uint8_t>(v), kIretStub);
  handlers_[kIretStub.linear()] = nullptr;
  handlers_[kBiosTimerHandler.linear()] = [] { Machine::current().bios_timer_interrupt(); };
  handlers_[kBiosKeyboardHandler.linear()] = [] { Machine::current().bios_keyboard_interrupt(); };
  set_vector(0x08, kBiosTimerHandler);
  set_vector(0x09, kBiosKeyboardHandler);
  set_vector(0x43, kFontLow);
  set_vector(0x1F, kFontHigh);
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 8; ++r) set_ram8(kFontLow.linear() + static_cast<uint32_t>(c * 8 + r), FONT_8X8[c][r]);

  set_ram16(kKbdHead, 0x1E);
  set_ram16(kKbdTail, 0x1E);
  set_ram16(0x480, 0x1E);
  set_ram16(0x482, 0x3E);
  set_ram8(kVideoMode, 0x03);
  set_ram16(kColumns, 80);
  set_ram16(kCrtcPort, 0x3D4);
  set_ram8(kRows, 24);
}

// --- time and events --------------------------------------------------------------------------------

// The chips are called directly, not through TimedDevice: this runs for every event.
void Machine::reschedule() {
  if (!ready_) return;  // a chip's constructor asking before the others exist
  next_event_ = std::min({time_limit_, vga_.Vga::next_event(), pit_.Pit::next_event(),
                          keyboard_.KeyboardController::next_event(), gf1_.Gf1::next_event()});
}

void Machine::service() {
  seen_ = now_;
  if (!in_service_) {
    in_service_ = true;
    // Each chip by its own type, so the calls are direct: this runs for every event.
    // Counts rather than flags: every chip gets its turn in a round, none is skipped by a shortcut.
    auto run_if_due = [this](auto& chip) -> int {
      using Chip [[maybe_unused]] = std::remove_reference_t<decltype(chip)>;
      if (chip.Chip::next_event() > now_) return 0;
      chip.Chip::on_event(now_);
      return 1;
    };
    for (int any = 1; any;)
      any = run_if_due(vga_) | run_if_due(pit_) | run_if_due(keyboard_) | run_if_due(gf1_);
    in_service_ = false;
  }
  reschedule();
  if (now_ >= time_limit_) throw RunStopped("the virtual time limit was reached");
  while (interrupt_flag_) {
    const int irq = pic_.deliverable();
    if (irq < 0) break;
    dispatch_interrupt(pic_.acknowledge(irq));
  }
}

void Machine::dispatch_interrupt(uint8_t vector) {
  const hw::FarPtr target = get_vector(vector);
  const auto it = handlers_.find(target.linear());
  // A handler that takes interrupts again and outlasts the period is interrupted by the next one,
  // and that one by the next. On the real PC each level costs the interrupted program some 30 bytes
  // of stack (the return frame and the registers the handler saves) until it runs out; here each is
  // a frame of the host's stack, so the depth has a bound. A machine whose handlers keep up never
  // goes past one level (the whole demo at the default profile nests none).
  if (interrupt_depth_ == kMaxInterruptNesting) throw InterruptOverrun(interrupt_depth_);
  struct Level {
    int& depth;
    explicit Level(int& d) : depth(d) { ++depth; }
    ~Level() { --depth; }
  } level(interrupt_depth_);
  const bool saved_flag = interrupt_flag_;
  interrupt_flag_ = false;  // the CPU clears IF on entry; IRET restores the pushed flags
  now_ += profile_.interrupt_entry;
  if (it != handlers_.end() && it->second) it->second();
  interrupt_flag_ = saved_flag;
  next_event_ = now_;  // a request may have come in meanwhile
}

// An interrupt handler's operations leave the turn to the foreground's: the program it interrupted
// may be in the middle of one.
void Machine::give_turn() {
  if (interrupt_depth_ > 0) return;
  turns_->wanted = false;
  // The host may have run another machine meanwhile: the operations come back to this one, however
  // the turn ends.
  struct Rebind {
    Machine& machine;
    ~Rebind() { machine.bind(); }
  } rebind{*this};
  turns_->take_turn();
}

void Machine::idle() {
  now_ = std::max(now_, next_event_);
  service();
}

void Machine::idle_for(Time duration) {
  const Time until = now_ + duration;
  while (now_ < until) {
    if (next_event_ > until) {
      now_ = until;
      break;
    }
    idle();
    turn_point();
  }
  service();
  turn_point();
}

void Machine::spend(Time dt) {
  // The BIOS runs with interrupts enabled: whatever falls due meanwhile is handled on the way.
  const Time until = now_ + dt;
  for (;;) {
    if (now_ >= next_event_) service();
    if (next_event_ >= until) break;
    now_ = std::max(now_, next_event_);
  }
  // Everything due before the end has been seen to; what falls due at the very end has not.
  seen_ = std::max(seen_, until - 1);
  now_ = until;
}

RunResult Machine::run(void (*program)()) {
  bind();
  RunResult result;
  try {
    program();
  } catch (const ProgramExit& e) {
    result.exit_code = e.code;
    result.ctrl_break = e.ctrl_break;
  }
  result.end = now_;
  return result;
}

// --- ports and memory -----------------------------------------------------------------------------

uint8_t Machine::port_in8(uint16_t port) {
  before_access();
  // Input status 1 goes straight to the VGA: a retrace wait reads it thousands of times a frame.
  const uint8_t v = port == 0x3DA ? vga_.read_input_status() : bus_.in8(port);
  if (observer_) observer_->port_access(now_, PortOp::in8, port, v);
  now_ += profile_.port_access;
  return v;
}

uint8_t Machine::poll_in8_until(uint16_t port, uint8_t mask, uint8_t value) {
  if (port != 0x3DA) {
    for (;;)
      if (const uint8_t v = port_in8(port); (v & mask) == value) return v;
  }
  // Input status 1 keeps a value until a time the VGA knows, and nothing else changes before the
  // next event: the reads up to then are made in one step, each still costing its own time. Events
  // and interrupts come before the first read at or after their time, as in the loop.
  const Time cost = profile_.port_access;
  for (;;) {
    before_access();
    const uint8_t v = vga_.read_input_status();
    if ((v & mask) == value) {
      if (observer_) observer_->port_access(now_, PortOp::in8, port, v);
      now_ += cost;
      return v;
    }
    // An observer sees every value; without one only the read that ends the loop matters.
    const Time until = std::min(next_event_, observer_ ? vga_.status_until() : vga_.status_match_from(mask, value));
    uint64_t reads = 1;
    if (until > now_) {
      const Time room = until - now_;
      reads = static_cast<uint64_t>(room / cost + (room % cost != 0));
    }
    if (observer_) observer_->port_reads(now_, PortOp::in8, port, v, reads, cost);
    now_ += static_cast<Time>(reads) * cost;
  }
}

uint16_t Machine::port_in16(uint16_t port) {
  before_access();
  const uint16_t v = bus_.in16(port);
  if (observer_) observer_->port_access(now_, PortOp::in16, port, v);
  now_ += profile_.port_access;
  return v;
}

void Machine::port_out8(uint16_t port, uint8_t value) {
  before_access();
  if (observer_) observer_->port_access(now_, PortOp::out8, port, value);
  bus_.out8(port, value);
  now_ += profile_.port_access;
}

void Machine::port_out16(uint16_t port, uint16_t value) {
  before_access();
  if (observer_) observer_->port_access(now_, PortOp::out16, port, value);
  bus_.out16(port, value);
  now_ += profile_.port_access;
}

uint8_t Machine::vram_read8(uint16_t offset) {
  before_access();
  const uint8_t v = vga_.cpu_read(0xA0000u + offset);
  now_ += profile_.vram_cycle;
  return v;
}

void Machine::vram_write8(uint16_t offset, uint8_t value) {
  display_bytes_written_ += 1;
  before_access();
  vga_.cpu_write(0xA0000u + offset, value);
  now_ += profile_.vram_cycle;
}

void Machine::vram_write16(uint16_t offset, uint16_t value) {
  display_bytes_written_ += 2;
  before_access();
  vga_.cpu_write(0xA0000u + offset, static_cast<uint8_t>(value));
  vga_.cpu_write(0xA0000u + static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
  now_ += profile_.vram_cycle;
}

void Machine::vram_write32(uint16_t offset, uint32_t value) {
  display_bytes_written_ += 4;
  before_access();
  for (int i = 0; i < 4; ++i)
    vga_.cpu_write(0xA0000u + static_cast<uint16_t>(offset + i), static_cast<uint8_t>(value >> (8 * i)));
  now_ += profile_.vram_access(4);
}

// A string instruction's accesses, in runs that end before the next event is due, or the next line
// of a frame being drawn begins: within a run nothing else can happen, so the run goes to the VGA in
// one piece while each access still gets its own time. A loop of single stores makes the store it was about to make when an interrupt came as
// soon as the handler returns, before anything else falls due; a string instruction looks again.
template <typename Body>
void Machine::string_accesses(uint32_t count, Time cost, Reach reach, Body&& body, bool single_stores) {
  uint32_t done = 0;
  while (done < count) {
    before_access();
    // The window offsets the rest of the run writes: it stops before a line that reads them.
    const uint32_t left = count - done;
    const uint64_t span = uint64_t{left - 1} * reach.step + reach.size;
    const Time lines = vga_.lines_due_drawn(static_cast<uint16_t>(reach.offset + done * reach.step),
                                            static_cast<uint32_t>(std::min<uint64_t>(span, 0x10000)));
    // > 0 after service(), unless an interrupt was taken.
    const Time room = std::min(next_event_, lines) - now_;
    uint64_t run = room > 0 ? static_cast<uint64_t>((room + cost - 1) / cost) : 0;
    if (single_stores && run == 0) run = 1;
    if (run > count - done) run = count - done;
    body(done, static_cast<uint32_t>(run));
    now_ += static_cast<Time>(run) * cost;
    done += static_cast<uint32_t>(run);
  }
}

void Machine::vram_copy_in(uint16_t offset, const uint8_t* source, uint32_t bytes) {
  display_bytes_written_ += bytes;
  string_accesses(bytes, profile_.vram_cycle, {offset, 1, 1}, [&](uint32_t first, uint32_t n) {
    vga_.write_window(static_cast<uint16_t>(offset + first), source + first, n);
  });
}

void Machine::vram_copy_in32(uint16_t offset, const uint8_t* source, uint32_t dwords) {
  display_bytes_written_ += 4 * uint64_t{dwords};
  string_accesses(dwords, profile_.vram_access(4), {offset, 4, 4}, [&](uint32_t first, uint32_t n) {
    vga_.write_window(static_cast<uint16_t>(offset + 4 * first), source + 4 * first, 4 * n);
  });
}

void Machine::vram_write8_strided(uint16_t offset, uint16_t stride, const uint8_t* values, uint32_t count) {
  display_bytes_written_ += count;
  string_accesses(count, profile_.vram_cycle, {offset, stride, 1}, [&](uint32_t first, uint32_t n) {
    vga_.write_window_strided(static_cast<uint16_t>(offset + first * stride), stride, values + first, n);
  }, true);
}

void Machine::vram_fill8(uint16_t offset, uint8_t value, uint32_t count) {
  display_bytes_written_ += count;
  string_accesses(count, profile_.vram_cycle, {offset, 1, 1}, [&](uint32_t first, uint32_t n) {
    vga_.fill_window(static_cast<uint16_t>(offset + first), value, value, n);
  });
}

void Machine::vram_fill16(uint16_t offset, uint16_t value, uint32_t count) {
  display_bytes_written_ += 2 * uint64_t{count};
  string_accesses(count, profile_.vram_cycle, {offset, 2, 2}, [&](uint32_t first, uint32_t n) {
    vga_.fill_window(static_cast<uint16_t>(offset + 2 * first), static_cast<uint8_t>(value),
                     static_cast<uint8_t>(value >> 8), 2 * n);
  });
}

void Machine::vram_move(uint16_t destination, uint16_t source, uint32_t bytes) {
  display_bytes_written_ += bytes;
  for (uint32_t i = 0; i < bytes; ++i) {
    before_access();
    const uint8_t v = vga_.cpu_read(0xA0000u + static_cast<uint16_t>(source + i));
    now_ += profile_.vram_cycle;
    before_access();
    vga_.cpu_write(0xA0000u + static_cast<uint16_t>(destination + i), v);
    now_ += profile_.vram_cycle;
  }
}

uint8_t Machine::peek8(hw::FarPtr address) {
  before_access();
  now_ += profile_.memory_access;
  const uint32_t linear = address.linear();
  if (linear >= 0xA0000 && linear < 0xC0000) return vga_.cpu_read(linear);
  return ram8(linear);
}

void Machine::poke8(hw::FarPtr address, uint8_t value) {
  before_access();
  now_ += profile_.memory_access;
  const uint32_t linear = address.linear();
  if (linear >= 0xA0000 && linear < 0xC0000) {
    ++display_bytes_written_;
    return vga_.cpu_write(linear, value);
  }
  if (linear >= 0xC0000) return;  // ROM
  set_ram8(linear, value);
}

// --- interrupts ---------------------------------------------------------------------------------------

void Machine::disable_interrupts() { interrupt_flag_ = false; }

void Machine::enable_interrupts() {
  interrupt_flag_ = true;
  next_event_ = now_;
}

hw::FarPtr Machine::get_vector(uint8_t number) const {
  const uint32_t at = uint32_t{number} * 4;
  return {ram16(at + 2), ram16(at)};
}

void Machine::set_vector(uint8_t number, hw::FarPtr handler) {
  const uint32_t at = uint32_t{number} * 4;
  set_ram16(at, handler.offset);
  set_ram16(at + 2, handler.segment);
}

hw::FarPtr Machine::code_address(hw::Handler handler) {
  if (const auto it = addresses_.find(handler); it != addresses_.end()) return it->second;
  const hw::FarPtr address{0x1000, next_code_offset_};
  next_code_offset_ = static_cast<uint16_t>(next_code_offset_ + 0x10);
  addresses_[handler] = address;
  handlers_[address.linear()] = handler;
  return address;
}

void Machine::chain_interrupt(hw::FarPtr handler) {
  now_ += profile_.memory_access;
  const auto it = handlers_.find(handler.linear());
  if (it != handlers_.end() && it->second) it->second();
}

}  // namespace pc
