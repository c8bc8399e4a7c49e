// The plain types of a real-mode program: a far address, a routine an interrupt vector can point to,
// the registers a BIOS or DOS service takes. The program's operations (pc/ops.h) and the machine
// that carries them out (pc/machine.h) both speak in them.
#pragma once

#include <cstdint>

namespace hw {

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  constexpr uint32_t linear() const { return (uint32_t{segment} << 4) + offset; }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

// A routine that an interrupt vector can point to. It runs to completion; returning from it is the
// IRET.
using Handler = void (*)();

// The registers a service call takes and gives back.
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, es = 0;
};

}  // namespace hw
