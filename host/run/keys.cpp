#include "host/run/keys.h"

#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

namespace host {

namespace {

const std::map<std::string, uint8_t>& plain_keys() {
  static const std::map<std::string, uint8_t> keys = [] {
    std::map<std::string, uint8_t> k{{"esc", 0x01}, {"backspace", 0x0E}, {"tab", 0x0F}, {"enter", 0x1C},
                                     {"space", 0x39}, {"minus", 0x0C}, {"equals", 0x0D}, {"comma", 0x33},
                                     {"period", 0x34}, {"slash", 0x35}};
    const char* digits = "1234567890";
    for (int i = 0; i < 10; ++i) k[std::string(1, digits[i])] = static_cast<uint8_t>(0x02 + i);
    const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const uint8_t starts[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r)
      for (int i = 0; rows[r][i]; ++i) k[std::string(1, rows[r][i])] = static_cast<uint8_t>(starts[r] + i);
    for (int i = 1; i <= 10; ++i) k["f" + std::to_string(i)] = static_cast<uint8_t>(0x3A + i);
    return k;
  }();
  return keys;
}

const std::map<std::string, uint8_t>& extended_keys() {
  static const std::map<std::string, uint8_t> keys{{"up", 0x48}, {"down", 0x50}, {"left", 0x4B},
                                                   {"right", 0x4D}, {"home", 0x47}, {"end", 0x4F}};
  return keys;
}

}  // namespace

std::optional<KeyCodes> key_codes(const std::string& raw) {
  std::string name;
  for (char c : raw) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  KeyCodes codes;
  std::vector<uint8_t> modifiers;
  for (;;) {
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
  std::vector<uint8_t> make;
  if (name == "break") {
    make = {0x46};  // with ctrl-: Ctrl-Break
  } else if (auto it = plain_keys().find(name); it != plain_keys().end()) {
    make = {it->second};
  } else if (auto ext = extended_keys().find(name); ext != extended_keys().end()) {
    make = {0xE0, ext->second};
  } else {
    return std::nullopt;
  }
  codes.press = modifiers;
  codes.press.insert(codes.press.end(), make.begin(), make.end());
  if (make.size() == 2) codes.release = {0xE0, static_cast<uint8_t>(make[1] | 0x80)};
  else codes.release = {static_cast<uint8_t>(make[0] | 0x80)};
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) codes.release.push_back(*it | 0x80);
  return codes;
}

namespace {

// Decimal seconds (digits, at most one point: "12", "0.5", ".25") to whole microseconds, rounded to
// nearest; nothing else, so neither "0x10" nor " 1" nor "nan" passes for a time. Up to 10^6 s.
std::optional<int64_t> decimal_micros(const std::string& text) {
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) return std::nullopt;
  const size_t first = whole.find_first_not_of('0');
  if (first != std::string::npos && whole.size() - first > 7) return std::nullopt;
  int64_t micros = 0;
  for (size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (fraction.size() > 6 && fraction[6] >= '5') ++micros;
  if (!whole.empty()) micros += std::stoll(whole) * 1'000'000;
  if (micros > int64_t{1'000'000} * 1'000'000) return std::nullopt;
  return micros;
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
    if (!hold || *hold == 0)
      throw std::invalid_argument("bad hold time in key press '" + text + "': decimal seconds above 0, up to 1000000");
    when = when.substr(0, colon);
  }
  const std::optional<int64_t> seconds = decimal_micros(when);
  if (!seconds) throw std::invalid_argument("bad time in key press '" + text + "': decimal seconds from 0 to 1000000");
  const auto codes = key_codes(name);
  if (!codes) throw std::invalid_argument("unknown key '" + name + "' in '" + text + "'");
  // Whole microseconds keep the script exact and the same on every machine.
  const pc::Time start = pc::from_micros(*seconds);
  const pc::Time end = start + pc::from_micros(*hold);
  std::vector<ScanCode> out;
  // Codes of one press arrive a millisecond apart, as a keyboard sends them.
  pc::Time t = start;
  for (uint8_t c : codes->press) {
    out.push_back({t, c});
    t += pc::from_micros(1000);
  }
  t = std::max(end, t);
  for (uint8_t c : codes->release) {
    out.push_back({t, c});
    t += pc::from_micros(1000);
  }
  return out;
}

}  // namespace host
