// The web page's host: the live session (host/session) in a browser tab, built with emscripten; this
// file is only the glue between it and the page.
//
// The demo is a straight-line program that waits on the retrace, and a tab has one thread, which
// the page needs for its events and its drawing. So the machine runs in slices: after every frame
// the session may give control back to the browser, in the machine's turn where the program called
// it (pc/turns.h; emscripten's Asyncify unwinds the call stack, the demo's calls and the operation's,
// and rewinds it when the browser calls back). It does so whenever the machine is ahead of the
// sound being heard, and in any case after kSliceMs of work, so the page stays responsive on a host
// too slow for real time.
//
// The page calls the exported functions below; everything the host asks of the page goes through
// Module.vornHost (page.js).
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "host/run/keys.h"
#include "host/run/run_hash.h"
#include "host/session/session.h"
#include "pc/machine.h"

namespace {

constexpr pc::Time kPortKeyTime = pc::kPicosPerSecond;  // ?port=D types the digit then, as --port does
constexpr double kSliceMs = 25;                          // longest the machine holds the page

// --- what the page provides -------------------------------------------------------------------------

// Virtual seconds of the sound being heard now; negative while there is no sound to go by.
EM_JS(double, page_audio_clock, (), { return Module.vornHost.audioClock(); });
// True once every sample handed over has been played.
EM_JS(int, page_audio_drained, (), { return Module.vornHost.audioDrained() ? 1 : 0; });
// Interleaved 16-bit stereo at `rate`, whose first frame falls at `start` virtual seconds.
EM_JS(void, page_audio, (const int16_t* stereo, int frames, int rate, double start), {
  Module.vornHost.audio(HEAP16.subarray(stereo >> 1, (stereo >> 1) + 2 * frames), rate, start);
});
// A seek: the sound queued is faded out and dropped; what follows starts at `at` virtual seconds.
EM_JS(void, page_audio_cut, (double at), {
  if (Module.vornHost.audioCut) Module.vornHost.audioCut(at);
});
EM_JS(void, page_audio_paused, (int paused), {
  if (Module.vornHost.audioPaused) Module.vornHost.audioPaused(!!paused);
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

// The canvas wants bytes R, G, B, A.
struct Shown {
  int width = 0, height = 0;
  pc::Time start = -1;
  std::vector<uint8_t> rgba;
  void set(int w, int h, std::span<const uint32_t> rgb, pc::Time at) {
    width = w;
    height = h;
    start = at;
    rgba.resize(rgb.size() * 4);
    for (size_t i = 0; i < rgb.size(); ++i) {
      const uint32_t c = rgb[i];
      rgba[4 * i] = static_cast<uint8_t>(c >> 16);
      rgba[4 * i + 1] = static_cast<uint8_t>(c >> 8);
      rgba[4 * i + 2] = static_cast<uint8_t>(c);
      rgba[4 * i + 3] = 0xFF;
    }
  }
};

// --- the page as the session's shell ------------------------------------------------------------------

class PageShell : public host::SessionOutput {
 public:
  void sound(std::span<const int16_t> stereo, uint32_t rate, pc::Time start) override {
    page_audio(stereo.data(), static_cast<int>(stereo.size() / 2), static_cast<int>(rate), time_to_seconds(start));
  }
  void sound_cut(pc::Time at) override { page_audio_cut(time_to_seconds(at)); }
  std::optional<pc::Time> heard() override {
    const double audio = page_audio_clock();
    if (audio < 0) return std::nullopt;
    return seconds_to_time(audio);
  }
  bool drained() override { return page_audio_drained() != 0; }
  // The page locks the heard time to its display's refresh (pacing.js).
  bool heard_is_shown_time() const override { return true; }
  void sound_paused(bool paused) override { page_audio_paused(paused ? 1 : 0); }
  void wait() override {
    page_yield(4);
    last_yield_ms_ = emscripten_get_now();
  }
  void breathe() override {
    if (emscripten_get_now() - last_yield_ms_ < kSliceMs) return;
    page_yield(0);
    last_yield_ms_ = emscripten_get_now();
  }

 private:
  double last_yield_ms_ = 0;
};

PageShell g_shell;
std::unique_ptr<host::Session> g_session;
Shown g_shown, g_fast_shown;
host::Picture g_current;
bool g_done = false;
int g_still_count = 0;

// --- the headless run -------------------------------------------------------------------------------

// Sees the golden run's frames: shows one now and then and gives the page its turn after it.
class FastWatcher : public pc::FrameSink, public pc::TurnTaker {
 public:
  void frame(const pc::Frame& f) override {
    ++frames_;
    if (emscripten_get_now() - last_yield_ms_ < kSliceMs) return;
    const size_t pixels = static_cast<size_t>(std::max(0, f.width)) * static_cast<size_t>(std::max(0, f.height));
    if (pixels > 0 && f.rgb.size() >= pixels) g_fast_shown.set(f.width, f.height, f.rgb.first(pixels), f.start);
    page_progress(time_to_seconds(f.start), frames_);
    wanted = true;
  }
  void take_turn() override {
    page_yield(0);
    last_yield_ms_ = emscripten_get_now();
  }

 private:
  int frames_ = 0;
  double last_yield_ms_ = 0;
};

std::string seconds_json(pc::Time t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", time_to_seconds(t));
  return text;
}

}  // namespace

extern "C" {

// Runs the demo paced by the page's sound, with keys from the page. `port_digit` 2..5 types that
// digit a second after power-on; 0 leaves the prompt to the visitor. Returns the program's exit
// code, 130 after a Ctrl-Break at the prompt, or -1 when the run failed (the reason on the console).
EMSCRIPTEN_KEEPALIVE int vorn_live(int port_digit) {
  if (g_session) return -1;
  int code = -1;
  try {
    host::SessionConfig config;
    config.program = demo::demo_main;
    // The sound comes through the output stage every native output has (the line output's
    // high-pass, then the make-up gain: host/audio), so that what the page plays and the WAV it
    // offers are `vorn render --wav`'s samples. The headless run's fingerprint keeps the card's own.
    if (port_digit >= 2 && port_digit <= 5)
      config.script = host::parse_key_press(std::to_string(port_digit) + "@" + std::to_string(time_to_seconds(kPortKeyTime)));
    g_session = std::make_unique<host::Session>(config, g_shell);
    const pc::RunResult result = g_session->run();
    code = result.ctrl_break ? 130 : result.exit_code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn: %s\n", e.what());
  }
  g_done = true;
  return code;
}

// One set-1 scan code from the page's keyboard (a make code, a break code, or a prefix).
EMSCRIPTEN_KEEPALIVE void vorn_key(int code) {
  if (!g_session || code < 0 || code > 0xFF) return;
  const uint8_t c = static_cast<uint8_t>(code);
  g_session->codes({&c, 1});
}

// Takes the newest frame whose time has come; returns 1 when that is a new picture. Once the run
// has ended and its sound has been played, whatever is left is due.
EMSCRIPTEN_KEEPALIVE int vorn_present() {
  if (!g_session) return 0;
  auto p = g_session->present();
  if (!p || !p->rgb) return 0;
  const bool same_pixels = g_current.rgb == p->rgb;
  g_current = *p;
  if (same_pixels) {
    g_shown.start = p->start;
    return 0;
  }
  g_shown.set(p->width, p->height, *p->rgb, p->start);
  return 1;
}

// True once the live run has ended and every frame of it has been taken.
EMSCRIPTEN_KEEPALIVE int vorn_finished() { return g_done ? 1 : 0; }

// The picture of the moment, as R, G, B, A bytes: the live run's, or with `fast` set the headless
// run's.
EMSCRIPTEN_KEEPALIVE const uint8_t* vorn_picture(int fast) { return (fast ? g_fast_shown : g_shown).rgba.data(); }
EMSCRIPTEN_KEEPALIVE double vorn_picture_start_ns(int fast) {
  return fast ? -1.0 : static_cast<double>(pc::to_nanos(g_shown.start));
}
EMSCRIPTEN_KEEPALIVE int vorn_picture_width(int fast) { return (fast ? g_fast_shown : g_shown).width; }
EMSCRIPTEN_KEEPALIVE int vorn_picture_height(int fast) { return (fast ? g_fast_shown : g_shown).height; }

// Every key code the live run was given and the virtual time it arrived, in microseconds:
// "CODE@MICROSECONDS " with CODE in hex.
EMSCRIPTEN_KEEPALIVE const char* vorn_key_log() {
  static std::string text;
  text.clear();
  if (!g_session) return text.c_str();
  for (const host::ScanCode& k : g_session->key_log()) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%02X@%lld ", k.code, static_cast<long long>(k.at / pc::kPicosPerMicro));
    text += entry;
  }
  return text.c_str();
}

// The same keys as a key file (KEY@SECONDS[:HOLD] lines), which `vorn render --keys FILE` plays back.
EMSCRIPTEN_KEEPALIVE const char* vorn_key_file() {
  static std::string text;
  text = g_session ? g_session->key_file() : "";
  return text.c_str();
}

// --- the timeline: each returns the virtual seconds it goes to ---------------------------------------
EMSCRIPTEN_KEEPALIVE double vorn_seek(double seconds) {
  return g_session ? time_to_seconds(g_session->seek(seconds_to_time(std::max(0.0, seconds)))) : 0;
}
EMSCRIPTEN_KEEPALIVE double vorn_seek_by(double seconds) {
  return g_session ? time_to_seconds(g_session->seek_by(seconds_to_time(seconds))) : 0;
}
EMSCRIPTEN_KEEPALIVE double vorn_restart() { return vorn_seek(0); }
// +1 the next scene, -1 the previous one.
EMSCRIPTEN_KEEPALIVE double vorn_scene(int direction) {
  if (!g_session) return 0;
  g_session->scene(direction);
  return time_to_seconds(g_session->now());
}
// +1 one frame forwards, -1 backwards; pauses.
EMSCRIPTEN_KEEPALIVE void vorn_step(int direction) {
  if (g_session) g_session->step(direction);
}
EMSCRIPTEN_KEEPALIVE double vorn_pause(int paused) {
  return g_session ? time_to_seconds(g_session->set_paused(paused != 0)) : 0;
}
// The inspector: the pictures become its view (the PC's picture beside the machine's state).
EMSCRIPTEN_KEEPALIVE void vorn_inspector(int on) {
  if (g_session) g_session->set_inspector(on != 0);
}
EMSCRIPTEN_KEEPALIVE int vorn_inspecting() { return g_session && g_session->inspector() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int vorn_paused() { return g_session && g_session->paused() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE double vorn_now() { return g_session ? time_to_seconds(g_session->now()) : 0; }
// {"length": SECONDS, "complete": BOOL, "scenes": [SECONDS, ...]}: complete once the first silent
// pass has been through the run with the keys given so far.
EMSCRIPTEN_KEEPALIVE const char* vorn_timeline() {
  static std::string text;
  const host::Timeline t = g_session ? g_session->timeline() : host::Timeline{};
  text = "{\"length\": " + seconds_json(t.length) + ", \"complete\": " + (t.complete ? "true" : "false") + ", \"scenes\": [";
  for (size_t i = 0; i < t.scenes.size(); ++i) text += (i ? ", " : "") + seconds_json(t.scenes[i]);
  text += "]}";
  return text.c_str();
}

// Small pictures of the scenes, for the page's timeline: each scene's frame 1.5 s in (or just before
// the next scene), `width` pixels wide and 3/4 as high, R, G, B, A, one after the other, in scene
// order; vorn_scene_stills_count() says how many. One silent pass with the keys given so far.
EMSCRIPTEN_KEEPALIVE const uint8_t* vorn_scene_stills(int width) {
  static std::vector<uint8_t> rgba;
  rgba.clear();
  g_still_count = 0;
  if (!g_session || width < 8 || width > 640) return rgba.data();
  const host::Timeline t = g_session->timeline();
  std::vector<pc::Time> times;
  for (size_t i = 0; i < t.scenes.size(); ++i) {
    const pc::Time end = i + 1 < t.scenes.size() ? t.scenes[i + 1] : t.length;
    times.push_back(std::max(t.scenes[i], std::min(t.scenes[i] + pc::kPicosPerSecond * 3 / 2, end - pc::from_micros(50'000))));
  }
  const auto stills = host::stills_at({}, demo::demo_main, g_session->key_log(), times);
  const int height = width * 3 / 4;
  for (const host::Still& still : stills) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t c = 0;
        if (still.width > 0 && still.height > 0) c = still.rgb[static_cast<size_t>(y * still.height / height) * still.width + x * still.width / width];
        rgba.insert(rgba.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 0xFF});
      }
    ++g_still_count;
  }
  return rgba.data();
}
EMSCRIPTEN_KEEPALIVE int vorn_scene_stills_count() { return g_still_count; }

// The PC's keyboard for the page, from the one key table: {"KeyA": [[make...], [break...]], ...},
// by KeyboardEvent.code.
EMSCRIPTEN_KEEPALIVE const char* vorn_key_table() {
  static std::string text;
  if (!text.empty()) return text.c_str();
  auto list = [](const std::vector<uint8_t>& codes) {
    std::string s = "[";
    for (size_t i = 0; i < codes.size(); ++i) s += (i ? "," : "") + std::to_string(codes[i]);
    return s + "]";
  };
  text = "{";
  for (const host::PcKey& k : host::pc_keys()) {
    if (text.size() > 1) text += ", ";
    text += "\"" + std::string(k.dom) + "\": [" + list(host::key_event_codes(k, true)) + ", " +
            list(host::key_event_codes(k, false)) + "]";
  }
  text += "}";
  return text.c_str();
}

// The golden run, as fast as the browser allows: `keys` is the key script, KEY@SECONDS[:HOLD] items
// separated by commas. Returns the report in the golden runs' format, or a line starting "error".
EMSCRIPTEN_KEEPALIVE const char* vorn_fast(const char* keys) {
  static std::string report;
  try {
    FastWatcher watcher;
    report = host::fingerprint_run(host::split_key_script(keys ? keys : ""), demo::demo_main, &watcher, &watcher);
  } catch (const std::exception& e) {
    report = std::string("error: ") + e.what() + "\n";
  }
  return report.c_str();
}

}  // extern "C"

int main() { return 0; }
