// Chained (mode 13h) and unchained ("mode X") 256-colour lines differ only in the address step,
// which LineFetch::address carries: four planes at one offset are four neighbouring pixels.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VORN_SCAN_AVX2 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define VORN_SCAN_WASM 1
#endif

#include "pc/vga/scanout.h"

namespace pc::vga {

namespace {

// Four pixels, one from each plane at offset a, as one word: the first pixel in the low byte.
uint32_t four_pixels(const uint8_t* const* plane, uint32_t a) {
  return uint32_t{plane[0][a]} | uint32_t{plane[1][a]} << 8 | uint32_t{plane[2][a]} << 16 |
         uint32_t{plane[3][a]} << 24;
}

// The whole character clocks of a line whose addresses step by `step` without wrapping: a word per
// clock, through the pixel mask.
template <uint32_t step>
void whole_clocks(const uint8_t* const* plane, uint32_t a, int clocks, uint32_t mask, uint8_t* index) {
  for (int u = 0; u < clocks; ++u, a += step) {
    const uint32_t w = four_pixels(plane, a) & mask;
    std::memcpy(index + 4 * u, &w, 4);
  }
}

// Doubleword addresses (mode 13h): a clock's byte is the low byte of a word of each plane, so whole
// words are read and the four planes' low bytes merged, which the compiler does many clocks at once.
template <>
void whole_clocks<4>(const uint8_t* const* plane, uint32_t a, int clocks, uint32_t mask, uint8_t* index) {
  const uint8_t *p0 = plane[0] + a, *p1 = plane[1] + a, *p2 = plane[2] + a, *p3 = plane[3] + a;
  auto word = [](const uint8_t* p, int u) {
    uint32_t w;
    std::memcpy(&w, p + 4 * u, 4);
    return w & 0xFF;
  };
  for (int u = 0; u < clocks; ++u) {
    const uint32_t w = (word(p0, u) | word(p1, u) << 8 | word(p2, u) << 16 | word(p3, u) << 24) & mask;
    std::memcpy(index + 4 * u, &w, 4);
  }
}

#if defined(__SSE2__)
// Byte addresses (unchained, "mode X"): sixteen clocks at once, the four planes' bytes interleaved
// by two rounds of unpacking, a byte of each plane to a clock.
template <>
void whole_clocks<1>(const uint8_t* const* plane, uint32_t a, int clocks, uint32_t mask, uint8_t* index) {
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  int u = 0;
  for (; u + 16 <= clocks; u += 16) {
    auto load = [&](int p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane[p] + a + u)); };
    const __m128i p0 = load(0), p1 = load(1), p2 = load(2), p3 = load(3);
    const __m128i low01 = _mm_unpacklo_epi8(p0, p1), high01 = _mm_unpackhi_epi8(p0, p1);
    const __m128i low23 = _mm_unpacklo_epi8(p2, p3), high23 = _mm_unpackhi_epi8(p2, p3);
    __m128i* out = reinterpret_cast<__m128i*>(index + 4 * u);
    _mm_storeu_si128(out, _mm_and_si128(_mm_unpacklo_epi16(low01, low23), m));
    _mm_storeu_si128(out + 1, _mm_and_si128(_mm_unpackhi_epi16(low01, low23), m));
    _mm_storeu_si128(out + 2, _mm_and_si128(_mm_unpacklo_epi16(high01, high23), m));
    _mm_storeu_si128(out + 3, _mm_and_si128(_mm_unpackhi_epi16(high01, high23), m));
  }
  for (; u < clocks; ++u) {
    const uint32_t w = four_pixels(plane, a + static_cast<uint32_t>(u)) & mask;
    std::memcpy(index + 4 * u, &w, 4);
  }
}
#endif

#if defined(VORN_SCAN_AVX2)
// Where the processor has AVX2 (wide_scan), the same a round of 32 bytes of each plane: eight clocks of
// doubleword addresses, 32 of byte addresses. Gives how many clocks it did; the rest are the
// caller's.

__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) int doubleword_clocks_avx2(const uint8_t* const* plane, uint32_t a, int clocks,
                                                           uint32_t mask, uint8_t* index) {
  const __m256i low = _mm256_set1_epi32(0xFF), m = _mm256_set1_epi32(static_cast<int>(mask));
  int u = 0;
  for (; u + 8 <= clocks; u += 8) {
    const uint32_t at = a + 4 * static_cast<uint32_t>(u);
    const __m256i w01 = _mm256_or_si256(_mm256_and_si256(load32(plane[0] + at), low),
                                        _mm256_slli_epi32(_mm256_and_si256(load32(plane[1] + at), low), 8));
    const __m256i w23 = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(load32(plane[2] + at), low), 16),
                                        _mm256_slli_epi32(load32(plane[3] + at), 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + 4 * u), _mm256_and_si256(_mm256_or_si256(w01, w23), m));
  }
  return u;
}

