// How chips plug into the machine: ports on the I/O bus, and timed events on the one clock.
#pragma once

#include <cstdint>

#include "pc/time.h"

namespace pc {

// A chip's I/O ports. A 16-bit access reaches an 8-bit chip as two byte accesses (port, port + 1),
// as it does on the ISA bus; a chip with a real 16-bit port overrides in16/out16.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
  virtual uint16_t in16(uint16_t port);
  virtual void out16(uint16_t port, uint16_t value);
};

// A chip that does something by itself at a time it knows in advance: a timer edge, a scanned-out
// line, a block of audio. The machine calls on_event once its clock reaches next_event(); a chip
// whose next time changes because of a port write calls Machine::reschedule().
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  virtual Time next_event() const = 0;
  virtual void on_event(Time now) = 0;
};

}  // namespace pc
