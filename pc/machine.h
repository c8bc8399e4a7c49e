// The PC in software: a 486-class machine with a VGA, the interval timer, the interrupt controller,
// the keyboard controller, a Gravis UltraSound, 1 MB of conventional memory, and the BIOS and DOS
// services a demo of its day calls. It owns the one clock and advances it by what each foreground
// access costs on the imitated machine (MachineProfile); work that touches no hardware costs nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/gf1.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/real_mode.h"
#include "pc/sinks.h"
#include "pc/time.h"
#include "pc/turns.h"
#include "pc/vga.h"

namespace pc {

// What each kind of foreground access costs. The default imitates a 486DX2-66 with a 16-bit ISA VGA
// and a UltraSound on the ISA bus, the machine the demo was written for.
struct MachineProfile {
  std::string name = "486DX2-66, 16-bit ISA VGA";
  Time port_access = from_nanos(1000);  // one IN or OUT to an ISA card, 8 or 16 bits
  Time vram_cycle = from_nanos(360);    // one 8- or 16-bit bus cycle to display memory
  Time memory_access = from_nanos(60);  // one access to conventional memory
  Time service_call = from_micros(10);  // entering and leaving a BIOS or DOS service
  Time mode_set = from_micros(4000);    // the BIOS's own work in a video mode set
  Time interrupt_entry = from_nanos(1500);  // INT/IRQ entry and IRET

