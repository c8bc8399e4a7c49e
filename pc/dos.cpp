// DOS's console and its end of a program: print a string, read a key with echo, terminate.
#include "pc/bios_data.h"
#include "pc/machine.h"

namespace pc {

using namespace bios;

void Machine::dos_print_string(const char* text) {
  before_access();
  notify_service(now_, 0x21, hw::Regs{.ax = 0x0900}, "");
  spend(profile_.service_call);
  // The text ends at '$', not at a zero byte, so it must contain one.
  for (const char* c = text; *c != '$'; ++c) bios_teletype(static_cast<uint8_t>(*c));
}

// A key without ASCII takes two calls: cursor up (4800h) returns 0 first, then 48h from
// pending_extended_ without waiting.
uint8_t Machine::dos_read_char_with_echo() {
  before_access();
  const Time called = now_;
  spend(profile_.service_call);
  uint8_t ascii;
  if (pending_extended_ >= 0) {
    ascii = static_cast<uint8_t>(pending_extended_);
    pending_extended_ = -1;
  } else {
    while (!bios_key_waiting()) {
      // With nothing scheduled and no live input the loop could never end, so the run is stopped.
      if (!keyboard_.has_scheduled() && !live_input_)
        throw RunStopped("the program is waiting for a key and no more keys are coming");
      idle();
      turn_point();
    }
    const uint16_t word = bios_take_key();
    ascii = static_cast<uint8_t>(word);
    // Either Ctrl+Break or Ctrl+C ends the program. The flag is cleared first, or a later read
    // would break again.
    if ((ram8(kBreakFlag) & 0x80) || ascii == 0x03) {
      set_ram8(kBreakFlag, 0);
      bios_teletype('^');
      bios_teletype('C');
      bios_teletype('\r');
      bios_teletype('\n');
      notify_service(called, 0x21, hw::Regs{.ax = 0x0100}, "ctrl-break");
      throw ProgramExit{0, true};
    }
    if (ascii == 0) pending_extended_ = word >> 8;
  }
  bios_teletype(ascii);
  notify_service(called, 0x21, hw::Regs{.ax = 0x0100}, "al=" + hex(ascii, 2));
  return ascii;
}

void Machine::dos_terminate(uint8_t return_code) {
  before_access();
  notify_service(now_, 0x21, hw::Regs{.ax = static_cast<uint16_t>(0x4C00 | return_code)}, "");
  now_ += profile_.service_call;
  // Control leaves by exception and never returns to the caller, so the trace call comes before
  // it.
  throw ProgramExit{return_code, false};
}

}  // namespace pc
