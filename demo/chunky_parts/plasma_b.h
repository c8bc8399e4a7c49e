#pragma once

#include <cstdint>

#include "demo/chunky_parts/chunky_parts.h"

namespace demo {

inline constexpr int PLASMA_B_FRAMES = 300;
inline constexpr int PLASMA_BIAS = 20;

struct PlasmaBState {
  uint16_t wave_phase = 0;  // +7 a frame; its low byte feeds the column base
  uint8_t row_shift = 0;    // +4 a frame
  uint16_t frame = 0;
};
extern PlasmaBState plasma_b_state;

}  // namespace demo
