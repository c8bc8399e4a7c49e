// Channel 0 of the 8253/8254 interval timer, which drives IRQ 0. The input clock is 1,193,182 Hz;
// a divisor N (0 meaning 65,536) gives an interrupt every N input clocks. Writing a control word for
// channel 0 stops the count until the new divisor is complete; counting then restarts from that
// moment, so the first interrupt comes one full period after the last divisor byte.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/device.h"

namespace pc {

class Pit : public PortDevice, public TimedDevice {
 public:
  static constexpr int64_t kInputHz = 1'193'182;

  Pit(const Clock& clock, std::function<void()> irq0, std::function<void()> rescheduled);

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  Time next_event() const override { return running_ ? next_edge_ : kNever; }
  void on_event(Time now) override;

  uint32_t divisor() const { return divisor_ == 0 ? 65536u : divisor_; }
  uint8_t mode_byte() const { return control_; }
  uint64_t interrupts() const { return edges_total_; }

 private:
  void restart(Time at);
  uint16_t current_count() const;

  const Clock& clock_;
  std::function<void()> irq0_;
  std::function<void()> rescheduled_;
  uint8_t control_ = 0x36;
  uint16_t divisor_ = 0;      // 0 = 65,536
  bool running_ = true;
  bool low_byte_next_ = true;
  uint8_t pending_low_ = 0;
  bool latched_ = false;
  uint16_t latch_ = 0;
  bool latch_low_next_ = true;
  Time origin_ = 0;           // when the current divisor started counting
  int64_t edges_ = 0;         // interrupts since origin_
  Time next_edge_ = 0;
  uint64_t edges_total_ = 0;
};

}  // namespace pc
