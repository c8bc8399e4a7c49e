/*
 * Keeps the 6-bit palette and its 8-bit RGB copy in step: both paths that store entries,
 * write_data and load, refresh the copy through cache_rgb.
 */
#include "pc/vga/dac.h"

#include <cstring>

namespace pc::vga {

void Dac::start_read(uint8_t index) {
  read_index_ = index;
  read_sub_ = 0;
  reading_ = true;
}

void Dac::start_write(uint8_t index) {
  write_index_ = index;
  write_sub_ = 0;
  reading_ = false;
}

uint8_t Dac::read_data() {
  const uint8_t v = entries_[read_index_ * 3 + read_sub_];
  if (++read_sub_ == 3) {
    read_sub_ = 0;
    // Eight bits wide, so entry 255 is followed by 0.
    ++read_index_;
  }
  return v;
}

bool Dac::write_data(uint8_t value) {
  // Bytes wait here until the third arrives; start_write drops a partial colour.
  latch_[write_sub_] = value & 0x3F;
  if (++write_sub_ < 3) return false;
  write_sub_ = 0;
  uint8_t* entry = &entries_[write_index_ * 3];
  // Compared before the copy below overwrites the old colour.
  const bool changed = std::memcmp(entry, latch_.data(), 3) != 0;
  std::memcpy(entry, latch_.data(), 3);
  cache_rgb(write_index_);
  if (changed) ++version_;
  ++write_index_;
  return changed;
}

void Dac::load(const std::array<uint8_t, 3 * kEntries>& palette) {
  pel_mask_ = 0xFF;
  write_index_ = read_index_ = 0;
  write_sub_ = read_sub_ = 0;
  entries_ = palette;
  for (int i = 0; i < kEntries; ++i) cache_rgb(i);
  ++version_;
}

void Dac::cache_rgb(int index) {
  // 6-bit to 8-bit by rounding, so that 63 is 255.
  auto scale = [](uint8_t v) { return static_cast<uint32_t>(((v & 0x3F) * 255 + 31) / 63); };
  const uint8_t* c = &entries_[index * 3];
  // Values 63, 32, 0 give 0xFF8200.
  rgb_[index] = scale(c[0]) << 16 | scale(c[1]) << 8 | scale(c[2]);
}

}  // namespace pc::vga
