// The whole demo headless with nothing drawn or kept: how many virtual seconds a wall second buys.
// Each run is a process of its own, as each start from DOS loads a fresh program: the demo's
// records keep their values from one run to the next within a process, as the design has it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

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

// Runs the demo once in a child; returns its virtual seconds (through a pipe) and its peak memory.
double run_child(double* peak_mb) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    pc::Machine machine;
    NullFrames frames;
    NullAudio audio;
    machine.set_frame_sink(&frames);
    machine.set_audio_sink(&audio);
    for (const auto& k : host::parse_key_press("2@1")) machine.keyboard().schedule(k.at, k.code);
    const pc::RunResult result = machine.run(demo::demo_main);
    const double seconds = double(result.end) / double(pc::kPicosPerSecond);
    if (write(fds[1], &seconds, sizeof seconds) != sizeof seconds) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double seconds = 0;
  if (read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = 0;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  *peak_mb = double(usage.ru_maxrss) / 1024.0;
  return seconds;
}

void BM_HeadlessRun(benchmark::State& state) {
  double virtual_seconds = 0, wall_seconds = 0, peak_mb = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    virtual_seconds += run_child(&peak_mb);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wall_seconds += wall;
    state.SetIterationTime(wall);
  }
  state.counters["virtual_s_per_s"] = virtual_seconds / wall_seconds;
  state.counters["peak_rss_MB"] = peak_mb;
}
BENCHMARK(BM_HeadlessRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
