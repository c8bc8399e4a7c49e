// The program's view of the machine: each operation forwards to the machine bound to this thread,
// and once it is done the host gets a turn it asked for meanwhile (pc/turns.h).
#include "pc/ops.h"

#include <type_traits>

#include "pc/machine.h"

namespace hw {

namespace {

template <typename Op>
auto on_machine(Op&& op) {
  pc::Machine& m = pc::Machine::current();
  if constexpr (std::is_void_v<decltype(op(m))>) {
    op(m);
    m.turn_point();
  } else {
    const auto result = op(m);
    m.turn_point();
    return result;
  }
}

}  // namespace

void out8(uint16_t port, uint8_t value) {
  on_machine([&](pc::Machine& m) { m.port_out8(port, value); });
}
void out16(uint16_t port, uint16_t value) {
  on_machine([&](pc::Machine& m) { m.port_out16(port, value); });
}
uint8_t in8(uint16_t port) {
  return on_machine([&](pc::Machine& m) { return m.port_in8(port); });
}
uint16_t in16(uint16_t port) {
  return on_machine([&](pc::Machine& m) { return m.port_in16(port); });
}
uint8_t poll_in8_until(uint16_t port, uint8_t mask, uint8_t value) {
  return on_machine([&](pc::Machine& m) { return m.poll_in8_until(port, mask, value); });
}

uint8_t vram_read8(uint16_t offset) {
  return on_machine([&](pc::Machine& m) { return m.vram_read8(offset); });
}
void vram_write8(uint16_t offset, uint8_t value) {
  on_machine([&](pc::Machine& m) { m.vram_write8(offset, value); });
}
void vram_write16(uint16_t offset, uint16_t value) {
  on_machine([&](pc::Machine& m) { m.vram_write16(offset, value); });
}
void vram_write32(uint16_t offset, uint32_t value) {
  on_machine([&](pc::Machine& m) { m.vram_write32(offset, value); });
}
void vram_copy_in(uint16_t offset, const uint8_t* source, uint32_t bytes) {
  on_machine([&](pc::Machine& m) { m.vram_copy_in(offset, source, bytes); });
}
void vram_copy_in32(uint16_t offset, const uint8_t* source, uint32_t dwords) {
  on_machine([&](pc::Machine& m) { m.vram_copy_in32(offset, source, dwords); });
}
void vram_write8_strided(uint16_t offset, uint16_t stride, const uint8_t* values, uint32_t count) {
  on_machine([&](pc::Machine& m) { m.vram_write8_strided(offset, stride, values, count); });
}
void vram_fill8(uint16_t offset, uint8_t value, uint32_t count) {
  on_machine([&](pc::Machine& m) { m.vram_fill8(offset, value, count); });
}
void vram_fill16(uint16_t offset, uint16_t value, uint32_t count) {
  on_machine([&](pc::Machine& m) { m.vram_fill16(offset, value, count); });
}
void vram_move(uint16_t destination, uint16_t source, uint32_t bytes) {
  on_machine([&](pc::Machine& m) { m.vram_move(destination, source, bytes); });
}

uint8_t peek8(FarPtr address) {
  return on_machine([&](pc::Machine& m) { return m.peek8(address); });
}
uint16_t peek16(FarPtr address) {
  return on_machine([&](pc::Machine& m) {
    const uint8_t low = m.peek8(address);
    return static_cast<uint16_t>(low | m.peek8({address.segment, static_cast<uint16_t>(address.offset + 1)}) << 8);
  });
}
void poke8(FarPtr address, uint8_t value) {
  on_machine([&](pc::Machine& m) { m.poke8(address, value); });
}
void poke16(FarPtr address, uint16_t value) {
  on_machine([&](pc::Machine& m) {
    m.poke8(address, static_cast<uint8_t>(value));
    m.poke8({address.segment, static_cast<uint16_t>(address.offset + 1)}, static_cast<uint8_t>(value >> 8));
  });
}

void disable_interrupts() {
  on_machine([](pc::Machine& m) { m.disable_interrupts(); });
}
void enable_interrupts() {
  on_machine([](pc::Machine& m) { m.enable_interrupts(); });
}
FarPtr get_vector(uint8_t number) { return pc::Machine::current().get_vector(number); }
void set_vector(uint8_t number, FarPtr handler) { pc::Machine::current().set_vector(number, handler); }
FarPtr code_address(Handler handler) { return pc::Machine::current().code_address(handler); }
// A handler's last step: no turn in a handler.
void chain_interrupt(FarPtr handler) { pc::Machine::current().chain_interrupt(handler); }

void bios_video(Regs& regs) {
  on_machine([&](pc::Machine& m) { m.bios_video(regs); });
}
void dos_print_string(const char* text) {
  on_machine([&](pc::Machine& m) { m.dos_print_string(text); });
}
uint8_t dos_read_char_with_echo() {
  return on_machine([](pc::Machine& m) { return m.dos_read_char_with_echo(); });
}
void dos_terminate(uint8_t return_code) { pc::Machine::current().dos_terminate(return_code); }

}  // namespace hw