// The unpacking works within each 128-bit half, so the halves are put in order at the end.
__attribute__((target("avx2"))) int byte_clocks_avx2(const uint8_t* const* plane, uint32_t a, int clocks,
                                                     uint32_t mask, uint8_t* index) {
  const __m256i m = _mm256_set1_epi32(static_cast<int>(mask));
  int u = 0;
  for (; u + 32 <= clocks; u += 32) {
    const uint32_t at = a + static_cast<uint32_t>(u);
    const __m256i p0 = load32(plane[0] + at), p1 = load32(plane[1] + at), p2 = load32(plane[2] + at),
                  p3 = load32(plane[3] + at);
    const __m256i low01 = _mm256_unpacklo_epi8(p0, p1), high01 = _mm256_unpackhi_epi8(p0, p1);
    const __m256i low23 = _mm256_unpacklo_epi8(p2, p3), high23 = _mm256_unpackhi_epi8(p2, p3);
    const __m256i c0 = _mm256_unpacklo_epi16(low01, low23), c1 = _mm256_unpackhi_epi16(low01, low23);
    const __m256i c2 = _mm256_unpacklo_epi16(high01, high23), c3 = _mm256_unpackhi_epi16(high01, high23);
    __m256i* out = reinterpret_cast<__m256i*>(index + 4 * u);
    _mm256_storeu_si256(out, _mm256_and_si256(_mm256_permute2x128_si256(c0, c1, 0x20), m));
    _mm256_storeu_si256(out + 1, _mm256_and_si256(_mm256_permute2x128_si256(c2, c3, 0x20), m));
    _mm256_storeu_si256(out + 2, _mm256_and_si256(_mm256_permute2x128_si256(c0, c1, 0x31), m));
    _mm256_storeu_si256(out + 3, _mm256_and_si256(_mm256_permute2x128_si256(c2, c3, 0x31), m));
  }
  return u;
}
#endif

#if defined(VORN_SCAN_WASM)
// The page's worker: the same with WebAssembly's 128-bit vectors, four clocks of doubleword
// addresses or sixteen of byte addresses a round.
int doubleword_clocks_wasm(const uint8_t* const* plane, uint32_t a, int clocks, uint32_t mask, uint8_t* index) {
  const v128_t low = wasm_i32x4_splat(0xFF), m = wasm_i32x4_splat(static_cast<int32_t>(mask));
  int u = 0;
  for (; u + 4 <= clocks; u += 4) {
    const uint32_t at = a + 4 * static_cast<uint32_t>(u);
    const v128_t w01 = wasm_v128_or(wasm_v128_and(wasm_v128_load(plane[0] + at), low),
                                    wasm_i32x4_shl(wasm_v128_and(wasm_v128_load(plane[1] + at), low), 8));
    const v128_t w23 = wasm_v128_or(wasm_i32x4_shl(wasm_v128_and(wasm_v128_load(plane[2] + at), low), 16),
                                    wasm_i32x4_shl(wasm_v128_load(plane[3] + at), 24));
    wasm_v128_store(index + 4 * u, wasm_v128_and(wasm_v128_or(w01, w23), m));
  }
  return u;
}

