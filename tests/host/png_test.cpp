// Frame PNGs: what a viewer sees, or the DAC indexes with the DAC as palette.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/video/png_writer.h"

namespace {

// The defaults are also the result for a file that can't be opened: colour type 0 is greyscale, so
// a test's check of the type stops it there.
struct Read {
  int width = 0, height = 0, colour_type = 0;
  std::vector<uint8_t> pixels;
  std::vector<png_color> palette;
};

// No libpng transforms are set, so the pixels come back as stored: indexes stay indexes and are
// not expanded to colours.
Read read_png(const std::string& path) {
  Read r;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  r.width = static_cast<int>(png_get_image_width(png, info));
  r.height = static_cast<int>(png_get_image_height(png, info));
  r.colour_type = png_get_color_type(png, info);
  // Rows are packed end to end with no padding, 6 bytes each for two 8-bit RGB pixels, so the
  // result compares directly with the input.
  const size_t stride = png_get_rowbytes(png, info);
  r.pixels.resize(stride * r.height);
  for (int y = 0; y < r.height; ++y) png_read_row(png, r.pixels.data() + y * stride, nullptr);
  png_colorp colours = nullptr;
  int count = 0;
  // The colours belong to `info`, so they are copied before it is destroyed; without a PLTE chunk
  // the palette stays empty.
  if (png_get_PLTE(png, info, &colours, &count)) r.palette.assign(colours, colours + count);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return r;
}

TEST(FramePng, IndexedKeepsTheDacIndexesAndScalesTheDac) {
  const std::string path = (std::filesystem::temp_directory_path() / "vorn_png_indexed.png").string();
  // Unequal sides show up a swapped width and height, and 0 and 255 are the ends of the index
  // range.
  std::vector<uint8_t> index = {0, 1, 255, 7, 7, 1};
  std::vector<uint8_t> dac(768, 0);
  dac[1 * 3 + 0] = 63;  // entry 1: full red
  dac[255 * 3 + 2] = 21;
  host::write_png_indexed(path, 3, 2, index, dac);
  const Read r = read_png(path);
  ASSERT_EQ(r.colour_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(r.width, 3);
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.pixels, index);
  // Fatal, because entry 255 is read below.
  ASSERT_EQ(r.palette.size(), 256u);
  EXPECT_EQ(r.palette[1].red, 255);
  EXPECT_EQ(r.palette[255].blue, 85);  // round(21 * 255 / 63)
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  std::filesystem::remove(path);
}

TEST(FramePng, RgbIsWhatTheViewerSaw) {
  const std::string path = (std::filesystem::temp_directory_path() / "vorn_png_rgb.png").string();
  // Red is in bits 16 to 23; three different bytes in 0x112233 would show a wrong channel order,
  // which white can't.
  std::vector<uint32_t> rgb = {0x112233, 0xFFFFFF};
  host::write_png_rgb(path, 2, 1, rgb);
  const Read r = read_png(path);
  ASSERT_EQ(r.colour_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(r.pixels, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF}));
  std::filesystem::remove(path);
}

TEST(FramePng, AnUnwritablePathIsAnErrorAndLeavesNothing) {
  std::vector<uint32_t> rgb = {0};
  // The parent directory is missing, so the file can't be created.
  EXPECT_THROW(host::write_png_rgb("/nonexistent-dir/x.png", 1, 1, rgb), std::runtime_error);
}

}  // namespace
