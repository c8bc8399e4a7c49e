#include "host/audio/high_pass.h"

#include <cmath>
#include <numbers>

#include "host/audio/gain_rule.h"

namespace host {

void HighPass::set_rate(uint32_t rate) {
  if (rate == rate_) return;
  // Only IEEE's exactly rounded operations, no libm: every compiler and library gives this pole.
  rate_ = rate;
  const double pole = 1.0 - 2.0 * std::numbers::pi * cutoff_hz_ / double(rate);
  pole_ = std::llround(pole * double(int64_t{1} << kPoleBits));
}

// y[n] = x[n] - x[n-1] + pole * y[n-1]; |y| stays under 2^17, so y * pole fits in 64 bits.
inline int32_t HighPass::step(int32_t in, size_t c) {
  const int64_t out = (int64_t{in - last_in_[c]} << kStateBits) + ((last_out_[c] * pole_) >> kPoleBits);
  last_in_[c] = in;
  last_out_[c] = out;
  return static_cast<int32_t>((out + (int64_t{1} << (kStateBits - 1))) >> kStateBits);
}

void HighPass::apply(std::span<int32_t> stereo, uint32_t rate) {
  set_rate(rate);
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    stereo[i] = step(stereo[i], 0);
    stereo[i + 1] = step(stereo[i + 1], 1);
  }
}

// From 16-bit samples |y| <= 2 x 32,768 (x[n] less a weighted mean of those before it), so the state
// (y with kStateBits more) stays within 2^28 and a little: lifted by 2^30 it is a positive 31-bit
// number, and the steps need no sign. With SSE2 both channels step as one: floor(y x pole / 2^30)
// is floor((y + 2^30) x pole / 2^30) - pole, one unsigned 32 x 32 -> 64 multiply and a shift, and
// the output's rounding shift of the lifted state is the same less 2^18. Each step waits for the one
// before; `put` (four frames' outputs at a time, then one sample at a time) fills that wait.
template <typename Put4, typename Put1>
void HighPass::run(std::span<const int16_t> in, uint32_t rate, Put4 put4, Put1 put1) {
  set_rate(rate);
  const size_t frames = in.size() / 2;
  size_t f = 0;
#if defined(__SSE2__)
  constexpr int64_t kLift = int64_t{1} << 30;
  const __m128i pole = _mm_set1_epi32(static_cast<int32_t>(pole_));
  // Added to each step's input difference: the lift's 2^30 less the pole it brings.
  const __m128i lift = _mm_set1_epi32(static_cast<int32_t>(kLift - pole_));
  // The output's rounding, with the lift taken off: what is left is signed, and the shift arithmetic.
  const __m128i round = _mm_set1_epi32(static_cast<int32_t>((int64_t{1} << (kStateBits - 1)) - kLift));
  // The lifted state of each channel in the low half of a 64-bit lane: only that half is read (by
  // the multiply and the output), so the step adds in 32 bits, its sum being a 31-bit number.
  __m128i state = _mm_set_epi64x(last_out_[1] + kLift, last_out_[0] + kLift);
  __m128i before = _mm_set_epi32(last_in_[1], last_in_[0], 0, 0);  // the previous frame in the high half
  auto high_then_low = [](__m128i a, __m128i b) {  // a's second frame, then b's first
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
  };
  auto advance = [&](__m128i difference) {  // one frame: the difference in both lanes' low halves
    state = _mm_add_epi32(_mm_srli_epi64(_mm_mul_epu32(state, pole), kPoleBits), difference);
    return state;
  };
  auto output = [&](__m128i first, __m128i second) {  // two frames' lifted states to four samples
    const __m128 both = _mm_shuffle_ps(_mm_castsi128_ps(first), _mm_castsi128_ps(second), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_srai_epi32(_mm_add_epi32(_mm_castps_si128(both), round), kStateBits);
  };
  for (; f + 4 <= frames; f += 4) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + 2 * f));
    const __m128i x01 = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);  // frames 0, 1
    const __m128i x23 = _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16);  // frames 2, 3
    const __m128i d01 = _mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(x01, high_then_low(before, x01)), kStateBits), lift);
    const __m128i d23 = _mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(x23, high_then_low(x01, x23)), kStateBits), lift);
    before = x23;
    const __m128i y0 = advance(_mm_shuffle_epi32(d01, _MM_SHUFFLE(1, 1, 0, 0)));
    const __m128i y1 = advance(_mm_shuffle_epi32(d01, _MM_SHUFFLE(3, 3, 2, 2)));
    const __m128i y2 = advance(_mm_shuffle_epi32(d23, _MM_SHUFFLE(1, 1, 0, 0)));
    const __m128i y3 = advance(_mm_shuffle_epi32(d23, _MM_SHUFFLE(3, 3, 2, 2)));
    put4(2 * f, output(y0, y1), output(y2, y3));
  }
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), state);
  last_out_[0] = int64_t{lanes[0]} - kLift;
  last_out_[1] = int64_t{lanes[2]} - kLift;
  alignas(16) int32_t previous[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(previous), before);
  last_in_[0] = previous[2];
  last_in_[1] = previous[3];
#else
  (void)put4;
#endif
  for (; f < frames; ++f) {
    put1(2 * f, step(in[2 * f], 0));
    put1(2 * f + 1, step(in[2 * f + 1], 1));
  }
}

void HighPass::apply(std::span<const int16_t> in, std::span<int32_t> out, uint32_t rate) {
  int32_t* to = out.data();
  run(
      in, rate,
      [to](size_t at, auto low, auto high) {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 4), high);
#else
        (void)to, (void)at, (void)low, (void)high;
#endif
      },
      [to](size_t at, int32_t y) { to[at] = y; });
}

uint64_t HighPass::apply(std::span<const int16_t> in, std::span<int16_t> out, uint32_t rate, int64_t gain_factor) {
  int16_t* to = out.data();
  uint32_t clipped = 0;
  const gain_rule::Factor split(gain_factor);
#if defined(__SSE2__)
  gain_rule::Four four(gain_factor);
  auto put4 = [to, &four](size_t at, __m128i low, __m128i high) { four.store(to + at, low, high); };
#else
  auto put4 = [](size_t, int, int) {};
#endif
  run(in, rate, put4, [to, split, &clipped](size_t at, int32_t y) { to[at] = gain_rule::scale(y, split, clipped); });
#if defined(__SSE2__)
  clipped += four.clipped();
#endif
  return clipped;
}

}  // namespace host
