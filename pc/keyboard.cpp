/*
 * Scripted and live scan codes all go through send(), which overwrites the single data byte even
 * if unread.
 */
#include "pc/keyboard.h"

#include <algorithm>

namespace pc {

uint8_t KeyboardController::in8(uint16_t port) {
  if (port == 0x60) {
    // Only the flag clears; reading again returns the same code.
    full_ = false;
    return data_;
  }
  if (port == 0x64) return full_ ? 0x1D : 0x1C;  // system flag, command/data, unlocked
  return 0xFF;
}

void KeyboardController::on_event(Time now) {
  while (!script_.empty() && script_.front().at <= now) {
    const uint8_t code = script_.front().code;
    script_.pop_front();
    send(code);
  }
}

void KeyboardController::schedule(Time at, uint8_t code) {
  auto it = std::upper_bound(script_.begin(), script_.end(), at,
                             [](Time t, const Scheduled& s) { return t < s.at; });
  script_.insert(it, Scheduled{at, code});
  // The new code may be due before the machine's cached next event.
  rescheduled_();
}

void KeyboardController::send(uint8_t code) {
  data_ = code;
  full_ = true;
  irq1_();
}

}  // namespace pc
