// The master 8259A interrupt controller, as far as a DOS program uses it: the mask register at 0x21
// (OCW1), the non-specific end of interrupt at 0x20 (OCW2), edge-triggered request latches and
// in-service bits with fixed priority (IRQ 0 highest). Initialisation words are not modelled: the
// BIOS left the controller mapped at vector 8.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/device.h"

namespace pc {

class Pic : public PortDevice {
 public:
  static constexpr uint8_t kVectorBase = 0x08;
  static constexpr uint8_t kBiosMask = 0xB8;  // what the BIOS leaves: IRQ 0, 1, 2 and 6 enabled

  // Called whenever a change may let a pending request through (unmask, EOI).
  explicit Pic(std::function<void()> on_change) : on_change_(std::move(on_change)) {}

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

  void raise(int irq);                 // a rising edge on an IRQ line
  int deliverable() const;             // highest-priority request allowed through, or -1
  uint8_t acknowledge(int irq);        // INTA: moves the request to in-service, gives the vector
  uint8_t mask() const { return mask_; }
  uint8_t requests() const { return irr_; }
  uint8_t in_service() const { return isr_; }

 private:
  std::function<void()> on_change_;
  uint8_t mask_ = kBiosMask;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  bool read_isr_ = false;  // OCW3 choice of what 0x20 reads back
};

}  // namespace pc
