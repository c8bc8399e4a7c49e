#include "host/wav_writer.h"

#include <soxr.h>

#include <cstring>
#include <stdexcept>

namespace host {

Resampler::Resampler(uint32_t from, uint32_t to) : from_(from), to_(to) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;  // dither is random: the same run must give the same file
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the same input must give the same bits on every run.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_ = soxr_create(from, to, 2, &error, &io, &quality, &runtime);
  if (error) throw std::runtime_error(std::string("resampler: ") + error);
}

Resampler::~Resampler() { soxr_delete(static_cast<soxr_t>(soxr_)); }

std::vector<int16_t> Resampler::process(std::span<const int16_t> stereo, bool last) {
  const size_t in_frames = stereo.size() / 2;
  const size_t room = static_cast<size_t>(double(in_frames) * to_ / from_) + 1024;
  std::vector<int16_t> out(room * 2);
  size_t used = 0, produced = 0;
  auto* s = static_cast<soxr_t>(soxr_);
  if (!last) {
    soxr_process(s, stereo.data(), in_frames, &used, out.data(), room, &produced);
    out.resize(produced * 2);
    return out;
  }
  std::vector<int16_t> all;
  for (;;) {
    soxr_process(s, nullptr, 0, nullptr, out.data(), room, &produced);
    if (produced == 0) break;
    all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(produced * 2));
  }
  return all;
}

WavWriter::WavWriter(const std::string& path, uint32_t rate) : file_(path), rate_(rate) { write_header(); }

WavWriter::~WavWriter() = default;

void WavWriter::write_frames(const int16_t* stereo, size_t frames) {
  // WAV is little-endian, as is every machine this runs on; convert if it ever is not.
  if (std::fwrite(stereo, 4, frames, file_.get()) != frames) throw std::runtime_error("cannot write " + file_.path());
  frames_ += frames;
}

void WavWriter::audio(std::span<const int16_t> stereo, uint32_t rate) {
  if (rate == rate_ && !resampler_) {
    write_frames(stereo.data(), stereo.size() / 2);
    return;
  }
  if (!resampler_ || resampler_->from() != rate) {
    if (resampler_) {
      const auto tail = resampler_->process({}, true);
      write_frames(tail.data(), tail.size() / 2);
      resampler_.reset();
    }
    if (rate == rate_) {
      write_frames(stereo.data(), stereo.size() / 2);
      return;
    }
    resampler_ = std::make_unique<Resampler>(rate, rate_);
  }
  const auto out = resampler_->process(stereo);
  write_frames(out.data(), out.size() / 2);
}

void WavWriter::write_header() {
  uint8_t h[44];
  auto put32 = [&](int at, uint32_t v) { for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i)); };
  auto put16 = [&](int at, uint16_t v) { h[at] = static_cast<uint8_t>(v); h[at + 1] = static_cast<uint8_t>(v >> 8); };
  const uint64_t bytes = frames_ * 4;
  const uint32_t data = bytes > 0xFFFFFFD3u ? 0xFFFFFFD3u : static_cast<uint32_t>(bytes);
  std::memcpy(h, "RIFF", 4);
  put32(4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, rate_);
  put32(28, rate_ * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(40, data);
  std::fseek(file_.get(), 0, SEEK_SET);
  std::fwrite(h, 1, 44, file_.get());
  std::fseek(file_.get(), 0, SEEK_END);
}

void WavWriter::finish() {
  if (resampler_) {
    const auto tail = resampler_->process({}, true);
    write_frames(tail.data(), tail.size() / 2);
    resampler_.reset();
  }
  write_header();
  file_.commit();
}

}  // namespace host
