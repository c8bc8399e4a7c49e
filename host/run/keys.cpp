/*
 * Translates between key names, keyboard scan codes and timed key scripts. One constant table
 * feeds the lookups, the encoder that turns a key into make or break bytes, and the matcher that
 * recognises those bytes again. Text is parsed into codes with virtual times by way of exact
 * decimal arithmetic in whole microseconds; the reverse direction pairs each make with its break
 * and prints one line per press. Both directions use the same encoder, so a change to a key's
 * bytes reaches them together.
 */
#include "host/run/keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace host {

namespace {

constexpr KeyKind P = KeyKind::plain, E = KeyKind::extended, S = KeyKind::print_screen, B = KeyKind::pause;

// Set 1 numbers the keys by their place on the board, not by the alphabet; the extended ones reuse
// the numbers of the keypad keys they doubled on the older keyboards, after 0xE0.
constexpr PcKey kKeys[] = {
    {"esc", 0x01, P, 41, "Escape"},
    {"1", 0x02, P, 30, "Digit1"},
    {"2", 0x03, P, 31, "Digit2"},
    {"3", 0x04, P, 32, "Digit3"},
    {"4", 0x05, P, 33, "Digit4"},
    {"5", 0x06, P, 34, "Digit5"},
    {"6", 0x07, P, 35, "Digit6"},
    {"7", 0x08, P, 36, "Digit7"},
    {"8", 0x09, P, 37, "Digit8"},
    {"9", 0x0A, P, 38, "Digit9"},
    {"0", 0x0B, P, 39, "Digit0"},
    {"minus", 0x0C, P, 45, "Minus"},
    {"equals", 0x0D, P, 46, "Equal"},
    {"backspace", 0x0E, P, 42, "Backspace"},
    {"tab", 0x0F, P, 43, "Tab"},
    {"q", 0x10, P, 20, "KeyQ"},
    {"w", 0x11, P, 26, "KeyW"},
    {"e", 0x12, P, 8, "KeyE"},
    {"r", 0x13, P, 21, "KeyR"},
    {"t", 0x14, P, 23, "KeyT"},
    {"y", 0x15, P, 28, "KeyY"},
    {"u", 0x16, P, 24, "KeyU"},
    {"i", 0x17, P, 12, "KeyI"},
    {"o", 0x18, P, 18, "KeyO"},
    {"p", 0x19, P, 19, "KeyP"},
    {"leftbracket", 0x1A, P, 47, "BracketLeft"},
    {"rightbracket", 0x1B, P, 48, "BracketRight"},
    {"enter", 0x1C, P, 40, "Enter"},
    {"lctrl", 0x1D, P, 224, "ControlLeft"},
    {"a", 0x1E, P, 4, "KeyA"},
    {"s", 0x1F, P, 22, "KeyS"},
    {"d", 0x20, P, 7, "KeyD"},
    {"f", 0x21, P, 9, "KeyF"},
    {"g", 0x22, P, 10, "KeyG"},
    {"h", 0x23, P, 11, "KeyH"},
    {"j", 0x24, P, 13, "KeyJ"},
    {"k", 0x25, P, 14, "KeyK"},
    {"l", 0x26, P, 15, "KeyL"},
    {"semicolon", 0x27, P, 51, "Semicolon"},
    {"apostrophe", 0x28, P, 52, "Quote"},
    {"grave", 0x29, P, 53, "Backquote"},
    {"lshift", 0x2A, P, 225, "ShiftLeft"},
    {"backslash", 0x2B, P, 49, "Backslash"},
    {"z", 0x2C, P, 29, "KeyZ"},
    {"x", 0x2D, P, 27, "KeyX"},
    {"c", 0x2E, P, 6, "KeyC"},
    {"v", 0x2F, P, 25, "KeyV"},
    {"b", 0x30, P, 5, "KeyB"},
    {"n", 0x31, P, 17, "KeyN"},
    {"m", 0x32, P, 16, "KeyM"},
    {"comma", 0x33, P, 54, "Comma"},
    {"period", 0x34, P, 55, "Period"},
    {"slash", 0x35, P, 56, "Slash"},
    {"rshift", 0x36, P, 229, "ShiftRight"},
    {"kpmultiply", 0x37, P, 85, "NumpadMultiply"},
    {"lalt", 0x38, P, 226, "AltLeft"},
    {"space", 0x39, P, 44, "Space"},
    {"capslock", 0x3A, P, 57, "CapsLock"},
    {"f1", 0x3B, P, 58, "F1"},
    {"f2", 0x3C, P, 59, "F2"},
    {"f3", 0x3D, P, 60, "F3"},
    {"f4", 0x3E, P, 61, "F4"},
    {"f5", 0x3F, P, 62, "F5"},
    {"f6", 0x40, P, 63, "F6"},
    {"f7", 0x41, P, 64, "F7"},
    {"f8", 0x42, P, 65, "F8"},
    {"f9", 0x43, P, 66, "F9"},
    {"f10", 0x44, P, 67, "F10"},
    {"numlock", 0x45, P, 83, "NumLock"},
    {"scrolllock", 0x46, P, 71, "ScrollLock"},
    {"kp7", 0x47, P, 95, "Numpad7"},
    {"kp8", 0x48, P, 96, "Numpad8"},
    {"kp9", 0x49, P, 97, "Numpad9"},
    {"kpminus", 0x4A, P, 86, "NumpadSubtract"},
    {"kp4", 0x4B, P, 92, "Numpad4"},
    {"kp5", 0x4C, P, 93, "Numpad5"},
    {"kp6", 0x4D, P, 94, "Numpad6"},
    {"kpplus", 0x4E, P, 87, "NumpadAdd"},
    {"kp1", 0x4F, P, 89, "Numpad1"},
    {"kp2", 0x50, P, 90, "Numpad2"},
    {"kp3", 0x51, P, 91, "Numpad3"},
    {"kp0", 0x52, P, 98, "Numpad0"},
    {"kpperiod", 0x53, P, 99, "NumpadDecimal"},
    {"intlbackslash", 0x56, P, 100, "IntlBackslash"},
    {"f11", 0x57, P, 68, "F11"},
    {"f12", 0x58, P, 69, "F12"},
    {"kpenter", 0x1C, E, 88, "NumpadEnter"},
    {"rctrl", 0x1D, E, 228, "ControlRight"},
    {"kpdivide", 0x35, E, 84, "NumpadDivide"},
    {"ralt", 0x38, E, 230, "AltRight"},
    {"home", 0x47, E, 74, "Home"},
    {"up", 0x48, E, 82, "ArrowUp"},
    {"pageup", 0x49, E, 75, "PageUp"},
    {"left", 0x4B, E, 80, "ArrowLeft"},
    {"right", 0x4D, E, 79, "ArrowRight"},
    {"end", 0x4F, E, 77, "End"},
    {"down", 0x50, E, 81, "ArrowDown"},
    {"pagedown", 0x51, E, 78, "PageDown"},
    {"insert", 0x52, E, 73, "Insert"},
    {"delete", 0x53, E, 76, "Delete"},
    {"lwin", 0x5B, E, 227, "MetaLeft"},
    {"rwin", 0x5C, E, 231, "MetaRight"},
    {"menu", 0x5D, E, 101, "ContextMenu"},
    {"printscreen", 0x37, S, 70, "PrintScreen"},
    {"pause", 0x45, B, 72, "Pause"},
};

// Each `key` has to be a name in kKeys and not an alias that leads back to itself, since find_key
// looks it up by calling itself.
struct Alias {
  const char* name;
  const char* key;
};
// Names kept from before every key had one.
constexpr Alias kAliases[] = {{"break", "scrolllock"}, {"ctrl", "lctrl"}, {"shift", "lshift"}, {"alt", "lalt"}};

std::string lower(std::string_view text) {
  std::string out;
  // The cast to unsigned char matters: std::tolower is undefined for a negative value, which a
  // plain char above 0x7F can be.
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The table has static storage, so the span and every pointer the lookups hand out stay valid for
// the whole program, and two pointers are equal exactly when they mean the same key.
std::span<const PcKey> pc_keys() { return kKeys; }

// Case does not matter here: the name is lowered first and the table is in lower case. Modifier
// prefixes are not understood; key_codes strips them before it calls this.
const PcKey* find_key(std::string_view raw) {
  const std::string name = lower(raw);
  for (const Alias& a : kAliases)
    if (name == a.name) return find_key(a.key);
  for (const PcKey& k : kKeys)
    if (name == k.name) return &k;
  return nullptr;
}

const PcKey* key_for_usb(int usage) {
  for (const PcKey& k : kKeys)
    if (k.usb == usage) return &k;
  return nullptr;
}

// Compared exactly, case included, unlike find_key: "KeyA" is found, "keya" is not.
const PcKey* key_for_dom(std::string_view code) {
  for (const PcKey& k : kKeys)
    if (code == k.dom) return &k;
  return nullptr;
}

std::vector<uint8_t> key_event_codes(const PcKey& key, bool down) {
  // Setting the top bit turns a make into a break: esc 0x01 becomes 0x81. For an extended key only
  // this byte changes, not the prefix: up is E0 48 and then E0 C8. The last two kinds spell out
  // their sequences and ignore it.
  const auto code = static_cast<uint8_t>(down ? key.code : key.code | 0x80);
  switch (key.kind) {
    case KeyKind::plain: return {code};
    case KeyKind::extended: return {0xE0, code};
    case KeyKind::print_screen:
      // A shift the keyboard makes up around the key, so that older software sees Shift+Keypad-*.
      return down ? std::vector<uint8_t>{0xE0, 0x2A, 0xE0, 0x37} : std::vector<uint8_t>{0xE0, 0xB7, 0xE0, 0xAA};
    case KeyKind::pause:
      // Sent whole at the press; the key has no break.
      return down ? std::vector<uint8_t>{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5} : std::vector<uint8_t>{};
  }
  return {};
}

// Lists the table's names only; the aliases, which find_key also accepts, do not appear.
std::string key_names() {
  std::string out;
  for (const PcKey& k : kKeys) out += (out.empty() ? "" : ", ") + std::string(k.name);
  return out;
}

// Peels modifier prefixes off the front until none is left, so they may come in any order, then
// encodes the key that remains. For ctrl-alt-delete the press is 1D 38 E0 53 and the release E0 D3
// B8 9D. A prefix with nothing after it leaves an empty name, which matches no key.
std::optional<KeyCodes> key_codes(const std::string& raw) {
  std::string name = lower(raw);
  std::vector<uint8_t> modifiers;
  for (;;) {
    // Testing for the dash as well keeps a bare "shift" a key of its own, which find_key resolves
    // through the aliases.
    if (name.rfind("shift-", 0) == 0) {
      modifiers.push_back(0x2A);
      name = name.substr(6);
    } else if (name.rfind("ctrl-", 0) == 0) {
      modifiers.push_back(0x1D);
      name = name.substr(5);
    } else if (name.rfind("alt-", 0) == 0) {
      modifiers.push_back(0x38);
      name = name.substr(4);
    } else {
      break;
    }
  }
  const PcKey* key = find_key(name);
  if (!key) return std::nullopt;
  KeyCodes codes;
  codes.press = modifiers;
  const auto make = key_event_codes(*key, true);
  codes.press.insert(codes.press.end(), make.begin(), make.end());
  codes.release = key_event_codes(*key, false);
  // Modifiers are let go in the reverse of the order they went down, after the key itself, so the
  // key's break still arrives with them held.
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) codes.release.push_back(*it | 0x80);
  return codes;
}

namespace {

// Decimal seconds (digits, at most one point: "12", "0.5", ".25") to whole microseconds, rounded to
// nearest; nothing else, so neither "0x10" nor " 1" nor "nan" passes for a time. Up to 10^6 s.
std::optional<int64_t> decimal_micros(const std::string& text) {
  const size_t point = text.find('.');
  // Without a point, `point` is npos and this takes the whole text.
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
  // A lone "." has no digits on either side and is refused. A second point ends up in `fraction`,
  // where the digit test rejects it, as it does a sign or an exponent.
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) return std::nullopt;
  const size_t first = whole.find_first_not_of('0');
  // Leading zeros do not count towards the length. Seven digits are enough for 1000000, and
  // refusing more here keeps std::stoll and the multiplication below from overflowing.
  if (first != std::string::npos && whole.size() - first > 7) return std::nullopt;
  int64_t micros = 0;
  // Reads exactly six places, with zeros for the missing ones: ".25" gives 250000.
  for (size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  // The seventh place alone decides the rounding. A carry needs no special care, because `micros`
  // is one number: "0.9999995" becomes 1000000.
  if (fraction.size() > 6 && fraction[6] >= '5') ++micros;
  if (!whole.empty()) micros += std::stoll(whole) * 1'000'000;
  // The limit is tested after rounding, so "1000000.0000001" still passes as 1000000 s while
  // "1000000.0000005" does not.
  if (micros > int64_t{1'000'000} * 1'000'000) return std::nullopt;
  return micros;
}

// Whole microseconds as the shortest decimal seconds that say them exactly.
std::string decimal_seconds(int64_t micros) {
  char text[40];
  // Six padded places keep small fractions right: 12050000 prints as "12.050000" and is trimmed to
  // "12.05". Trimming zeros stops at the point, so 10000000 goes through "10." to "10" and keeps
  // the zero of its whole part.
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, micros / 1'000'000, micros % 1'000'000);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::vector<ScanCode> parse_key_press(const std::string& text) {
  const auto at = text.find('@');
  if (at == std::string::npos || at == 0)
    throw std::invalid_argument("key press '" + text + "' must look like KEY@SECONDS, e.g. esc@12.5");
  const std::string name = text.substr(0, at);
  std::string when = text.substr(at + 1);
  std::optional<int64_t> hold = kDefaultHold / pc::kPicosPerMicro;
  if (const auto colon = when.find(':'); colon != std::string::npos) {
    hold = decimal_micros(when.substr(colon + 1));
    // Zero is tested after rounding, so a hold under half a microsecond is refused too.
    if (!hold || *hold == 0)
      throw std::invalid_argument("bad hold time in key press '" + text + "': decimal seconds above 0, up to 1000000");
    when = when.substr(0, colon);
  }
  const std::optional<int64_t> seconds = decimal_micros(when);
  if (!seconds) throw std::invalid_argument("bad time in key press '" + text + "': decimal seconds from 0 to 1000000");
  const auto codes = key_codes(name);
  if (!codes)
    throw std::invalid_argument("unknown key '" + name + "' in '" + text + "'; the keys are " + key_names() +
                                " (and shift-, ctrl-, alt- before any of them)");
  // Whole microseconds keep the script exact and the same on every machine.
  const pc::Time start = pc::from_micros(*seconds);
  // The hold counts from the first code of the press, not from the last; key_file_text measures it
  // the same way.
  const pc::Time end = start + pc::from_micros(*hold);
  std::vector<ScanCode> out;
  pc::Time t = start;
  for (uint8_t c : codes->press) {
    out.push_back({t, c});
    t += kKeyGap;
  }
  // A hold shorter than the press sequence must not let breaks overtake makes. For
  // ctrl-alt-delete@1:0.001 the four makes run from 1.000 to 1.003 s, so the release starts at
  // 1.004 s and not at 1.001 s.
  t = std::max(end, t);
  for (uint8_t c : codes->release) {
    out.push_back({t, c});
    t += kKeyGap;
  }
  return out;
}

std::vector<std::string> split_key_script(std::string_view text) {
  std::vector<std::string> keys;
  size_t from = 0;
  while (from <= text.size()) {
    // With no comma left, the item runs to the end of the text; `from` then becomes size + 1,
    // which ends the loop. Blanks around an item are kept.
    const size_t comma = std::min(text.find(',', from), text.size());
    if (comma > from) keys.emplace_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  return keys;
}

std::vector<ScanCode> parse_key_file(const std::string& text) {
  std::vector<ScanCode> out;
  size_t from = 0;
  // Skipped lines are counted too, so the number in an error message is the line's place in the
  // file.
  for (int line = 1; from < text.size(); ++line) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(from, end - from);
    from = end + 1;
    while (!entry.empty() && (entry.back() == '\r' || entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
    const size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos || entry[first] == '#') continue;
    try {
      for (const ScanCode& c : parse_key_press(entry.substr(first))) out.push_back(c);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("line " + std::to_string(line) + ": " + e.what());
    }
  }
  // Presses may be listed in any order and may overlap, so their codes are interleaved by time
  // here. Stable sorting keeps codes of the same time in file order.
  std::stable_sort(out.begin(), out.end(), [](const ScanCode& a, const ScanCode& b) { return a.at < b.at; });
  return out;
}

// Walks the codes once, recognises one make or break at a time and remembers the keys that are
// down. A line is written when its key's break arrives. Modifiers come out as keys of their own,
// not as prefixes.
std::string key_file_text(std::span<const ScanCode> codes) {
  struct Down {
    const PcKey* key;
    pc::Time at;
  };
  std::vector<Down> held;
  // The time is kept beside the text because the lines are sorted by time at the end, which their
  // text would not give.
  std::vector<std::pair<pc::Time, std::string>> lines;
  auto line = [&](const PcKey& key, pc::Time at, std::optional<pc::Time> hold) {
    std::string text = std::string(key.name) + "@" + decimal_seconds(at / pc::kPicosPerMicro);
    if (hold) text += ":" + decimal_seconds(*hold / pc::kPicosPerMicro);
    lines.emplace_back(at, text + "\n");
  };
  // Which key's make or break starts at `i`, and how many codes it takes; the longest match wins,
  // so that E0 2A E0 37 is Print Screen, not an extended shift.
  auto match = [&](size_t i, const PcKey*& key, bool& down) {
    // Tries every key's make and break at `i` and returns 0 when none fits. Only a strictly longer
    // sequence replaces the best one, so the first in the table wins a tie. Times are not looked
    // at.
    size_t best = 0;
    for (const PcKey& k : kKeys)
      for (bool d : {true, false}) {
        const auto seq = key_event_codes(k, d);
        // An empty sequence, the release of pause, would match anywhere; one longer than the codes
        // left would read past the end.
        if (seq.empty() || seq.size() <= best || i + seq.size() > codes.size()) continue;
        bool same = true;
        for (size_t j = 0; j < seq.size() && same; ++j) same = codes[i + j].code == seq[j];
        if (!same) continue;
        best = seq.size();
        key = &k;
        down = d;
      }
    return best;
  };
  for (size_t i = 0; i < codes.size();) {
    const PcKey* key = nullptr;
    bool down = false;
    const size_t n = match(i, key, down);
    // Only one code is skipped, so that a key starting right after a stray byte is still found.
    if (n == 0) {
      ++i;
      continue;
    }
    const pc::Time at = codes[i].at;
    i += n;
    auto it = std::find_if(held.begin(), held.end(), [&](const Down& d) { return d.key == key; });
    // Pause sends no break, so its line is written at once and without a hold; in `held` it would
    // count as down until the end.
    if (down && key->kind == KeyKind::pause) {
      line(*key, at, std::nullopt);
    } else if (down && it == held.end()) {
      // A further make of a key already down, such as a keyboard's own repeat, falls through both
      // branches: the first press keeps its time. A break without a make is dropped likewise.
      held.push_back({key, at});
    } else if (!down && it != held.end()) {
      line(*key, it->at, at - it->at);
      held.erase(it);
    }
  }
  // Keys still down at the end stay down for as long as anyone will watch.
  for (const Down& d : held) line(*d.key, d.at, pc::from_micros(int64_t{1'000'000} * 1'000'000) - d.at);
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& l : lines) out += l.second;
  return out;
}

}  // namespace host
