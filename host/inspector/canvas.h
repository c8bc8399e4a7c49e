// An RGB picture to draw the machine's view on: filled boxes, outlines, and text in the machine's own
// 8x16 font. Everything is clipped to the picture.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace host::inspector {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

class Canvas {
 public:
  static constexpr int kGlyphWidth = 8, kGlyphHeight = 16;

  Canvas(int width, int height, uint32_t background) : width_(width), height_(height),
      rgb_(static_cast<size_t>(width) * static_cast<size_t>(height), background) {}

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<uint32_t>& rgb() const { return rgb_; }
  uint32_t at(int x, int y) const { return rgb_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)]; }

  // A line of the picture, for drawing a whole span at once; the caller keeps to the width.
  uint32_t* line(int y) { return rgb_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
  void put(int x, int y, uint32_t colour) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) rgb_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = colour;
  }
  void fill(Rect r, uint32_t colour);
  void outline(Rect r, uint32_t colour);
  // Draws from (x, y), the glyphs' top left; returns the x after the last glyph. Transparent
  // between the strokes.
  int text(int x, int y, std::string_view s, uint32_t colour);

 private:
  int width_, height_;
  std::vector<uint32_t> rgb_;
};

}  // namespace host::inspector
