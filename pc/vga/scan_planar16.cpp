// 16-colour lines through a planar-to-chunky table: a plane byte spreads to eight pixel bytes at
// once, so a character clock's eight pixels cost four lookups and a shift each.
#include "pc/vga/scanout.h"

namespace pc::vga {

void make_colour_pairs(const uint8_t colour[16], ColourPairs& pairs) {
  for (int i = 0; i < 256; ++i) pairs[i] = static_cast<uint16_t>(colour[i & 15] | colour[i >> 4] << 8);
}

void scan_planar16(const LineFetch& f, const ColourPairs& pairs, uint8_t plane_enable, uint8_t* index) {
  // A plane the colour plane enable leaves out gives 0 bits.
  uint8_t keep[4];
  for (int p = 0; p < 4; ++p) keep[p] = (plane_enable >> p) & 1 ? 0xFF : 0x00;
  auto pixels = [&](uint16_t a) {
    return kBitsToBytes[f.plane[0][a] & keep[0]] | kBitsToBytes[f.plane[1][a] & keep[1]] << 1 |
           kBitsToBytes[f.plane[2][a] & keep[2]] << 2 | kBitsToBytes[f.plane[3][a] & keep[3]] << 3;
  };
  const int width = f.width;
  int x = 0, dot = f.panning & 7;  // panning drops the first dots of the first clock
  for (uint32_t unit = 0; x < width; ++unit, dot = 0) {
    const uint64_t eight = pixels(f.address(unit));
    if (dot == 0 && x + 8 <= width) {
      // Byte 2k of `both` is pixel 2k's value and pixel 2k + 1's above it (each is below 16).
      const uint64_t both = eight | eight >> 4;
      for (int k = 0; k < 4; ++k) {
        const uint16_t two = pairs[(both >> (16 * k)) & 0xFF];
        index[x + 2 * k] = static_cast<uint8_t>(two);
        index[x + 2 * k + 1] = static_cast<uint8_t>(two >> 8);
      }
      x += 8;
      continue;
    }
    for (; dot < 8 && x < width; ++dot, ++x) index[x] = static_cast<uint8_t>(pairs[(eight >> (8 * dot)) & 0x0F]);
  }
}

}  // namespace pc::vga
