// The make-up gain's rule on one sample and, with SSE2, on four at a time, for the gain and for the
// high-pass that hands its samples straight on to it. A sample times a factor of 16 fraction bits,
// rounded half away from zero (so that a gain and its negative treat both halves of a wave alike)
// and saturated to 16 bits, counting what saturated.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host::gain_rule {

// One sample, with no branches and only 32-bit arithmetic. The factor is split into its whole part
// (at most 100) and two bytes of fraction, each multiplied apart: with |sample| < 2^17 no product
// passes 2^25, and floor((a x factor + 2^15) / 2^16) comes out the same, bit for bit, as in 64 bits.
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

#if defined(__SSE2__)
// Four samples: the product (below 2^17 x 2^23) formed whole in two unsigned 32 x 32 -> 64
// multiplies, rounded and shifted as the one-sample rule's floor((a x factor + 2^15) / 2^16), left
// in 32 bits; a saturating pack of two such is the clamp. Counts per lane what will saturate.
class Four {
 public:
  explicit Four(int64_t factor) : factor_(_mm_set1_epi32(static_cast<int32_t>(factor))) {}
  __m128i operator()(__m128i x) {
    const __m128i sign = _mm_srai_epi32(x, 31);
    const __m128i a = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
    const __m128i half = _mm_set1_epi64x(0x8000);
    const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(a, factor_), half), 16);
    const __m128i odd = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), factor_), half), 16);
    const __m128i rounded = _mm_sub_epi32(_mm_xor_si128(_mm_or_si128(even, _mm_slli_epi64(odd, 32)), sign), sign);
    const __m128i over = _mm_cmpgt_epi32(rounded, _mm_set1_epi32(INT16_MAX));
    const __m128i under = _mm_cmplt_epi32(rounded, _mm_set1_epi32(INT16_MIN));
    counts_ = _mm_sub_epi32(counts_, _mm_or_si128(over, under));
    return rounded;
  }
  // Eight samples, scaled, into `out`.
  void store(int16_t* out, __m128i low, __m128i high) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32((*this)(low), (*this)(high)));
  }
  uint32_t clipped() const {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counts_);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }

 private:
  __m128i factor_;
  __m128i counts_ = _mm_setzero_si128();
};
#endif

}  // namespace host::gain_rule
