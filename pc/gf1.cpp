// The GF1 at work. Every port write first renders all output frames up to the present, then takes
// effect, so a change is heard from the first frame after the write. Frames are mixed in short chunks,
// one voice at a time (the voices do not influence each other, so the order does not change a bit of
// the result), into 64-bit accumulators, and turned into 16-bit stereo at the end of each chunk.
//
// Choices where the chip's documentation leaves room:
// - Frames are timed at the rate the sink is told, floor(617,400 / voices) Hz, so the length of the
//   stream always matches virtual time at its stated rate. For 14 and 20 voices this is exact; for
//   counts that do not divide 617,400 it is slower by less than one frame per second.
// - Only the active voices are rendered; the rest keep their state untouched.
// - Held in reset (0x4C bit 0 clear), no voice moves and the output is silent; registers keep their
//   values. With the converter off or the mix control's output bit set the voices still run, only
//   the output is silent.
// - A stopped voice contributes nothing. Its volume ramp still runs if one is running.
// - The 16-bit voice bit (0x00 bit 2) is kept and read back but playback always reads 8-bit samples.
// - The ramp roll-over bit is kept and read back but has no effect (it only matters for interrupts,
//   and the card raises none on the machine's interrupt controller).
// - Reading a register number that holds nothing readable returns 0; the mix control port reads as
//   an open bus (0xFF), it being write-only.
#include "pc/gf1.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pc/io_bus.h"

