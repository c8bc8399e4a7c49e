// The parts shown in 320x200x256 after the first plasma, in the order demo control calls them.
#pragma once

namespace demo {

// Second plasma: column and row profiles, up to 300 frames, Esc ends it after a whole frame.
void part_plasma_b();
// Third plasma: drawn column by column, 300 frames, sets mode 0x13 itself.
void part_plasma_c();
// The see-through OR-shaded cube, 526 retraces through an off-screen buffer.
void part_shaded_cube();
// Four pages of credits typed one glyph per retrace over a background picture.
void part_credits();

}  // namespace demo
