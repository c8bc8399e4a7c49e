// The speakers, for a host that makes its sound faster than real time and has to be held back: audio
// handed over waits in SDL's queue, and audio() blocks while more than a short stretch is queued, so
// the producer runs at the pace the device plays.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "host/app/media.h"
#include "pc/sinks.h"

namespace host {

class Resampler;

class SpeakerOutput : public SpeakerSink {
 public:
  // Opens the default output device for interleaved 16-bit stereo at about `rate` frames a second;
  // throws std::runtime_error with SDL's reason when there is none.
  explicit SpeakerOutput(uint32_t rate);
  ~SpeakerOutput() override;
  SpeakerOutput(const SpeakerOutput&) = delete;
  SpeakerOutput& operator=(const SpeakerOutput&) = delete;

  void audio(std::span<const int16_t> stereo, uint32_t rate) override;
  // Waits until everything handed over has been played.
  void drain() override;
  // Drops whatever is still queued (the listener asked to stop).
  void discard() override;
  // Holds the device where it is (and the producer with it, as the queue stays full).
  void set_paused(bool paused) override;

 private:
  void queue(std::span<const int16_t> stereo);
  uint32_t device_rate_ = 0;
  uint32_t device_ = 0;
  bool own_subsystem_ = false;
  std::unique_ptr<Resampler> resampler_;
};

}  // namespace host
