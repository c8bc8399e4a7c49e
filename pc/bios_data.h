// Where the BIOS keeps its routines, tables and variables: fixed addresses, shared by the machine's
// power-on and the BIOS and DOS services.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/real_mode.h"

namespace pc::bios {

// Fixed addresses of the BIOS's own routines and tables, where a real ROM keeps them.
inline constexpr hw::FarPtr kBiosTimerHandler{0xF000, 0xFEA5};
inline constexpr hw::FarPtr kBiosKeyboardHandler{0xF000, 0xE987};
inline constexpr hw::FarPtr kIretStub{0xF000, 0xFF53};
inline constexpr hw::FarPtr kFontLow{0xC000, 0x3000};   // 8x8 glyphs of characters 0..127
inline constexpr hw::FarPtr kFontHigh{0xC000, 0x3400};  // 8x8 glyphs of characters 128..255

// BIOS data area.
inline constexpr uint32_t kKbdFlags = 0x417;
inline constexpr uint32_t kKbdHead = 0x41A;
inline constexpr uint32_t kKbdTail = 0x41C;
inline constexpr uint32_t kKbdBufferStart = 0x41E;
inline constexpr uint32_t kKbdBufferEnd = 0x43E;
inline constexpr uint32_t kVideoMode = 0x449;
inline constexpr uint32_t kColumns = 0x44A;
inline constexpr uint32_t kCursorPos = 0x450;  // page 0: column, row
inline constexpr uint32_t kCrtcPort = 0x463;
inline constexpr uint32_t kTimerTicks = 0x46C;
inline constexpr uint32_t kTimerOverflow = 0x470;
inline constexpr uint32_t kBreakFlag = 0x471;
inline constexpr uint32_t kRows = 0x484;
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

// A service's result as traces show it: 0x plus the digits.
inline std::string hex(unsigned v, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, v);
  return buffer;
}

}  // namespace pc::bios
