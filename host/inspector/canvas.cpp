// Boxes, outlines and text in the machine's 8x16 font, each clipped to the picture.
#include "host/inspector/canvas.h"

#include <algorithm>

#include "pc/fonts.h"

namespace host::inspector {

// Clipping gives half-open ranges, so on a 100-wide canvas x = -5 with w = 20 fills columns 0 to
// 14. A rectangle wholly above or below leaves y1 <= y0 and draws nothing.
void Canvas::fill(Rect r, uint32_t colour) {
  const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
  const int x1 = std::min(width_, r.x + r.w), y1 = std::min(height_, r.y + r.h);
  for (int y = y0; y < y1; ++y)
    std::fill_n(rgb_.begin() + static_cast<long>(y) * width_ + x0, std::max(0, x1 - x0), colour);
}

void Canvas::outline(Rect r, uint32_t colour) {
  fill({r.x, r.y, r.w, 1}, colour);
  fill({r.x, r.y + r.h - 1, r.w, 1}, colour);
  fill({r.x, r.y, 1, r.h}, colour);
  fill({r.x + r.w - 1, r.y, 1, r.h}, colour);
}

int Canvas::text(int x, int y, std::string_view s, uint32_t colour) {
  for (const char ch : s) {
    // The cast keeps characters above 127 from becoming negative indices.
    const uint8_t* glyph = pc::FONT_8X16[static_cast<uint8_t>(ch)];
    // Bit 7 is a row's leftmost pixel; put() clips each pixel by itself.
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int col = 0; col < kGlyphWidth; ++col)
        if (glyph[row] & (0x80 >> col)) put(x + col, y + row, colour);
    x += kGlyphWidth;
  }
  return x;
}

}  // namespace host::inspector
