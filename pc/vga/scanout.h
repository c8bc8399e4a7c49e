// The scan-out of one displayed line, per mode family: each turns display memory into the line's
// DAC indexes; colour_lookup then gives their colours. What they read is worked out once per line by
// Vga::render_line.
#pragma once

#include <array>
#include <cstdint>

namespace pc::vga {

// A byte's eight bits as eight bytes of 0 or 1, bit 7 first (in the lowest byte): the dots of a
// plane byte or a glyph line in the order they are shown.
constexpr std::array<uint64_t, 256> make_bits_to_bytes() {
  std::array<uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k) t[b] |= static_cast<uint64_t>((b >> (7 - k)) & 1) << (8 * k);
  return t;
}
inline constexpr std::array<uint64_t, 256> kBitsToBytes = make_bits_to_bytes();

// Where a line's pixels come from.
struct LineFetch {
  const uint8_t* plane[4];
  uint32_t ma;        // the memory address of the line's first character clock
  int address_shift;  // doubleword 2, word 1, byte 0: how ma + n reaches the planes
  uint8_t panning;    // AR13 as latched for the frame
  int width;          // pixels to give
  // The plane offset of character clock n.
  uint16_t address(uint32_t n) const { return static_cast<uint16_t>((ma + n) << address_shift); }
};

// 256 colours, chained (doubleword addresses) or unchained (byte or word addresses): each character
// clock gives four pixels, one from each plane at the same offset, through the pixel mask.
void scan_256(const LineFetch& f, uint8_t pel_mask, uint8_t* index);
// Whether the scan-out may use the processor's 256-bit instructions (AVX2) where it has them (it
// does unless told otherwise; tests turn them off to check the narrower paths too). True if it has
// them. wide_scan: whether it uses them.
bool allow_wide_scan(bool allow);
bool wide_scan();

// The attribute palette `colour` (already through the pixel mask) for two neighbouring pixels at
// once: entry a | b << 4 holds colour[a] in its low byte and colour[b] in its high byte.
using ColourPairs = std::array<uint16_t, 256>;
void make_colour_pairs(const uint8_t colour[16], ColourPairs& pairs);

// 16 colours: each character clock gives eight pixels, bit 7 first, one bit from each enabled plane,
// through the attribute palette (as pairs).
void scan_planar16(const LineFetch& f, const ColourPairs& pairs, uint8_t plane_enable, uint8_t* index);

// Text: the character in plane 0, its attribute in plane 1, the glyph from the character generator.
struct TextLine {
  int char_width;       // 8 or 9 dots
  int scan_in_row;      // which line of the glyphs
  bool blink;           // attribute bit 7 blinks the foreground (else it brightens the background)
  bool blink_visible;   // this frame's blink phase shows blinking characters as background
  bool cursor_on_line;  // the cursor is shown on this scan line
  uint16_t cursor;      // CR0E/CR0F
  bool line_graphics;   // the ninth dot of 0xC0..0xDF repeats the eighth
};
void scan_text(const LineFetch& f, const TextLine& text, const uint8_t colour[16], uint8_t* index);

// rgb[x] = dac_rgb[index[x]] for x < n.
void colour_lookup(const uint8_t* index, int n, const uint32_t* dac_rgb, uint32_t* rgb);

}  // namespace pc::vga
