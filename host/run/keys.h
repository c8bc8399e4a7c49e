// The PC/AT keyboard, once: every key's name (as --key and key files spell it), the set-1 codes it
// sends, and where the window (USB usage numbers, which SDL's scancodes are) and the page
// (KeyboardEvent.code) find it. Timed key presses for headless runs: "KEY@SECONDS[:HOLD]".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/time.h"

namespace host {

struct ScanCode {
  pc::Time at;
  uint8_t code;
};

// How a key's codes are made up.
enum class KeyKind : uint8_t {
  plain,         // make code; break = make | 0x80
  extended,      // the same after 0xE0
  print_screen,  // E0 2A E0 37, break E0 B7 E0 AA
  pause,         // E1 1D 45 E1 9D C5 at the press, nothing at the release
};

struct PcKey {
  const char* name;  // lower case, no '-' (that joins a modifier: shift-a)
  uint8_t code;      // set-1 make code (after the prefix, for extended keys)
  KeyKind kind;
  uint16_t usb;      // USB HID usage on the keyboard page: SDL_Scancode's numbers
  const char* dom;   // KeyboardEvent.code
};

// The 101/102 keys of the enhanced AT keyboard and the three of the Windows keyboards, in code order.
std::span<const PcKey> pc_keys();
// By name (or an older name: break is Scroll Lock, whose make with Ctrl held is Ctrl-Break; ctrl,
// shift and alt are the left ones), by USB usage, by KeyboardEvent.code; null when there is none.
const PcKey* find_key(std::string_view name);
const PcKey* key_for_usb(int usage);
const PcKey* key_for_dom(std::string_view code);
// The codes a key sends when pressed (`down`) or released.
std::vector<uint8_t> key_event_codes(const PcKey& key, bool down);
// Every name, comma-separated, for an error message or --help.
std::string key_names();

// Make and break codes (with their modifier and prefixes) of one key name, with modifiers as
// prefixes: shift-a, ctrl-c, alt-m, ctrl-break. Returns nothing for an unknown name.
struct KeyCodes {
  std::vector<uint8_t> press;    // in order: modifier makes, the key's make
  std::vector<uint8_t> release;  // in order: the key's break, modifier breaks
};
std::optional<KeyCodes> key_codes(const std::string& name);

constexpr pc::Time kDefaultHold = pc::from_micros(100'000);
// Codes of one press arrive this far apart, as a keyboard sends them: the controller holds one at a
// time.
constexpr pc::Time kKeyGap = pc::from_micros(1'000);

// Parses "KEY@SECONDS[:HOLD]" into scan codes at virtual times. Throws std::invalid_argument with a
// message fit for the user.
std::vector<ScanCode> parse_key_press(const std::string& text);

// A key file: one KEY@SECONDS[:HOLD] per line; blank lines and lines starting with '#' are skipped.
// Throws std::invalid_argument naming the line.
std::vector<ScanCode> parse_key_file(const std::string& text);

// A key script as a link carries it, "KEY@SECONDS[:HOLD],KEY@...": its items, empty ones dropped.
std::vector<std::string> split_key_script(std::string_view text);

// Timed codes (in time order, on whole microseconds) as the key file that schedules the same codes
// at the same times: each key's make and its break become one KEY@SECONDS:HOLD line. Codes that form
// no key are left out.
std::string key_file_text(std::span<const ScanCode> codes);

}  // namespace host
