// `vorn render --port 2 --hashes` of the whole demo beside its floor: a bare program that only turns
// the run's DAC indexes into colours and hashes each frame, with nothing of the machine around it.
// The floor is taken over the frames that differ from the one before (a frame that repeats costs
// the run nothing but a copied hash) and, for comparison, over every frame. The runs alternate, so
// a busy machine weighs on both alike.
//
// Each run is a process of its own, as each start from DOS loads a fresh program.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "host/render/render.h"
#include "host/run/keys.h"
#include "host/run/run_hash.h"
#include "pc/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body` in a child and gives back the figures it writes.
template <size_t N, typename Body>
std::array<double, N> in_child(Body&& body) {
  std::array<double, N> figures{};
  int fds[2];
  if (pipe(fds) != 0) return figures;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::array<double, N> out = body();
    if (write(fds[1], out.data(), sizeof out) != sizeof out) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], figures.data(), sizeof figures) != sizeof figures) figures = {};
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figures;
}

// The whole `--hashes` run: the command itself (the vorn beside this program), from its start to its
// end, into a file removed afterwards.
double hashes_run() {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vorn_bench_" + std::to_string(getpid()) + ".txt")).string();
  const std::string vorn = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vorn").string();
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execl(vorn.c_str(), "vorn", "render", "--port", "2", "-q", "--hashes", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double seconds = seconds_since(start);
  std::filesystem::remove(path);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : 0;
}

// Every frame's indexes and the DAC's colours as it began; a frame whose colours are the frame
// before's keeps only a reference to it.
class Recorder : public pc::FrameSink {
 public:
  struct Picture {
    std::vector<uint8_t> index;
    std::array<uint32_t, 256> colours;
    int width;
    std::vector<uint32_t> rgb;  // to tell repeats, then dropped
  };
  void frame(const pc::Frame& f) override {
    if (pictures.empty() || !std::equal(f.rgb.begin(), f.rgb.end(), pictures.back().rgb.begin(),
                                        pictures.back().rgb.end())) {
      if (!pictures.empty()) pictures.back().rgb = {};
      Picture p{{f.index.begin(), f.index.end()}, {}, f.width, {f.rgb.begin(), f.rgb.end()}};
      for (int i = 0; i < 256; ++i) {
        auto c = [&](int k) { return static_cast<uint32_t>(((f.palette[i * 3 + k] & 0x3F) * 255 + 31) / 63); };
        p.colours[i] = c(0) << 16 | c(1) << 8 | c(2);
      }
      pictures.push_back(std::move(p));
    }
    sequence.push_back(pictures.size() - 1);
  }
  std::vector<Picture> pictures;
  std::vector<size_t> sequence;  // each frame's picture
};

// The floor over the frames that differ and over every frame, how many of each there were, and the
// floor over the frames that differ once more with the run's own kernel, which colours and hashes
// in one pass (host::frame_hash), rather than a colour pass and then the hash.
std::array<double, 5> bare_floor() {
  return in_child<5>([] {
    Recorder recorder;
    {
      pc::Machine machine;
      machine.set_frame_sink(&recorder);
      for (const auto& k : host::parse_key_press("2@1")) machine.keyboard().schedule(k.at, k.code);
      machine.run(demo::demo_main);
      machine.idle_for(pc::kPicosPerSecond / 2);
    }
    recorder.pictures.back().rgb = {};
    std::vector<uint32_t> rgb;
    auto colour_and_hash = [&](const Recorder::Picture& p) {
      rgb.resize(p.index.size());
      for (size_t i = 0; i < p.index.size(); ++i) rgb[i] = p.colours[p.index[i]];
      benchmark::DoNotOptimize(host::fnv1a(rgb.data(), rgb.size() * sizeof(uint32_t)));
    };
    auto start = Clock::now();
    for (const auto& p : recorder.pictures) colour_and_hash(p);
    const double differing = seconds_since(start);
    start = Clock::now();
    for (const size_t i : recorder.sequence) colour_and_hash(recorder.pictures[i]);
    const double every = seconds_since(start);
    std::vector<uint16_t> rows;
    start = Clock::now();
    for (const auto& p : recorder.pictures) {
      pc::Frame f;
      f.width = p.width;
      f.height = static_cast<int>(p.index.size() / static_cast<size_t>(p.width));
      rows.assign(static_cast<size_t>(f.height), 0);
      f.index = p.index;
      f.row_colours = rows;
      f.colour_tables = {&p.colours, 1};
      benchmark::DoNotOptimize(host::frame_hash(f));
    }
    const double fused = seconds_since(start);
    return std::array<double, 5>{differing, every, double(recorder.pictures.size()), double(recorder.sequence.size()),
                                 fused};
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_HashesRunAgainstBareFloor(benchmark::State& state) {
  std::vector<double> runs, floors, floors_all, floors_fused;
  double differing_frames = 0, frames = 0;
  for (auto _ : state) {
    const double run = hashes_run();
    const auto floor = bare_floor();
    runs.push_back(run);
    floors.push_back(floor[0]);
    floors_all.push_back(floor[1]);
    floors_fused.push_back(floor[4]);
    differing_frames = floor[2];
    frames = floor[3];
    state.SetIterationTime(run);
  }
  state.counters["hashes_run_ms"] = median(runs) * 1e3;
  state.counters["floor_differing_ms"] = median(floors) * 1e3;
  state.counters["floor_every_frame_ms"] = median(floors_all) * 1e3;
  state.counters["floor_fused_ms"] = median(floors_fused) * 1e3;
  // Each pair's ratio, then their median: a pair ran at the same moment, whatever else the machine
  // was doing.
  std::vector<double> over, over_fused;
  for (size_t i = 0; i < runs.size(); ++i) {
    over.push_back(runs[i] / floors[i]);
    over_fused.push_back(runs[i] / floors_fused[i]);
  }
  state.counters["run_over_floor"] = median(over);
  state.counters["run_over_fused_floor"] = median(over_fused);
  state.counters["differing_frames"] = differing_frames;
  state.counters["frames"] = frames;
}
BENCHMARK(BM_HashesRunAgainstBareFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace
