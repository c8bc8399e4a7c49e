// The machine's own character sets: the VGA's 8x16 text font and the BIOS's 8x8 graphics font.
// One byte per glyph row, top row first, bit 7 the leftmost pixel; indexed by character code
// (code page 437 layout).
#pragma once

#include <cstdint>

namespace pc {

extern const uint8_t FONT_8X16[256][16];
extern const uint8_t FONT_8X8[256][8];

}  // namespace pc
