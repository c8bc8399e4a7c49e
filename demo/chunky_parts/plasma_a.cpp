#include "demo/chunky_parts/plasma_a.h"

#include "assets/plasma_a.h"
#include "demo/chunky_parts/plasma_sine.h"
#include "demo/display/display.h"
#include "pc/ops.h"

namespace demo {

PlasmaAState plasma_a_state;

void part_plasma_a() {
  PlasmaAState& s = plasma_a_state;
  load_dac_palette(assets::PLASMA_A_PALETTE, 256);
  for (s.frame = 0; s.frame < PLASMA_A_FRAMES; ++s.frame) {
    uint16_t position = 0;
    uint16_t r3 = s.phase3, r4 = s.phase4;
    // 199 lines, not 200: line L lands on screen row L - 1 and the bottom row is never written.
    for (int line = 1; line <= 199; ++line) {
      uint16_t c1 = s.phase1, c2 = s.phase2;
      // n + c2 stays the same along the line, so the last two waves are one value per line.
      const int line_terms = sine_even(r3 + 320 + c2) + sine_even(r4);
      uint8_t row[320];
      for (int n = 320; n >= 1; --n) {
        uint8_t v = static_cast<uint8_t>(sine_even(c1 - n) + sine_even(c2 + line - n) + line_terms);
        if (v == 0) v = 1;
        row[320 - n] = v;
        c1 = static_cast<uint16_t>(c1 + 2);
        c2 = static_cast<uint16_t>(c2 + 1);
      }
      // The pixels go out one store each, as they are computed; the computing costs nothing.
      hw::vram_copy_in(position, row, 320);
      position = static_cast<uint16_t>(position + 320);
      r3 = static_cast<uint16_t>(r3 + 1);
      r4 = static_cast<uint16_t>(r4 + 2);
    }
    s.phase1 = static_cast<uint16_t>(s.phase1 + 4);
    s.phase2 = static_cast<uint16_t>(s.phase2 + 4);
    s.phase3 = static_cast<uint16_t>(s.phase3 + 3);
    s.phase4 = static_cast<uint16_t>(s.phase4 + 1);
  }
}

}  // namespace demo
