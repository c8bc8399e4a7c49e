#include "host/audio/high_pass.h"

#include <cmath>
#include <numbers>

namespace host {

void HighPass::apply(std::span<int32_t> stereo, uint32_t rate) {
  if (rate != rate_) {
    // Only IEEE's exactly rounded operations, no libm: every compiler and library gives this pole.
    rate_ = rate;
    const double pole = 1.0 - 2.0 * std::numbers::pi * cutoff_hz_ / double(rate);
    pole_ = std::llround(pole * double(int64_t{1} << kPoleBits));
  }
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    for (size_t c = 0; c < 2; ++c) {
      // y[n] = x[n] - x[n-1] + pole * y[n-1]; |y| stays under 2^17, so y * pole fits in 64 bits.
      const int32_t in = stereo[i + c];
      const int64_t out = (int64_t{in - last_in_[c]} << kStateBits) + ((last_out_[c] * pole_) >> kPoleBits);
      last_in_[c] = in;
      last_out_[c] = out;
      stereo[i + c] = static_cast<int32_t>((out + (int64_t{1} << (kStateBits - 1))) >> kStateBits);
    }
  }
}

}  // namespace host
