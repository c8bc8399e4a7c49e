#include "host/audio/gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace host {

namespace {

int64_t factor_for(double db) {
  // Outside the range (or NaN, which every comparison fails) the factor could overflow what a
  // sample times it may be.
  if (!(db >= kLowestGainDb && db <= kHighestGainDb))
    throw std::invalid_argument("a gain must be a number of dB from -60 to 40");
  return std::llround(std::pow(10.0, db / 20.0) * 65536.0);
}

// Rounded half away from zero, so that a gain and its negative treat both halves of a wave alike;
// no branches, so that the compiler can do several at a time: this runs on the machine's thread for
// every sample of the card. |sample * factor| < 2^17 * 2^23: no overflow.
inline int16_t scale(int64_t sample, int64_t factor, uint64_t& clipped) {
  const int64_t scaled = sample * factor;
  const int64_t magnitude = ((scaled < 0 ? -scaled : scaled) + (int64_t{1} << 15)) >> 16;
  const int64_t rounded = scaled < 0 ? -magnitude : magnitude;
  clipped += static_cast<uint64_t>((rounded > INT16_MAX) | (rounded < INT16_MIN));
  return static_cast<int16_t>(std::clamp<int64_t>(rounded, INT16_MIN, INT16_MAX));
}

}  // namespace

Gain::Gain(double db) : factor_(factor_for(db)) {}

int16_t Gain::apply(int16_t sample, bool* clipped) const {
  uint64_t n = 0;
  const int16_t out = scale(sample, factor_, n);
  *clipped = n != 0;
  return out;
}

uint64_t Gain::apply(std::span<int16_t> samples) const {
  if (unity()) return 0;
  uint64_t clipped = 0;
  for (int16_t& s : samples) s = scale(s, factor_, clipped);
  return clipped;
}

uint64_t Gain::apply(std::span<const int32_t> in, std::span<int16_t> out) const {
  uint64_t clipped = 0;
  for (size_t i = 0; i < in.size(); ++i) out[i] = scale(in[i], factor_, clipped);
  return clipped;
}

void GainSink::audio(std::span<const int16_t> stereo, uint32_t rate) {
  samples_ += stereo.size();
  if (!high_pass_on_) {
    if (gain_.unity()) {
      if (forward_) forward_->audio(stereo, rate);
      return;
    }
    buffer_.assign(stereo.begin(), stereo.end());
    clipped_ += gain_.apply(buffer_);
  } else {
    wide_.assign(stereo.begin(), stereo.end());
    high_pass_.apply(wide_, rate);
    buffer_.resize(stereo.size());
    clipped_ += gain_.apply(wide_, buffer_);
  }
  if (forward_) forward_->audio(buffer_, rate);
}

std::string GainSink::clip_warning() const {
  const uint64_t n = clipped();
  if (n == 0) return {};
  char line[200];
  std::snprintf(line, sizeof line,
                "vorn: warning: %llu of %llu samples clipped at a gain of %+.1f dB; a lower --gain keeps them",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(samples()), db_);
  return line;
}

}  // namespace host
