#include "pc/pit.h"

namespace pc {

Pit::Pit(const Clock& clock, std::function<void()> irq0, std::function<void()> rescheduled)
    : clock_(clock), irq0_(std::move(irq0)), rescheduled_(std::move(rescheduled)) {
  restart(0);
}

void Pit::restart(Time at) {
  origin_ = at;
  edges_ = 0;
  next_edge_ = edge_time(origin_, divisor(), kInputHz);
  running_ = true;
  rescheduled_();
}

void Pit::on_event(Time now) {
  while (running_ && next_edge_ <= now) {
    ++edges_;
    ++edges_total_;
    next_edge_ = edge_time(origin_, (edges_ + 1) * int64_t{divisor()}, kInputHz);
    irq0_();
  }
}

uint16_t Pit::current_count() const {
  if (!running_) return divisor_;
  const int64_t clocks = edges_before(origin_, clock_.now(), kInputHz);
  const int64_t into = clocks % divisor();
  return static_cast<uint16_t>(divisor() - into);
}

uint8_t Pit::in8(uint16_t port) {
  if (port != 0x40) return 0xFF;
  const uint16_t value = latched_ ? latch_ : current_count();
  const bool low = latch_low_next_;
  latch_low_next_ = !latch_low_next_;
  if (!low) latched_ = false;
  return static_cast<uint8_t>(low ? value : value >> 8);
}

void Pit::out8(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // channels 1 and 2 are not connected to anything modelled
    if ((value & 0x30) == 0) {      // counter latch command
      latch_ = current_count();
      latched_ = true;
      latch_low_next_ = true;
      return;
    }
    control_ = value;
    running_ = false;
    low_byte_next_ = true;
    rescheduled_();
    return;
  }
  if (port != 0x40) return;
  const uint8_t access = (control_ >> 4) & 3;  // 1 low only, 2 high only, 3 low then high
  if (access == 3 && low_byte_next_) {
    pending_low_ = value;
    low_byte_next_ = false;
    return;
  }
  if (access == 1) divisor_ = value;
  else if (access == 2) divisor_ = static_cast<uint16_t>(value << 8);
  else divisor_ = static_cast<uint16_t>(pending_low_ | (value << 8));
  low_byte_next_ = true;
  restart(clock_.now());
}

}  // namespace pc