namespace pc {

namespace {

// Constant power: right = sqrt(p / 15), left = sqrt((15 - p) / 15), in units of 2^-15, rounded.
constexpr std::array<int32_t, 16> kPanRight = {0,     8461,  11965, 14654, 16921, 18919, 20724, 22385,
                                               23930, 25382, 26755, 28061, 29309, 30505, 31657, 32768};
constexpr std::array<int32_t, 16> kPanLeft = {32768, 31657, 30505, 29309, 28061, 26755, 25382, 23930,
                                              22385, 20724, 18919, 16921, 14654, 11965, 8461,  0};

// Gain of each 12-bit volume: (256 + mantissa) x 2^exponent, in units of 2^-24 (at most 511 x 2^15).
constexpr std::array<uint32_t, 4096> make_volume_table() {
  std::array<uint32_t, 4096> t{};
  for (uint32_t v = 0; v < 4096; ++v) t[v] = (256u + (v & 0xFF)) << (v >> 8);
  return t;
}
constexpr std::array<uint32_t, 4096> kVolumeGain = make_volume_table();

// A sample is 8 bits, interpolated to 17 (x 512); gain 24 bits; pan 15. The sum of four voices at
// full volume and full pan stays below 2^(17 + 24 + 15 + 2 - 1) = 2^57, and the output keeps 16 bits
// of that: shifting by 42 leaves four full voices just inside 16 bits.
constexpr int kOutputShift = 42;

constexpr uint32_t kPositionMask = (1u << 29) - 1;

int16_t to_output(int64_t acc) {
  const int64_t v = acc >> kOutputShift;
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

uint32_t ramp_period(uint8_t rate) { return 1u << (3 * (rate >> 6)); }

// The sample at a position, interpolated: 8 bits to 17 (x 512).
inline int32_t sample_at(const uint8_t* mem, uint32_t position) {
  const uint32_t addr = (position >> 9) & (Gf1::kMemoryBytes - 1);
  const int32_t s0 = static_cast<int8_t>(mem[addr]);
  const int32_t s1 = static_cast<int8_t>(mem[addr + 1]);  // byte Gf1::kMemoryBytes mirrors byte 0
  return s0 * 512 + (s1 - s0) * static_cast<int32_t>(position & 0x1FF);
}

// A voice's weights on the two sides: gain x pan, and the same as a 24-bit factor and a shift (the
// gain's mantissa x pan, and its exponent), which is how the run below multiplies.
struct Weights {
  int64_t left, right;
  uint32_t factor_left, factor_right;
  int shift;
  Weights(uint16_t volume, int pan)
      : left(int64_t{kVolumeGain[volume]} * kPanLeft[pan & 15]),
        right(int64_t{kVolumeGain[volume]} * kPanRight[pan & 15]),
        factor_left((256u + (volume & 0xFFu)) * static_cast<uint32_t>(kPanLeft[pan & 15])),
        factor_right((256u + (volume & 0xFFu)) * static_cast<uint32_t>(kPanRight[pan & 15])),
        shift(volume >> 8) {}
};

// Frames that reach no loop end and no ramp step: each only samples, weighs and moves on. `acc` holds
// interleaved left and right sums from the run's first frame. The sums are exact integers, so any way
// of forming each product gives the same bits. With SSE2, four frames at a time: their byte pairs
// offset to unsigned, interpolated in one multiply-add (the weights 512 - fraction and fraction sum
// to 512, so the offset lifts each sample by 128 x 512 = 2^16), and both sides of each frame in one
// unsigned 32 x 32 -> 64 multiply by the 24-bit factor, shifted by the exponent, less what the lift
// added.
void mix_run(const uint8_t* mem, int64_t* acc, uint32_t pos, int32_t delta, int64_t frames, const Weights& w) {
  const auto step = static_cast<uint32_t>(delta);
  int64_t k = 0;
#if defined(__SSE2__)
  const __m128i factor = _mm_set_epi32(0, static_cast<int32_t>(w.factor_right), 0, static_cast<int32_t>(w.factor_left));
  const __m128i shift = _mm_cvtsi32_si128(w.shift);
  const __m128i lift = _mm_sll_epi64(
      _mm_set_epi64x(int64_t{w.factor_right} << 16, int64_t{w.factor_left} << 16), shift);
  // The lifted sample (below 2^17) shifted by the exponent (at most 15) still fits 32 bits.
  auto weigh = [&](__m128i shifted, int64_t at) {  // the shifted lifted sample in 32-bit lanes 0 and 2
    const __m128i both = _mm_sub_epi64(_mm_mul_epu32(shifted, factor), lift);
    auto* sums = reinterpret_cast<__m128i*>(acc + 2 * at);
    _mm_store_si128(sums, _mm_add_epi64(_mm_load_si128(sums), both));
  };
  // The byte at the position and the one after it. A run's positions stay within 29 bits (no loop
  // end, no wrap), so the address needs no mask.
  auto pair_at = [mem](uint32_t position) {
    uint16_t pair;
    std::memcpy(&pair, mem + (position >> 9), 2);
    return static_cast<int>(pair);
  };
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i fraction_bits = _mm_set1_epi32(0x1FF), whole = _mm_set1_epi32(512);
  __m128i positions = _mm_setr_epi32(static_cast<int32_t>(pos), static_cast<int32_t>(pos + step),
                                     static_cast<int32_t>(pos + 2 * step), static_cast<int32_t>(pos + 3 * step));
  const __m128i four_steps = _mm_set1_epi32(static_cast<int32_t>(4 * step));
  for (; k + 4 <= frames; k += 4) {
    __m128i pairs = _mm_cvtsi32_si128(pair_at(pos));
    pairs = _mm_insert_epi16(pairs, pair_at(pos + step), 1);
    pairs = _mm_insert_epi16(pairs, pair_at(pos + 2 * step), 2);
    pairs = _mm_insert_epi16(pairs, pair_at(pos + 3 * step), 3);
    pos += 4 * step;
    const __m128i bytes = _mm_unpacklo_epi8(_mm_xor_si128(pairs, flip), _mm_setzero_si128());
    const __m128i fraction = _mm_and_si128(positions, fraction_bits);
    const __m128i weights = _mm_or_si128(_mm_slli_epi32(fraction, 16), _mm_sub_epi32(whole, fraction));
    const __m128i lifted = _mm_sll_epi32(_mm_madd_epi16(bytes, weights), shift);
    positions = _mm_add_epi32(positions, four_steps);
    weigh(_mm_shuffle_epi32(lifted, _MM_SHUFFLE(0, 0, 0, 0)), k);
    weigh(_mm_shuffle_epi32(lifted, _MM_SHUFFLE(1, 1, 1, 1)), k + 1);
    weigh(_mm_shuffle_epi32(lifted, _MM_SHUFFLE(2, 2, 2, 2)), k + 2);
    weigh(_mm_shuffle_epi32(lifted, _MM_SHUFFLE(3, 3, 3, 3)), k + 3);
  }
  for (; k < frames; ++k, pos += step) {
    weigh(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(sample_at(mem, pos) + 65536) << w.shift)), k);
  }
#else
  for (; k < frames; ++k, pos += step) {
    const int64_t s = sample_at(mem, pos);
    acc[2 * k] += s * w.left;
    acc[2 * k + 1] += s * w.right;
  }
#endif
}

// The chunk's sums to 16-bit stereo, saturating.
void to_output(const int64_t* acc, int16_t* out, size_t samples) {
  size_t i = 0;
#if defined(__SSE2__)
  // acc >> 42 is the high half's >> 10, and packing with saturation is the clamp.
  auto high_halves = [](const int64_t* p) {
    const __m128i a = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), _MM_SHUFFLE(3, 1, 3, 1));
    const __m128i b = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(p + 2)), _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_srai_epi32(_mm_unpacklo_epi64(a, b), kOutputShift - 32);
  };
  for (; i + 8 <= samples; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(high_halves(acc + i), high_halves(acc + i + 4)));
