#pragma once

#include <cstdint>

namespace demo {

inline constexpr int PLASMA_A_FRAMES = 250;

struct PlasmaAState {
  uint16_t phase1 = 0, phase2 = 0, phase3 = 0, phase4 = 0;
  uint16_t frame = 0;
};
extern PlasmaAState plasma_a_state;

// The first plasma: four sine waves per pixel, 250 frames drawn straight into the screen, unpaced.
void part_plasma_a();

}  // namespace demo
