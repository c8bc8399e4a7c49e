#include "host/audio/audio_out.h"

#include <SDL.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "host/audio/quiet_stderr.h"
#include "host/audio/wav_writer.h"

namespace host {

namespace {

// Enough queued sound to ride out a slow stretch of the producer, little enough that stopping is
// heard at once.
constexpr double kQueuedSeconds = 0.12;

}  // namespace

SpeakerOutput::SpeakerOutput(uint32_t rate) {
  const QuietStderr quiet;
  if (!SDL_WasInit(SDL_INIT_AUDIO)) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      throw std::runtime_error(std::string("no audio output: ") + SDL_GetError());
    own_subsystem_ = true;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(rate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = nullptr;  // queued, not pulled
  // Any rate the device prefers is fine: the conversion is ours (libsoxr), not SDL's.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    const std::string reason = SDL_GetError();
    if (own_subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    throw std::runtime_error("no audio output: " + (reason.empty() ? std::string("no device") : reason));
  }
  device_rate_ = static_cast<uint32_t>(have.freq);
  SDL_PauseAudioDevice(device_, 0);
}

SpeakerOutput::~SpeakerOutput() {
  SDL_CloseAudioDevice(device_);
  if (own_subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SpeakerOutput::queue(std::span<const int16_t> stereo) {
  if (stereo.empty()) return;
  const auto limit = static_cast<Uint32>(kQueuedSeconds * device_rate_) * 4;
  while (SDL_GetQueuedAudioSize(device_) > limit) SDL_Delay(2);
  SDL_QueueAudio(device_, stereo.data(), static_cast<Uint32>(stereo.size_bytes()));
}

void SpeakerOutput::audio(std::span<const int16_t> stereo, uint32_t rate) {
  if (rate == device_rate_ && !resampler_) {
    queue(stereo);
    return;
  }
  if (!resampler_ || resampler_->from() != rate) resampler_ = std::make_unique<Resampler>(rate, device_rate_);
  const std::vector<int16_t> out = resampler_->process(stereo);
  queue(out);
}

void SpeakerOutput::drain() {
  if (resampler_) {
    const std::vector<int16_t> tail = resampler_->process({}, true);
    queue(tail);
    resampler_.reset();
  }
  while (SDL_GetQueuedAudioSize(device_) > 0) SDL_Delay(5);
  // The device's own buffer still holds the last block.
  SDL_Delay(static_cast<Uint32>(2 * 1024 * 1000 / device_rate_ + 10));
}

void SpeakerOutput::discard() { SDL_ClearQueuedAudio(device_); }

void SpeakerOutput::set_paused(bool paused) { SDL_PauseAudioDevice(device_, paused ? 1 : 0); }

}  // namespace host
