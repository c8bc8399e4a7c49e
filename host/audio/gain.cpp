/*
 * Turns a gain in dB into a 16.16 fixed-point factor once, then scales samples by it through the
 * shared rule, adding up how many saturate. GainSink picks the path for each block: forwarded
 * untouched, gain alone, or high-pass and gain in one pass.
 */
#include "host/audio/gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "host/audio/gain_rule.h"

namespace host {

namespace {

int64_t factor_for(double db) {
  // Outside the range (or NaN, which every comparison fails) the factor could overflow what a
  // sample times it may be.
  if (!(db >= kLowestGainDb && db <= kHighestGainDb))
    throw std::invalid_argument("a gain must be a number of dB from -60 to 40");
  // 0 dB gives exactly 65536, which unity() tests for; 18 dB gives 520571, and the top, 40 dB,
  // 6553600, which still fits 32 bits.
  return std::llround(std::pow(10.0, db / 20.0) * 65536.0);
}

using gain_rule::Factor;
using gain_rule::scale;

// Blocks of at most 2^31 samples, so that their count of clipped ones fits the counter.
constexpr size_t kCountedBlock = size_t{1} << 31;

// The rule on a block, eight samples at a time where SSE2 is there.
uint32_t scale_block(const int32_t* in, int16_t* out, size_t n, int64_t factor) {
  uint32_t clipped = 0;
  size_t i = 0;
#if defined(__SSE2__)
  gain_rule::Four four(factor);
  for (; i + 8 <= n; i += 8)
    four.store(out + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4)));
  clipped = four.clipped();
#endif
  // The up to seven samples left over add to the vector count; without SSE2 this loop does the
  // whole block.
  const Factor split(factor);
  for (; i < n; ++i) out[i] = scale(in[i], split, clipped);
  return clipped;
}

}  // namespace

Gain::Gain(double db) : factor_(factor_for(db)) {}

int16_t Gain::apply(int16_t sample, bool* clipped) const {
  uint32_t n = 0;
  const int16_t out = scale(sample, Factor(factor_), n);
  *clipped = n != 0;
  return out;
}

uint64_t Gain::apply(std::span<int16_t> samples) const {
  // At unity no 16-bit sample can change or clip, so the samples are left alone.
  if (unity()) return 0;
  // Through a short widened copy, to the block rule.
  constexpr size_t kPiece = 1024;
  int32_t wide[kPiece];
  uint64_t clipped = 0;
  for (size_t at = 0; at < samples.size(); at += kPiece) {
    const size_t n = std::min(kPiece, samples.size() - at);
    std::copy_n(samples.data() + at, n, wide);
    clipped += scale_block(wide, samples.data() + at, n, factor_);
  }
  return clipped;
}

uint64_t Gain::apply(HighPass& high_pass, std::span<const int16_t> in, std::span<int16_t> out, uint32_t rate) const {
  uint64_t clipped = 0;
  // The block length is even, so a split never parts a left sample from its right one, and
  // high_pass carries its state across blocks.
  for (size_t at = 0; at < in.size(); at += kCountedBlock) {
    const size_t n = std::min(in.size() - at, kCountedBlock);
    clipped += high_pass.apply(in.subspan(at, n), out.subspan(at, n), rate, factor_);
  }
  return clipped;
}

uint64_t Gain::apply(std::span<const int32_t> in, std::span<int16_t> out) const {
  uint64_t clipped = 0;
  for (size_t at = 0; at < in.size(); at += kCountedBlock)
    clipped += scale_block(in.data() + at, out.data() + at, std::min(in.size() - at, kCountedBlock), factor_);
  return clipped;
}

void GainSink::audio(std::span<const int16_t> stereo, uint32_t rate) {
  // Counted on every path, unity included, so the warning's total covers all samples received.
  samples_ += stereo.size();
  if (!high_pass_on_) {
    if (gain_.unity()) {
      if (forward_) forward_->audio(stereo, rate);
      return;
    }
    // The input is read-only and this gain works in place, hence the copy.
    buffer_.assign(stereo.begin(), stereo.end());
    clipped_ += gain_.apply(buffer_);
  } else {
    buffer_.resize(stereo.size());
    clipped_ += gain_.apply(high_pass_, stereo, buffer_, rate);
  }
  // With no sink behind, samples are still processed and counted. The span points into buffer_,
  // which the next call overwrites.
  if (forward_) forward_->audio(buffer_, rate);
}

std::string GainSink::clip_warning() const {
  // Read once, so the number tested is the number printed even if audio() is counting meanwhile.
  const uint64_t n = clipped();
  if (n == 0) return {};
  char line[200];
  std::snprintf(line, sizeof line,
                "vorn: warning: %llu of %llu samples clipped at a gain of %+.1f dB; a lower --gain keeps them",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(samples()), db_);
  return line;
}

}  // namespace host
