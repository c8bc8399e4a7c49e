#include "pc/vga.h"

#include "pc/io_bus.h"

namespace pc {

Vga::Vga(const Clock& clock, std::function<void()> rescheduled)
    : clock_(clock), rescheduled_(std::move(rescheduled)), planes_(4) {
  for (auto& p : planes_) p.fill(0);
  line_step_ = edge_time(0, seg_dots_per_line_, seg_dot_clock_);
  line_step_remainder_ = int64_t{seg_dots_per_line_} * kPicosPerSecond % seg_dot_clock_;
  load_bios_mode(0x03);
}

void Vga::attach(IoBus& bus) {
  bus.attach(0x3C0, 16, this);
  bus.attach(0x3D4, 2, this);
  bus.attach(0x3DA, 1, this);
}

}  // namespace pc
