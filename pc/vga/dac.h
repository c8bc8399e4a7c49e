// The DAC: 256 colours of three 6-bit values, loaded and read back through an index that steps on
// after every third byte, and the pixel mask every index goes through on its way to it.
#pragma once

#include <array>
#include <cstdint>

namespace pc::vga {

class Dac {
 public:
  static constexpr int kEntries = 256;

  Dac() { rgb_.fill(0); }

  // Ports 0x3C6..0x3C9, as the CPU sees them.
  uint8_t pel_mask() const { return pel_mask_; }
  void set_pel_mask(uint8_t v) { pel_mask_ = v; }
  uint8_t state() const { return reading_ ? 0x03 : 0x00; }  // 0x3C7 read
  uint8_t write_index() const { return write_index_; }
  void start_read(uint8_t index);
  void start_write(uint8_t index);
  uint8_t read_data();
  // True when the write completed an entry whose colour differs from before.
  bool write_data(uint8_t value);

  // What the BIOS does in a mode set: the mask opened, both indexes at 0, the mode's palette.
  void load(const std::array<uint8_t, 3 * kEntries>& palette);

  const std::array<uint8_t, 3 * kEntries>& entries() const { return entries_; }  // 6-bit values
  const uint32_t* rgb() const { return rgb_.data(); }  // the same as 0x00RRGGBB
  // Counts the changes to the colours: two looks with the same count saw the same colours.
  uint64_t version() const { return version_; }

 private:
  void cache_rgb(int index);

  uint8_t pel_mask_ = 0xFF;
  uint8_t write_index_ = 0, read_index_ = 0, write_sub_ = 0, read_sub_ = 0;
  bool reading_ = false;
  std::array<uint8_t, 3> latch_{};
  std::array<uint8_t, 3 * kEntries> entries_{};
  std::array<uint32_t, kEntries> rgb_{};
  uint64_t version_ = 0;
};

}  // namespace pc::vga
