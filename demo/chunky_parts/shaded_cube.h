#pragma once

#include <array>
#include <cstdint>

#include "demo/chunky_parts/chunky_parts.h"
#include "demo/chunky_parts/or_quad.h"

namespace demo {

// 256 sin(2 pi i / 1024), rounded, for i = 0..1279: a turn and a quarter, so that the cosine of a
// is entry a + 256.
extern const std::array<int16_t, 1280> SHADED_CUBE_SINE;

struct CubeVertex {
  int16_t x, y, z;
};
inline constexpr CubeVertex SHADED_CUBE_VERTICES[8] = {
    {-60, 60, -60}, {60, 60, -60}, {60, -60, -60}, {-60, -60, -60},
    {-60, 60, 60},  {60, 60, 60},  {60, -60, 60},  {-60, -60, 60},
};

struct CubeFace {
  uint8_t corner[4];  // handed to the filler as its points 0..3
  uint16_t shade_base;
};
// In drawing order.
inline constexpr CubeFace SHADED_CUBE_FACES[6] = {
    {{0, 1, 2, 3}, 211},  // z = -60
    {{3, 7, 4, 0}, 122},  // x = -60
    {{1, 5, 6, 2}, 117},  // x = 60
    {{4, 5, 1, 0}, 121},  // y = 60
    {{3, 2, 6, 7}, 75},   // y = -60
    {{7, 6, 5, 4}, 111},  // z = 60
};

struct CubePhase {
  int frames;
  int16_t zoom_step;
  int16_t centre_x_step;
};
inline constexpr CubePhase SHADED_CUBE_PHASES[4] = {{56, 2, 3}, {40, 3, -2}, {400, 0, 0}, {30, -4, -4}};
inline constexpr int SHADED_CUBE_FRAMES = 56 + 40 + 400 + 30;

struct ShadedCubeState {
  int16_t angle_x = 0, angle_y = 0, angle_z = 0;  // in table entries, 1024 to a turn
  int16_t centre_x = 90, centre_y = 100;
  int16_t view_distance = 250;
  int16_t zoom = 7;
  ScreenPoint projected[8];
};
extern ShadedCubeState shaded_cube_state;

void clear_chunky_buffer();
// The whole buffer to the screen, first byte first, in 32-bit stores.
void copy_chunky_buffer();
// Advances the angles, then rotates and projects the eight corners into shaded_cube_state.projected.
void rotate_and_project();

}  // namespace demo
