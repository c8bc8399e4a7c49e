// PNG files for frames: RGB as a viewer sees them, or 8-bit indexed with the DAC as the palette.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// Both write to a temporary name and rename it into place, so a file either exists whole or not at
// all. They throw std::runtime_error on failure.
void write_png_rgb(const std::string& path, int width, int height, std::span<const uint32_t> rgb);
void write_png_indexed(const std::string& path, int width, int height, std::span<const uint8_t> index,
                       std::span<const uint8_t> dac_palette);

// The same in two steps: the file's bytes (`path` only names it in an error), then the file.
std::vector<uint8_t> encode_png_rgb(const std::string& path, int width, int height, std::span<const uint32_t> rgb);
std::vector<uint8_t> encode_png_indexed(const std::string& path, int width, int height,
                                        std::span<const uint8_t> index, std::span<const uint8_t> dac_palette);
void write_png_bytes(const std::string& path, std::span<const uint8_t> png);

}  // namespace host
