// The sine table the three plasmas index, and its two lookups.
#pragma once

#include <array>
#include <cstdint>

namespace demo {

// Three periods of a 256-entry sine: floor(64 sin(2 pi k / 256)), with 64 stored as 63 and the
// entries at 256 and 512 holding -1 where the other multiples of 128 hold 0.
extern const std::array<int8_t, 768> PLASMA_SINE;

// Period 128 in i: the even entries 0..510.
inline int8_t sine_even(int i) { return PLASMA_SINE[2 * (static_cast<unsigned>(i) & 0xFF)]; }
// Period 256 in j: entries 0..255.
inline int8_t sine_byte(int j) { return PLASMA_SINE[static_cast<unsigned>(j) & 0xFF]; }

}  // namespace demo
