// The page's second machine, run in a Web Worker: the headless golden run (?run=fast) and the module
// player. A worker has a thread of its own, so nothing here needs to give the browser its turn: the
// machine runs straight through, without the cost of Asyncify's unwinding and rewinding on every
// call, and what it makes reaches the page as messages (worker.js) while it runs.
//
// The module player is `vorn modplay`'s: the tracker player (demo/music/tracker.h) and the card
// model on a machine of its own, the card at the tracker's 14 voices, the song once through (to where
// it comes back to a row it has played, a pattern loop's rows counting as new), its sound through
// the output stage every native output has (host/audio) and where the song is at each row handed on
// as they are made. The page plays them at the pace of its sound.
#include <emscripten.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "demo/music/module_image.h"
#include "demo/music/player.h"
#include "demo/music/player_state.h"
#include "demo/music/tracker.h"
#include "host/audio/gain.h"
#include "host/run/keys.h"
#include "host/run/run_hash.h"
#include "pc/machine.h"

namespace {

// --- what the worker script provides ----------------------------------------------------------------

// The headless run's picture of the moment (0x00RRGGBB pixels) and how far it has come.
EM_JS(void, worker_progress, (double virtual_seconds, int frames, const uint32_t* rgb, int width, int height), {
  Module.vornWorker.progress(virtual_seconds, frames, HEAPU32.subarray(rgb >> 2, (rgb >> 2) + width * height),
                             width, height);
});
// Interleaved 16-bit stereo at `rate`, whose first frame falls at `start` seconds into the song.
EM_JS(void, worker_audio, (const int16_t* stereo, int frames, int rate, double start), {
  Module.vornWorker.audio(HEAP16.subarray(stereo >> 1, (stereo >> 1) + 2 * frames), rate, start);
});
// The song is loaded and starts: its title, channels and the length of its order list.
EM_JS(void, worker_song, (const char* title, int channels, int length), {
  Module.vornWorker.song(UTF8ToString(title), channels, length);
});
// A row starts `at` seconds into the song: order position `order` (of `length`), pattern, row.
EM_JS(void, worker_row, (double at, int order, int length, int pattern, int row), {
  Module.vornWorker.row(at, order, length, pattern, row);
});

constexpr double kProgressMs = 100;  // how often the headless run shows where it is

// Sees the golden run's frames and shows one now and then. It colours that one itself, so that the
// VGA need not colour every frame: the hashes colour theirs as they hash them.
class FastWatcher : public pc::FrameSink {
 public:
  bool wants_colours() const override { return false; }
  void frame(const pc::Frame& f) override {
    // The clock is a call out to JavaScript: looked at every 16th frame (a millisecond of the run).
    if ((++frames_ & 15) != 0) return;
    if (emscripten_get_now() - last_ms_ < kProgressMs) return;
    last_ms_ = emscripten_get_now();
    const std::span<const uint32_t> rgb = host::frame_colours(f, rgb_);
    if (rgb.empty()) return;
    worker_progress(static_cast<double>(f.start) / static_cast<double>(pc::kPicosPerSecond), frames_, rgb.data(),
                    f.width, f.height);
  }

 private:
  int frames_ = 0;
  double last_ms_ = -1e9;
  std::vector<uint32_t> rgb_;
};

// Takes the first frame from a given time on, then stops the run.
class StillGrabber : public pc::FrameSink {
 public:
  struct Taken {};
  explicit StillGrabber(pc::Time at) : at_(at) {}
  void frame(const pc::Frame& f) override {
    if (f.start < at_) return;
    const size_t pixels = static_cast<size_t>(std::max(0, f.width)) * static_cast<size_t>(std::max(0, f.height));
    if (pixels == 0 || f.rgb.size() < pixels) return;
    worker_progress(static_cast<double>(f.start) / static_cast<double>(pc::kPicosPerSecond), 0, f.rgb.data(), f.width,
                    f.height);
    throw Taken{};
  }

