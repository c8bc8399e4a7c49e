#pragma once

#include <cstdint>

#include "demo/chunky_parts/chunky_parts.h"

namespace demo {

inline constexpr uint16_t SPACE_ADVANCE = 9;
inline constexpr int LINES_PER_PAGE = 6;
inline constexpr int CREDITS_LINES = 24;
inline constexpr int PAGE_HOLD_FRAMES = 400;
inline constexpr uint16_t PAGE_TOP_ROW = 50;
inline constexpr uint16_t LINE_FEED_BYTES = 4800;  // 15 rows
inline constexpr uint16_t TEXT_BAND_OFFSET = 48 * 320;
inline constexpr uint16_t TEXT_BAND_BYTES = 100 * 320;  // rows 48..147
inline constexpr int GLYPH_WIDTH = 8;
inline constexpr int GLYPH_HEIGHT = 11;
inline constexpr int CREDITS_RECORD_BYTES = 40;
inline constexpr char END_OF_LINE = 'q';
inline constexpr char END_OF_RECORD = 'w';

// For character codes 33..93 the font-sheet offset of the glyph's cell (row * 320 + column), and
// for codes 33..91 its advance in pixels.
struct GlyphTable {
  uint16_t cell[61];
  uint16_t advance[59];
};
extern const GlyphTable GLYPH_TABLE;

struct CreditsState {
  uint16_t text_position = 0;  // byte offset into CREDITS_TEXT
  uint16_t pen = 0;            // screen offset, row * 320 + column
  int lines_written = 0;
};
extern CreditsState credits_state;

// Advance of one character: SPACE_ADVANCE for a space, the table's for 33..91, 0 for anything else.
uint16_t glyph_advance(uint8_t character);
// The width of the line starting at text_position, up to its end-of-line mark.
uint16_t measure_line(uint16_t text_position);
// The ink of the character's cell at pen; the cell's zero bytes leave the screen as it is.
void draw_glyph(uint8_t character, uint16_t pen);
// Rows 48..147 back from the background picture.
void restore_text_band();

}  // namespace demo
