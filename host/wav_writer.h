// A 16-bit stereo WAV of the card's output at one fixed rate: the card's own rate passes through
// untouched, anything else is resampled with libsoxr (never by dropping or repeating frames).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "pc/sinks.h"

namespace host {

class Resampler;

class WavWriter : public pc::AudioSink {
 public:
  WavWriter(const std::string& path, uint32_t rate);
  ~WavWriter() override;
  void audio(std::span<const int16_t> stereo, uint32_t rate) override;
  // Drains the resampler, writes the header and puts the file in place.
  void finish();
  uint64_t frames_written() const { return frames_; }
  uint32_t rate() const { return rate_; }

 private:
  void write_frames(const int16_t* stereo, size_t frames);
  void write_header();
  OutputFile file_;
  uint32_t rate_;
  uint64_t frames_ = 0;
  std::unique_ptr<Resampler> resampler_;
};

// Converts interleaved 16-bit stereo from one rate to another, with state across blocks.
class Resampler {
 public:
  Resampler(uint32_t from, uint32_t to);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  uint32_t from() const { return from_; }
  // Returns the output frames that this input (or, with an empty input, the final drain) yields.
  std::vector<int16_t> process(std::span<const int16_t> stereo, bool last = false);

 private:
  uint32_t from_, to_;
  void* soxr_;
};

}  // namespace host
