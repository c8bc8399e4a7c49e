#include "host/window/window_sound.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/audio/quiet_stderr.h"

namespace host {

void AudioRing::push(std::span<const int16_t> stereo) {
  std::lock_guard lock(mutex_);
  // The machine runs at most its lead ahead of what is heard, far less than the ring holds; should
  // it ever fill, the newest sound is dropped rather than the machine held.
  for (size_t i = 0; i + 1 < stereo.size() && size_ < capacity_; i += 2, ++size_) {
    const size_t at = (head_ + size_) % capacity_;
    data_[2 * at] = stereo[i];
    data_[2 * at + 1] = stereo[i + 1];
  }
}

size_t AudioRing::queued() {
  std::lock_guard lock(mutex_);
  return size_ - old_;
}

void AudioRing::set_paused(bool paused) {
  std::lock_guard lock(mutex_);
  paused_ = paused;
}

void AudioRing::cut() {
  std::lock_guard lock(mutex_);
  old_ = size_;
  cutting_ = old_ > 0;
}

void AudioRing::fill(void* ring, Uint8* stream, int bytes) {
  static_cast<AudioRing*>(ring)->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 4);
}

void AudioRing::fill(int16_t* out, size_t frames) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < frames; ++i) {
    if (cutting_ && (level_ == 0 || old_ == 0)) {
      head_ = (head_ + old_) % capacity_;
      size_ -= old_;
      old_ = 0;
      cutting_ = false;
    }
    const bool up = !paused_ && !cutting_;
    level_ += up ? (level_ < kFade ? 1 : 0) : (level_ > 0 ? -1 : 0);
    if (size_ == 0 || (!up && level_ == 0)) {
      out[2 * i] = out[2 * i + 1] = 0;
      continue;
    }
    out[2 * i] = static_cast<int16_t>(data_[2 * head_] * level_ / kFade);
    out[2 * i + 1] = static_cast<int16_t>(data_[2 * head_ + 1] * level_ / kFade);
    head_ = (head_ + 1) % capacity_;
    --size_;
    if (old_ > 0) --old_;
  }
}

WindowSound::WindowSound(bool audio) {
  if (!audio) return;
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(kDeviceRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = AudioRing::fill;
  want.userdata = &ring_;
  // No changes allowed: SDL converts to whatever the hardware takes, so the ring is always ours.
  {
    const QuietStderr quiet;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (!device_) std::fprintf(stderr, "vorn: no sound (%s); running without it (--nosound says so)\n", SDL_GetError());
  else device_buffer_ = pc::kPicosPerSecond * have.samples / kDeviceRate;
}

WindowSound::~WindowSound() {
  if (device_) SDL_CloseAudioDevice(device_);
}

void WindowSound::start() {
  if (device_) SDL_PauseAudioDevice(device_, 0);
}

void WindowSound::queue(std::span<const int16_t> stereo, pc::Time end) {
  std::lock_guard lock(mutex_);
  if (!stereo.empty()) ring_.push(stereo);
  audio_end_ = end;
}

void WindowSound::sound(std::span<const int16_t> stereo, uint32_t rate, pc::Time start) {
  if (!device_ || rate == 0) return;
  if (rate != rate_) {
    // The card's rate changed (the player set it up): what came before is drained at its rate.
    if (resampler_) queue(resampler_->process({}, true), start);
    rate_ = rate;
    resampler_ = rate == kDeviceRate ? nullptr : std::make_unique<Resampler>(rate, kDeviceRate);
  }
  const pc::Time end = start + static_cast<pc::Time>(static_cast<pc::Int128>(stereo.size() / 2) * pc::kPicosPerSecond / rate);
  if (resampler_) queue(resampler_->process(stereo), end);
  else queue(stereo, end);
}

void WindowSound::sound_cut(pc::Time at) {
  if (!device_) return;
  // A new resampler: the old one's held-back samples belong to the sound before the cut.
  resampler_.reset();
  rate_ = 0;
  std::lock_guard lock(mutex_);
  ring_.cut();
  audio_end_ = at;
}

std::optional<pc::Time> WindowSound::heard() {
  if (!device_) return std::nullopt;
  std::lock_guard lock(mutex_);
  // The resampler holds back a few milliseconds of what it was given, more or less from one block
  // to the next: this wavers by that much, which the session's clock smooths.
  const pc::Time queued = pc::kPicosPerSecond * static_cast<pc::Time>(ring_.queued()) / kDeviceRate;
  return audio_end_ - queued - device_buffer_;
}

bool WindowSound::drained() { return !device_ || ring_.queued() == 0; }

void WindowSound::sound_paused(bool paused) {
  if (device_) ring_.set_paused(paused);
}

void WindowSound::wait() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

}  // namespace host
