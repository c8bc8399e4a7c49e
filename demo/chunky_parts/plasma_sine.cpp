#include "demo/chunky_parts/plasma_sine.h"

#include <cmath>

namespace demo {

namespace {

std::array<int8_t, 768> make_plasma_sine() {
  std::array<int8_t, 768> table{};
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 768; ++k) {
    int v;
    if (k % 128 == 0) {
      // The zero crossings: exact zeros, except that the crossings at 256 and 512 were stored as -1.
      v = (k == 256 || k == 512) ? -1 : 0;
    } else {
      // Every other value lies far enough from an integer that the floor is the same on any libm.
      v = static_cast<int>(std::floor(64.0 * std::sin(2.0 * pi * k / 256.0)));
      if (v == 64) v = 63;
    }
    table[k] = static_cast<int8_t>(v);
  }
  return table;
}

}  // namespace

const std::array<int8_t, 768> PLASMA_SINE = make_plasma_sine();

}  // namespace demo
