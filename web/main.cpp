// The web page's host: the machine and the demo in a browser tab, built with emscripten.
//
// The demo is a straight-line program that waits on the retrace, and a tab has one thread, which
// the page needs for its events and its drawing. So the machine runs in slices: at every frame the
// host may give control back to the browser (emscripten's Asyncify unwinds the whole call stack,
// demo and machine included, and rewinds it when the browser calls back). It does so whenever the
// machine has run more than kLead ahead of the sound being heard, and in any case after kSliceMs of
// work, so the page stays responsive on a host too slow for real time.
//
// As in the window, the clock that decides what is shown is the audio: the page's AudioWorklet says
// which virtual time it is playing (page.js), frames wait here until their start time comes round,
// and key codes from the page are fed to the keyboard controller a millisecond apart. Without
// sound the wall clock takes the audio's place.
//
// The page calls the exported functions below; everything the host asks of the page goes through
// Module.vornHost (page.js).
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "host/run/keys.h"
#include "host/run/run_hash.h"
#include "pc/machine.h"

namespace {

constexpr pc::Time kLead = pc::from_micros(100'000);    // how far the machine may run ahead
constexpr pc::Time kTail = pc::from_micros(1'000'000);  // the DOS prompt after the demo, as in the window
constexpr pc::Time kKeyGap = pc::from_micros(1'000);    // between codes, as a keyboard sends them
constexpr pc::Time kPortKeyTime = pc::kPicosPerSecond;  // ?port=D types the digit then, as --port does
constexpr double kSliceMs = 25;                          // longest the machine holds the page
constexpr size_t kMaxQueuedFrames = 32;                   // past this the oldest are dropped

// --- what the page provides -------------------------------------------------------------------------

// Virtual seconds of the sound being heard now; negative while there is no sound to go by.
EM_JS(double, page_audio_clock, (), { return Module.vornHost.audioClock(); });
// True once every sample handed over has been played.
EM_JS(int, page_audio_drained, (), { return Module.vornHost.audioDrained() ? 1 : 0; });
// Interleaved 16-bit stereo at `rate`, whose first frame falls at `start` virtual seconds.
EM_JS(void, page_audio, (const int16_t* stereo, int frames, int rate, double start), {
  Module.vornHost.audio(HEAP16.subarray(stereo >> 1, (stereo >> 1) + 2 * frames), rate, start);
});
// The headless run's picture of the moment and how far it has come.
EM_JS(void, page_progress, (double virtual_seconds, int frames), {
  Module.vornHost.progress(virtual_seconds, frames);
});
// Gives the browser its turn: at once (a message to itself, which no timer clamp delays) or after
// `ms` milliseconds.
EM_ASYNC_JS(void, page_yield, (int ms), {
  await new Promise(resolve => {
    if (ms > 0) return setTimeout(resolve, ms);
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });
});

pc::Time seconds_to_time(double s) { return static_cast<pc::Time>(std::llround(s * 1e12)); }
double time_to_seconds(pc::Time t) { return static_cast<double>(t) / static_cast<double>(pc::kPicosPerSecond); }

// --- the picture the page draws ---------------------------------------------------------------------

struct Picture {
  pc::Time start = 0;
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB
};

// The canvas wants bytes R, G, B, A.
struct Shown {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  void set(const Picture& p) {
    width = p.width;
    height = p.height;
    rgba.resize(p.rgb.size() * 4);
    for (size_t i = 0; i < p.rgb.size(); ++i) {
      const uint32_t c = p.rgb[i];
      rgba[4 * i] = static_cast<uint8_t>(c >> 16);
      rgba[4 * i + 1] = static_cast<uint8_t>(c >> 8);
      rgba[4 * i + 2] = static_cast<uint8_t>(c);
      rgba[4 * i + 3] = 0xFF;
    }
  }
};

bool copy_frame(const pc::Frame& f, Picture& p) {
  const size_t pixels = static_cast<size_t>(std::max(0, f.width)) * static_cast<size_t>(std::max(0, f.height));
  if (pixels == 0 || f.rgb.size() < pixels) return false;
  p.start = f.start;
  p.width = f.width;
  p.height = f.height;
  p.rgb.assign(f.rgb.begin(), f.rgb.begin() + static_cast<long>(pixels));
  return true;
}

// --- the live run -----------------------------------------------------------------------------------

// The virtual time being seen and heard now: the audio's, or without it the wall clock's, started by
// the first frame and set again when the machine falls far behind (a slow host, a hidden tab).
class PresentClock {
 public:
  pc::Time now() {
    const double audio = page_audio_clock();
    if (audio >= 0) return seconds_to_time(audio);
    if (!started_) return 0;
    return origin_virtual_ + seconds_to_time((emscripten_get_now() - origin_wall_ms_) / 1000);
  }
  bool has_audio() { return page_audio_clock() >= 0; }
  void frame_produced(pc::Time start) {
    if (page_audio_clock() >= 0) return;
    const double wall = emscripten_get_now();
    const pc::Time seen = origin_virtual_ + seconds_to_time((wall - origin_wall_ms_) / 1000);
    if (!started_ || seen - start > 4 * kLead) {
      started_ = true;
      origin_virtual_ = start;
      origin_wall_ms_ = wall;
    }
  }

 private:
  bool started_ = false;
  pc::Time origin_virtual_ = 0;
  double origin_wall_ms_ = 0;
};

struct Live {
  PresentClock clock;
  std::deque<Picture> frames;  // made by the machine, not yet shown; in time order
  std::vector<Picture> spare;  // shown ones, for their buffers
  std::deque<uint8_t> keys;    // set-1 codes from the page
  std::string key_log;         // "CODE@MICROSECONDS " for each code scheduled, CODE in hex
  Picture current;
  Shown shown;
  bool running = false;
  bool done = false;
};
Live g_live;
Shown g_fast_shown;

class PageAudio : public pc::AudioSink {
 public:
  void audio(std::span<const int16_t> stereo, uint32_t rate) override {
    if (rate == 0) return;
    if (rate != rate_) {
      segment_start_ = end();
      segment_frames_ = 0;
      rate_ = rate;
    }
    const pc::Time start = end();
    segment_frames_ += stereo.size() / 2;
    page_audio(stereo.data(), static_cast<int>(stereo.size() / 2), static_cast<int>(rate), time_to_seconds(start));
  }

 private:
  pc::Time end() const {
    if (rate_ == 0) return segment_start_;
    return segment_start_ + static_cast<pc::Time>(static_cast<pc::Int128>(segment_frames_) * pc::kPicosPerSecond / rate_);
  }
  uint32_t rate_ = 0;
  pc::Time segment_start_ = 0;
  uint64_t segment_frames_ = 0;
};

class PageFrames : public pc::FrameSink {
 public:
  explicit PageFrames(pc::Machine& machine) : machine_(machine) {}

  void frame(const pc::Frame& f) override {
    Picture p;
    if (!g_live.spare.empty()) {
      p = std::move(g_live.spare.back());
      g_live.spare.pop_back();
    }
    if (copy_frame(f, p)) {
      g_live.frames.push_back(std::move(p));
      while (g_live.frames.size() > kMaxQueuedFrames) {
        g_live.spare.push_back(std::move(g_live.frames.front()));
        g_live.frames.pop_front();
      }
    } else {
      g_live.spare.push_back(std::move(p));
    }
    // The controller holds one code at a time: the page's keys go in a millisecond apart. They land
    // on whole microseconds, as a key script's do, so that any live run can be replayed headless.
    for (uint8_t code : g_live.keys) {
      next_key_ = std::max(next_key_, machine_.now());
      next_key_ = (next_key_ + pc::kPicosPerMicro - 1) / pc::kPicosPerMicro * pc::kPicosPerMicro;
      machine_.keyboard().schedule(next_key_, code);
      char entry[32];
      std::snprintf(entry, sizeof entry, "%02X@%lld ", code, static_cast<long long>(next_key_ / pc::kPicosPerMicro));
      g_live.key_log += entry;
      next_key_ += kKeyGap;
    }
    g_live.keys.clear();
    g_live.clock.frame_produced(f.start);
    pace(f.start);
  }

 private:
  // Holds the machine while it is more than the lead ahead of what is being heard, and gives the
  // page its turn at least every slice.
  void pace(pc::Time start) {
    for (;;) {
      const bool ahead = start - g_live.clock.now() > kLead;
      if (!ahead && emscripten_get_now() - last_yield_ms_ < kSliceMs) return;
      page_yield(ahead ? 4 : 0);
      last_yield_ms_ = emscripten_get_now();
      if (!ahead) return;
    }
  }

  pc::Machine& machine_;
  pc::Time next_key_ = 0;
  double last_yield_ms_ = 0;
};

// --- the headless run -------------------------------------------------------------------------------

// Sees the golden run's frames: shows one now and then and gives the page its turn.
class FastWatcher : public pc::FrameSink {
 public:
  void frame(const pc::Frame& f) override {
    ++frames_;
    if (emscripten_get_now() - last_yield_ms_ < kSliceMs) return;
    Picture p;
    if (copy_frame(f, p)) g_fast_shown.set(p);
    page_progress(time_to_seconds(f.start), frames_);
    page_yield(0);
    last_yield_ms_ = emscripten_get_now();
  }

 private:
  int frames_ = 0;
  double last_yield_ms_ = 0;
};

std::vector<std::string> split_keys(const std::string& text) {
  std::vector<std::string> keys;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t comma = std::min(text.find(',', from), text.size());
    if (comma > from) keys.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  return keys;
}

}  // namespace

extern "C" {

// Runs the demo paced by the page's sound, with keys from the page. `port_digit` 2..5 types that
// digit a second after power-on; 0 leaves the prompt to the visitor. Returns the program's exit
// code, 130 after a Ctrl-Break at the prompt, or -1 when the run failed (the reason on the console).
EMSCRIPTEN_KEEPALIVE int vorn_live(int port_digit) {
  if (g_live.running) return -1;
  g_live.running = true;
  int code = -1;
  try {
    pc::Machine machine;
    machine.set_live_input(true);
    if (port_digit >= 2 && port_digit <= 5) {
      const double at = time_to_seconds(kPortKeyTime);
      for (const host::ScanCode& k : host::parse_key_press(std::to_string(port_digit) + "@" + std::to_string(at)))
        machine.keyboard().schedule(k.at, k.code);
    }
    PageFrames frames(machine);
    PageAudio audio;
    machine.set_frame_sink(&frames);
    machine.set_audio_sink(&audio);
    const pc::RunResult result = machine.run(demo::demo_main);
    machine.idle_for(kTail);
    machine.gf1().flush();
    code = result.ctrl_break ? 130 : result.exit_code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn: %s\n", e.what());
  }
  g_live.done = true;
  return code;
}

// One set-1 scan code from the page's keyboard (a make code, a break code, or the 0xE0 prefix).
EMSCRIPTEN_KEEPALIVE void vorn_key(int code) {
  if (code >= 0 && code <= 0xFF) g_live.keys.push_back(static_cast<uint8_t>(code));
}

// Takes the newest frame whose time has come; returns 1 when that is a new picture. Once the run
// has ended and its sound has been played, whatever is left is due.
EMSCRIPTEN_KEEPALIVE int vorn_present() {
  const bool finishing = g_live.done && (!g_live.clock.has_audio() || page_audio_drained());
  const pc::Time now = finishing ? pc::kNever : g_live.clock.now();
  bool fresh = false;
  while (!g_live.frames.empty() && g_live.frames.front().start <= now) {
    g_live.spare.push_back(std::move(g_live.current));
    g_live.current = std::move(g_live.frames.front());
    g_live.frames.pop_front();
    fresh = true;
  }
  if (fresh) g_live.shown.set(g_live.current);
  return fresh ? 1 : 0;
}

// True once the live run has ended and every frame of it has been taken.
EMSCRIPTEN_KEEPALIVE int vorn_finished() { return g_live.done && g_live.frames.empty() ? 1 : 0; }

// The picture of the moment, as R, G, B, A bytes: the live run's, or with `fast` set the headless
// run's.
EMSCRIPTEN_KEEPALIVE const uint8_t* vorn_picture(int fast) {
  return (fast ? g_fast_shown : g_live.shown).rgba.data();
}
EMSCRIPTEN_KEEPALIVE double vorn_picture_start_ns(int fast) {
  return fast ? -1.0 : static_cast<double>(pc::to_nanos(g_live.current.start));
}
// Every key code the live run was given and the virtual time it arrived, in microseconds.
EMSCRIPTEN_KEEPALIVE const char* vorn_key_log() { return g_live.key_log.c_str(); }
EMSCRIPTEN_KEEPALIVE int vorn_picture_width(int fast) { return (fast ? g_fast_shown : g_live.shown).width; }
EMSCRIPTEN_KEEPALIVE int vorn_picture_height(int fast) { return (fast ? g_fast_shown : g_live.shown).height; }

// The golden run, as fast as the browser allows: `keys` is the key script, KEY@SECONDS[:HOLD] items
// separated by commas. Returns the report in the golden runs' format, or a line starting "error".
EMSCRIPTEN_KEEPALIVE const char* vorn_fast(const char* keys) {
  static std::string report;
  try {
    FastWatcher watcher;
    report = host::fingerprint_run(split_keys(keys ? keys : ""), demo::demo_main, &watcher);
  } catch (const std::exception& e) {
    report = std::string("error: ") + e.what() + "\n";
  }
  return report.c_str();
}

}  // extern "C"

int main() { return 0; }
