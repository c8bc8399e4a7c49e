#include "demo/chunky_parts/shaded_cube.h"

#include <cmath>
#include <cstring>

#include "assets/shaded_cube.h"
#include "demo/display/display.h"
#include "pc/ops.h"

namespace demo {

namespace {

std::array<int16_t, 1280> make_shaded_cube_sine() {
  std::array<int16_t, 1280> table{};
  const double pi = std::acos(-1.0);
  // No entry lies near a half, so the rounding is the same on any libm.
  for (int i = 0; i < 1280; ++i) table[i] = static_cast<int16_t>(std::lround(256.0 * std::sin(2.0 * pi * i / 1024.0)));
  return table;
}

// 16-bit signed arithmetic, as the rotation is specified; the values never come near the limits.
int16_t s16(int v) { return static_cast<int16_t>(v); }
// Divides by 256 rounding toward minus infinity.
int16_t shr8(int16_t v) { return static_cast<int16_t>(v >> 8); }

void step_angle(int16_t& angle, int step) {
  angle = s16(angle + step);
  // Set to 0, not reduced by a turn: the angle restarts exactly at 0.
  if (angle >= 1024) angle = 0;
}

}  // namespace

const std::array<int16_t, 1280> SHADED_CUBE_SINE = make_shaded_cube_sine();
ShadedCubeState shaded_cube_state;

void clear_chunky_buffer() { std::memset(chunky_buffer.pixels, 0, sizeof chunky_buffer.pixels); }

void copy_chunky_buffer() {
  // Dword stores are what let the copy outrun the beam right after the retrace begins.
  hw::vram_copy_in32(0, chunky_buffer.pixels, CHUNKY_BYTES / 4);
}

void rotate_and_project() {
  ShadedCubeState& s = shaded_cube_state;
  step_angle(s.angle_x, 4);
  step_angle(s.angle_y, 4);
  step_angle(s.angle_z, 6);
  const int16_t sin_x = SHADED_CUBE_SINE[s.angle_x], cos_x = SHADED_CUBE_SINE[s.angle_x + 256];
  const int16_t sin_y = SHADED_CUBE_SINE[s.angle_y], cos_y = SHADED_CUBE_SINE[s.angle_y + 256];
  const int16_t sin_z = SHADED_CUBE_SINE[s.angle_z], cos_z = SHADED_CUBE_SINE[s.angle_z + 256];
  for (int i = 0; i < 8; ++i) {
    const CubeVertex v = SHADED_CUBE_VERTICES[i];
    const int16_t x1 = shr8(s16(s16(v.x * cos_z) - s16(v.y * sin_z)));
    const int16_t y1 = shr8(s16(s16(v.x * sin_z) + s16(v.y * cos_z)));
    const int16_t z1 = shr8(s16(s16(v.z * cos_y) - s16(x1 * sin_y)));
    const int16_t x2 = shr8(s16(s16(v.z * sin_y) + s16(x1 * cos_y)));
    const int16_t y2 = shr8(s16(s16(y1 * cos_x) - s16(z1 * sin_x)));
    const int16_t z2 = shr8(s16(s16(y1 * sin_x) + s16(z1 * cos_x)));
    const int32_t d = s16(z2 + s.view_distance);
    // d stays between 146 and 352 for this cube; a zero would have no projection, so it is taken
    // as 1 rather than dividing by it.
    const int32_t divisor = d == 0 ? 1 : d;
    s.projected[i].x = s16(static_cast<int32_t>(x2) * s.zoom / divisor + s.centre_x);
    s.projected[i].y = s16(static_cast<int32_t>(y2) * s.zoom / divisor + s.centre_y);
  }
}

void part_shaded_cube() {
  ShadedCubeState& s = shaded_cube_state;
  s.centre_x = 90;
  clear_chunky_buffer();
  load_dac_palette(assets::SHADED_CUBE_PALETTE, 256);
  clear_chunky_buffer();
  for (const CubePhase& phase : SHADED_CUBE_PHASES) {
    for (int frame = 0; frame < phase.frames; ++frame) {
      wait_vertical_retrace();
      copy_chunky_buffer();  // the picture drawn during the previous frame
      clear_chunky_buffer();
      rotate_and_project();
      for (const CubeFace& face : SHADED_CUBE_FACES)
        fill_or_quad(s.projected[face.corner[0]], s.projected[face.corner[1]], s.projected[face.corner[2]],
                     s.projected[face.corner[3]], face.shade_base);
      s.zoom = s16(s.zoom + phase.zoom_step);
      s.centre_x = s16(s.centre_x + phase.centre_x_step);
    }
  }
}

}  // namespace demo
