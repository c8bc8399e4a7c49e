#include "pc/pic.h"

namespace pc {

uint8_t Pic::in8(uint16_t port) {
  if (port == 0x21) return mask_;
  return read_isr_ ? isr_ : irr_;
}

void Pic::out8(uint16_t port, uint8_t value) {
  if (port == 0x21) {
    mask_ = value;
    on_change_();
    return;
  }
  // Port 0x20: OCW2 when bits 4..3 are 00, OCW3 when they are 01. ICW1 (bit 4 set) is not modelled.
  if ((value & 0x18) == 0x00) {
    const uint8_t command = value & 0xE0;
    if (command == 0x20) {  // non-specific EOI: clear the highest-priority in-service bit
      for (int i = 0; i < 8; ++i) {
        if (isr_ & (1u << i)) {
          isr_ = static_cast<uint8_t>(isr_ & ~(1u << i));
          break;
        }
      }
    } else if (command == 0x60) {  // specific EOI
      isr_ = static_cast<uint8_t>(isr_ & ~(1u << (value & 7)));
    }
    on_change_();
  } else if ((value & 0x18) == 0x08) {
    if (value & 0x02) read_isr_ = (value & 0x01) != 0;
  }
}

void Pic::raise(int irq) {
  irr_ = static_cast<uint8_t>(irr_ | (1u << irq));
  on_change_();
}

int Pic::deliverable() const {
  const uint8_t pending = static_cast<uint8_t>(irr_ & ~mask_);
  for (int i = 0; i < 8; ++i) {
    if (isr_ & (1u << i)) return -1;  // a request of equal or higher priority is being served
    if (pending & (1u << i)) return i;
  }
  return -1;
}

uint8_t Pic::acknowledge(int irq) {
  irr_ = static_cast<uint8_t>(irr_ & ~(1u << irq));
  isr_ = static_cast<uint8_t>(isr_ | (1u << irq));
  return static_cast<uint8_t>(kVectorBase + irq);
}

}  // namespace pc
