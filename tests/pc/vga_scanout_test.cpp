// A line, whatever path the scan-out takes through it (a word of pixels at a time, many clocks at
// once with the processor's vector instructions, or a pixel at a time where the addresses wrap), is
// the pixels one by one. 256 colours: pixel x of the line is plane (x + pan) % 4 at the address of
// character clock (x + pan) / 4, through the pixel mask. 16 colours: a bit of each enabled plane at
// clock (x + pan) / 8, bit 7 first, through the attribute palette.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "pc/vga/scanout.h"

namespace {

std::vector<uint8_t> pixel_by_pixel(const pc::vga::LineFetch& f, uint8_t pel_mask) {
  std::vector<uint8_t> out(static_cast<size_t>(f.width));
  const int skip = (f.panning & 7) >> 1;
  for (int x = 0; x < f.width; ++x) {
    const int dot = x + skip;
    out[static_cast<size_t>(x)] = static_cast<uint8_t>(f.plane[dot % 4][f.address(static_cast<uint32_t>(dot / 4))] & pel_mask);
  }
  return out;
}

std::vector<uint8_t> pixel_by_pixel_16(const pc::vga::LineFetch& f, const uint8_t colour[16], uint8_t enable) {
  std::vector<uint8_t> out(static_cast<size_t>(f.width));
  for (int x = 0; x < f.width; ++x) {
    const int dot = x + (f.panning & 7);
    int value = 0;
    for (int p = 0; p < 4; ++p)
      if ((enable >> p) & 1) value |= ((f.plane[p][f.address(static_cast<uint32_t>(dot / 8))] >> (7 - dot % 8)) & 1) << p;
    out[static_cast<size_t>(x)] = colour[value];
  }
  return out;
}

struct Line {
  uint32_t ma;
  int shift, width;
  uint8_t panning, pel_mask;
};

TEST(Scan256, EveryPathGivesThePixelsOneByOne) {
  std::vector<std::array<uint8_t, 65536>> planes(4);
  std::mt19937 random(7);
  for (auto& p : planes)
    for (auto& b : p) b = static_cast<uint8_t>(random());
  std::vector<Line> lines;
  // Mode 13h and mode X rows, odd widths and panning, a pixel mask, and rows that wrap at 64 KB.
  for (const int shift : {0, 1, 2})
    for (const int width : {1, 3, 4, 31, 64, 127, 320, 321, 360, 640})
      for (const uint8_t panning : {uint8_t{0}, uint8_t{2}, uint8_t{5}, uint8_t{6}})
        for (const uint32_t ma : {0u, 77u, 0x3FF0u >> shift, 0xFFF0u >> shift, 0xFFFFu})
          lines.push_back({ma, shift, width, panning, static_cast<uint8_t>(width % 3 == 0 ? 0x7F : 0xFF)});
  const bool has_wide = pc::vga::allow_wide_scan(true);
  for (const bool wide : {true, false}) {
    if (wide && !has_wide) continue;
    pc::vga::allow_wide_scan(wide);
    for (const Line& l : lines) {
      const pc::vga::LineFetch f{{planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()},
                                 l.ma, l.shift, l.panning, l.width};
      std::vector<uint8_t> got(static_cast<size_t>(l.width));
      pc::vga::scan_256(f, l.pel_mask, got.data());
      EXPECT_EQ(got, pixel_by_pixel(f, l.pel_mask))
          << (wide ? "wide" : "narrow") << " ma " << l.ma << " shift " << l.shift << " width " << l.width << " pan "
          << int{l.panning};
    }
  }
  pc::vga::allow_wide_scan(true);
}

TEST(ScanPlanar16, EveryPathGivesThePixelsOneByOne) {
  std::vector<std::array<uint8_t, 65536>> planes(4);
  std::mt19937 random(11);
  for (auto& p : planes)
    for (auto& b : p) b = static_cast<uint8_t>(random());
  uint8_t colour[16];
  for (int c = 0; c < 16; ++c) colour[c] = static_cast<uint8_t>(c * 13 + 5);
  pc::vga::ColourPairs pairs;
  pc::vga::make_colour_pairs(colour, pairs);
  const bool has_wide = pc::vga::allow_wide_scan(true);
  for (const bool wide : {true, false}) {
    if (wide && !has_wide) continue;
    pc::vga::allow_wide_scan(wide);
    for (const int width : {1, 8, 9, 31, 32, 40, 320, 640, 641})
      for (const uint8_t panning : {uint8_t{0}, uint8_t{3}, uint8_t{7}})
        for (const uint32_t ma : {0u, 5u, 0xFFB0u, 0xFFFFu})
          for (const uint8_t enable : {uint8_t{0x0F}, uint8_t{0x05}, uint8_t{0x08}}) {
            const pc::vga::LineFetch f{{planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()},
                                       ma, 0, panning, width};
            std::vector<uint8_t> got(static_cast<size_t>(width));
            pc::vga::scan_planar16(f, pairs, enable, got.data());
            EXPECT_EQ(got, pixel_by_pixel_16(f, colour, enable))
                << (wide ? "wide" : "narrow") << " ma " << ma << " width " << width << " pan " << int{panning}
                << " planes " << int{enable};
          }
  }
  pc::vga::allow_wide_scan(true);
}

}  // namespace
