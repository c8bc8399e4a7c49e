// The VGA's register groups by name. Each group keeps the bytes the CPU wrote, since a port read gives
// back exactly those; the accessors name the fields the adapter acts on, each with the register it
// sits in (SRxx sequencer, CRxx CRT controller, GRxx graphics controller, ARxx attribute controller).
#pragma once

#include <array>
#include <cstdint>

namespace pc::vga {

// Miscellaneous output (0x3C2 write, 0x3CC read) and feature control (0x3CA read).
struct External {
  uint8_t misc = 0x67;
  uint8_t feature = 0;
  // Misc bits 2-3: 0 picks the 25.175 MHz crystal, anything else the 28.322 MHz one.
  bool clock_25mhz() const { return ((misc >> 2) & 3) == 0; }
};

struct Sequencer {
  std::array<uint8_t, 8> reg{};
  uint8_t index = 0;
  // SR00 bits 0-1: both set while the sequencer runs; clearing either resets it.
  static bool running(uint8_t sr00) { return (sr00 & 3) == 3; }
  // SR01 bit 0: characters 8 dots wide (else 9).
  int char_width() const { return (reg[1] & 0x01) ? 8 : 9; }
  // SR01 bit 3: the dot clock divided by two.
  bool half_dot_clock() const { return reg[1] & 0x08; }
  // SR02: the planes a CPU write reaches.
  uint8_t map_mask() const { return reg[2] & 0x0F; }
  // SR04 bit 3: chain-4, the two low address bits pick the plane.
  bool chain4() const { return reg[4] & 0x08; }
  // SR04 bit 2 clear: odd/even, bit 0 of the address picks plane 0/2 or 1/3.
  bool odd_even() const { return !(reg[4] & 0x04); }
};

struct Crtc {
  std::array<uint8_t, 32> reg{};
  uint8_t index = 0;
  static constexpr int kLast = 0x18;  // registers past this one do not exist

