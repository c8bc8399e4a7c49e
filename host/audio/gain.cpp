#include "host/audio/gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {

int64_t factor_for(double db) {
  // Outside the range (or NaN, which every comparison fails) the factor could overflow what a
  // sample times it may be.
  if (!(db >= kLowestGainDb && db <= kHighestGainDb))
    throw std::invalid_argument("a gain must be a number of dB from -60 to 40");
  return std::llround(std::pow(10.0, db / 20.0) * 65536.0);
}

// Rounded half away from zero, so that a gain and its negative treat both halves of a wave alike;
// no branches and only 32-bit arithmetic, so that the compiler can do several at a time: this runs
// on the machine's thread for every sample of the card. The factor is split into its whole part (at
// most 100) and two bytes of fraction, each multiplied apart: with |sample| < 2^17 no product passes
// 2^25, and floor((a x factor + 2^15) / 2^16) comes out the same, bit for bit, as in 64 bits.
struct Factor {
  uint32_t whole, high, low;
  explicit Factor(int64_t f)
      : whole(static_cast<uint32_t>(f >> 16)),
        high(static_cast<uint32_t>((f >> 8) & 0xFF)),
        low(static_cast<uint32_t>(f & 0xFF)) {}
};

inline int16_t scale(int32_t sample, Factor f, uint32_t& clipped) {
  const auto a = static_cast<uint32_t>(sample < 0 ? -sample : sample);
  const uint32_t magnitude = a * f.whole + ((a * f.high + ((a * f.low + 0x8000u) >> 8)) >> 8);
  const int32_t rounded = sample < 0 ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
  clipped += static_cast<uint32_t>((rounded > INT16_MAX) | (rounded < INT16_MIN));
  return static_cast<int16_t>(std::clamp<int32_t>(rounded, INT16_MIN, INT16_MAX));
}

// Blocks of at most 2^31 samples, so that their count of clipped ones fits the counter.
constexpr size_t kCountedBlock = size_t{1} << 31;

// The same rule on a block, four samples at a time where SSE2 is there: floor((a x factor + 2^15) /
// 2^16) is the split rule's, the product (below 2^17 x 2^23) formed whole in two unsigned 32 x 32 ->
// 64 multiplies, and packing with saturation is the clamp.
uint32_t scale_block(const int32_t* in, int16_t* out, size_t n, int64_t factor) {
  uint32_t clipped = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i f = _mm_set1_epi32(static_cast<int32_t>(factor));
  const __m128i half = _mm_set1_epi64x(0x8000);
  const __m128i highest = _mm_set1_epi32(INT16_MAX), lowest = _mm_set1_epi32(INT16_MIN);
  __m128i counts = _mm_setzero_si128();
  auto four = [&](const int32_t* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i sign = _mm_srai_epi32(x, 31);
    const __m128i a = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
    const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(a, f), half), 16);
    const __m128i odd = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), f), half), 16);
    const __m128i magnitude = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    const __m128i rounded = _mm_sub_epi32(_mm_xor_si128(magnitude, sign), sign);
    counts = _mm_sub_epi32(counts, _mm_or_si128(_mm_cmpgt_epi32(rounded, highest), _mm_cmplt_epi32(rounded, lowest)));
    return rounded;
  };
  for (; i + 8 <= n; i += 8) {
    const __m128i low = four(in + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, four(in + i + 4)));
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts);
  clipped = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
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

uint64_t Gain::apply(std::span<const int32_t> in, std::span<int16_t> out) const {
  uint64_t clipped = 0;
  for (size_t at = 0; at < in.size(); at += kCountedBlock)
    clipped += scale_block(in.data() + at, out.data() + at, std::min(in.size() - at, kCountedBlock), factor_);
  return clipped;
}

void GainSink::audio(std::span<const int16_t> stereo, uint32_t rate) {
  samples_ += stereo.size();
  if (!high_pass_on_) {
    if (gain_.unity()) {
      if (forward_) forward_->audio(stereo, rate);
      return;
    }
    buffer_.assign(stereo.begin(), stereo.end());
    clipped_ += gain_.apply(buffer_);
  } else {
    wide_.resize(stereo.size());
    high_pass_.apply(stereo, wide_, rate);
    buffer_.resize(stereo.size());
    clipped_ += gain_.apply(wide_, buffer_);
  }
  if (forward_) forward_->audio(buffer_, rate);
}

std::string GainSink::clip_warning() const {
  const uint64_t n = clipped();
  if (n == 0) return {};
  char line[200];
  std::snprintf(line, sizeof line,
                "vorn: warning: %llu of %llu samples clipped at a gain of %+.1f dB; a lower --gain keeps them",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(samples()), db_);
  return line;
}

}  // namespace host
