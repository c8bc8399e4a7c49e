// How evenly the session's clock hands frames to a display: the live session driven by a simulated
// 60 Hz display and a sound device that takes its sound in blocks of 1024 frames at 48 kHz (the
// window's), so that the heard time moves in 21.3 ms steps. Reported, not asserted: of the frames the
// whole run shows in the 60 Hz title (1.1 s to 5 s), the share shown exactly once; of those in the
// 70 Hz parts (12 s to 66 s), the share shown at all (at most 60/70 of them can be) and the share of
// refreshes that showed nothing new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <vector>
#include <thread>

#include "demo/control/demo_main.h"
#include "demo/control/program_image.h"
#include "host/run/keys.h"
#include "host/session/session.h"

namespace {

constexpr pc::Time kRefresh = pc::kPicosPerSecond / 60;
constexpr pc::Time kBlock = pc::kPicosPerSecond * 1024 / 48'000;

class SimulatedDevice : public host::SessionOutput {
 public:
  void sound(std::span<const int16_t>, uint32_t, pc::Time) override {}
  void sound_cut(pc::Time) override {}
  // What a device that started with the show has played: its last whole block.
  std::optional<pc::Time> heard() override { return wall_time.load() / kBlock * kBlock; }
  bool drained() override { return true; }
  void sound_paused(bool) override {}
  void wait() override { std::this_thread::sleep_for(std::chrono::microseconds(20)); }
  host::WallTime wall() override { return wall_time.load(); }
  std::atomic<host::WallTime> wall_time{0};
};

// The start of every frame of the whole run.
std::vector<pc::Time> frame_starts() {
  struct Starts : pc::FrameSink {
    std::vector<pc::Time> starts;
    bool wants_pixels() const override { return false; }
    void frame(const pc::Frame& f) override { starts.push_back(f.start); }
  } sink;
  demo::load_fresh_program_image();
  pc::Machine m;
  for (const auto& k : host::parse_key_press("2@1")) m.keyboard().schedule(k.at, k.code);
  m.set_frame_sink(&sink);
  m.run(demo::demo_main);
  return sink.starts;
}

void BM_PacingAtSixtyHertz(benchmark::State& state) {
  const std::vector<pc::Time> starts = frame_starts();
  for (auto _ : state) {
    SimulatedDevice device;
    host::SessionConfig config;
    config.program = demo::demo_main;
    config.script = host::parse_key_press("2@1");
    host::Session session(config, device);
    std::thread machine([&] { session.run(); });
    // The device starts with the show, once the first pass is over.
    while (!session.timeline().complete) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::map<pc::Time, int> shown;  // frame start -> refreshes it was on
    int refreshes_70 = 0, stale_70 = 0;
    pc::Time on_screen = -1;
    for (int k = 0; k < 67 * 60; ++k) {
      device.wall_time = k * kRefresh;
      // Let the machine make what is due (it runs far faster than the display).
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      const auto p = session.present();
      const pc::Time wall = k * kRefresh;
      if (wall > 12 * pc::kPicosPerSecond && wall < 66 * pc::kPicosPerSecond) {
        ++refreshes_70;
        if (!p) ++stale_70;
      }
      if (p) on_screen = p->start;
      if (on_screen >= 0) ++shown[on_screen];
    }
    session.close();
    machine.join();
    auto share = [&](double from, double to, auto&& counts) {
      int all = 0, hit = 0;
      for (const pc::Time start : starts)
        if (start >= from * 1e12 && start < to * 1e12) {
          ++all;
          const auto it = shown.find(start);
          hit += counts(it == shown.end() ? 0 : it->second);
        }
      return all ? double(hit) / all : 0.0;
    };
    state.counters["title_60Hz_once"] = share(1.1, 5.0, [](int n) { return n == 1; });
    state.counters["parts_70Hz_shown"] = share(12, 66, [](int n) { return n >= 1; });
    state.counters["parts_70Hz_refreshes_stale"] = refreshes_70 ? double(stale_70) / refreshes_70 : 0.0;
  }
}
BENCHMARK(BM_PacingAtSixtyHertz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
