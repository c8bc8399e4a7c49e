// The whole demo headless: how many virtual seconds a wall second buys, and how far that is from the
// floor, the time `memcpy` takes to copy the bytes such a run must touch (every frame scanned out, a
// byte for each pixel of each displayed line, so a double-scanned 320x200 frame is 320x400; every
// byte the program stores into display memory; every audio frame), measured beside it in the same
// process.
//
// Each run is a process of its own, as each start from DOS loads a fresh program: the demo's records
// keep their values from one run to the next within a process, as the design has it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "demo/control/demo_main.h"
#include "host/run/keys.h"
#include "pc/machine.h"

namespace {

// Counts what a frame holds; with pixels wanted it reads every one of them, as any sink that uses
// them must.
class NullFrames : public pc::FrameSink {
 public:
  explicit NullFrames(bool pixels) : pixels_(pixels) {}
  bool wants_pixels() const override { return pixels_; }
  void frame(const pc::Frame& f) override {
    bytes += static_cast<uint64_t>(f.width) * static_cast<uint64_t>(f.scan_lines);
    uint32_t sum = 0;
    for (const uint32_t p : f.rgb) sum += p;
    for (const uint8_t i : f.index) sum += i;
    benchmark::DoNotOptimize(sum);
  }
  uint64_t bytes = 0;

 private:
  bool pixels_;
};

class NullAudio : public pc::AudioSink {
 public:
  void audio(std::span<const int16_t> stereo, uint32_t) override { bytes += stereo.size_bytes(); }
  uint64_t bytes = 0;
};

struct RunFigures {
  double virtual_seconds = 0;
  uint64_t touched_bytes = 0;  // frames scanned out, display memory stored, audio
};

// Runs the demo once in a child; returns its figures (through a pipe) and its peak memory.
RunFigures run_child(bool pixels, double* peak_mb) {
  RunFigures figures;
  int fds[2];
  if (pipe(fds) != 0) return figures;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    pc::Machine machine;
    NullFrames frames(pixels);
    NullAudio audio;
    machine.set_frame_sink(&frames);
    machine.set_audio_sink(&audio);
    for (const auto& k : host::parse_key_press("2@1")) machine.keyboard().schedule(k.at, k.code);
    const pc::RunResult result = machine.run(demo::demo_main);
    machine.gf1().flush();
    RunFigures out;
    out.virtual_seconds = double(result.end) / double(pc::kPicosPerSecond);
    out.touched_bytes = frames.bytes + machine.display_bytes_written() + audio.bytes;
    if (write(fds[1], &out, sizeof out) != sizeof out) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &figures, sizeof figures) != sizeof figures) figures = {};
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  *peak_mb = double(usage.ru_maxrss) / 1024.0;
  return figures;
}

// Copies `bytes` in blocks of one 320x200 frame, between two buffers that stay in the cache: the
// fastest a host can move what the run moves.
double memcpy_seconds(uint64_t bytes) {
  constexpr size_t kBlock = 64000;
  static std::vector<uint8_t> from(kBlock, 0x5A), to(kBlock);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t done = 0; done < bytes; done += kBlock) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, bytes - done));
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), n);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Null sinks: with no pixels wanted the VGA only keeps the frame timing.
void run_benchmark(benchmark::State& state, bool pixels) {
  std::vector<double> walls, floors, rates;
  double peak_mb = 0, touched_mb = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const RunFigures run = run_child(pixels, &peak_mb);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    walls.push_back(wall);
    rates.push_back(run.virtual_seconds / wall);
    floors.push_back(memcpy_seconds(run.touched_bytes));
    touched_mb = double(run.touched_bytes) / 1e6;
  }
  state.counters["virtual_s_per_s"] = median(rates);
  state.counters["touched_MB"] = touched_mb;
  state.counters["memcpy_ms"] = median(floors) * 1e3;
  state.counters["run_over_memcpy"] = median(walls) / median(floors);
  state.counters["peak_rss_MB"] = peak_mb;
}

void BM_HeadlessRun(benchmark::State& state) { run_benchmark(state, false); }
void BM_HeadlessRunWithPixels(benchmark::State& state) { run_benchmark(state, true); }
BENCHMARK(BM_HeadlessRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_HeadlessRunWithPixels)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
