// The host's output stage: the card's AC-coupled line output (see high_pass.h), then the make-up
// gain. The card model gives what a GF1 gives with the demo's voice volumes: its music peaks near
// -19.5 dBFS, far below what a listener expects of a recording. Every output (the speakers, --wav,
// --video, modplay) passes through this one stage, applied in the host so that the card stays as
// it is. The default gain brings the demo's own loudest moment to about -1.5 dBFS; 0 dB without the
// high-pass hands the card's output on untouched, bit for bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/audio/high_pass.h"
#include "pc/sinks.h"

namespace host {

// The demo's raw peak over a whole run is 3,482 (-19.47 dBFS); 18 dB takes it to 27,659 (-1.47 dBFS),
// 27,571 (-1.50 dBFS) after the high-pass, leaving room for the resamplers' overshoot between samples.
constexpr double kDefaultGainDb = 18.0;
constexpr double kLowestGainDb = -60.0;
constexpr double kHighestGainDb = 40.0;

// A fixed-point factor (16 fraction bits), so that the same samples give the same bits everywhere.
class Gain {
 public:
  // Throws std::invalid_argument for a gain outside [kLowestGainDb, kHighestGainDb] or not a number.
  explicit Gain(double db);
  bool unity() const { return factor_ == kOne; }
  // Scales in place, saturating; returns how many samples had to be clipped.
  uint64_t apply(std::span<int16_t> samples) const;
  // The same from samples wider than 16 bits (the high-pass's) into 16.
  uint64_t apply(std::span<const int32_t> in, std::span<int16_t> out) const;
  int16_t apply(int16_t sample, bool* clipped) const;
  // The high-pass and then this gain in one pass, into `out` (as long as `in`, or `in` itself).
  uint64_t apply(HighPass& high_pass, std::span<const int16_t> in, std::span<int16_t> out, uint32_t rate) const;

 private:
  static constexpr int64_t kOne = int64_t{1} << 16;
  int64_t factor_;
};

// What the output stage does: the gain, and whether the coupling's high-pass is on.
struct OutputLevel {
  double gain_db = kDefaultGainDb;
  bool high_pass = true;
};

// An AudioSink in front of another that applies the output stage and counts the clipped samples.
class GainSink : public pc::AudioSink {
 public:
  GainSink(pc::AudioSink* forward, OutputLevel level)
      : forward_(forward), gain_(level.gain_db), db_(level.gain_db), high_pass_on_(level.high_pass) {}
  GainSink(pc::AudioSink* forward, double db) : GainSink(forward, OutputLevel{db, true}) {}
  void audio(std::span<const int16_t> stereo, uint32_t rate) override;
  uint64_t clipped() const { return clipped_.load(); }
  uint64_t samples() const { return samples_.load(); }
  // One line for stderr when anything clipped, else empty.
  std::string clip_warning() const;

 private:
  pc::AudioSink* forward_;
  Gain gain_;
  double db_;
  bool high_pass_on_;
  HighPass high_pass_;
  std::vector<int16_t> buffer_;
  std::atomic<uint64_t> clipped_{0}, samples_{0};
};

}  // namespace host
