// The I/O address space: 65,536 ports, each owned by at most one chip. A port nobody owns reads as
// 0xFF (an open ISA data bus) and ignores writes: that is how the demo talks to a card that isn't
// there.
#pragma once

#include <array>
#include <cstdint>

#include "pc/device.h"

namespace pc {

class IoBus {
 public:
  IoBus() { owners_.fill(nullptr); }
  void attach(uint16_t first, uint16_t count, PortDevice* device) {
    for (uint32_t p = first; p < uint32_t{first} + count && p < 65536; ++p) owners_[p] = device;
  }
  PortDevice* owner(uint16_t port) const { return owners_[port]; }

  uint8_t in8(uint16_t port) const {
    PortDevice* d = owners_[port];
    return d ? d->in8(port) : 0xFF;
  }
  void out8(uint16_t port, uint8_t value) const {
    if (PortDevice* d = owners_[port]) d->out8(port, value);
  }
  uint16_t in16(uint16_t port) const {
    PortDevice* d = owners_[port];
    if (d && owners_[static_cast<uint16_t>(port + 1)] == d) return d->in16(port);
    return static_cast<uint16_t>(in8(port) | (in8(static_cast<uint16_t>(port + 1)) << 8));
  }
  void out16(uint16_t port, uint16_t value) const {
    PortDevice* d = owners_[port];
    if (d && owners_[static_cast<uint16_t>(port + 1)] == d) return d->out16(port, value);
    out8(port, static_cast<uint8_t>(value));
    out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }

 private:
  std::array<PortDevice*, 65536> owners_;
};

}  // namespace pc
