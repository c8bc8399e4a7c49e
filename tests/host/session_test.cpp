// The live session without a window: a shell of the test's own whose wall clock only moves when the
// test moves it, so that what is shown when is decided by the test and not by the machine's load.
// Every picture shown must be the whole run's frame of the same start, bit for bit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "demo/control/demo_main.h"
#include "demo/control/program_image.h"
#include "host/run/keys.h"
#include "host/run/run_hash.h"
#include "host/session/present_clock.h"
#include "host/session/session.h"
#include "host/session/timeline.h"

namespace {

using namespace std::chrono_literals;

// The whole run's frames: start -> hash of the pixels.
std::map<pc::Time, uint64_t> whole_run(const std::vector<host::ScanCode>& keys) {
  struct Sink : pc::FrameSink {
    std::map<pc::Time, uint64_t> frames;
    void frame(const pc::Frame& f) override { frames[f.start] = host::fnv1a(f.rgb.data(), f.rgb.size_bytes()); }
  } sink;
  demo::load_fresh_program_image();
  pc::Machine m;
  for (const auto& k : keys) m.keyboard().schedule(k.at, k.code);
  m.set_frame_sink(&sink);
  m.run(demo::demo_main);
  m.idle_for(pc::kPicosPerSecond);
  return sink.frames;
}

const std::map<pc::Time, uint64_t>& port2_run() {
  static const auto frames = whole_run(host::parse_key_press("2@1"));
  return frames;
}

// The start of the frame on show at `t`.
pc::Time on_show(const std::map<pc::Time, uint64_t>& frames, pc::Time t) {
  auto it = frames.upper_bound(t);
  return it == frames.begin() ? -1 : std::prev(it)->first;
}

class TestShell : public host::SessionOutput {
 public:
  void sound(std::span<const int16_t> stereo, uint32_t, pc::Time) override { samples += stereo.size(); }
  void sound_cut(pc::Time) override { ++cuts; }
  std::optional<pc::Time> heard() override { return std::nullopt; }
  bool drained() override { return true; }
  void sound_paused(bool) override {}
  void wait() override { std::this_thread::sleep_for(50us); }
  host::WallTime wall() override { return wall_time.load(); }

