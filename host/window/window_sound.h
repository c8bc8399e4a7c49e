// The window's sound: the session's stream resampled to the device's rate, a ring the device's
// thread takes from, and the virtual time the device is playing, which paces the session. Pausing
// and seeking fade the sound out and in over a few milliseconds rather than cutting it: no click.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "host/audio/wav_writer.h"
#include "host/session/session.h"

namespace host {

class AudioRing {
 public:
  explicit AudioRing(size_t capacity_frames) : data_(capacity_frames * 2), capacity_(capacity_frames) {}
  void push(std::span<const int16_t> stereo);
  // Frames waiting that are still wanted (not those fading out after a cut).
  size_t queued();
  void set_paused(bool paused);
  // What is queued now is faded out and let go; what is pushed after it fades in.
  void cut();
  static void fill(void* ring, Uint8* stream, int bytes);

 private:
  static constexpr int kFade = 240;  // 5 ms at 48 kHz
  void fill(int16_t* out, size_t frames);

  std::mutex mutex_;
  std::vector<int16_t> data_;
  size_t capacity_, head_ = 0, size_ = 0;
  size_t old_ = 0;  // of size_, frames queued before the last cut
  bool cutting_ = false;
  bool paused_ = false;
  int level_ = kFade;
};

class WindowSound : public SessionOutput {
 public:
  static constexpr uint32_t kDeviceRate = 48'000;
  // Opens the device when `audio` (SDL's audio is up); says so in one line when it cannot.
  explicit WindowSound(bool audio);
  ~WindowSound() override;
  WindowSound(const WindowSound&) = delete;
  WindowSound& operator=(const WindowSound&) = delete;
  bool has_device() const { return device_ != 0; }
  void start();

  void sound(std::span<const int16_t> stereo, uint32_t rate, pc::Time start) override;
  void sound_cut(pc::Time at) override;
  std::optional<pc::Time> heard() override;
  bool drained() override;
  void sound_paused(bool paused) override;
  void wait() override;

 private:
  void queue(std::span<const int16_t> stereo, pc::Time end);

  AudioRing ring_{4 * kDeviceRate};  // four seconds: many times the lead the machine is allowed
  SDL_AudioDeviceID device_ = 0;
  pc::Time device_buffer_ = 0;
  std::mutex mutex_;
  pc::Time audio_end_ = 0;  // the virtual time where what was queued ends
  // The machine's side only.
  std::unique_ptr<Resampler> resampler_;
  uint32_t rate_ = 0;
};

}  // namespace host
