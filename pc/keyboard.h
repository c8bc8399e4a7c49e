// The keyboard controller's data side: port 0x60 holds the latest scan code the keyboard sent, port
// 0x64 bit 0 says one is waiting. Every make or break code raises IRQ 1; with that line masked the
// code still lands in port 0x60, which is all a program polling the port sees.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "pc/device.h"

namespace pc {

class KeyboardController : public PortDevice, public TimedDevice {
 public:
  KeyboardController(std::function<void()> irq1, std::function<void()> rescheduled)
      : irq1_(std::move(irq1)), rescheduled_(std::move(rescheduled)) {}

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t, uint8_t) override {}
  Time next_event() const override { return script_.empty() ? kNever : script_.front().at; }
  void on_event(Time now) override;

  // Schedules one scan code (a make code, or make | 0x80 for a break; 0xE0 prefixes an extended
  // key) to arrive at a virtual time. Codes scheduled for the same time keep their order.
  void schedule(Time at, uint8_t code);
  // Sends a scan code now (a live keyboard).
  void send(uint8_t code);
  bool has_scheduled() const { return !script_.empty(); }
  uint8_t data() const { return data_; }

 private:
  struct Scheduled {
    Time at;
    uint8_t code;
  };
  std::function<void()> irq1_;
  std::function<void()> rescheduled_;
  std::deque<Scheduled> script_;  // sorted by time
  uint8_t data_ = 0;
  bool full_ = false;
};

}  // namespace pc
