// Any text as a timed key press (--key KEY@SECONDS[:HOLD]) and as a key name: either refused with
// std::invalid_argument or turned into scan codes in time order, with every press released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/run/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)host::key_codes(text);
  try {
    const auto codes = host::parse_key_press(text);
    if (codes.size() < 2) std::abort();  // a make and a break at least
    for (size_t i = 1; i < codes.size(); ++i)
      if (codes[i].at <= codes[i - 1].at) std::abort();  // codes a millisecond apart, in order
    if (codes.front().at < 0) std::abort();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
