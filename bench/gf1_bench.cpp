// How fast the wavetable card renders: card-seconds of audio per second of wall time, with the card
// set up as the music player runs it (20 active voices) and some of them playing looped samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>

#include "pc/gf1.h"
#include "pc/io_bus.h"
#include "pc/time.h"

namespace {

constexpr uint16_t kBase = 0x220;

struct NullSink : pc::AudioSink {
  int64_t sum = 0;
  void audio(std::span<const int16_t> stereo, uint32_t) override {
    for (int16_t s : stereo) sum += s;
  }
};

struct Rig {
  pc::ManualClock clock;
  pc::Gf1 gf1{clock, kBase};
  pc::IoBus bus;
  NullSink sink;

  void out8(uint16_t offset, uint8_t v) { bus.out8(static_cast<uint16_t>(kBase + offset), v); }
  void write8(uint8_t reg, uint8_t v) {
    out8(0x103, reg);
    out8(0x105, v);
  }
  void write16(uint8_t reg, uint16_t v) {
    out8(0x103, reg);
    bus.out16(kBase + 0x104, v);
  }
  void poke(uint32_t a, uint8_t v) {
    write16(0x43, static_cast<uint16_t>(a));
    write8(0x44, static_cast<uint8_t>(a >> 16));
    out8(0x107, v);
  }

  // 20 active voices, `playing` of them looping different samples at different pitches, the rest
  // stopped at the silent volume; every fifth playing voice also sweeps its volume up and down.
  explicit Rig(int playing, bool ramps) {
    gf1.attach(bus);
    gf1.set_audio_sink(&sink);
    write8(0x4C, 0);
    write8(0x4C, 1);
    write8(0x0E, 0xC0 | 19);
    for (uint32_t i = 0; i < 65536; ++i) poke(i, static_cast<uint8_t>((i * 7919u) >> 5));
    for (int v = 31; v >= 0; --v) {
      out8(0x102, static_cast<uint8_t>(v));
      write8(0x00, 3);
      write8(0x0D, 3);
    }
    write8(0x4C, 7);
    for (int v = 0; v < 20; ++v) {
      out8(0x102, static_cast<uint8_t>(v));
      write8(0x06, 0x3F);
      write16(0x09, 0x4E20);
    }
    for (int v = 0; v < playing; ++v) {
      const uint32_t start = 0x1000u * static_cast<uint32_t>(v);
      const uint32_t end = start + 3000 + 700u * static_cast<uint32_t>(v);
      out8(0x102, static_cast<uint8_t>(v));
      write16(0x02, static_cast<uint16_t>(start >> 7));
      write16(0x03, static_cast<uint16_t>((start & 0x7F) << 9));
      write16(0x04, static_cast<uint16_t>(end >> 7));
      write16(0x05, static_cast<uint16_t>((end & 0x7F) << 9));
      write16(0x0A, static_cast<uint16_t>(start >> 7));
      write16(0x0B, static_cast<uint16_t>((start & 0x7F) << 9));
      write16(0x01, static_cast<uint16_t>(300 + 251 * v));
      write16(0x09, 0xD800);
      write8(0x0C, static_cast<uint8_t>((v * 5) & 15));
      write8(0x00, 0x08);
      if (ramps && v % 5 == 0) {
        write8(0x06, 0x01);
        write16(0x07, 0x8000);
        write16(0x08, 0xE000);
        write8(0x0D, 0x18);  // loop, bidirectional: never ends
      }
    }
    out8(0x000, 1);
    gf1.flush();
  }
};

// One iteration: 10 ms of virtual time streamed the way the machine does it, through on_event.
void run(benchmark::State& state, int playing, bool ramps) {
  Rig rig(playing, ramps);
  int64_t blocks = 0;
  for (auto _ : state) {
    rig.clock.set(rig.gf1.next_event());
    rig.gf1.on_event(rig.clock.now());
    ++blocks;
  }
  benchmark::DoNotOptimize(rig.sink.sum);
  const double card_seconds = static_cast<double>(blocks) * 0.010;
  state.counters["card_s_per_s"] = benchmark::Counter(card_seconds, benchmark::Counter::kIsRate);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(rig.gf1.frames_rendered()), benchmark::Counter::kIsRate);
}

void BM_Gf1_20Voices_4Looping(benchmark::State& state) { run(state, 4, false); }
void BM_Gf1_20Voices_4LoopingWithRamp(benchmark::State& state) { run(state, 4, true); }
void BM_Gf1_20Voices_AllLooping(benchmark::State& state) { run(state, 20, true); }
void BM_Gf1_20Voices_Silent(benchmark::State& state) { run(state, 0, false); }

BENCHMARK(BM_Gf1_20Voices_4Looping);
BENCHMARK(BM_Gf1_20Voices_4LoopingWithRamp);
BENCHMARK(BM_Gf1_20Voices_AllLooping);
BENCHMARK(BM_Gf1_20Voices_Silent);

}  // namespace
