// The OR-shaded quadrilateral filler: scan-converts four-cornered polygons into the off-screen
// frame, brightening each span by a square law and ORing it over what is already there.
#pragma once

#include <cstdint>

namespace demo {

inline constexpr int CHUNKY_WIDTH = 320;
inline constexpr int CHUNKY_HEIGHT = 200;
inline constexpr int CHUNKY_BYTES = CHUNKY_WIDTH * CHUNKY_HEIGHT;

// An off-screen frame in the 320x200 screen layout; pixel (x, y) is byte y * 320 + x.
struct ChunkyBuffer {
  alignas(4) uint8_t pixels[CHUNKY_BYTES];
};
// The one buffer the shaded cube draws into; all zeros at program start.
extern ChunkyBuffer chunky_buffer;

struct ScreenPoint {
  int16_t x = 0, y = 0;
  friend bool operator==(ScreenPoint, ScreenPoint) = default;
};

// Fills the polygon P0->P1->P2->P3->P0 from its bottom row up to, not including, its top row.
void fill_or_quad(ScreenPoint p0, ScreenPoint p1, ScreenPoint p2, ScreenPoint p3, uint16_t shade_base);
// ORs row y from xa to xb inclusive (either order); a single pixel is dropped. Pixel k from the
// left end gets the high byte of shade_base + k * (2n + 1 - k), n being the span's length.
void or_span(int16_t xa, int16_t xb, int16_t y, uint16_t shade_base);

}  // namespace demo
