// The inspector's picture: the PC's frame at its 4:3 shape beside panels that show how the machine
// made it (the mode, the DAC, display memory, the card, the music, the bus). A pure function of
// the frame and its snapshot, so a recording of it is as repeatable as the run.
#pragma once

#include "host/inspector/canvas.h"
#include "host/inspector/snapshot.h"
#include "pc/sinks.h"

namespace host::inspector {

// 4:3, so that a video of it keeps its shape; 960 lines high gives every panel room for its text.
constexpr int kViewWidth = 1280, kViewHeight = 960;
// Where the PC's picture goes: 720x540 holds every frame the VGA gives (up to 720 pixels wide and
// 540 lines high) with each of its pixels shown at least once.
constexpr Rect kPictureArea{16, 16, 720, 540};

// The frame's column (or line) an inspector pixel of the picture area shows, as nearest-neighbour
// scaling picks it: the same colour, never a blend.
constexpr int picture_source(int offset, int area, int size) { return offset * size / area; }

Canvas render_view(const pc::Frame& frame, const FrameSnapshot& snapshot);
// The same into a canvas from new_view_canvas() that earlier views may have been drawn into: only
// the panels are drawn again, the desk between them stays as it is. A run reuses one canvas.
Canvas new_view_canvas();
void render_view(const pc::Frame& frame, const FrameSnapshot& snapshot, Canvas& canvas);

}  // namespace host::inspector
