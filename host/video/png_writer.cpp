#include "host/video/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <exception>
#include <stdexcept>
#include <vector>

#include "host/files/output_file.h"

namespace host {

namespace {

// The file's errors are exceptions, which must not cross libpng's C frames: the write notes that it
// failed and longjmps out through png_error, and write_png throws the file's own reason after.
struct PngOut {
  OutputFile* file;
  std::exception_ptr error;
};

void write_to(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  try {
    out->file->write(data, size);
  } catch (...) {
    out->error = std::current_exception();
    png_error(png, "write failed");
  }
}

void flush_nothing(png_structp) {}

void write_png(const std::string& path, int width, int height, int colour_type,
               const std::vector<png_color>& palette, const std::vector<uint8_t>& rows, size_t stride) {
  OutputFile file(path);  // removed unless committed
  PngOut out{&file, nullptr};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + path + ": out of memory");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (out.error) std::rethrow_exception(out.error);
    throw std::runtime_error("cannot write " + path);
  }
  png_set_write_fn(png, &out, write_to, flush_nothing);
  // Fast, still lossless: frames are many and mostly flat colour.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rows.data() + static_cast<size_t>(y) * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  file.commit();
}

}  // namespace

void write_png_rgb(const std::string& path, int width, int height, std::span<const uint32_t> rgb) {
  std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    rows[i * 3 + 0] = static_cast<uint8_t>(rgb[i] >> 16);
    rows[i * 3 + 1] = static_cast<uint8_t>(rgb[i] >> 8);
    rows[i * 3 + 2] = static_cast<uint8_t>(rgb[i]);
  }
  write_png(path, width, height, PNG_COLOR_TYPE_RGB, {}, rows, static_cast<size_t>(width) * 3);
}

void write_png_indexed(const std::string& path, int width, int height, std::span<const uint8_t> index,
                       std::span<const uint8_t> dac_palette) {
  std::vector<png_color> palette(256);
  auto scale = [](uint8_t v) { return static_cast<png_byte>(((v & 0x3F) * 255 + 31) / 63); };
  for (int i = 0; i < 256; ++i)
    palette[i] = {scale(dac_palette[i * 3]), scale(dac_palette[i * 3 + 1]), scale(dac_palette[i * 3 + 2])};
  std::vector<uint8_t> rows(index.begin(), index.end());
  write_png(path, width, height, PNG_COLOR_TYPE_PALETTE, palette, rows, static_cast<size_t>(width));
}

}  // namespace host
