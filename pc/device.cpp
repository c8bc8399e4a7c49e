/*
 * Builds a word access from in8 and out8, low byte first, so a chip can latch it until the high.
 */
#include "pc/device.h"

namespace pc {

uint16_t PortDevice::in16(uint16_t port) {
  const uint8_t low = in8(port);
  return static_cast<uint16_t>(low | (in8(static_cast<uint16_t>(port + 1)) << 8));
}

void PortDevice::out16(uint16_t port, uint16_t value) {
  out8(port, static_cast<uint8_t>(value));
  out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

}  // namespace pc
