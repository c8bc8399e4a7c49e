// The coupling capacitor on the card's line output. The GF1 holds a stopped voice at its last
// sample, so a note cut mid-waveform leaves a DC offset (the demo's own music has 100 ms stretches
// averaging a fifth of full scale at the default gain) that the board's AC-coupled output never
// passes on, and that speakers play as thumps. A first-order high-pass of a few hertz does what the
// capacitor does, in fixed point so that the same samples give the same bits everywhere.
#pragma once

#include <cstdint>
#include <span>

namespace host {

// Below the lowest note any module plays (an octave under the bass's 41 Hz), far enough that a
// 20 Hz tone loses less than 0.3 dB.
constexpr double kCouplingHz = 5.0;

class HighPass {
 public:
  explicit HighPass(double cutoff_hz = kCouplingHz) : cutoff_hz_(cutoff_hz) {}
  // Interleaved stereo in place; the state carries across blocks and across changes of rate.
  void apply(std::span<int32_t> stereo, uint32_t rate);
  // The same from 16-bit samples (the card's) into `out`, as long as `in`: the same bits, faster.
  void apply(std::span<const int16_t> in, std::span<int32_t> out, uint32_t rate);
  // The same and then the make-up gain's rule (gain_rule.h) with this factor, into 16 bits (`out`
  // as long as `in`, or `in` itself), in one pass; returns how many samples saturated. For blocks
  // of fewer than 2^32 samples.
  uint64_t apply(std::span<const int16_t> in, std::span<int16_t> out, uint32_t rate, int64_t gain_factor);

 private:
  template <typename Put4, typename Put1>
  void run(std::span<const int16_t> in, uint32_t rate, Put4 put4, Put1 put1);
  void set_rate(uint32_t rate);
  int32_t step(int32_t in, size_t channel);

  static constexpr int kPoleBits = 30;   // the pole's fraction bits
  static constexpr int kStateBits = 12;  // the output's fraction bits kept between samples
  double cutoff_hz_;
  uint32_t rate_ = 0;
  int64_t pole_ = 0;                     // exp(-2 pi fc / rate), to first order
  int32_t last_in_[2] = {0, 0};
  int64_t last_out_[2] = {0, 0};
};

}  // namespace host
