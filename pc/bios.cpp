// The BIOS's services and handlers: the timer tick, the keyboard buffer, the video services (mode
// set, teletype, font pointers).
#include "pc/bios_data.h"
#include "pc/machine.h"

namespace pc {

using namespace bios;

namespace {

// Scan code set 1 to ASCII, US layout: unshifted and shifted.
constexpr char kPlain[0x3A] = {0,   27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 8,
                               9,   'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 13,  0,
                               'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,  '\\',
                               'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/', 0,   '*', 0,   ' '};
// Both tables are indexed by make code, 0 to 39h (space); a 0 marks a key without ASCII, such as
// 1Dh (Ctrl).
constexpr char kShifted[0x3A] = {0,   27,  '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 8,
                                 9,   'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 13,  0,
                                 'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '"', '~', 0,   '|',
                                 'Z', 'X', 'C', 'V', 'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' '};

}  // namespace

void Machine::notify_service(Time at, uint8_t vector, const hw::Regs& regs, const std::string& result) {
  if (observer_) observer_->service_call(at, vector, regs, result);
}

void Machine::bios_timer_interrupt() {
  uint32_t ticks = bios_ticks() + 1;
  // The count runs from 0 to 1,573,039: the tick that would make it 1,573,040 (1800B0h) stores 0
  // and sets the flag to 1 rather than adding to it.
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    set_ram8(kTimerOverflow, 1);
  }
  set_ram16(kTimerTicks, static_cast<uint16_t>(ticks));
  set_ram16(kTimerTicks + 2, static_cast<uint16_t>(ticks >> 16));
  now_ += 4 * profile_.memory_access;
  // End of interrupt: until the controller gets it, no further tick is delivered.
  port_out8(0x20, 0x20);
}

void Machine::bios_keyboard_interrupt() {
  const uint8_t code = port_in8(0x60);
  // The prefix and its key arrive as two interrupts, so the first only leaves a note for the
  // second. Cursor right, E0h then 4Dh, is queued as 4D00h.
  if (code == 0xE0) {
    extended_prefix_ = true;
    port_out8(0x20, 0x20);
    return;
  }
  const bool extended = extended_prefix_;
  extended_prefix_ = false;
  const bool release = code & 0x80;
  const uint8_t make = code & 0x7F;
  uint8_t bit = 0;
  if (make == 0x2A) bit = 0x02;
  else if (make == 0x36) bit = 0x01;
  else if (make == 0x1D) bit = 0x04;
  else if (make == 0x38) bit = 0x08;
  // Modifiers change the flags and are never queued. The prefix is not looked at, so right Ctrl
  // (E0h 1Dh) drives the same bit as left Ctrl.
  if (bit) {
    shift_flags_ = release ? static_cast<uint8_t>(shift_flags_ & ~bit) : static_cast<uint8_t>(shift_flags_ | bit);
    set_ram8(kKbdFlags, shift_flags_);
  } else if (!release) {
    uint16_t word;
    if ((shift_flags_ & 0x04) && make == 0x46) {
      // Ctrl-Break: the buffer is flushed, the break flag set, and a zero word queued.
      set_ram16(kKbdTail, ram16(kKbdHead));
      // DOS's key read tests this flag only after it has taken a key; the zero word queued below
      // is what ends its wait.
      set_ram8(kBreakFlag, 0x80);
      word = 0x0000;
    } else {
      uint8_t ascii = 0;
      if (!extended && make < sizeof kPlain)
        ascii = static_cast<uint8_t>((shift_flags_ & 0x03) ? kShifted[make] : kPlain[make]);
      // Ctrl turns a letter of either case into 1 to 26: Ctrl+C gives 2E03h. Alt then clears the
      // ASCII whatever Ctrl did, so Alt+T gives 1400h.
      if ((shift_flags_ & 0x04) && ascii >= 'a' && ascii <= 'z') ascii = static_cast<uint8_t>(ascii - 'a' + 1);
      if ((shift_flags_ & 0x04) && ascii >= 'A' && ascii <= 'Z') ascii = static_cast<uint8_t>(ascii - 'A' + 1);
      if (shift_flags_ & 0x08) ascii = 0;
      word = static_cast<uint16_t>(make << 8 | ascii);
    }
    const uint16_t tail = ram16(kKbdTail);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    // Head and tail are offsets from 400h, so the ring runs from 1Eh up to 3Eh, where it wraps.
    // Equal pointers mean empty, so one of the 16 words stays unused and 15 keys fit.
    if (next >= kKbdBufferEnd - 0x400) next = kKbdBufferStart - 0x400;
    if (next != ram16(kKbdHead)) {  // a full buffer drops the key (the real BIOS beeps)
      set_ram16(0x400u + tail, word);
      set_ram16(kKbdTail, next);
    }
  }
  now_ += 6 * profile_.memory_access;
  port_out8(0x20, 0x20);
}

bool Machine::bios_key_waiting() const { return ram16(kKbdHead) != ram16(kKbdTail); }

// Call only when bios_key_waiting() is true: there is no check here, and on an empty buffer the
// head would pass the tail and old words would count as keys.
uint16_t Machine::bios_take_key() {
  const uint16_t head = ram16(kKbdHead);
  const uint16_t word = ram16(0x400u + head);
  uint16_t next = static_cast<uint16_t>(head + 2);
  if (next >= kKbdBufferEnd - 0x400) next = kKbdBufferStart - 0x400;
  set_ram16(kKbdHead, next);
  return word;
}

void Machine::bios_teletype(uint8_t character) {
  if (!(ram8(kVideoMode) == 0x03)) return;  // the demo only prints in text mode
  uint8_t column = ram8(kCursorPos), row = ram8(kCursorPos + 1);
  switch (character) {
    case 0x07: break;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x0A: ++row; break;
    case 0x0D: column = 0; break;
    default:
      // Only the character plane is written, so the cell keeps its colours. Row 3, column 5 is
      // cell 245, at offset 490.
      vga_.set_plane(0, (uint32_t{row} * 80 + column) * 2, character);
      if (++column == 80) {
        column = 0;
        ++row;
      }
      break;
  }
  if (row == 25) {
    // Scroll the screen up one line; the new bottom line is blank in the default attribute.
    for (uint32_t cell = 0; cell < 24 * 80; ++cell) {
      // Going upwards, each cell is read before the copy overwrites it.
      vga_.set_plane(0, cell * 2, vga_.plane(0, (cell + 80) * 2));
      vga_.set_plane(1, cell * 2, vga_.plane(1, (cell + 80) * 2));
    }
    for (uint32_t cell = 24 * 80; cell < 25 * 80; ++cell) {
      vga_.set_plane(0, cell * 2, 0x20);
      vga_.set_plane(1, cell * 2, 0x07);
    }
    row = 24;
  }
  set_ram8(kCursorPos, column);
  set_ram8(kCursorPos + 1, row);
  // The hardware cursor follows the stored one: row 24, column 79 is cell 1999 (7CFh), sent as 07h
  // and CFh.
  const uint16_t location = static_cast<uint16_t>(row * 80 + column);
  vga_.set_crtc(0x0E, static_cast<uint8_t>(location >> 8));
  vga_.set_crtc(0x0F, static_cast<uint8_t>(location));
  spend(2 * profile_.vram_cycle + 4 * profile_.port_access);
}

void Machine::bios_set_video_mode(uint8_t mode) {
  spend(profile_.mode_set);
  // A refused mode still costs its time but leaves the BIOS variables as they were.
  if (!vga_.load_bios_mode(mode)) return;
  set_ram8(kVideoMode, mode);
  set_ram16(kColumns, mode == 0x13 ? 40 : 80);
  set_ram16(kCursorPos, 0);
  // Holds the number of rows less one, as callers of the font service expect in DL.
  set_ram8(kRows, mode == 0x12 ? 29 : 24);
  if (mode == 0x03) {
    vga_.set_crtc(0x0E, 0);
    vga_.set_crtc(0x0F, 0);
  }
}

void Machine::bios_video(hw::Regs& regs) {
  before_access();
  const Time called = now_;
  // The trace needs the registers as the caller set them, and the font service below overwrites
  // some.
  const hw::Regs in = regs;
  spend(profile_.service_call);
  std::string result;
  const uint8_t ah = static_cast<uint8_t>(regs.ax >> 8), al = static_cast<uint8_t>(regs.ax);
  if (ah == 0x00) {
    bios_set_video_mode(al & 0x7F);
  } else if (ah == 0x0E) {
    bios_teletype(al);
  } else if (regs.ax == 0x1130) {
    const uint8_t which = static_cast<uint8_t>(regs.bx >> 8);
    // An unknown selector leaves the pointer at 0:0.
    hw::FarPtr font{0, 0};
    if (which == 3) font = kFontLow;
    else if (which == 4) font = kFontHigh;
    else if (which == 0) font = get_vector(0x1F);
    else if (which == 1) font = get_vector(0x43);
    regs.es = font.segment;
    regs.bp = font.offset;
    regs.cx = 8;
    regs.dx = static_cast<uint16_t>((regs.dx & 0xFF00) | ram8(kRows));
    result = "es:bp=" + hex(regs.es, 4) + ":" + hex(regs.bp, 4);
  }
  notify_service(called, 0x10, in, result);
}

}  // namespace pc
