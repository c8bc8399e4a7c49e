#include "host/video/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace host {

namespace {

struct PngFile {
  FILE* file;
  int error = 0;  // errno of the write that failed
};

void write_to(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<PngFile*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, size, out->file) != size) {
    out->error = errno;
    png_error(png, "write failed");
  }
}

void flush_file(png_structp png) {
  auto* out = static_cast<PngFile*>(png_get_io_ptr(png));
  if (std::fflush(out->file) != 0) {
    out->error = errno;
    png_error(png, "write failed");
  }
}

[[noreturn]] void cannot_write(const std::string& path, int error) {
  throw std::runtime_error("cannot write " + path + (error ? std::string(": ") + std::strerror(error) : ""));
}

void write_png(const std::string& path, int width, int height, int colour_type,
               const std::vector<png_color>& palette, const std::vector<uint8_t>& rows, size_t stride) {
  const std::string temporary = path + ".part";
  PngFile out{std::fopen(temporary.c_str(), "wb")};
  if (!out.file) cannot_write(path, errno);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out.file);
    std::filesystem::remove(temporary);
    cannot_write(path, out.error);
  }
  png_set_write_fn(png, &out, write_to, flush_file);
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
  if (std::fflush(out.file) != 0 || std::ferror(out.file)) {
    const int error = errno;
    std::fclose(out.file);
    std::filesystem::remove(temporary);
    cannot_write(path, error);
  }
  if (std::fclose(out.file) != 0) {
    const int error = errno;
    std::filesystem::remove(temporary);
    cannot_write(path, error);
  }
  std::filesystem::rename(temporary, path);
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
