// 16-colour lines through a planar-to-chunky table: a plane byte spreads to eight pixel bytes at
// once, so a character clock's eight pixels cost four lookups and a shift each. Where the processor
// has AVX2, four clocks at once: each plane byte copied to its eight pixels and tested bit by bit,
// the attribute palette looked up sixteen pixels an instruction.
#include "pc/vga/scanout.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VORN_SCAN_AVX2 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define VORN_SCAN_WASM 1
#endif

namespace pc::vga {

namespace {

#if defined(VORN_SCAN_AVX2)
// Whole clocks from plane offset a on (no wrapping), four at a time; gives how many it did.
__attribute__((target("avx2"))) int planar_clocks_avx2(const uint8_t* const* plane, uint32_t a, int clocks,
                                                       uint8_t plane_enable, const ColourPairs& pairs,
                                                       uint8_t* index) {
  alignas(16) uint8_t colour[16];
  for (int c = 0; c < 16; ++c) colour[c] = static_cast<uint8_t>(pairs[static_cast<size_t>(c)]);
  const __m256i palette = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(colour)));
  // Pixel k of a 32-pixel round is bit 7 - k % 8 of the round's clock k / 8.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                          2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(0x0102040810204080);
  int u = 0;
  for (; u + 4 <= clocks; u += 4) {
    __m256i value = _mm256_setzero_si256();
    for (int p = 0; p < 4; ++p) {
      if (!((plane_enable >> p) & 1)) continue;
      uint32_t four;
      __builtin_memcpy(&four, plane[p] + a + static_cast<uint32_t>(u), 4);
      const __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), spread);
      const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
      value = _mm256_or_si256(value, _mm256_and_si256(set, _mm256_set1_epi8(static_cast<char>(1 << p))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + 8 * u), _mm256_shuffle_epi8(palette, value));
  }
  return u;
}
#endif

#if defined(VORN_SCAN_WASM)
// The page's worker: two clocks a round with WebAssembly's 128-bit vectors.
int planar_clocks_wasm(const uint8_t* const* plane, uint32_t a, int clocks, uint8_t plane_enable,
                       const ColourPairs& pairs, uint8_t* index) {
  uint8_t colour[16];
  for (int c = 0; c < 16; ++c) colour[c] = static_cast<uint8_t>(pairs[static_cast<size_t>(c)]);
  const v128_t palette = wasm_v128_load(colour);
  const v128_t spread = wasm_i8x16_make(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const v128_t bit = wasm_i64x2_splat(0x0102040810204080);
  int u = 0;
  for (; u + 2 <= clocks; u += 2) {
    v128_t value = wasm_i8x16_splat(0);
    for (int p = 0; p < 4; ++p) {
      if (!((plane_enable >> p) & 1)) continue;
      const uint8_t* from = plane[p] + a + static_cast<uint32_t>(u);
      const v128_t bytes = wasm_i8x16_swizzle(wasm_i16x8_splat(static_cast<int16_t>(from[0] | from[1] << 8)), spread);
      const v128_t set = wasm_i8x16_eq(wasm_v128_and(bytes, bit), bit);
      value = wasm_v128_or(value, wasm_v128_and(set, wasm_i8x16_splat(static_cast<int8_t>(1 << p))));
    }
    wasm_v128_store(index + 8 * u, wasm_i8x16_swizzle(palette, value));
  }
  return u;
}
#endif

}  // namespace

void make_colour_pairs(const uint8_t colour[16], ColourPairs& pairs) {
  for (int i = 0; i < 256; ++i) pairs[i] = static_cast<uint16_t>(colour[i & 15] | colour[i >> 4] << 8);
}

void scan_planar16(const LineFetch& f, const ColourPairs& pairs, uint8_t plane_enable, uint8_t* index) {
  // A plane the colour plane enable leaves out gives 0 bits.
  uint8_t keep[4];
  for (int p = 0; p < 4; ++p) keep[p] = (plane_enable >> p) & 1 ? 0xFF : 0x00;
  auto pixels = [&](uint16_t a) {
    return kBitsToBytes[f.plane[0][a] & keep[0]] | kBitsToBytes[f.plane[1][a] & keep[1]] << 1 |
           kBitsToBytes[f.plane[2][a] & keep[2]] << 2 | kBitsToBytes[f.plane[3][a] & keep[3]] << 3;
  };
  const int width = f.width;
  int x = 0, dot = f.panning & 7;  // panning drops the first dots of the first clock
  uint32_t unit = 0;
#if defined(VORN_SCAN_AVX2) || defined(VORN_SCAN_WASM)
  // The whole clocks in one run of consecutive addresses below the top of the planes.
  if (const int clocks = width / 8; dot == 0 && clocks > 0 && wide_scan()) {
    const uint32_t from = f.address(0), last = from + static_cast<uint32_t>(clocks - 1);
    if (last < 0x10000 && f.address(static_cast<uint32_t>(clocks - 1)) == last) {
#if defined(VORN_SCAN_AVX2)
      const int done = planar_clocks_avx2(f.plane, from, clocks, plane_enable, pairs, index);
#else
      const int done = planar_clocks_wasm(f.plane, from, clocks, plane_enable, pairs, index);
#endif
      x = 8 * done;
      unit = static_cast<uint32_t>(done);
    }
  }
#endif
  for (; x < width; ++unit, dot = 0) {
    const uint64_t eight = pixels(f.address(unit));
    if (dot == 0 && x + 8 <= width) {
      // Byte 2k of `both` is pixel 2k's value and pixel 2k + 1's above it (each is below 16).
      const uint64_t both = eight | eight >> 4;
      for (int k = 0; k < 4; ++k) {
        const uint16_t two = pairs[(both >> (16 * k)) & 0xFF];
        index[x + 2 * k] = static_cast<uint8_t>(two);
        index[x + 2 * k + 1] = static_cast<uint8_t>(two >> 8);
      }
      x += 8;
      continue;
    }
    for (; dot < 8 && x < width; ++dot, ++x) index[x] = static_cast<uint8_t>(pairs[(eight >> (8 * dot)) & 0x0F]);
  }
}

}  // namespace pc::vga
