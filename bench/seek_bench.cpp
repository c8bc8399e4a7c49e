// Reaching a moment of the live session: from a seek to the moment's frame handed to the shell, by
// running again from power-on in silence with the logged keys. The moments are fractions of the
// whole run's length (found by the session's first pass); the goal is 100 ms for any of them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "demo/control/demo_main.h"
#include "host/run/keys.h"
#include "host/session/session.h"

namespace {

// No sound, and a wall clock that stands still: the picture at the target stays due until taken.
class StillShell : public host::SessionOutput {
 public:
  void sound(std::span<const int16_t>, uint32_t, pc::Time) override {}
  void sound_cut(pc::Time) override {}
  std::optional<pc::Time> heard() override { return std::nullopt; }
  bool drained() override { return true; }
  void sound_paused(bool) override {}
  void wait() override { std::this_thread::sleep_for(std::chrono::microseconds(50)); }
  host::WallTime wall() override { return 1; }
};

void BM_SeekTo(benchmark::State& state) {
  StillShell shell;
  host::SessionConfig config;
  config.program = demo::demo_main;
  config.script = host::parse_key_press("2@1");
  host::Session session(config, shell);
  std::thread machine([&] { session.run(); });
  host::Timeline timeline;
  while (!(timeline = session.timeline()).complete) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const pc::Time target = timeline.length * state.range(0) / 100 - 1;
  for (auto _ : state) {
    session.seek(target);
    while (!session.present()) std::this_thread::yield();
  }
  state.counters["virtual_s"] = double(target) / double(pc::kPicosPerSecond);
  session.close();
  machine.join();
}
BENCHMARK(BM_SeekTo)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