  // CR00: character clocks per line, less 5.
  int horizontal_total() const { return reg[0x00] + 5; }
  // CR01: character clocks displayed per line, less 1.
  int displayed_chars() const { return reg[0x01] + 1; }
  // CR06 with CR07 bits 0 and 5: lines per frame, less 2.
  int vertical_total() const { return reg[0x06] | (reg[0x07] & 0x01) << 8 | ((reg[0x07] >> 5) & 1) << 9; }
  // CR12 with CR07 bits 1 and 6: the last displayed line.
  int vertical_display_end() const {
    return reg[0x12] | ((reg[0x07] >> 1) & 1) << 8 | ((reg[0x07] >> 6) & 1) << 9;
  }
  // CR10 with CR07 bits 2 and 7: the line the vertical retrace starts on.
  int vertical_retrace_start() const {
    return reg[0x10] | ((reg[0x07] >> 2) & 1) << 8 | ((reg[0x07] >> 7) & 1) << 9;
  }
  // CR11 bits 0-3: the low four bits of the first line after the retrace.
  int vertical_retrace_end_bits() const { return reg[0x11] & 0x0F; }
  // CR11 bit 7: CR00..CR07 are write-protected (all but CR07's line-compare bit).
  bool protected_0_to_7() const { return reg[0x11] & 0x80; }
  // CR18 with CR07 bit 4 and CR09 bit 6: the line after which the display restarts at address 0.
  int line_compare() const { return reg[0x18] | ((reg[0x07] >> 4) & 1) << 8 | ((reg[0x09] >> 6) & 1) << 9; }
  // CR09 bits 0-4: scan lines per character row, less 1.
  int scans_per_row() const { return (reg[0x09] & 0x1F) + 1; }
  // CR09 bit 7: every scan line shown twice.
  int scan_doubling() const { return (reg[0x09] & 0x80) ? 2 : 1; }
  // CR0A bits 0-4 and bit 5, CR0B bits 0-4: the text cursor's first and last scan line, and off.
  int cursor_start() const { return reg[0x0A] & 0x1F; }
  bool cursor_off() const { return reg[0x0A] & 0x20; }
  int cursor_end() const { return reg[0x0B] & 0x1F; }
  // CR0C/CR0D: where the display begins.
  uint16_t start_address() const { return static_cast<uint16_t>(reg[0x0D] | (reg[0x0C] << 8)); }
  // CR0E/CR0F: the text cursor's character address.
  uint16_t cursor_location() const { return static_cast<uint16_t>(reg[0x0F] | (reg[0x0E] << 8)); }
  // CR13: the distance between rows, in units of two addresses.
  uint32_t row_units() const { return uint32_t{reg[0x13]} * 2; }
  // CR14 bit 6 (doubleword) and CR17 bit 6 (byte, else word): how far a memory address is shifted
  // left before it reaches the planes.
  int address_shift() const { return (reg[0x14] & 0x40) ? 2 : (reg[0x17] & 0x40) ? 0 : 1; }
};

struct GraphicsController {
  std::array<uint8_t, 16> reg{};
  uint8_t index = 0;
  // GR00/GR01: the set/reset value and the planes it replaces the CPU's byte in.
  uint8_t set_reset() const { return reg[0x00] & 0x0F; }
  uint8_t set_reset_enable() const { return reg[0x01] & 0x0F; }
  // GR02/GR07: read mode 1's colour and the planes it compares.
  uint8_t colour_compare() const { return reg[0x02] & 0x0F; }
  uint8_t colour_care() const { return reg[0x07] & 0x0F; }
  // GR03 bits 0-2: rotate count; bits 3-4: 0 replace, 1 AND, 2 OR, 3 XOR with the latches.
  int rotate_count() const { return reg[0x03] & 7; }
  int logic_op() const { return (reg[0x03] >> 3) & 3; }
  bool rotate_or_logic() const { return reg[0x03] & 0x1F; }
  // GR04 bits 0-1: the plane a read in read mode 0 gives.
  int read_plane() const { return reg[0x04] & 3; }
  // GR05 bits 0-1: write mode; bit 3: read mode 1 (colour compare); bit 4: odd/even reads.
  int write_mode() const { return reg[0x05] & 3; }
  bool read_compare() const { return reg[0x05] & 0x08; }
  bool odd_even_reads() const { return reg[0x05] & 0x10; }
  // GR06 bits 2-3: where the window lies: 0 A0000 128 KB, 1 A0000 64 KB, 2 B0000 32 KB, 3 B8000 32 KB.
  int memory_map() const { return (reg[0x06] >> 2) & 3; }
  bool window_at_a000() const { return memory_map() <= 1; }
  // GR08: the bits of each plane byte the write changes.
  uint8_t bit_mask() const { return reg[0x08]; }
};

struct AttributeController {
  std::array<uint8_t, 32> reg{};
  uint8_t index = 0x20;  // including bit 5, palette address source
  bool flip_data = false;  // the next write to 0x3C0 is data, not an index
  static constexpr int kLast = 0x14;

  // Index bit 5 clear: the CPU owns the palette and the screen shows black.
  bool display_enabled() const { return index & 0x20; }
  int selected() const { return index & 0x1F; }
  // AR00..AR0F: the colour each of the 16 plane or attribute values gives.
  uint8_t palette(int value) const { return reg[value]; }
  // AR10 bit 0: graphics (else text); bit 2: the ninth dot of line-drawing characters repeats the
  // eighth; bit 3: attribute bit 7 blinks (else it selects bright backgrounds); bit 6: 256 colours,
  // one pixel per two dots; bit 7: palette bits 4-5 come from AR14.
  bool graphics() const { return reg[0x10] & 0x01; }
  bool line_graphics() const { return reg[0x10] & 0x04; }
  bool blink() const { return reg[0x10] & 0x08; }
  bool colour_256() const { return reg[0x10] & 0x40; }
  bool p54_from_colour_select() const { return reg[0x10] & 0x80; }
  // AR12: the planes a 16-colour pixel takes its bits from.
  uint8_t plane_enable() const { return reg[0x12] & 0x0F; }
  // AR13: horizontal panning, in dots.
  uint8_t panning() const { return reg[0x13]; }
  // AR14 bits 0-1 and 2-3: DAC index bits 4-5 and 6-7.
  uint8_t colour_select_54() const { return reg[0x14] & 3; }
  uint8_t colour_select_76() const { return (reg[0x14] >> 2) & 3; }
};

}  // namespace pc::vga
