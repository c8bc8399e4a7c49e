// The inspector on a machine that is being watched live, switched on and off while it runs: on, a
// collector watches the machine's ports and card and each frame's view is drawn; off, nothing of it
// is attached and the run is the run without it. A front end that builds a fresh machine (a seek)
// attaches again to that one.
#pragma once

#include <memory>
#include <vector>

#include "host/inspector/collector.h"
#include "host/inspector/view.h"

namespace host::inspector {

class LiveInspector {
 public:
  // A fresh collector, the machine's I/O observer from now on; `next` still sees every access.
  void attach(pc::Machine& machine, pc::IoObserver* next = nullptr) {
    collector_ = std::make_unique<Collector>(machine);
    collector_->attach(machine, next);
  }
  // Gives the machine's observer back to `next`.
  void detach(pc::Machine& machine, pc::IoObserver* next = nullptr) {
    machine.set_io_observer(next);
    collector_.reset();
  }
  bool attached() const { return collector_ != nullptr; }
  // Where the scenes begin, from a timeline; the views name the frame's scene. Only while attached.
  void set_scenes(const std::vector<pc::Time>& starts) {
    std::vector<SceneMark> marks;
    for (const pc::Time t : starts) marks.push_back({t, ""});
    collector_->set_scenes(std::move(marks));
  }
  // The card's output, for the level meter; nothing when off.
  void audio(std::span<const int16_t> stereo, uint32_t rate) {
    if (collector_) collector_->audio(stereo, rate);
  }
  // The frame's view, kViewWidth x kViewHeight; valid until the next call. Only while attached.
  const Canvas& view(const pc::Frame& frame) {
    render_view(frame, collector_->capture(frame), canvas_);
    return canvas_;
  }

 private:
  std::unique_ptr<Collector> collector_;
  Canvas canvas_ = new_view_canvas();
};

}  // namespace host::inspector
