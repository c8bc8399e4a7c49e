#include "host/modplay/audio_gate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host {

AudioGate::AudioGate(pc::AudioSink* forward, uint32_t rate, bool threaded, OutputLevel level)
    : forward_(forward),
      rate_(rate),
      threaded_(threaded),
      gain_(level.gain_db),
      gain_db_(level.gain_db),
      high_pass_on_(level.high_pass) {}

AudioGate::~AudioGate() { stop_worker(); }

void AudioGate::open(uint32_t card_rate) {
  open_ = true;
  card_rate_ = card_rate;
  if (rate_ == 0) rate_ = card_rate;
  if (rate_ != card_rate)
    resampler_ = std::make_unique<Resampler>(card_rate, rate_, Resampler::Quality::sixteen_bit);
  batch_.reserve(2 * kBatchFrames + 4096);
  if (threaded_) worker_ = std::thread([this] { work(); });
}

void AudioGate::set_length(double seconds) {
  limit_.store(static_cast<uint64_t>(std::llround(seconds * rate_)));
  card_limit_.store(static_cast<uint64_t>(std::llround(seconds * (card_rate_ ? card_rate_ : rate_))));
}

void AudioGate::set_volume_percent(int percent) {
  volume_ = percent == 100 ? nullptr : std::make_unique<Gain>(20 * std::log10(std::max(percent, 1) / 100.0));
}

// The high-pass and the gain, counting the clipped samples among those that will be played.
void AudioGate::apply_output_stage(std::span<int16_t> stereo) {
  const uint64_t limit = card_limit_.load();
  const uint64_t frames = stereo.size() / 2;
  const uint64_t inside = card_frames_ < limit ? std::min(frames, limit - card_frames_) : 0;
  const auto played = static_cast<size_t>(2 * inside);
  card_frames_ += frames;
  counted_ += played;
  if (high_pass_on_) {
    clipped_ += gain_.apply(high_pass_, stereo.first(played), stereo.first(played), card_rate_);
    (void)gain_.apply(high_pass_, stereo.subspan(played), stereo.subspan(played), card_rate_);
    return;
  }
  if (gain_.unity()) return;
  clipped_ += gain_.apply(stereo.first(played));
  (void)gain_.apply(stereo.subspan(played));
}

void AudioGate::audio(std::span<const int16_t> stereo, uint32_t) {
  if (!open_ || muted_) return;
  // The sink failed (a full disk, say): the run stops here rather than at the end.
  if (failed_.load()) rethrow_failure();
  if (!forward_) {  // a trace-only run: only the length is kept
    keep(stereo);
    return;
  }
  if (!threaded_) {
    block_.assign(stereo.begin(), stereo.end());
    apply_output_stage(block_);
    if (volume_) (void)volume_->apply(block_);
    if (resampler_) {
      resampler_->process_into(block_, resampled_);
      return keep(resampled_);
    }
    return keep(block_);
  }
  const size_t at = batch_.size();
  batch_.insert(batch_.end(), stereo.begin(), stereo.end());
  apply_output_stage(std::span<int16_t>(batch_).subspan(at));
  if (batch_.size() >= 2 * kBatchFrames) hand_over();
}

void AudioGate::finish() {
  if (threaded_) {
    hand_over();
    stop_worker();
  } else if (resampler_) {
    resampler_->process_into({}, resampled_, true);
    keep(resampled_);
  }
  const std::lock_guard lock(failure_mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

std::string AudioGate::clip_warning() const {
  if (clipped_ == 0) return {};
  char line[200];
  std::snprintf(line, sizeof line,
                "vorn: warning: %llu of %llu samples clipped at a gain of %+.1f dB; a lower --gain keeps them",
                static_cast<unsigned long long>(clipped_), static_cast<unsigned long long>(counted_), gain_db_);
  return line;
}

void AudioGate::hand_over() {
  if (batch_.empty()) return;
  to_work_.push(std::move(batch_));  // refused only after a failure, which finish() reports
  if (auto spare = spare_.try_pop()) {
    batch_ = std::move(*spare);
    batch_.clear();
  } else {
    batch_ = {};
    batch_.reserve(2 * kBatchFrames + 4096);
  }
}

// The frames up to the length, on to the sink.
void AudioGate::keep(std::span<const int16_t> stereo) {
  const uint64_t limit = limit_.load();
  const uint64_t room = limit > frames_ ? limit - frames_ : 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(stereo.size() / 2, room));
  if (n == 0) return;
  frames_ += n;
  if (forward_) forward_->audio(stereo.first(2 * n), rate_);
}

void AudioGate::work() {
  try {
    while (auto batch = to_work_.pop()) {
      if (resampler_) {
        resampler_->process_into(*batch, resampled_);
        keep(resampled_);
      } else {
        keep(*batch);
      }
      (void)spare_.try_push(std::move(*batch));
    }
    if (resampler_) {
      resampler_->process_into({}, resampled_, true);
      keep(resampled_);
    }
  } catch (...) {
    failed();
  }
}

void AudioGate::failed() {
  {
    const std::lock_guard lock(failure_mutex_);
    if (!failure_) failure_ = std::current_exception();
  }
  failed_ = true;
  to_work_.close();
}

void AudioGate::rethrow_failure() {
  stop_worker();
  const std::lock_guard lock(failure_mutex_);
  std::rethrow_exception(failure_);
}

void AudioGate::stop_worker() {
  to_work_.close();
  if (worker_.joinable()) worker_.join();
}

}  // namespace host
