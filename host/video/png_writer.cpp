/*
 * Turns a frame's pixels into PNG bytes in memory with libpng, then puts them in a file as a
 * separate step. Both encoders build packed 8-bit rows and share `encode_png`, which collects
 * libpng's output through `append`; the `write_png_*` pair chains encoding and writing.
 */
#include "host/video/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <new>
#include <stdexcept>
#include <vector>

#include "host/files/output_file.h"

namespace host {

namespace {

// Encoded into memory, so that a frame that repeats the one before can be written again from the
// same bytes. No exception crosses libpng's C frames: a vector that cannot grow longjmps out through
// png_error.
struct PngOut {
  std::vector<uint8_t>* bytes;
  bool out_of_memory = false;
};

void append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  try {
    out->bytes->insert(out->bytes->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    out->out_of_memory = true;
    png_error(png, "out of memory");
  }
}

// A vector has nothing to flush, but a null callback would make libpng fall back on its own, which
// takes the io pointer for a FILE*.
void flush_nothing(png_structp) {}

std::vector<uint8_t> encode_png(const std::string& path, int width, int height, int colour_type,
                                const std::vector<png_color>& palette, const std::vector<uint8_t>& rows,
                                size_t stride) {
  std::vector<uint8_t> bytes;
  // A guess at the compressed size to spare regrowth: 640x400 RGB is 768,000 bytes of rows, so
  // 96,000 are reserved.
  bytes.reserve(rows.size() / 8);
  PngOut out{&bytes};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + path + ": out of memory");
  }
  // Armed before the first call that can report an error: png_error jumps back here, past libpng's
  // frames, and the throw then starts from C++ code. `bytes` is freed as the exception unwinds.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + path + (out.out_of_memory ? ": out of memory" : ""));
  }
  png_set_write_fn(png, &out, append, flush_nothing);
  // Fast, still lossless: frames are many and mostly flat colour.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, which writes the chunks that precede the
  // pixels. RGB passes an empty one.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rows.data() + static_cast<size_t>(y) * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

}  // namespace

void write_png_bytes(const std::string& path, std::span<const uint8_t> png) {
  OutputFile file(path);  // removed unless committed
  file.write(png.data(), png.size());
  file.commit();
}

std::vector<uint8_t> encode_png_rgb(const std::string& path, int width, int height, std::span<const uint32_t> rgb) {
  std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 3);
  // Each pixel is 0xRRGGBB with the top byte ignored: 0x123456 becomes the bytes 12 34 56 in hex.
  // `rgb` must hold width * height pixels.
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    rows[i * 3 + 0] = static_cast<uint8_t>(rgb[i] >> 16);
    rows[i * 3 + 1] = static_cast<uint8_t>(rgb[i] >> 8);
    rows[i * 3 + 2] = static_cast<uint8_t>(rgb[i]);
  }
  return encode_png(path, width, height, PNG_COLOR_TYPE_RGB, {}, rows, static_cast<size_t>(width) * 3);
}

std::vector<uint8_t> encode_png_indexed(const std::string& path, int width, int height,
                                        std::span<const uint8_t> index, std::span<const uint8_t> dac_palette) {
  // `dac_palette` must hold 768 bytes, three for each of the 256 entries.
  std::vector<png_color> palette(256);
  // Widens a 6-bit DAC level to 8 bits, rounded to nearest; the upper two bits are dropped. 63
  // gives 16096 / 63 = 255, and 32 gives 8191 / 63 = 130.
  auto scale = [](uint8_t v) { return static_cast<png_byte>(((v & 0x3F) * 255 + 31) / 63); };
  for (int i = 0; i < 256; ++i)
    palette[i] = {scale(dac_palette[i * 3]), scale(dac_palette[i * 3 + 1]), scale(dac_palette[i * 3 + 2])};
  std::vector<uint8_t> rows(index.begin(), index.end());
  return encode_png(path, width, height, PNG_COLOR_TYPE_PALETTE, palette, rows, static_cast<size_t>(width));
}

void write_png_rgb(const std::string& path, int width, int height, std::span<const uint32_t> rgb) {
  write_png_bytes(path, encode_png_rgb(path, width, height, rgb));
}

void write_png_indexed(const std::string& path, int width, int height, std::span<const uint8_t> index,
                       std::span<const uint8_t> dac_palette) {
  write_png_bytes(path, encode_png_indexed(path, width, height, index, dac_palette));
}

}  // namespace host
