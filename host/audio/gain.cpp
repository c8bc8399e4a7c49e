#include "host/audio/gain.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

Gain::Gain(double db) : factor_(std::llround(std::pow(10.0, db / 20.0) * double(kOne))) {}

int16_t Gain::apply(int16_t sample, bool* clipped) const {
  // Rounded half away from zero, so that a gain and its negative treat both halves of a wave alike.
  const int64_t scaled = int64_t{sample} * factor_;
  const int64_t rounded = scaled >= 0 ? (scaled + kOne / 2) >> 16 : -((-scaled + kOne / 2) >> 16);
  if (rounded > INT16_MAX || rounded < INT16_MIN) {
    *clipped = true;
    return rounded > 0 ? INT16_MAX : INT16_MIN;
  }
  *clipped = false;
  return static_cast<int16_t>(rounded);
}

uint64_t Gain::apply(std::span<int16_t> samples) const {
  if (unity()) return 0;
  // The same arithmetic as for one sample, without branches and in 32 bits, so that the compiler
  // can do several at a time: this runs on the machine's thread for every sample of the card. The
  // factor's whole part and fraction are multiplied apart (|s| x fraction stays below 2^31 for
  // every gain up to +40 dB), and the sum is the 64-bit product's rounding, bit for bit.
  const auto whole = static_cast<uint32_t>(factor_ >> 16);
  const auto fraction = static_cast<uint32_t>(factor_ & (kOne - 1));
  uint64_t clipped = 0;
  for (int16_t& s : samples) {
    const int32_t v = s;
    const auto a = static_cast<uint32_t>(v < 0 ? -v : v);
    const uint32_t magnitude = a * whole + ((a * fraction + 0x8000u) >> 16);
    const int32_t rounded = v < 0 ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    clipped += static_cast<uint64_t>((rounded > INT16_MAX) | (rounded < INT16_MIN));
    s = static_cast<int16_t>(std::clamp<int32_t>(rounded, INT16_MIN, INT16_MAX));
  }
  return clipped;
}

void GainSink::audio(std::span<const int16_t> stereo, uint32_t rate) {
  samples_ += stereo.size();
  if (gain_.unity()) {
    if (forward_) forward_->audio(stereo, rate);
    return;
  }
  buffer_.assign(stereo.begin(), stereo.end());
  clipped_ += gain_.apply(buffer_);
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

void add_gain_option(CLI::App& app, double& gain_db) {
  app.add_option("--gain", gain_db,
                 "Make-up gain in dB on the card's output (0: its raw output, bit for bit; the default "
                 "brings the demo's loudest moment to about -1.5 dBFS)")
      ->capture_default_str()
      ->check(CLI::Range(kLowestGainDb, kHighestGainDb));
}

}  // namespace host
