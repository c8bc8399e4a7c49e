// Where the card's sound goes in `vorn modplay`: kept from the moment the player starts (the loading
// before is silence), through the output stage (the coupling's high-pass and the make-up gain, as
// for every output) and the listener's volume, turned to the rate asked
// for, and ended at exactly as many frames as the song's length gives at that rate. The run itself
// goes a little past the end, so that every frame kept has been rendered.
//
// Into a file the output stage is applied on the machine's thread and the rest on a worker's: the card's 10 ms
// blocks are gathered into batches of about a second (handed over one by one, each would wake the
// worker for a few microseconds of work), resampled and written there in the order the card made
// them, by a single-threaded resampler: the same bits as without the thread. Batches go back to the
// machine's thread to be filled again, and the resampler writes into one buffer, so that a long
// song allocates nothing as it plays. At most 64 batches wait: a slow disk holds the machine back,
// and a failed write stops it at its next block, not at the end. To the speakers (whose queue paces
// the machine) the sound goes straight on from the machine's thread.
//
// Only what is played counts towards the clip warning: not the silent passes of a seek, not the
// frames past the end, and nothing at all in a run that only writes the tick trace.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/gain.h"
#include "host/audio/wav_writer.h"
#include "host/files/work_queue.h"
#include "pc/sinks.h"

namespace host {

class AudioGate : public pc::AudioSink {
 public:
  // forward: the WAV or the speakers, or nothing (a trace-only run). rate: 0 for the card's own.
  AudioGate(pc::AudioSink* forward, uint32_t rate, bool threaded, OutputLevel level);
  ~AudioGate() override;
  AudioGate(const AudioGate&) = delete;
  AudioGate& operator=(const AudioGate&) = delete;

  void open(uint32_t card_rate);
  // The length in seconds from the moment of open(); set before the card renders audio past it.
  void set_length(double seconds);
  // After finish().
  uint64_t frames() const { return frames_; }
  uint32_t rate() const { return rate_; }
  // While muted (the song played in silence up to a seek's place) the card's sound goes nowhere.
  void set_muted(bool muted) { muted_ = muted; }
  // The listener's volume on top of the gain, for the speakers.
  void set_volume_percent(int percent);

  void audio(std::span<const int16_t> stereo, uint32_t rate) override;

  // Everything handed over has reached the sink when this returns; rethrows what the sink threw.
  void finish();
  // One line for stderr when anything played clipped, else empty.
  std::string clip_warning() const;

 private:
  static constexpr size_t kBatchFrames = 32768;

  void apply_output_stage(std::span<int16_t> stereo);
  void hand_over();
  void keep(std::span<const int16_t> stereo);
  void work();
  void failed();
  [[noreturn]] void rethrow_failure();
  void stop_worker();

  pc::AudioSink* forward_;
  uint32_t rate_;
  bool threaded_;
  bool open_ = false;
  bool muted_ = false;
  Gain gain_;
  double gain_db_;
  bool high_pass_on_;
  HighPass high_pass_;
  std::unique_ptr<Gain> volume_;  // none at 100%
  std::unique_ptr<Resampler> resampler_;
  std::atomic<uint64_t> limit_{UINT64_MAX};       // frames at the output rate
  std::atomic<uint64_t> card_limit_{UINT64_MAX};  // the same at the card's rate
  uint32_t card_rate_ = 0;
  uint64_t card_frames_ = 0;  // the machine thread's
  uint64_t frames_ = 0;       // the thread's that cuts to length
  uint64_t clipped_ = 0, counted_ = 0;
  std::vector<int16_t> batch_, block_, resampled_;

  WorkQueue<std::vector<int16_t>> to_work_{64}, spare_{64};
  std::thread worker_;
  std::mutex failure_mutex_;
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
};

}  // namespace host
