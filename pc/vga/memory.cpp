// The CPU's view of the four planes through the window at A0000: chain-4, odd/even, the latches,
// the four write modes and the logic ops.
#include <algorithm>
#include <bit>
#include <cstring>

#include "pc/vga.h"

namespace pc {

namespace {

uint8_t rotate_right(uint8_t v, int n) {
  n &= 7;
  return n ? static_cast<uint8_t>((v >> n) | (v << (8 - n))) : v;
}

}  // namespace

void Vga::recompute_write_path() {
  simple_write_ = gc_.write_mode() == 0 && !gc_.rotate_or_logic() && gc_.set_reset_enable() == 0 &&
                  gc_.bit_mask() == 0xFF;
  fast_chain4_ = simple_write_ && seq_.chain4() && gc_.window_at_a000() && seq_.map_mask() == 0x0F;
}

uint8_t Vga::read_latched(uint32_t offset) {
  for (int p = 0; p < 4; ++p) latch_[p] = planes_[p][offset];
  return latch_[0];
}

bool Vga::window_offset(uint32_t linear, uint32_t& offset) const {
  uint32_t base, size;
  switch (gc_.memory_map()) {
    case 0: base = 0xA0000; size = 0x20000; break;
    case 1: base = 0xA0000; size = 0x10000; break;
    case 2: base = 0xB0000; size = 0x08000; break;
    default: base = 0xB8000; size = 0x08000; break;
  }
  if (linear < base || linear >= base + size) return false;
  offset = (linear - base) & 0xFFFF;
  return true;
}

uint8_t Vga::cpu_read(uint32_t linear) {
  uint32_t a;
  if (!window_offset(linear, a)) return 0xFF;
  int plane;
  uint32_t offset;
  if (seq_.chain4()) {
    plane = a & 3;
    offset = a & 0xFFFC;
  } else if (gc_.odd_even_reads()) {
    plane = (gc_.read_plane() & 2) | (a & 1);
    offset = a & 0xFFFE;
  } else {
    plane = gc_.read_plane();
    offset = a;
  }
  read_latched(offset);
  if (gc_.read_compare()) {  // read mode 1: colour compare
    const uint8_t compare = gc_.colour_compare(), care = gc_.colour_care();
    uint8_t result = 0xFF;
    for (int p = 0; p < 4; ++p) {
      if (!(care & (1 << p))) continue;
      const uint8_t want = (compare & (1 << p)) ? 0xFF : 0x00;
      result = static_cast<uint8_t>(result & ~(latch_[p] ^ want));
    }
    return result;
  }
  return latch_[plane];
}

void Vga::cpu_write(uint32_t linear, uint8_t value) {
  if (fast_chain4_ && linear >= 0xA0000 && linear < 0xB0000) {
    planes_written(linear & 0xFFFC, 1);
    planes_[linear & 3][linear & 0xFFFC] = value;
    return;
  }
  uint32_t a;
  if (!window_offset(linear, a)) return;
  uint8_t mask = seq_.map_mask();
  uint32_t offset = a;
  if (seq_.chain4()) {
    mask = static_cast<uint8_t>(mask & (1u << (a & 3)));
    offset = a & 0xFFFC;
  } else if (seq_.odd_even()) {
    mask = static_cast<uint8_t>(mask & ((a & 1) ? 0x0A : 0x05));
    offset = a & 0xFFFE;
  }
  write_planes(offset, value, mask);
}

void Vga::write_window(uint16_t offset, const uint8_t* bytes, uint32_t count) {
  if (fast_chain4_) {
    // Chain-4 with every plane enabled and plain writes: the common case of the 256-colour modes.
    // Four consecutive bytes from an aligned address are one offset in each of the four planes.
    planes_written(offset & 0xFFFC, (offset & 3u) + count);
    uint8_t* plane[4] = {planes_[0].data(), planes_[1].data(), planes_[2].data(), planes_[3].data()};
    uint32_t i = 0;
    for (; i < count && ((offset + i) & 3); ++i) {
      const uint16_t a = static_cast<uint16_t>(offset + i);
      plane[a & 3][a & 0xFFFC] = bytes[i];
    }
    // Sixteen bytes at a time while they stay inside the window: byte p of each group of four goes
    // to plane p, whose other three bytes at each offset are read and written back unchanged. A word
    // holds four of a plane's bytes, so each plane takes four words.
    for (; std::endian::native == std::endian::little && i + 16 <= count &&
           uint32_t{static_cast<uint16_t>(offset + i)} + 16 <= kPlaneSize;
         i += 16) {
      const uint16_t a = static_cast<uint16_t>(offset + i);
      uint32_t source[4], words[4];
      std::memcpy(source, bytes + i, 16);
      for (int p = 0; p < 4; ++p) {
        std::memcpy(words, plane[p] + a, 16);
        for (int k = 0; k < 4; ++k) words[k] = (words[k] & ~0xFFu) | ((source[k] >> (8 * p)) & 0xFFu);
        std::memcpy(plane[p] + a, words, 16);
      }
    }
    for (; i + 4 <= count; i += 4) {
      const uint16_t a = static_cast<uint16_t>(offset + i);
      plane[0][a] = bytes[i];
      plane[1][a] = bytes[i + 1];
      plane[2][a] = bytes[i + 2];
      plane[3][a] = bytes[i + 3];
    }
    for (; i < count; ++i) {
      const uint16_t a = static_cast<uint16_t>(offset + i);
      plane[a & 3][a & 0xFFFC] = bytes[i];
    }
    return;
  }
  if (simple_write_ && !seq_.chain4() && !seq_.odd_even() && gc_.window_at_a000()) {
    // Unchained, no odd/even: every byte reaches the same offset of each enabled plane.
    const uint8_t mask = seq_.map_mask();
    if (mask) planes_written(offset, count);
    for (int p = 0; p < 4; ++p) {
      if (!(mask & (1 << p))) continue;
      uint8_t* plane = planes_[p].data();
      // In pieces that end where the offset wraps round.
      for (uint32_t done = 0; done < count;) {
        const uint16_t at = static_cast<uint16_t>(offset + done);
        const uint32_t n = std::min(count - done, kPlaneSize - at);
        std::memcpy(plane + at, bytes + done, n);
        done += n;
      }
    }
    return;
  }
  for (uint32_t i = 0; i < count; ++i) cpu_write(0xA0000u + static_cast<uint16_t>(offset + i), bytes[i]);
}

void Vga::write_window_strided(uint16_t offset, uint16_t stride, const uint8_t* bytes, uint32_t count) {
  uint16_t a = offset;
  if (fast_chain4_) {
    if (count > 0) {
      const uint64_t reach = uint64_t{count - 1} * stride + 4;
      planes_written(offset & 0xFFFC, static_cast<uint32_t>(std::min<uint64_t>(reach, kPlaneSize)));
    }
    uint8_t* plane[4] = {planes_[0].data(), planes_[1].data(), planes_[2].data(), planes_[3].data()};
    if ((stride & 3) == 0) {
      // Down a column of a 256-colour screen every store falls in the same plane.
      uint8_t* column = plane[a & 3];
      for (uint32_t i = 0; i < count; ++i, a = static_cast<uint16_t>(a + stride)) column[a & 0xFFFC] = bytes[i];
      return;
    }
    for (uint32_t i = 0; i < count; ++i, a = static_cast<uint16_t>(a + stride)) plane[a & 3][a & 0xFFFC] = bytes[i];
    return;
  }
  for (uint32_t i = 0; i < count; ++i, a = static_cast<uint16_t>(a + stride)) cpu_write(0xA0000u + a, bytes[i]);
}

void Vga::fill_window(uint16_t offset, uint8_t even, uint8_t odd, uint32_t count) {
  uint8_t pattern[512];
  for (int i = 0; i < 512; ++i) pattern[i] = (i & 1) ? odd : even;
  while (count > 0) {
    const uint32_t n = count < 512 ? count : 512;
    write_window(offset, pattern, n);
    offset = static_cast<uint16_t>(offset + n);
    count -= n;
  }
}

void Vga::write_planes(uint32_t offset, uint8_t value, uint8_t mask) {
  if (mask) planes_written(offset, 1);
  if (simple_write_) {
    for (int p = 0; p < 4; ++p)
      if (mask & (1 << p)) planes_[p][offset] = value;
    return;
  }
  const int mode = gc_.write_mode();
  const uint8_t set_reset = gc_.set_reset(), enable = gc_.set_reset_enable();
  const int function = gc_.logic_op();
  uint8_t bit_mask = gc_.bit_mask();
  const uint8_t rotated = rotate_right(value, gc_.rotate_count());
  if (mode == 3) bit_mask = static_cast<uint8_t>(bit_mask & rotated);
  for (int p = 0; p < 4; ++p) {
    if (!(mask & (1 << p))) continue;
    if (mode == 1) {
      planes_[p][offset] = latch_[p];
      continue;
    }
    uint8_t d;
    if (mode == 0) d = (enable & (1 << p)) ? ((set_reset & (1 << p)) ? 0xFF : 0x00) : rotated;
    else if (mode == 2) d = (value & (1 << p)) ? 0xFF : 0x00;
    else d = (set_reset & (1 << p)) ? 0xFF : 0x00;
    switch (function) {
      case 1: d = static_cast<uint8_t>(d & latch_[p]); break;
      case 2: d = static_cast<uint8_t>(d | latch_[p]); break;
      case 3: d = static_cast<uint8_t>(d ^ latch_[p]); break;
      default: break;
    }
    planes_[p][offset] = static_cast<uint8_t>((d & bit_mask) | (latch_[p] & ~bit_mask));
  }
}

}  // namespace pc
