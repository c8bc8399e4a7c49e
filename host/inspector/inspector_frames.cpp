#include "host/inspector/inspector_frames.h"

namespace host::inspector {

void InspectorFrames::frame(const pc::Frame& f) {
  render_view(f, collector_.capture(f), view_);
  const Canvas& view = view_;
  pc::Frame out = f;
  out.width = view.width();
  out.height = view.height();
  out.scan_lines = view.height();
  out.rgb = view.rgb();
  out.index = {};
  for (pc::FrameSink* s : forward) s->frame(out);
}

}  // namespace host::inspector
