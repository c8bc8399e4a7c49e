// Timed key presses for headless runs: "KEY@SECONDS" or "KEY@SECONDS:HOLD".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/time.h"

namespace host {

struct ScanCode {
  pc::Time at;
  uint8_t code;
};

// Make and break codes (with their modifier and 0xE0 prefixes) of one key name: esc, enter, space,
// tab, backspace, a..z, 0..9, f1..f10, up, down, left, right, and modifiers as prefixes: shift-a,
// ctrl-c, alt-m, ctrl-break. Returns nothing for an unknown name.
struct KeyCodes {
  std::vector<uint8_t> press;    // in order: modifier makes, the key's make
  std::vector<uint8_t> release;  // in order: the key's break, modifier breaks
};
std::optional<KeyCodes> key_codes(const std::string& name);

constexpr pc::Time kDefaultHold = pc::from_micros(100'000);

// Parses "KEY@SECONDS[:HOLD]" into scan codes at virtual times. Throws std::invalid_argument with a
// message fit for the user.
std::vector<ScanCode> parse_key_press(const std::string& text);

}  // namespace host
