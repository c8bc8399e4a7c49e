#include "host/inspector/inspector_frames.h"

namespace host::inspector {

void InspectorFrames::frame(const pc::Frame& f) {
  render_view(f, collector_.capture(f), view_);
  const Canvas& view = view_;
  // A frame of its own, not a copy of the machine's: every view is new (the time and the traffic
  // move on even when the picture repeats), so nothing the machine says of its frame carries over.
  pc::Frame out;
  out.start = f.start;
  out.duration = f.duration;
  out.refresh_num = f.refresh_num;
  out.refresh_den = f.refresh_den;
  out.palette = f.palette;
  out.width = view.width();
  out.height = view.height();
  out.scan_lines = view.height();
  out.rgb = view.rgb();
  for (pc::FrameSink* s : forward) s->frame(out);
}

}  // namespace host::inspector
