#include <bit>
#include <cstring>

#include "pc/fonts.h"
#include "pc/vga/scanout.h"

namespace pc::vga {

void scan_text(const LineFetch& f, const TextLine& text, const uint8_t colour[16], uint8_t* index) {
  const int char_width = text.char_width;
  // Nine-dot characters pan by one dot more, and not at all from 8 on.
  const int shift = char_width == 9 ? (f.panning >= 8 ? 0 : f.panning + 1) : (f.panning & 7);
  const int width = f.width;
  int x = 0, dot = shift % char_width;
  for (int column = shift / char_width; x < width; ++column, dot = 0) {
    const uint16_t a = f.address(static_cast<uint32_t>(column));
    const uint8_t ch = f.plane[0][a];
    const uint8_t at = f.plane[1][a];
    uint8_t fg = at & 0x0F, bg = at >> 4;
    if (text.blink) {
      bg &= 7;
      if ((at & 0x80) && text.blink_visible) fg = bg;
    }
    const uint8_t glyph = text.scan_in_row < 16 ? FONT_8X16[ch][text.scan_in_row] : 0;
    // The ninth dot repeats the eighth for the line-drawing characters, and is background otherwise.
    const bool ninth = ch >= 0xC0 && ch <= 0xDF && text.line_graphics && (glyph & 1);
    const bool cursor_here =
        text.cursor_on_line && static_cast<uint16_t>(f.ma + static_cast<uint32_t>(column)) == text.cursor;
    const uint8_t on_colour = colour[fg], off_colour = colour[bg];
    if (std::endian::native == std::endian::little && dot == 0 && x + char_width <= width) {
      // The glyph's eight dots at once, each byte the foreground or the background.
      constexpr uint64_t kEach = 0x0101010101010101ull;
      const uint64_t on = cursor_here ? ~uint64_t{0} : kBitsToBytes[glyph] * 0xFF;
      const uint64_t eight = (on_colour * kEach & on) | (off_colour * kEach & ~on);
      std::memcpy(index + x, &eight, 8);
      if (char_width == 9) index[x + 8] = cursor_here || ninth ? on_colour : off_colour;
      x += char_width;
      continue;
    }
    for (; dot < char_width && x < width; ++dot, ++x) {
      const bool on = cursor_here || (dot < 8 ? ((glyph >> (7 - dot)) & 1) != 0 : ninth);
      index[x] = on ? on_colour : off_colour;
    }
  }
}

}  // namespace pc::vga