 private:
  pc::Time at_;
};

// --- the module player ------------------------------------------------------------------------------

constexpr uint16_t kCardPort = 0x220;
constexpr double kLongestSong = 15 * 60;  // a song that never comes back to a row still ends
constexpr pc::Time kStep = pc::from_micros(10'000);
constexpr uint16_t kRowsPerPattern = 64;
constexpr uint16_t kPositions = 128;

struct Song {
  std::vector<uint8_t> bytes;
  pc::Time start = 0;  // when the player started; the song's time is counted from here
  bool playing = false;
  bool wrapped = false;
  pc::Time wrapped_at = 0;
  std::bitset<kPositions * kRowsPerPattern> played;
};
Song g_song;

double song_seconds(pc::Time at) { return static_cast<double>(at - g_song.start) / static_cast<double>(pc::kPicosPerSecond); }

// The card's sound from the moment the player starts (the loading before is silence), through the
// output stage from there on, as `vorn modplay`'s gate has it.
class SongAudio : public pc::AudioSink {
 public:
  void audio(std::span<const int16_t> stereo, uint32_t rate) override {
    if (!g_song.playing || rate == 0) return;
    // The song ends where it wrapped, to the frame, as `vorn modplay` cuts it.
    uint64_t n = stereo.size() / 2;
    if (g_song.wrapped) {
      const auto limit = static_cast<uint64_t>(std::llround(song_seconds(g_song.wrapped_at) * rate));
      n = std::min<uint64_t>(n, limit > frames_ ? limit - frames_ : 0);
    }
    if (n == 0) return;
    post_.start = static_cast<double>(frames_) / rate;
    output_stage_.audio(stereo.first(2 * n), rate);
    frames_ += n;
  }

 private:
  struct Post : pc::AudioSink {
    double start = 0;
    void audio(std::span<const int16_t> stereo, uint32_t rate) override {
      worker_audio(stereo.data(), static_cast<int>(stereo.size() / 2), static_cast<int>(rate), start);
    }
  };
  uint64_t frames_ = 0;
  Post post_;
  host::GainSink output_stage_{&post_, host::OutputLevel{}};
};

// Vector 8 while the song plays: the tracker's handler, and a look at which row it read.
void watched_timer_tick() {
  const pc::Time at = pc::Machine::current().now();
  const bool row_tick = demo::player_clock.tick_countdown == 1;
  demo::tracker_timer_tick();
  // A tick sets subtick to 0; every other interrupt leaves it at 1 or more.
  if (demo::player_clock.subtick != 0 || !row_tick || g_song.wrapped) return;
  const demo::PlayerFrame f = demo::tracker_frame();
  const size_t order = f.order % kPositions;
  const size_t key = order * kRowsPerPattern + f.row;
  if (g_song.played.test(key)) {
    g_song.wrapped = true;
    g_song.wrapped_at = at;
    return;
  }
  g_song.played.set(key);
  if (f.looped)
    for (size_t row = f.loop_row; row <= f.row; ++row) g_song.played.reset(order * kRowsPerPattern + row);
  worker_row(song_seconds(at), f.order, std::min<uint16_t>(f.song_length, kPositions), f.pattern, f.row);
}

// The module's title: its first 20 bytes, printable ones only.
std::string module_title() {
  std::string title;
  for (size_t i = 0; i < 20 && i < g_song.bytes.size() && g_song.bytes[i]; ++i)
    title += g_song.bytes[i] >= 0x20 && g_song.bytes[i] < 0x7F ? static_cast<char>(g_song.bytes[i]) : '?';
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

void modplay_program() {
  pc::Machine& m = pc::Machine::current();
  demo::player_set_port(kCardPort);
  demo::player_use_module(g_song.bytes.data(), g_song.bytes.size());
  demo::player_set_defaults();
  demo::player_init_card();
  demo::tracker_init_card();
  demo::player_load_module();
  m.gf1().flush();
  worker_song(module_title().c_str(), demo::song_info.channel_count,
              std::min<uint16_t>(demo::song_info.song_length, kPositions));
  g_song.start = m.now();
  g_song.playing = true;
  demo::player_start();
  // The tracker's first tick is at the next interrupt: none can slip past the wrapper.
  hw::disable_interrupts();
  demo::tracker_start();
  hw::set_vector(demo::TIMER_VECTOR, hw::code_address(watched_timer_tick));
  hw::enable_interrupts();
  const pc::Time end = g_song.start + static_cast<pc::Time>(kLongestSong * static_cast<double>(pc::kPicosPerSecond));
  while (m.now() < end && !g_song.wrapped) m.idle_for(std::min(kStep, end - m.now()));
  m.gf1().flush();
  demo::player_stop();
  hw::dos_terminate(0);
}

}  // namespace

extern "C" {

// The golden run, as fast as the machine goes: `keys` is the key script, KEY@SECONDS[:HOLD] items
// separated by commas. Returns the report in the golden runs' format, or a line starting "error".
EMSCRIPTEN_KEEPALIVE const char* vorn_worker_fast(const char* keys) {
  static std::string report;
  try {
    FastWatcher watcher;
    report = host::fingerprint_run(host::split_key_script(keys ? keys : ""), demo::demo_main, &watcher);
  } catch (const std::exception& e) {
    report = std::string("error: ") + e.what() + "\n";
  }
  return report.c_str();
}

// The picture on the screen `seconds` into the run with the key script `keys`, handed to the worker
// script as a progress report. Returns 1 when there was one.
EMSCRIPTEN_KEEPALIVE int vorn_worker_still(const char* keys, double seconds) {
  try {
    pc::Machine machine;
    for (const std::string& key : host::split_key_script(keys ? keys : ""))
      for (const host::ScanCode& k : host::parse_key_press(key)) machine.keyboard().schedule(k.at, k.code);
    StillGrabber grabber(static_cast<pc::Time>(seconds * static_cast<double>(pc::kPicosPerSecond)));
    machine.set_frame_sink(&grabber);
    machine.run(demo::demo_main);
  } catch (const StillGrabber::Taken&) {
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn: %s\n", e.what());
  }
  return 0;
}

// Plays the module of `size` bytes at `data` once through; its sound and rows go to the worker
// script as they are made. Returns "" when it played, else why not, in a sentence.
EMSCRIPTEN_KEEPALIVE const char* vorn_worker_modplay(const uint8_t* data, int size) {
  static std::string message;
  message.clear();
  if (!data || size <= 0) return (message = "the file is empty").c_str();
  g_song = Song{};
  g_song.bytes.assign(data, data + size);
  const demo::ModuleCheck check = demo::check_module(g_song.bytes.data(), g_song.bytes.size());
  if (check != demo::ModuleCheck::ok) return (message = demo::module_check_message(check)).c_str();
  try {
    pc::MachineConfig config;
    config.card_port = kCardPort;
    pc::Machine machine(config);
    SongAudio audio;
    machine.set_audio_sink(&audio);
    machine.run(modplay_program);
  } catch (const std::exception& e) {
    message = e.what();
  }
  return message.c_str();
}

}  // extern "C"

int main() { return 0; }