#endif
  for (; i < samples; ++i) out[i] = to_output(acc[i]);
}

bool is_sixteen_bit(uint8_t reg) {
  switch (reg) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x09: case 0x0A: case 0x0B:
    case 0x42: case 0x43:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint32_t Gf1::volume_gain(uint16_t volume_register) { return kVolumeGain[volume_register >> 4]; }
int32_t Gf1::pan_left(int pan) { return kPanLeft[static_cast<size_t>(pan & 15)]; }
int32_t Gf1::pan_right(int pan) { return kPanRight[static_cast<size_t>(pan & 15)]; }

Gf1::Gf1(const Clock& clock, uint16_t base_port)
    : clock_(clock), base_(base_port), memory_(kMemoryBytes + 1, 0) {
  origin_ = clock_.now();
  next_frame_ = origin_;
  next_stream_ = (origin_ / kStreamPeriod + 1) * kStreamPeriod;
  out_.reserve(2 * 4096);
}

void Gf1::attach(IoBus& bus) {
  bus.attach(base_, 1, this);
  bus.attach(static_cast<uint16_t>(base_ + kIrqStatus), 1, this);
  bus.attach(static_cast<uint16_t>(base_ + kVoiceSelect), 6, this);
}

// --- time and output ------------------------------------------------------------------------------

void Gf1::render_to(Time t) {
  if (t < next_frame_) return;
  const int64_t due = edges_before(origin_, t, rate_) + 1;  // frames 0 .. due-1 lie at or before t
  if (due > rendered_) render_frames(due - rendered_);
  next_frame_ = edge_time(origin_, rendered_, rate_);
}

void Gf1::render_frames(int64_t count) {
  while (count > 0) {
    const int n = static_cast<int>(std::min<int64_t>(count, kChunk));
    mix_chunk(n);
    count -= n;
    rendered_ += n;
    frames_total_ += static_cast<uint64_t>(n);
    if (out_.size() >= 2 * 8192) push_audio();  // keep the buffer bounded if nobody flushes
  }
}

void Gf1::mix_chunk(int count) {
  const size_t n = static_cast<size_t>(count);
  const size_t first = out_.size();
  out_.resize(first + 2 * n, 0);
  if (!(reset_ & 0x01)) return;  // held in reset: silence, and nothing moves

  std::fill_n(mix_sums_.begin(), 2 * n, 0);
  for (int v = 0; v < active_; ++v) mix_voice(voices_[static_cast<size_t>(v)], count);

  const bool audible = (reset_ & 0x02) && !(mix_ & 0x02);
  if (!audible) return;
  to_output(mix_sums_.data(), out_.data() + first, 2 * n);
}

// One ramp increment, applied to the current volume. Returns false once the ramp has stopped.
bool Gf1::ramp_step(Voice& v) {
  const int inc = v.ramp_rate & 0x3F;
  const int low = v.ramp_start << 4;
  const int high = v.ramp_end << 4;
  int vol = v.volume;
  const bool falling = v.ramp_control & 0x40;
  bool reached;
  if (falling) {
    vol -= inc;
    reached = vol <= low;
  } else {
    vol += inc;
    reached = vol >= high;
  }
  if (reached) {
    if (v.ramp_control & 0x20) v.ramp_control |= 0x80;
    if (v.ramp_control & 0x08) {
      if (v.ramp_control & 0x10) {
        vol = falling ? low : high;
        v.ramp_control ^= 0x40;
      } else {
        vol = falling ? high : low;
      }
    } else {
      vol = falling ? low : high;
      v.ramp_control |= 0x01;
    }
  }
  v.volume = static_cast<uint16_t>(std::clamp(vol, 0, 4095));
  return (v.ramp_control & 0x03) == 0;
}

void Gf1::mix_voice(Voice& v, int count) {
  bool playing = (v.control & 0x03) == 0;
  bool ramping = (v.ramp_control & 0x03) == 0;
  if (!playing && !ramping) return;

  const uint8_t* mem = memory_.data();
  const int64_t step = v.frequency >> 1;
  const int64_t start = v.loop_start;
  const int64_t end = v.loop_end;
  int64_t pos = v.position;
  Weights weights(v.volume, v.pan);
  const uint32_t period = ramp_period(v.ramp_rate);

  auto mix_frame = [&](int at, int64_t position) {
    const int64_t s = sample_at(mem, static_cast<uint32_t>(position));
    mix_sums_[2 * static_cast<size_t>(at)] += s * weights.left;
    mix_sums_[2 * static_cast<size_t>(at) + 1] += s * weights.right;
  };

  int i = 0;
  while (i < count && playing) {
    // The frames before the position reaches the end of its loop and before the ramp's next step
    // only sample and move: they need none of the checks below.
    int64_t plain = count - i;
    if (ramping) plain = std::min<int64_t>(plain, int64_t{v.ramp_countdown} - 1);
    const bool backward = v.control & 0x40;
    if (pos < 0 || pos > kPositionMask) {
      plain = 0;
    } else if (!backward) {
      if (pos >= end || end > int64_t{kPositionMask} + 1) plain = 0;
      else if (step > 0) plain = std::min(plain, (end - 1 - pos) / step);
    } else {
      if (pos < start) plain = 0;
      else if (step > 0) plain = std::min(plain, (pos - start) / step);
    }
    if (plain > 0) {
      const int64_t delta = backward ? -step : step;
      mix_run(mem, mix_sums_.data() + 2 * i, static_cast<uint32_t>(pos), static_cast<int32_t>(delta), plain, weights);
      pos += delta * plain;
      i += static_cast<int>(plain);
      if (ramping) v.ramp_countdown -= static_cast<uint32_t>(plain);
      continue;
    }
    mix_frame(i, pos);

    if (!(v.control & 0x40)) {
      pos += step;
      if (pos >= end) {
        if (v.control & 0x20) v.control |= 0x80;
        if (v.control & 0x08) {
          if (v.control & 0x10) {
            pos = end - (pos - end);
            v.control |= 0x40;
          } else {
            pos = start + (pos - end);
          }
        } else {
          pos = end;
          v.control |= 0x01;
          playing = false;
        }
      }
    } else {
      pos -= step;
      if (pos < start) {
        if (v.control & 0x20) v.control |= 0x80;
        if (v.control & 0x08) {
          if (v.control & 0x10) {
            pos = start + (start - pos);
            v.control &= static_cast<uint8_t>(~0x40);
          } else {
            pos = end - (start - pos);
          }
        } else {
          pos = start;
          v.control |= 0x01;
          playing = false;
        }
      }
    }
    // A degenerate loop (start past end) can throw the position anywhere; keep it a position.
    pos = std::clamp<int64_t>(pos, 0, kPositionMask);

    if (ramping && --v.ramp_countdown == 0) {
      v.ramp_countdown = period;
      ramping = ramp_step(v);
      weights = Weights(v.volume, v.pan);
    }
    ++i;
  }
  v.position = static_cast<uint32_t>(pos);

  // The voice has stopped (or was stopped): only the ramp moves on.
  for (; i < count && ramping; ++i) {
    if (--v.ramp_countdown == 0) {
      v.ramp_countdown = period;
      ramping = ramp_step(v);
    }
  }
}

void Gf1::push_audio() {
  if (out_.empty()) return;
  if (sink_) sink_->audio(out_, rate_);
  out_.clear();
}

void Gf1::flush() {
  render_to(clock_.now());
  push_audio();
}

void Gf1::on_event(Time now) {
  render_to(now);
  push_audio();
  next_stream_ = (now / kStreamPeriod + 1) * kStreamPeriod;
}

void Gf1::set_active_voices(uint8_t reg) {
  active_register_ = reg;
  const int voices = std::max((reg & 0x1F) + 1, kMinActiveVoices);
  if (voices == active_) return;
  // The audio so far was made at the old rate; the next frame, at the old spacing, starts the new.
  push_audio();
  origin_ = edge_time(origin_, rendered_, rate_);
  rendered_ = 0;
  next_frame_ = origin_;
  active_ = voices;
  rate_ = static_cast<uint32_t>(kVoiceClockHz / voices);
}

// --- registers ------------------------------------------------------------------------------------

uint32_t Gf1::memory_address() const {
  return ((uint32_t{memory_address_high_} << 16) | memory_address_low_) & (kMemoryBytes - 1);
}

// An 8-bit register takes the byte written to +0x105, the high byte of the 16-bit value.
void Gf1::write_register(uint16_t value16) {
  const uint8_t reg = register_select_;
  const uint8_t value = is_sixteen_bit(reg) ? static_cast<uint8_t>(value16)
                                            : static_cast<uint8_t>(value16 >> 8);
  Voice& v = selected();
  switch (reg) {
    case 0x00: v.control = value; break;
    case 0x01: v.frequency = value16; break;
    case 0x02: v.loop_start = (v.loop_start & 0xFFFFu) | (uint32_t{value16 & 0x1FFFu} << 16); break;
    case 0x03: v.loop_start = (v.loop_start & ~0xFFFFu) | value16; break;
    case 0x04: v.loop_end = (v.loop_end & 0xFFFFu) | (uint32_t{value16 & 0x1FFFu} << 16); break;
    case 0x05: v.loop_end = (v.loop_end & ~0xFFFFu) | value16; break;
    case 0x06:
      v.ramp_rate = value;
      v.ramp_countdown = ramp_period(value);
      break;
    case 0x07: v.ramp_start = value; break;
    case 0x08: v.ramp_end = value; break;
    case 0x09: v.volume = static_cast<uint16_t>(value16 >> 4); break;
    case 0x0A: v.position = (v.position & 0xFFFFu) | (uint32_t{value16 & 0x1FFFu} << 16); break;
    case 0x0B: v.position = (v.position & ~0xFFFFu) | value16; break;
    case 0x0C: v.pan = value & 0x0F; break;
    case 0x0D:
      v.ramp_control = value;
      v.ramp_countdown = ramp_period(v.ramp_rate);
      break;
    case 0x0E: set_active_voices(value); break;
    case 0x41: dma_control_ = value; break;
    case 0x43: memory_address_low_ = value16; break;
    case 0x44: memory_address_high_ = value; break;
    case 0x45: timer_control_ = value; break;
    case 0x49: sampling_control_ = value; break;
    case 0x4C: reset_ = value & 0x07; break;
    default: break;  // a register this card does not model: the write is ignored
  }
}

// The register's value as the data ports see it: 16-bit registers whole, 8-bit ones in the high byte.
uint16_t Gf1::read_register(bool with_side_effects) {
  const uint8_t reg = register_select_;
  const Voice& v = selected();
  uint16_t value16 = 0;
  uint8_t value = 0;
  bool wide = true;
  switch (reg) {
    case 0x80: value = v.control; wide = false; break;
    case 0x81: value16 = v.frequency; break;
    case 0x82: value16 = static_cast<uint16_t>(v.loop_start >> 16); break;
    case 0x83: value16 = static_cast<uint16_t>(v.loop_start); break;
    case 0x84: value16 = static_cast<uint16_t>(v.loop_end >> 16); break;
    case 0x85: value16 = static_cast<uint16_t>(v.loop_end); break;
    case 0x86: value = v.ramp_rate; wide = false; break;
    case 0x87: value = v.ramp_start; wide = false; break;
    case 0x88: value = v.ramp_end; wide = false; break;
    case 0x89: value16 = static_cast<uint16_t>(v.volume << 4); break;
    case 0x8A: value16 = static_cast<uint16_t>(v.position >> 16); break;
    case 0x8B: value16 = static_cast<uint16_t>(v.position); break;
    case 0x8C: value = v.pan; wide = false; break;
    case 0x8D: value = v.ramp_control; wide = false; break;
    case 0x8E: value = active_register_; wide = false; break;
    case 0x8F: {
      // The lowest voice with an interrupt pending; bits 7 and 6 are 0 for wave and ramp pending.
      value = 0xE0;
      for (int n = 0; n < kVoiceCount; ++n) {
        Voice& p = voices_[static_cast<size_t>(n)];
        const bool wave = p.control & 0x80, ramp = p.ramp_control & 0x80;
        if (!wave && !ramp) continue;
        value = static_cast<uint8_t>(0x20 | n | (wave ? 0 : 0x80) | (ramp ? 0 : 0x40));
        if (with_side_effects) {
          p.control &= 0x7F;
          p.ramp_control &= 0x7F;
        }
        break;
      }
      wide = false;
      break;
    }
    // 0x41 and 0x49 also clear their pending flags; no DMA or sampling is modelled, so none is ever
    // pending.
    case 0x41: value = dma_control_; wide = false; break;
    case 0x43: value16 = memory_address_low_; break;
    case 0x44: value = memory_address_high_; wide = false; break;
    case 0x45: value = timer_control_; wide = false; break;
    case 0x49: value = sampling_control_; wide = false; break;
    case 0x4C: value = reset_; wide = false; break;
    default: wide = false; break;
  }
  return wide ? value16 : static_cast<uint16_t>(value << 8);
}

// --- ports ----------------------------------------------------------------------------------------

uint8_t Gf1::in8(uint16_t port) {
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  if (offset == kMixControl) return 0xFF;
  render_to(clock_.now());
  switch (offset) {
    case kIrqStatus: {
      uint8_t status = 0;
      for (const Voice& v : voices_) {
        if (v.control & 0x80) status |= 0x20;
        if (v.ramp_control & 0x80) status |= 0x40;
      }
      return status;
    }
    case kVoiceSelect: return voice_select_;
    case kRegisterSelect: return register_select_;
    case kDataLow: return static_cast<uint8_t>(read_register(false));
    case kDataHigh: return static_cast<uint8_t>(read_register(true) >> 8);
    case kMemoryData: return memory_[memory_address()];
    default: return 0xFF;
  }
}

uint16_t Gf1::in16(uint16_t port) {
  if (static_cast<uint16_t>(port - base_) == kDataLow) {
    render_to(clock_.now());
    return read_register(true);
  }
  return PortDevice::in16(port);
}

void Gf1::out8(uint16_t port, uint8_t value) {
  render_to(clock_.now());
  switch (static_cast<uint16_t>(port - base_)) {
    case kMixControl: mix_ = value; break;
    case kVoiceSelect: voice_select_ = value & 0x1F; break;
    case kRegisterSelect: register_select_ = value; break;
    case kDataLow: data_low_latch_ = value; break;  // held until +0x105 completes the value
    case kDataHigh:
      write_register(static_cast<uint16_t>((value << 8) | data_low_latch_));
      break;
    case kMemoryData: {
      const uint32_t a = memory_address();
      memory_[a] = value;
      if (a == 0) memory_[kMemoryBytes] = value;
      break;
    }
    default: break;
  }
}

void Gf1::out16(uint16_t port, uint16_t value) {
  if (static_cast<uint16_t>(port - base_) == kDataLow) {
    render_to(clock_.now());
    data_low_latch_ = static_cast<uint8_t>(value);
    write_register(value);
    return;
  }
  PortDevice::out16(port, value);
}

}  // namespace pc