  Time vram_access(int bytes) const { return bytes == 4 ? 2 * vram_cycle : vram_cycle; }
};

struct MachineConfig {
  MachineProfile profile;
  uint16_t card_port = 0x220;  // where the UltraSound's jumpers put it
};

enum class PortOp : uint8_t { in8, in16, out8, out16 };

// Sees every port access and service call, for traces. The machine calls it before the access is
// carried out, at the access's time.
class IoObserver {
 public:
  virtual ~IoObserver() = default;
  virtual void port_access(Time t, PortOp op, uint16_t port, uint16_t value) = 0;
  // `count` reads in a row of one port that all gave the same value, the first at t and each
  // `spacing` after the one before: part of a polling loop, seen in one call. By default it is told
  // as one port_access per read.
  virtual void port_reads(Time t, PortOp op, uint16_t port, uint16_t value, uint64_t count, Time spacing) {
    for (uint64_t i = 0; i < count; ++i) port_access(t + static_cast<Time>(i) * spacing, op, port, value);
  }
  // vector: 0x10, 0x21 ...; regs as passed in; result: what the service gave back (may be empty).
  virtual void service_call(Time t, uint8_t vector, const hw::Regs& regs, const std::string& result) = 0;
};

// How a program run ended.
struct RunResult {
  int exit_code = 0;
  bool ctrl_break = false;  // DOS ended the program at a Ctrl-Break
  Time end = 0;
};

// Thrown out of a run that cannot go on: a prompt waiting for a key that will never come, or a
// virtual-time limit reached.
class RunStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when interrupt handlers nest deeper than the machine allows: each one outlasted the
// interrupt period, so the next came in before it was done, again and again. On the real PC that
// runs the interrupted program's stack into whatever lies below it.
class InterruptOverrun : public RunStopped {
 public:
  explicit InterruptOverrun(int levels)
      : RunStopped("interrupt handlers nested " + std::to_string(levels) + " deep"), depth(levels) {}
  int depth;  // how many were running when the next one came
};

class Machine : public Clock {
 public:
  explicit Machine(const MachineConfig& config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Makes this the machine that the hw:: operations of the calling thread act on.
  void bind();
  static Machine& current();
  static bool has_current();

  // Runs a program from the DOS prompt until it terminates. Binds the machine to this thread.
  RunResult run(void (*program)());

  const MachineProfile& profile() const { return profile_; }
  MachineProfile& profile() { return profile_; }
  void set_io_observer(IoObserver* observer) { observer_ = observer; }
  void set_frame_sink(FrameSink* sink) { vga_.set_frame_sink(sink); }
  void set_audio_sink(AudioSink* sink) { gf1_.set_audio_sink(sink); }
  // After a run: lets the machine sit at the DOS prompt for a while, so the last screen is shown.
  void idle_for(Time duration);
  // Stops the run with RunStopped once the clock passes this time.
  void set_time_limit(Time limit) { time_limit_ = limit; }
  // Keys may still come from outside (a window) even when none is scheduled.
  void set_live_input(bool live) { live_input_ = live; }
  // The host's turns (pc/turns.h); none by default.
  void set_turn_taker(TurnTaker* turns) { turns_ = turns; }
  // Where the foreground hands the host a turn it asked for: after each operation of the program's,
  // and while a service or the machine's own idling waits.
  void turn_point() {
    if (turns_ && turns_->wanted) [[unlikely]]
      give_turn();
  }

  Vga& vga() { return vga_; }
  Gf1& gf1() { return gf1_; }
  Pit& pit() { return pit_; }
  Pic& pic() { return pic_; }
  KeyboardController& keyboard() { return keyboard_; }
  IoBus& bus() { return bus_; }
  std::vector<uint8_t>& ram() { return ram_; }
  bool interrupts_enabled() const { return interrupt_flag_; }
  // How many bytes the program has stored into display memory: what a run costs the bus, for
  // benchmarks.
  uint64_t display_bytes_written() const { return display_bytes_written_; }
  // How many handlers may be running one inside the other; one more stops the run with
  // InterruptOverrun.
  static constexpr int kMaxInterruptNesting = 64;

  // Chips call this when their next event time may have changed.
  void reschedule();
  // Lets the clock run with nothing else to do until the next event has been handled.
  void idle();
  // Advances the clock by a stretch of work that touches no port: e.g. a BIOS routine's own time.
  void spend(Time dt);

  // --- the foreground's operations (what hw:: forwards to) ----------------------------------------
  uint8_t port_in8(uint16_t port);
  uint16_t port_in16(uint16_t port);
  uint8_t poll_in8_until(uint16_t port, uint8_t mask, uint8_t value);
  void port_out8(uint16_t port, uint8_t value);
  void port_out16(uint16_t port, uint16_t value);
  uint8_t vram_read8(uint16_t offset);
  void vram_write8(uint16_t offset, uint8_t value);
  void vram_write16(uint16_t offset, uint16_t value);
  void vram_write32(uint16_t offset, uint32_t value);
  void vram_copy_in(uint16_t offset, const uint8_t* source, uint32_t bytes);
  void vram_copy_in32(uint16_t offset, const uint8_t* source, uint32_t dwords);
  void vram_write8_strided(uint16_t offset, uint16_t stride, const uint8_t* values, uint32_t count);
  void vram_fill8(uint16_t offset, uint8_t value, uint32_t count);
  void vram_fill16(uint16_t offset, uint16_t value, uint32_t count);
  void vram_move(uint16_t destination, uint16_t source, uint32_t bytes);
  uint8_t peek8(hw::FarPtr address);
  void poke8(hw::FarPtr address, uint8_t value);
  void disable_interrupts();
  void enable_interrupts();
  hw::FarPtr get_vector(uint8_t number) const;
  void set_vector(uint8_t number, hw::FarPtr handler);
  hw::FarPtr code_address(hw::Handler handler);
  void chain_interrupt(hw::FarPtr handler);
  void bios_video(hw::Regs& regs);
  void dos_print_string(const char* text);
  uint8_t dos_read_char_with_echo();
  [[noreturn]] void dos_terminate(uint8_t return_code);

  // The BIOS's handlers and its console, used by the services above and by the vectors it installs.
  void bios_timer_interrupt();
  void bios_keyboard_interrupt();
  void bios_teletype(uint8_t character);

  // Conventional memory as the chips and services see it, without cost.
  uint8_t ram8(uint32_t linear) const { return ram_[linear & 0xFFFFF]; }
  uint16_t ram16(uint32_t linear) const {
    return static_cast<uint16_t>(ram8(linear) | (ram8(linear + 1) << 8));
  }
  void set_ram8(uint32_t linear, uint8_t v) { ram_[linear & 0xFFFFF] = v; }
  void set_ram16(uint32_t linear, uint16_t v) {
    set_ram8(linear, static_cast<uint8_t>(v));
    set_ram8(linear + 1, static_cast<uint8_t>(v >> 8));
  }
  uint32_t bios_ticks() const { return ram16(0x46C) | (uint32_t{ram16(0x46E)} << 16); }

 private:
  // dos_terminate unwinds the program with this; run catches it.
  struct ProgramExit {
    uint8_t code;
    bool ctrl_break;
  };
  // Everything due by now: chip events, then interrupts the controller and the flag let through.
  void service();
  void before_access() {
    seen_ = now_;
    if (now_ >= next_event_) service();
  }
  void dispatch_interrupt(uint8_t vector);
  void give_turn();
  // Where a string instruction's writes land in the window: item n at offset + n * step, `size`
  // bytes each.
  struct Reach {
    uint16_t offset;
    uint32_t step, size;
  };
  template <typename Body>
  void string_accesses(uint32_t count, Time cost, Reach reach, Body&& body, bool single_stores = false);
  void power_on();
  void bios_set_video_mode(uint8_t mode);
  bool bios_key_waiting() const;
  uint16_t bios_take_key();
  void notify_service(Time at, uint8_t vector, const hw::Regs& regs, const std::string& result);

  MachineProfile profile_;
  // Declared before the chips: their constructors already ask for a reschedule.
  bool ready_ = false;
  Time next_event_ = 0;
  Time time_limit_ = kNever;
  IoBus bus_;
  Pic pic_;
  Pit pit_;
  KeyboardController keyboard_;
  Vga vga_;
  Gf1 gf1_;
  std::vector<uint8_t> ram_;
  bool interrupt_flag_ = true;
  bool live_input_ = false;
  bool in_service_ = false;
  int interrupt_depth_ = 0;  // handlers running, one inside the other
  IoObserver* observer_ = nullptr;
  TurnTaker* turns_ = nullptr;
  uint64_t display_bytes_written_ = 0;
  std::unordered_map<uint32_t, hw::Handler> handlers_;        // far address -> routine
  std::unordered_map<hw::Handler, hw::FarPtr> addresses_;     // routine -> far address
  uint16_t next_code_offset_ = 0x0100;
  int pending_extended_ = -1;  // DOS 01h: scan code to return after an extended key's 0
  uint8_t shift_flags_ = 0;    // BIOS 0040:0017
  bool extended_prefix_ = false;
};

}  // namespace pc
