// How fast the output stage (the coupling's high-pass, then the make-up gain) turns the card's
// 10 ms blocks at 44,100 Hz into the 16 bits that are written: the one pass every output takes,
// beside the two passes it replaced (the high-pass in place on 32-bit samples, then the gain).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "host/audio/gain.h"
#include "host/audio/high_pass.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kBlockFrames = 441;

// A second of the card's blocks: a loud wave with a held offset, so that some samples clip.
std::vector<int16_t> card_second() {
  std::vector<int16_t> s(2 * kRate);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<int32_t>((i * 2654435761u) >> 20) % 9000 + (i / 2 % 300 < 150 ? 3000 : -2000));
  return s;
}

template <typename Stage>
void run(benchmark::State& state, Stage stage) {
  const std::vector<int16_t> in = card_second();
  std::vector<int16_t> block(2 * kBlockFrames);
  uint64_t frames = 0, clipped = 0;
  for (auto _ : state) {
    for (size_t at = 0; at + block.size() <= in.size(); at += block.size()) {
      std::copy_n(in.data() + at, block.size(), block.data());
      clipped += stage(std::span<int16_t>(block));
      frames += kBlockFrames;
    }
    benchmark::DoNotOptimize(block.data());
  }
  benchmark::DoNotOptimize(clipped);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_OutputStage_OnePass(benchmark::State& state) {
  host::HighPass high_pass;
  const host::Gain gain(host::kDefaultGainDb);
  run(state, [&](std::span<int16_t> b) { return gain.apply(high_pass, b, b, kRate); });
}

void BM_OutputStage_HighPassInPlaceThenGain(benchmark::State& state) {
  host::HighPass high_pass;
  const host::Gain gain(host::kDefaultGainDb);
  std::vector<int32_t> wide;
  run(state, [&](std::span<int16_t> b) {
    wide.assign(b.begin(), b.end());
    high_pass.apply(wide, kRate);
    return gain.apply(wide, b);
  });
}

BENCHMARK(BM_OutputStage_OnePass);
BENCHMARK(BM_OutputStage_HighPassInPlaceThenGain);

}  // namespace
