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
// no branches and only 32-bit arithmetic, so that the compiler can do several at a time: this runs
// on the machine's thread for every sample of the card. The factor is split into its whole part (at
// most 100) and two bytes of fraction, each multiplied apart: with |sample| < 2^17 no product passes
// 2^25, and floor((a x factor + 2^15) / 2^16) comes out the same, bit for bit, as in 64 bits.
struct Factor {
  uint32_t whole, high, low;
  explicit Factor(int64_t f)
      : whole(static_cast<uint32_t>(f >> 16)),
        high(static_cast<uint32_t>((f >> 8) & 0xFF)),
        low(static_cast<uint32_t>(f & 0xFF)) {}
};

inline int16_t scale(int32_t sample, Factor f, uint32_t& clipped) {
  const auto a = static_cast<uint32_t>(sample < 0 ? -sample : sample);
  const uint32_t magnitude = a * f.whole + ((a * f.high + ((a * f.low + 0x8000u) >> 8)) >> 8);
  const int32_t rounded = sample < 0 ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
  clipped += static_cast<uint32_t>((rounded > INT16_MAX) | (rounded < INT16_MIN));
  return static_cast<int16_t>(std::clamp<int32_t>(rounded, INT16_MIN, INT16_MAX));
}

// Blocks of at most 2^31 samples, so that their count of clipped ones fits the counter.
constexpr size_t kCountedBlock = size_t{1} << 31;

}  // namespace

Gain::Gain(double db) : factor_(factor_for(db)) {}

int16_t Gain::apply(int16_t sample, bool* clipped) const {
  uint32_t n = 0;
  const int16_t out = scale(sample, Factor(factor_), n);
  *clipped = n != 0;
  return out;
}

uint64_t Gain::apply(std::span<int16_t> samples) const {
  if (unity()) return 0;
  const Factor f(factor_);
  uint64_t clipped = 0;
  for (size_t at = 0; at < samples.size(); at += kCountedBlock) {
    uint32_t n = 0;
    for (int16_t& s : samples.subspan(at, std::min(kCountedBlock, samples.size() - at))) s = scale(s, f, n);
    clipped += n;
  }
  return clipped;
}

uint64_t Gain::apply(std::span<const int32_t> in, std::span<int16_t> out) const {
  const Factor f(factor_);
  uint64_t clipped = 0;
  for (size_t at = 0; at < in.size(); at += kCountedBlock) {
    const size_t end = std::min(in.size(), at + kCountedBlock);
    uint32_t n = 0;
    for (size_t i = at; i < end; ++i) out[i] = scale(in[i], f, n);
    clipped += n;
  }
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
