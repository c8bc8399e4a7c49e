#include "demo/chunky_parts/plasma_b.h"

#include "assets/plasma_b.h"
#include "demo/chunky_parts/plasma_sine.h"
#include "demo/display/display.h"
#include "pc/ops.h"

namespace demo {

PlasmaBState plasma_b_state;

void part_plasma_b() {
  PlasmaBState& s = plasma_b_state;
  load_dac_palette(assets::PLASMA_B_PALETTE, 256);
  for (;;) {
    ++s.frame;
    uint16_t position = 0;
    // The column base is one value for the whole frame.
    const int a = sine_even(s.wave_phase) - PLASMA_BIAS;
    // The column profile does not depend on the line, so it is worked out once per frame.
    uint8_t columns[320];
    for (int n = 320; n >= 1; --n) columns[320 - n] = static_cast<uint8_t>(a + sine_byte(a + n));
    // 199 lines, not 200: line L lands on screen row L - 1 and the bottom row is never written.
    for (int line = 1; line <= 199; ++line) {
      const int r = sine_even(line) + s.row_shift;
      const int t = sine_even(r);
      const int w = t + sine_even(t + line) - PLASMA_BIAS;
      uint8_t row[320];
      for (int x = 0; x < 320; ++x) {
        uint8_t p = static_cast<uint8_t>(columns[x] + w);
        if (p == 0) p = 1;
        row[x] = p;
      }
      // One store per pixel, in screen order; the computing costs nothing.
      hw::vram_copy_in(position, row, 320);
      position = static_cast<uint16_t>(position + 320);
    }
    s.wave_phase = static_cast<uint16_t>(s.wave_phase + 7);
    s.row_shift = static_cast<uint8_t>(s.row_shift + 4);
    // The last frame ends the part without a look at the keyboard.
    if (s.frame == PLASMA_B_FRAMES) return;
    if (esc_held()) return;
  }
}

}  // namespace demo
