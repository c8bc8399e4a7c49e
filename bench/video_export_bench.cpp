// `vorn render --port 2 --video` of the whole demo (960x720 H.264 at crf 18, and AAC) into a file
// that is removed afterwards: virtual seconds per wall second, to set beside BM_HeadlessRun's. Each
// run is a process of its own, as each start from DOS loads a fresh program.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "demo/control/demo_main.h"
#include "host/render/render.h"

namespace {

// The run's virtual seconds, through a pipe from the child; its peak memory.
double export_in_child(const std::string& video, double* peak_mb) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    host::RenderOptions o;
    o.port_digit = 2;
    o.progress = false;
    o.video_path = video;
    const host::RenderResult r = host::render(o, demo::demo_main);
    const double seconds = double(r.run.end) / double(pc::kPicosPerSecond);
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

void BM_Mp4Export(benchmark::State& state) {
  const std::string video =
      (std::filesystem::temp_directory_path() / ("vorn_bench_" + std::to_string(getpid()) + ".mp4")).string();
  double virtual_seconds = 0, wall_seconds = 0, peak_mb = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    virtual_seconds += export_in_child(video, &peak_mb);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wall_seconds += wall;
    state.SetIterationTime(wall);
  }
  std::filesystem::remove(video);
  state.counters["virtual_s_per_s"] = virtual_seconds / wall_seconds;
  state.counters["peak_rss_MB"] = peak_mb;
}
BENCHMARK(BM_Mp4Export)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
