// The whole demo headless with nothing drawn or kept: how many virtual seconds a wall second buys.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "demo/control/demo_main.h"
#include "host/keys.h"
#include "pc/machine.h"

namespace {

class NullFrames : public pc::FrameSink {
 public:
  bool wants_pixels() const override { return false; }
  void frame(const pc::Frame&) override {}
};

class NullAudio : public pc::AudioSink {
 public:
  void audio(std::span<const int16_t>, uint32_t) override {}
};

void BM_HeadlessRun(benchmark::State& state) {
  double virtual_seconds = 0;
  for (auto _ : state) {
    pc::Machine machine;
    NullFrames frames;
    NullAudio audio;
    machine.set_frame_sink(&frames);
    machine.set_audio_sink(&audio);
    for (const auto& k : host::parse_key_press("4@1")) machine.keyboard().schedule(k.at, k.code);
    const pc::RunResult result = machine.run(demo::demo_main);
    virtual_seconds += double(result.end) / double(pc::kPicosPerSecond);
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_HeadlessRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
