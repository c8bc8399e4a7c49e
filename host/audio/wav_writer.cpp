/*
 * Turns blocks of 16-bit stereo samples into a WAV or RF64 file. The constructor writes a header
 * for zero bytes of data, audio() appends blocks either directly or through a soxr resampler, and
 * finish() drains that resampler and puts the real sizes into the header. The frame count ties
 * these together: whatever reaches the file passes through write_frames(), so the count taken
 * after the last drain gives the final sizes. An output that cannot seek keeps its first header,
 * which gives the sizes as 0xFFFFFFFF. Without finish() nothing is committed.
 */
#include "host/audio/wav_writer.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace host {

Resampler::Resampler(uint32_t from, uint32_t to, Quality quality) : from_(from), to_(to) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;  // dither is random: the same run must give the same file
  const soxr_quality_spec_t recipe = soxr_quality_spec(quality == Quality::high ? SOXR_HQ : SOXR_16_BITQ, 0);
  // One thread: the same input must give the same bits on every run.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_ = soxr_create(from, to, 2, &error, &io, &recipe, &runtime);
  if (error) throw std::runtime_error(std::string("resampler: ") + error);
}

Resampler::~Resampler() { soxr_delete(static_cast<soxr_t>(soxr_)); }

std::vector<int16_t> Resampler::process(std::span<const int16_t> stereo, bool last) {
  const size_t in_frames = stereo.size() / 2;
  // Room in frames, with 1024 to spare because soxr holds samples back and may release more in one
  // call than the ratio suggests. 4410 frames from 44100 to 48000 give 4800 + 1024 = 5824. An
  // empty input leaves 1024 for each turn of the drain.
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
    // A null input tells soxr that the stream has ended. It then hands out what it still holds, a
    // buffer at a time, until a call yields nothing. This branch passes no samples in, so the last
    // block must go through an earlier call.
    soxr_process(s, nullptr, 0, nullptr, out.data(), room, &produced);
    if (produced == 0) break;
    all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(produced * 2));
  }
  return all;
}

void Resampler::process_into(std::span<const int16_t> stereo, std::vector<int16_t>& out, bool last) {
  auto* s = static_cast<soxr_t>(soxr_);
  const size_t in_frames = stereo.size() / 2;
  const size_t room = static_cast<size_t>(double(in_frames) * to_ / from_) + 1024;
  out.resize(room * 2);
  size_t used = 0, produced = 0;
  if (!last) {
    soxr_process(s, stereo.data(), in_frames, &used, out.data(), room, &produced);
    out.resize(produced * 2);
    return;
  }
  size_t total = 0;
  for (;;) {
    // Each turn writes straight after the frames already drained, so there must be a whole `room`
    // free beyond `total` before soxr is called.
    if (out.size() < (total + room) * 2) out.resize((total + room) * 2);
    soxr_process(s, nullptr, 0, nullptr, out.data() + total * 2, room, &produced);
    if (produced == 0) break;
    total += produced;
  }
  out.resize(total * 2);
}

std::vector<uint8_t> wav_header(WavLayout layout, uint32_t rate, uint64_t data_bytes) {
  const bool reserved = layout == WavLayout::room_for_rf64;
  // 44 bytes, or 80 with the reserved chunk: 8 for its tag and size and 28 for its body. The zero
  // fill serves as the body of a JUNK chunk, which is skipped over below.
  std::vector<uint8_t> h(reserved ? 80 : 44, 0);
  size_t at = 0;
  auto text = [&](const char* four) {
    std::memcpy(h.data() + at, four, 4);
    at += 4;
  };
  auto u16 = [&](uint16_t v) {
    for (int i = 0; i < 2; ++i) h[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto u64 = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) h[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  // RIFF sizes leave out the 8 bytes of the tag and the size itself, so a plain header with 1000
  // bytes of data says 1036.
  const uint64_t riff_bytes = h.size() - 8 + data_bytes;
  const bool rf64 = reserved && riff_bytes > kUnknown;
  const bool stream = layout == WavLayout::stream;
  text(rf64 ? "RF64" : "RIFF");
  // A plain header has no room for more: its sizes stop at the largest a WAV can say.
  u32(rf64 || stream ? kUnknown : static_cast<uint32_t>(std::min<uint64_t>(riff_bytes, kUnknown)));
  text("WAVE");
  if (reserved) {
    text(rf64 ? "ds64" : "JUNK");
    u32(28);
    if (rf64) {
      u64(riff_bytes);
      u64(data_bytes);
      u64(data_bytes / 4);  // sample frames
      u32(0);               // no table of other chunks' sizes
    } else {
      at += 28;
    }
  }
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  text("data");
  // The most data that keeps the RIFF size within 32 bits: 4294967259 bytes after a plain header,
  // 4294967223 after the longer one. The latter is also the point past which the file becomes
  // RF64.
  const uint64_t data_room = kUnknown - (h.size() - 8);
  u32(rf64 || stream ? kUnknown : static_cast<uint32_t>(std::min(data_bytes, data_room)));
  return h;
}

WavWriter::WavWriter(const std::string& path, uint32_t rate, uint64_t most_frames)
    : file_(path), rate_(rate), room_for_rf64_(most_frames == 0 || most_frames * 4 + 44 > 0xFFFFFFFFu) {
  // The layout chosen here fixes where the samples start, 44 or 80 bytes in. finish() must use the
  // same one, or its header would overwrite audio or leave a gap.
  const auto header = wav_header(file_.seekable() ? (room_for_rf64_ ? WavLayout::room_for_rf64 : WavLayout::plain)
                                                  : WavLayout::stream,
                                 rate_, 0);
  file_.write(header.data(), header.size());
}

WavWriter::~WavWriter() = default;

void WavWriter::write_frames(const int16_t* stereo, size_t frames) {
  // WAV is little-endian, as is every machine this runs on; convert if it ever is not.
  file_.write(stereo, frames * 4);
  frames_ += frames;
  // The 36 is the plain header less its first 8 bytes, so 1073741814 frames still fit and one more
  // throws. The file is then uncommitted, and its destructor removes the temporary.
  if (!room_for_rf64_ && file_.seekable() && frames_ * 4 + 36 > 0xFFFFFFFFu)
    throw std::runtime_error("cannot write " + file_.path() + ": more audio than the 4 GiB a WAV holds");
}

void WavWriter::audio(std::span<const int16_t> stereo, uint32_t rate) {
  // A matching rate is not enough to take the short way: a resampler left from an earlier rate
  // still holds frames that belong before this block.
  if (rate == rate_ && !resampler_) {
    write_frames(stereo.data(), stereo.size() / 2);
    return;
  }
  if (!resampler_ || resampler_->from() != rate) {
    // The old rate's tail goes out first to keep the sound in order. With a 44100 file, a block at
    // 22050 followed by one at 44100 drains the resampler here, drops it and writes the new block
    // unchanged below.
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

void WavWriter::finish() {
  // This has to come before the header is built, since the tail adds to frames_.
  if (resampler_) {
    const auto tail = resampler_->process({}, true);
    write_frames(tail.data(), tail.size() / 2);
    resampler_.reset();
  }
  if (file_.seekable()) {
    const auto header = wav_header(room_for_rf64_ ? WavLayout::room_for_rf64 : WavLayout::plain, rate_, frames_ * 4);
    // seek() flushes, so the second one sends the new header to the file and puts the position
    // back at the end of the audio.
    const uint64_t end = file_.position();
    file_.seek(0);
    file_.write(header.data(), header.size());
    file_.seek(end);
  }
  file_.commit();
}

}  // namespace host