int byte_clocks_wasm(const uint8_t* const* plane, uint32_t a, int clocks, uint32_t mask, uint8_t* index) {
  const v128_t m = wasm_i32x4_splat(static_cast<int32_t>(mask));
  int u = 0;
  for (; u + 16 <= clocks; u += 16) {
    const uint32_t at = a + static_cast<uint32_t>(u);
    const v128_t p0 = wasm_v128_load(plane[0] + at), p1 = wasm_v128_load(plane[1] + at);
    const v128_t p2 = wasm_v128_load(plane[2] + at), p3 = wasm_v128_load(plane[3] + at);
    const v128_t low01 = wasm_i8x16_shuffle(p0, p1, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const v128_t high01 = wasm_i8x16_shuffle(p0, p1, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const v128_t low23 = wasm_i8x16_shuffle(p2, p3, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const v128_t high23 = wasm_i8x16_shuffle(p2, p3, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    uint8_t* out = index + 4 * u;
    wasm_v128_store(out, wasm_v128_and(wasm_i16x8_shuffle(low01, low23, 0, 8, 1, 9, 2, 10, 3, 11), m));
    wasm_v128_store(out + 16, wasm_v128_and(wasm_i16x8_shuffle(low01, low23, 4, 12, 5, 13, 6, 14, 7, 15), m));
    wasm_v128_store(out + 32, wasm_v128_and(wasm_i16x8_shuffle(high01, high23, 0, 8, 1, 9, 2, 10, 3, 11), m));
    wasm_v128_store(out + 48, wasm_v128_and(wasm_i16x8_shuffle(high01, high23, 4, 12, 5, 13, 6, 14, 7, 15), m));
  }
  return u;
}
#endif

}  // namespace

namespace {
bool wide_allowed = true;
}  // namespace

bool allow_wide_scan(bool allow) {
  wide_allowed = allow;
#if defined(VORN_SCAN_AVX2)
  return __builtin_cpu_supports("avx2");
#elif defined(VORN_SCAN_WASM)
  return true;
#else
  return false;
#endif
}

bool wide_scan() {
#if defined(VORN_SCAN_AVX2)
  static const bool has = __builtin_cpu_supports("avx2");
  return has && wide_allowed;
#elif defined(VORN_SCAN_WASM)
  return wide_allowed;
#else
  return false;
#endif
}

void scan_256(const LineFetch& f, uint8_t pel_mask, uint8_t* index) {
  const uint8_t* const* plane = f.plane;
  const int width = f.width;
  int x = 0;
  uint32_t unit = 0;
  // Panning drops the first pixels of the first character clock, two dots a pixel.
  if (const int first = (f.panning & 7) >> 1; first != 0) {
    const uint16_t a = f.address(unit++);
    for (int p = first; p < 4 && x < width; ++p) index[x++] = static_cast<uint8_t>(plane[p][a] & pel_mask);
  }
  // The clocks in one run of addresses below the top of the planes, a word at a time.
  const int whole = (width - x) / 4;
  const uint32_t from = f.address(unit);
  const uint32_t step = 1u << f.address_shift;
  const uint32_t mask = pel_mask * 0x01010101u;
  if (whole > 0 && from + static_cast<uint32_t>(whole - 1) * step < 0x10000 &&
      f.address(unit + static_cast<uint32_t>(whole - 1)) == from + static_cast<uint32_t>(whole - 1) * step) {
    int done = 0;
#if defined(VORN_SCAN_AVX2)
    if (step != 2 && wide_scan())
      done = step == 4 ? doubleword_clocks_avx2(plane, from, whole, mask, index + x)
                       : byte_clocks_avx2(plane, from, whole, mask, index + x);
#elif defined(VORN_SCAN_WASM)
    if (step != 2 && wide_scan())
      done = step == 4 ? doubleword_clocks_wasm(plane, from, whole, mask, index + x)
                       : byte_clocks_wasm(plane, from, whole, mask, index + x);
#endif
    const uint32_t rest_from = from + static_cast<uint32_t>(done) * step;
    uint8_t* const rest = index + x + 4 * done;
    if (step == 4) whole_clocks<4>(plane, rest_from, whole - done, mask, rest);
    else if (step == 2) whole_clocks<2>(plane, rest_from, whole - done, mask, rest);
    else whole_clocks<1>(plane, rest_from, whole - done, mask, rest);
    x += 4 * whole;
    unit += static_cast<uint32_t>(whole);
  }
  for (; x + 4 <= width; x += 4) {
    const uint32_t w = four_pixels(plane, f.address(unit++)) & mask;
    std::memcpy(index + x, &w, 4);
  }
  if (x < width) {
    const uint16_t a = f.address(unit);
    for (int p = 0; x < width; ++p) index[x++] = static_cast<uint8_t>(plane[p][a] & pel_mask);
  }
}

void colour_lookup(const uint8_t* index, int n, const uint32_t* dac_rgb, uint32_t* rgb) {
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    uint32_t w;
    std::memcpy(&w, index + x, 4);
    rgb[x] = dac_rgb[w & 0xFF];
    rgb[x + 1] = dac_rgb[(w >> 8) & 0xFF];
    rgb[x + 2] = dac_rgb[(w >> 16) & 0xFF];
    rgb[x + 3] = dac_rgb[w >> 24];
  }
  for (; x < n; ++x) rgb[x] = dac_rgb[index[x]];
}

}  // namespace pc::vga
