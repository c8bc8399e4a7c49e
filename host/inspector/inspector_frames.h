// The inspector as a frame sink: each frame the machine shows is captured, drawn beside its panels,
// and handed on to the sinks behind it (PNG frames, a video) as a frame of the inspector's size with
// the same times. Those sinks see RGB only: the view has no DAC index of its own.
#pragma once

#include <vector>

#include "host/inspector/collector.h"
#include "host/inspector/view.h"
#include "pc/sinks.h"

namespace host::inspector {

class InspectorFrames : public pc::FrameSink {
 public:
  explicit InspectorFrames(Collector& collector) : collector_(collector) {}
  std::vector<pc::FrameSink*> forward;

  void frame(const pc::Frame& f) override;

 private:
  Collector& collector_;
  Canvas view_ = new_view_canvas();
};

}  // namespace host::inspector
