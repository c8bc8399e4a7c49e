// A 16-bit stereo WAV of the card's output at one fixed rate: the card's own rate passes through
// untouched, anything else is resampled with libsoxr (never by dropping or repeating frames).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/files/output_file.h"
#include "pc/sinks.h"

namespace host {

class Resampler;

class WavWriter : public pc::AudioSink {
 public:
  // most_frames: as many frames as the run can possibly give (0: unknown). A WAV's sizes are 32-bit,
  // so 4 GiB of audio is as much as one can hold; where the bound says the data may pass that, the
  // header keeps room from the start for what makes the file RF64 should it come to that (EBU Tech
  // 3306: a JUNK chunk that becomes the ds64 chunk), and a shorter one stays a WAV.
  WavWriter(const std::string& path, uint32_t rate, uint64_t most_frames = 0);
  ~WavWriter() override;
  void audio(std::span<const int16_t> stereo, uint32_t rate) override;
  // Drains the resampler, writes the header and puts the file in place.
  void finish();
  uint64_t frames_written() const { return frames_; }
  uint32_t rate() const { return rate_; }

 private:
  void write_frames(const int16_t* stereo, size_t frames);
  OutputFile file_;
  uint32_t rate_;
  bool room_for_rf64_;
  uint64_t frames_ = 0;
  std::unique_ptr<Resampler> resampler_;
};

// The header of a 16-bit stereo file of `data_bytes` of samples. Plain: the 44-byte WAV header.
// With room for RF64: 80 bytes, a WAV with a JUNK chunk, or RF64 once the data passes 4 GiB. A
// stream, whose length nobody can write back, says 0xFFFFFFFF: as long as there is data.
enum class WavLayout { plain, room_for_rf64, stream };
std::vector<uint8_t> wav_header(WavLayout layout, uint32_t rate, uint64_t data_bytes);

// Converts interleaved 16-bit stereo from one rate to another, with state across blocks.
class Resampler {
 public:
  // high: libsoxr's HQ (20 bits); sixteen_bit: its recipe for a 16-bit output, which is all a 16-bit
  // file keeps, at a good part of the cost.
  enum class Quality { high, sixteen_bit };
  Resampler(uint32_t from, uint32_t to, Quality quality = Quality::high);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  uint32_t from() const { return from_; }
  // Returns the output frames that this input (or, with an empty input, the final drain) yields.
  std::vector<int16_t> process(std::span<const int16_t> stereo, bool last = false);
  // The same into `out` (replaced), whose room is kept from call to call.
  void process_into(std::span<const int16_t> stereo, std::vector<int16_t>& out, bool last = false);

 private:
  uint32_t from_, to_;
  void* soxr_;
};

}  // namespace host