  std::atomic<host::WallTime> wall_time{1'000'000};
  std::atomic<uint64_t> samples{0};
  std::atomic<int> cuts{0};
};

pc::Time seconds(double s) { return static_cast<pc::Time>(s * 1e12); }

// A session on a thread of its own, watched by the test.
class Watched {
 public:
  explicit Watched(std::vector<host::ScanCode> script) {
    host::SessionConfig config;
    config.program = demo::demo_main;
    config.script = std::move(script);
    session_ = std::make_unique<host::Session>(config, shell);
    thread_ = std::thread([this] {
      try {
        result = session_->run();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      done = true;
    });
  }
  ~Watched() {
    session_->close();
    thread_.join();
  }
  host::Session& session() { return *session_; }

  // Takes what is due; returns the pictures shown, in order.
  std::vector<host::Picture> take() {
    std::vector<host::Picture> due;
    while (auto p = session_->present()) due.push_back(*p);
    return due;
  }
  // Lets the wall clock run, a millisecond at a time, until virtual time `until` is on show;
  // every picture is kept.
  // The wall waits for a machine that lags it (a sanitizer build on a loaded machine) rather than
  // run past frames it has not made yet, which the session would then rightly skip.
  void play_until(pc::Time until) {
    host::WallTime last_picture = shell.wall_time;
    for (int i = 0; i < 400'000 && session_->now() < until && !done; ++i) {
      for (auto& p : take()) {
        shown.push_back(p);
        last_picture = shell.wall_time;
      }
      if (shell.wall_time - last_picture < pc::from_micros(30'000) || i % 500 == 499) shell.wall_time += pc::from_micros(1000);
      std::this_thread::sleep_for(20us);
    }
    for (auto& p : take()) shown.push_back(p);
  }
  // After a seek: the first picture, with the wall clock standing still.
  std::optional<host::Picture> first_picture() {
    for (int i = 0; i < 20'000; ++i) {
      if (auto p = session_->present()) return p;
      std::this_thread::sleep_for(100us);
    }
    return std::nullopt;
  }

  TestShell shell;
  std::vector<host::Picture> shown;
  pc::RunResult result;
  std::string failure;
  std::atomic<bool> done{false};

 private:
  std::unique_ptr<host::Session> session_;
  std::thread thread_;
};

void expect_whole_runs_frames(const std::vector<host::Picture>& shown, const std::map<pc::Time, uint64_t>& frames) {
  for (const host::Picture& p : shown) {
    const auto it = frames.find(p.start);
    ASSERT_NE(it, frames.end()) << "no frame of the whole run starts at " << p.start;
    ASSERT_TRUE(p.rgb);
    EXPECT_EQ(host::fnv1a(p.rgb->data(), p.rgb->size() * 4), it->second) << "the frame at " << p.start;
  }
}

TEST(Session, ShowsTheWholeRunsFramesAndReachesEveryMomentBySeeking) {
  const auto& frames = port2_run();
  Watched w(host::parse_key_press("2@1"));
  w.play_until(seconds(2));
  ASSERT_GT(w.shown.size(), 50u) << w.failure;
  expect_whole_runs_frames(w.shown, frames);

  // Forwards, backwards, into a scene, near the end: each first picture is the one on show there,
  // and the pictures after it are the whole run's too.
  for (double t : {30.0, 5.5, 0.3, 31.5, 47.123, 12.0, 70.2}) {
    SCOPED_TRACE(t);
    w.session().seek(seconds(t));
    const auto first = w.first_picture();
    ASSERT_TRUE(first) << w.failure;
    EXPECT_EQ(first->start, on_show(frames, seconds(t)));
    w.shown.clear();
    w.shown.push_back(*first);
    w.play_until(seconds(t + 0.3));
    EXPECT_GT(w.shown.size(), 1u);
    expect_whole_runs_frames(w.shown, frames);
  }
  EXPECT_GE(w.shell.cuts, 6);
}

TEST(Session, FrameStepsWhilePausedAndTheTimelineFromAFirstPass) {
  const auto& frames = port2_run();
  Watched w(host::parse_key_press("2@1"));
  w.play_until(seconds(1.5));
  w.session().seek(seconds(20));
  ASSERT_TRUE(w.first_picture());
  w.session().step(+1);
  auto next = w.first_picture();
  ASSERT_TRUE(next);
  const auto at20 = frames.find(on_show(frames, seconds(20)));
  EXPECT_EQ(next->start, std::next(at20)->first);
  EXPECT_TRUE(w.session().paused());
  w.session().step(-1);
  ASSERT_TRUE(w.first_picture());
  w.session().step(-1);
  auto back = w.first_picture();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->start, std::prev(at20)->first);
  expect_whole_runs_frames({*next, *back}, frames);

  // The scan has been through the run by now: its length is the whole run's, with its tail.
  host::Timeline t;
  for (int i = 0; i < 2000 && !(t = w.session().timeline()).complete; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(t.complete);
  EXPECT_GT(t.length, frames.rbegin()->first);
  EXPECT_GE(t.scenes.size(), 5u);
  EXPECT_EQ(t.scenes.front(), 0);
  // Next scene from the second before the third one's start lands on it.
  w.session().set_paused(false);
  w.session().seek(t.scenes[2] - seconds(0.5));
  ASSERT_TRUE(w.first_picture());
  w.session().scene(+1);
  auto scene = w.first_picture();
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->start, on_show(frames, t.scenes[2]));
}

// Keys typed live go into the log at the times the machine got them; a seek drops those after it;
// the log, as a key file, plays back the same run.
TEST(Session, KeyLogIsCutAtASeekAndPlaysBackTheLiveRun) {
  Watched w({});
  w.play_until(seconds(0.8));
  const host::PcKey* two = host::find_key("2");
  ASSERT_NE(two, nullptr);
  w.session().key(*two, true);
  w.play_until(seconds(0.9));
  w.session().key(*two, false);
  w.play_until(seconds(3));
  const auto log = w.session().key_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, 0x03);
  EXPECT_EQ(log[1].code, 0x83);
  // Where the machine was when the key came in (a slow build's machine may lag the clock).
  EXPECT_LT(log[0].at, log[1].at);
  EXPECT_EQ(log[0].at % pc::kPicosPerMicro, 0);

  // A seek to before the release drops it; to before the press, both.
  w.session().seek(log[1].at - 1);
  EXPECT_EQ(w.session().key_log().size(), 1u);
  w.session().seek(log[0].at);
  EXPECT_TRUE(w.session().key_log().empty());

  // Typed again, and watched a while: the recording replays it frame for frame.
  w.first_picture();
  w.play_until(seconds(1.2));
  w.session().key(*two, true);
  w.play_until(seconds(1.25));
  w.session().key(*two, false);
  w.shown.clear();
  w.play_until(seconds(8));
  ASSERT_GT(w.shown.size(), 200u) << w.failure;
  const std::string file = w.session().key_file();
  EXPECT_EQ(file.rfind("2@", 0), 0u) << file;
  expect_whole_runs_frames(w.shown, whole_run(host::parse_key_file(file)));
}

// The stills of a silent pass are the whole run's frames on show at those times, and the data of a
// run they are taken inside is as it was.
TEST(Stills, AreTheWholeRunsFramesOnShow) {
  const auto& frames = port2_run();
  const std::vector<pc::Time> times = {seconds(0.5), seconds(6), seconds(33.3), seconds(69)};
  const auto keys = host::parse_key_press("2@1");
  demo::load_fresh_program_image();
  const demo::ProgramData before = demo::save_program_data();
  const auto stills = host::stills_at({}, demo::demo_main, keys, times);
  EXPECT_EQ(demo::save_program_data().bytes, before.bytes);
  ASSERT_EQ(stills.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(stills[i].start, on_show(frames, times[i]));
    EXPECT_EQ(host::fnv1a(stills[i].rgb.data(), stills[i].rgb.size() * 4), frames.at(stills[i].start));
  }
}

TEST(PresentClock, FollowsTheSoundSmoothlyBetweenItsReports) {
  // The device takes 1024 frames at 48 kHz at a time: the heard time moves in 21.3 ms steps. A
  // display asks every 16.7 ms; what it sees must advance by about that much every time.
  host::PresentClock clock;
  clock.hold(0);
  clock.start(0);
  const pc::Time block = pc::kPicosPerSecond * 1024 / 48'000, refresh = pc::kPicosPerSecond / 60;
  pc::Time last = clock.now(0, 0);
  for (int i = 1; i < 600; ++i) {
    const pc::Time wall = i * refresh;
    const pc::Time heard = wall / block * block;  // the step the device was at
    const pc::Time t = clock.now(heard, wall);
    EXPECT_GE(t, last);
    if (i > 60) {
      EXPECT_NEAR(double(t - last), double(refresh), double(refresh) * 0.25) << i;
      EXPECT_NEAR(double(t), double(wall), double(block)) << i;
    }
    last = t;
  }
  // A pause stops it where it is; a hold stands at the target.
  const pc::Time at = clock.set_paused(true, 600 * refresh / block * block, 600 * refresh);
  EXPECT_EQ(clock.now(0, 700 * refresh), at);
  clock.hold(pc::kPicosPerSecond * 30);
  EXPECT_EQ(clock.now(0, 800 * refresh), pc::kPicosPerSecond * 30);
}

}  // namespace
