#include "demo/chunky_parts/credits.h"

#include "assets/credits.h"
#include "demo/display/display.h"
#include "pc/ops.h"

namespace demo {

namespace {

constexpr uint16_t sheet(int row, int column) { return static_cast<uint16_t>(row * 320 + column); }

constexpr GlyphTable make_glyph_table() {
  GlyphTable t{};
  // Unlisted codes point at the A cell and do not advance.
  for (auto& c : t.cell) c = sheet(0, 0);
  for (auto& a : t.advance) a = 0;
  struct Entry {
    char c;
    int row, column, advance;
  };
  constexpr Entry entries[] = {
      {'!', 0, 297, 5}, {'"', 13, 54, 0}, {',', 0, 288, 5}, {'-', 13, 18, 7}, {'.', 0, 279, 4},
      {'0', 13, 0, 9},  {'1', 13, 9, 5},  {':', 0, 261, 4}, {';', 0, 270, 5}, {'?', 0, 306, 0},
      {'@', 13, 27, 10}, {'[', 0, 0, 8},
  };
  for (const Entry& e : entries) {
    t.cell[e.c - 33] = sheet(e.row, e.column);
    t.advance[e.c - 33] = static_cast<uint16_t>(e.advance);
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    t.cell[c - 33] = sheet(0, 9 * (c - 'A'));
    int advance = 8;
    if (c == 'I') advance = 4;
    if (c == 'M' || c == 'N' || c == 'O' || c == 'Q' || c == 'W') advance = 9;
    if (c == 'R' || c == 'Y' || c == 'Z') advance = 7;
    t.advance[c - 33] = static_cast<uint16_t>(advance);
  }
  return t;
}

static_assert(assets::CREDITS_BACKGROUND_size == 64000);
static_assert(assets::CREDITS_FONT_SHEET_size == 320 * 24);
static_assert(assets::CREDITS_TEXT_size == 26 * CREDITS_RECORD_BYTES);
static_assert(assets::CREDITS_PALETTE_size == 768);

constexpr uint16_t TEXT_SIZE = static_cast<uint16_t>(assets::CREDITS_TEXT_size);

uint8_t text_at(uint16_t position) {
  // Past the end the text reads as an end-of-line mark, so every scan stops there.
  return position < TEXT_SIZE ? assets::CREDITS_TEXT[position] : static_cast<uint8_t>(END_OF_LINE);
}

}  // namespace

const GlyphTable GLYPH_TABLE = make_glyph_table();
CreditsState credits_state;

uint16_t glyph_advance(uint8_t character) {
  if (character == ' ') return SPACE_ADVANCE;
  // The advance part of the table ends at 0x5B; codes past it (and below 0x21) move nothing.
  if (character < 33 || character > 91) return 0;
  return GLYPH_TABLE.advance[character - 33];
}

uint16_t measure_line(uint16_t text_position) {
  uint16_t width = 0;
  for (uint16_t p = text_position; text_at(p) != END_OF_LINE; ++p)
    width = static_cast<uint16_t>(width + glyph_advance(text_at(p)));
  return width;
}

void draw_glyph(uint8_t character, uint16_t pen) {
  // Codes without a cell (below 0x21, above 0x5D) have no ink.
  if (character < 33 || character > 93) return;
  const uint16_t cell = GLYPH_TABLE.cell[character - 33];
  for (int r = 0; r < GLYPH_HEIGHT; ++r) {
    for (int k = 0; k < GLYPH_WIDTH; ++k) {
      const uint8_t ink = assets::CREDITS_FONT_SHEET[cell + r * 320 + k];
      const uint32_t at = uint32_t{pen} + static_cast<uint32_t>(r * 320 + k);
      // Ink that would fall below the last screen row is dropped rather than wrapped.
      if (ink != 0 && at < 64000) hw::vram_write8(static_cast<uint16_t>(at), ink);
    }
  }
}

void restore_text_band() {
  hw::vram_copy_in32(TEXT_BAND_OFFSET, assets::CREDITS_BACKGROUND + TEXT_BAND_OFFSET, TEXT_BAND_BYTES / 4);
}

void part_credits() {
  CreditsState& s = credits_state;
  load_dac_palette(assets::CREDITS_PALETTE, 256);
  hw::vram_copy_in32(0, assets::CREDITS_BACKGROUND, 64000 / 4);
  s.text_position = 0;
  s.lines_written = 0;
  for (;;) {
    s.pen = PAGE_TOP_ROW * 320;
    for (int line = 0; line < LINES_PER_PAGE; ++line) {
      const uint16_t width = measure_line(s.text_position);
      // A line wider than the screen has no layout of its own; it starts at the left edge.
      const uint16_t margin = width < 320 ? static_cast<uint16_t>((320 - width) / 2) : 0;
      s.pen = static_cast<uint16_t>(s.pen + margin);
      for (uint8_t c; (c = text_at(s.text_position)) != END_OF_LINE; ++s.text_position) {
        if (c != ' ') {
          draw_glyph(c, s.pen);
          wait_vertical_retrace();
        }
        s.pen = static_cast<uint16_t>(s.pen + glyph_advance(c));
      }
      // Past the mark and the byte after it, whatever it is, then to the end of the record.
      s.text_position = static_cast<uint16_t>(s.text_position + 2);
      while (s.text_position < TEXT_SIZE && text_at(s.text_position) != END_OF_RECORD) ++s.text_position;
      if (s.text_position < TEXT_SIZE) ++s.text_position;
      // The pen has moved by margin + width: adding the margin again centres the next line 16 rows
      // down for an even width, one pixel further left for an odd one.
      s.pen = static_cast<uint16_t>(s.pen + LINE_FEED_BYTES + margin);
      ++s.lines_written;
    }
    for (int i = 0; i < PAGE_HOLD_FRAMES; ++i) wait_vertical_retrace();
    restore_text_band();
    if (s.lines_written >= CREDITS_LINES) return;
  }
}

}  // namespace demo
