// Chained (mode 13h) and unchained ("mode X") 256-colour lines differ only in the address step,
// which LineFetch::address carries: four planes at one offset are four neighbouring pixels.
#include "pc/vga/scanout.h"

namespace pc::vga {

void scan_256(const LineFetch& f, uint8_t pel_mask, uint8_t* index) {
  const uint8_t* const* plane = f.plane;
  const int width = f.width;
  int x = 0;
  uint32_t unit = 0;
  // Panning drops the first pixels of the first character clock, two dots a pixel.
  if (const int first = (f.panning & 7) >> 1; first != 0) {
    const uint16_t a = f.address(unit++);
    for (int p = first; p < 4 && x < width; ++p) index[x++] = static_cast<uint8_t>(plane[p][a] & pel_mask);
  }
  for (; x + 4 <= width; x += 4) {
    const uint16_t a = f.address(unit++);
    index[x] = static_cast<uint8_t>(plane[0][a] & pel_mask);
    index[x + 1] = static_cast<uint8_t>(plane[1][a] & pel_mask);
    index[x + 2] = static_cast<uint8_t>(plane[2][a] & pel_mask);
    index[x + 3] = static_cast<uint8_t>(plane[3][a] & pel_mask);
  }
  if (x < width) {
    const uint16_t a = f.address(unit);
    for (int p = 0; x < width; ++p) index[x++] = static_cast<uint8_t>(plane[p][a] & pel_mask);
  }
}

void colour_lookup(const uint8_t* index, int n, const uint32_t* dac_rgb, uint32_t* rgb) {
  for (int x = 0; x < n; ++x) rgb[x] = dac_rgb[index[x]];
}

}  // namespace pc::vga
