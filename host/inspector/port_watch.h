// The frame's port traffic as a logic analyser on the bus would see it: counts per device, the DAC
// entries written (the write index and its three-byte rhythm followed as the DAC follows them), and
// where the program last put each card voice's position (the card keeps no sample start of its own).
// It only listens; every access is passed on to the observer behind it, if any.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

#include "host/inspector/snapshot.h"
#include "pc/machine.h"

namespace host::inspector {

class PortWatch : public pc::IoObserver {
 public:
  enum Device { kVga, kCard, kPic, kPit, kKeyboard, kOther, kDeviceCount };

  explicit PortWatch(uint16_t card_base) : card_base_(card_base) {}
  void set_next(pc::IoObserver* next) { next_ = next; }
  // Called at the first read of input status 1 in a frame that finds the vertical retrace: the
  // moment a program that waits for the retrace goes on, to flip pages or draw the next picture.
  void set_retrace_seen(std::function<void()> seen) { retrace_seen_ = std::move(seen); }

  void port_access(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value) override;
  void port_reads(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value, uint64_t count,
                  pc::Time spacing) override;
  void service_call(pc::Time t, uint8_t vector, const hw::Regs& regs, const std::string& result) override;

  Device device_of(uint16_t port) const;
  // The frame's counts and DAC writes, which then start again from nothing.
  std::array<DeviceTraffic, kDeviceCount> take_traffic();
  std::bitset<256> take_dac_written();
  // 20.9 fixed point, as the card's position register holds it.
  uint32_t voice_start(int voice) const { return voice_start_[static_cast<size_t>(voice & 31)]; }

 private:
  void out8(uint16_t port, uint8_t value);
  void status_read(uint16_t port, uint16_t value);
  void card_register_written(uint16_t value);

  uint16_t card_base_;
  pc::IoObserver* next_ = nullptr;
  std::function<void()> retrace_seen_;
  bool retrace_told_ = false;  // this frame
  std::array<uint64_t, kDeviceCount> reads_{}, writes_{};
  std::bitset<256> dac_written_;
  uint8_t dac_index_ = 0, dac_sub_ = 0;
  uint8_t card_voice_ = 0, card_register_ = 0, card_low_ = 0;
  std::array<uint32_t, 32> voice_start_{};
};

}  // namespace host::inspector
