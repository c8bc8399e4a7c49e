#pragma once

#include <cstdint>

#include "demo/chunky_parts/chunky_parts.h"

namespace demo {

inline constexpr int PLASMA_C_FRAMES = 300;
inline constexpr uint16_t COLUMN_ACCUM_STEP = 127;  // in 1/256

struct PlasmaCState {
  // 8.8 fixed point: the high byte is set to base_phase at each frame start, the fraction carries
  // over from frame to frame.
  uint16_t column_accum = 0;
  uint8_t base_phase = 0;
  uint8_t column_phase = 0;  // steps with base_phase, but is a setting of its own
  uint16_t frame = 0;
};
extern PlasmaCState plasma_c_state;

}  // namespace demo
