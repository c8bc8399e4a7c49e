// `vorn`: the machine in a window, with sound, paced to real time.
//
// Two threads. The machine runs on its own (every machine call happens there: Machine::run binds
// it); the window, the events and the presenting stay on the main thread, as SDL wants. They meet in
// a small exchange: finished frames go one way, key codes the other, both under one mutex.
//
// The clock that decides what is shown is the sound being heard: the virtual time of the audio the
// device is playing now. The machine thread may run at most kLead ahead of it, so the machine is
// paced by the audio device; frames wait in the exchange until their start time comes round, so
// the picture matches the sound rather than running ahead by the queue's length. Without sound the
// wall clock takes the audio's place.
//
// The window's own keys never reach the PC: Ctrl+F9 and Ctrl+Q quit, Pause and Alt+P pause (the
// virtual clock and the sound stop), Alt+Enter toggles full screen, F12 and Ctrl+F5 save a
// screenshot. Everything else is the PC's keyboard.
#include <SDL.h>
#include <SDL_syswm.h>
#ifdef SDL_VIDEO_DRIVER_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/app/commands.h"
#include "host/app/stop_signals.h"
#include "host/audio/gain.h"
#include "host/run/keys.h"
#include "host/video/png_writer.h"
#include "host/audio/quiet_stderr.h"
#include "host/render/render.h"
#include "host/audio/wav_writer.h"

namespace host {

namespace {

constexpr uint32_t kDeviceRate = 48'000;
constexpr pc::Time kLead = pc::from_micros(100'000);     // how far the machine may run ahead
constexpr pc::Time kTail = pc::from_micros(1'000'000);   // the DOS prompt after the demo, as render
constexpr pc::Time kKeyGap = pc::from_micros(1'000);     // between codes, as a keyboard sends them
constexpr int kBaseWidth = 640, kBaseHeight = 480;       // what --scale multiplies
constexpr size_t kMaxQueuedFrames = 32;                   // past this the oldest are dropped

// Thrown from the machine thread's sinks once the window has been closed. Not a std::exception, so
// nothing on the way out takes it for an error of the run.
struct WindowClosed {};

// --- keys -------------------------------------------------------------------------------------------

struct PcKey {
  uint8_t code;           // set-1 make code
  bool extended = false;  // sent after 0xE0
};

std::optional<PcKey> pc_key(SDL_Scancode s) {
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) {
    // Set 1 numbers the keys by their place on the board, not by the alphabet.
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    return PcKey{letters[s - SDL_SCANCODE_A]};
  }
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) return PcKey{static_cast<uint8_t>(0x02 + (s - SDL_SCANCODE_1))};
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10) return PcKey{static_cast<uint8_t>(0x3B + (s - SDL_SCANCODE_F1))};
  switch (s) {
    case SDL_SCANCODE_ESCAPE: return PcKey{0x01};
    case SDL_SCANCODE_MINUS: return PcKey{0x0C};
    case SDL_SCANCODE_EQUALS: return PcKey{0x0D};
    case SDL_SCANCODE_BACKSPACE: return PcKey{0x0E};
    case SDL_SCANCODE_TAB: return PcKey{0x0F};
    case SDL_SCANCODE_LEFTBRACKET: return PcKey{0x1A};
    case SDL_SCANCODE_RIGHTBRACKET: return PcKey{0x1B};
    case SDL_SCANCODE_RETURN: return PcKey{0x1C};
    case SDL_SCANCODE_LCTRL: return PcKey{0x1D};
    case SDL_SCANCODE_SEMICOLON: return PcKey{0x27};
    case SDL_SCANCODE_APOSTROPHE: return PcKey{0x28};
    case SDL_SCANCODE_GRAVE: return PcKey{0x29};
    case SDL_SCANCODE_LSHIFT: return PcKey{0x2A};
    case SDL_SCANCODE_BACKSLASH: return PcKey{0x2B};
    case SDL_SCANCODE_COMMA: return PcKey{0x33};
    case SDL_SCANCODE_PERIOD: return PcKey{0x34};
    case SDL_SCANCODE_SLASH: return PcKey{0x35};
    case SDL_SCANCODE_RSHIFT: return PcKey{0x36};
    case SDL_SCANCODE_KP_MULTIPLY: return PcKey{0x37};
    case SDL_SCANCODE_LALT: return PcKey{0x38};
    case SDL_SCANCODE_SPACE: return PcKey{0x39};
    case SDL_SCANCODE_CAPSLOCK: return PcKey{0x3A};
    case SDL_SCANCODE_NUMLOCKCLEAR: return PcKey{0x45};
    case SDL_SCANCODE_SCROLLLOCK: return PcKey{0x46};
    case SDL_SCANCODE_KP_7: return PcKey{0x47};
    case SDL_SCANCODE_KP_8: return PcKey{0x48};
    case SDL_SCANCODE_KP_9: return PcKey{0x49};
    case SDL_SCANCODE_KP_MINUS: return PcKey{0x4A};
    case SDL_SCANCODE_KP_4: return PcKey{0x4B};
    case SDL_SCANCODE_KP_5: return PcKey{0x4C};
    case SDL_SCANCODE_KP_6: return PcKey{0x4D};
    case SDL_SCANCODE_KP_PLUS: return PcKey{0x4E};
    case SDL_SCANCODE_KP_1: return PcKey{0x4F};
    case SDL_SCANCODE_KP_2: return PcKey{0x50};
    case SDL_SCANCODE_KP_3: return PcKey{0x51};
    case SDL_SCANCODE_KP_0: return PcKey{0x52};
    case SDL_SCANCODE_KP_PERIOD: return PcKey{0x53};
    case SDL_SCANCODE_F11: return PcKey{0x57};
    case SDL_SCANCODE_RCTRL: return PcKey{0x1D, true};
    case SDL_SCANCODE_RALT: return PcKey{0x38, true};
    case SDL_SCANCODE_KP_ENTER: return PcKey{0x1C, true};
    case SDL_SCANCODE_KP_DIVIDE: return PcKey{0x35, true};
    case SDL_SCANCODE_HOME: return PcKey{0x47, true};
    case SDL_SCANCODE_UP: return PcKey{0x48, true};
    case SDL_SCANCODE_PAGEUP: return PcKey{0x49, true};
    case SDL_SCANCODE_LEFT: return PcKey{0x4B, true};
    case SDL_SCANCODE_RIGHT: return PcKey{0x4D, true};
    case SDL_SCANCODE_END: return PcKey{0x4F, true};
    case SDL_SCANCODE_DOWN: return PcKey{0x50, true};
    case SDL_SCANCODE_PAGEDOWN: return PcKey{0x51, true};
    case SDL_SCANCODE_INSERT: return PcKey{0x52, true};
    case SDL_SCANCODE_DELETE: return PcKey{0x53, true};
    default: return std::nullopt;
  }
}

// The codes a keyboard sends for one SDL key event; empty for keys the PC does not get.
std::vector<uint8_t> scan_codes(const SDL_KeyboardEvent& key) {
  const bool down = key.type == SDL_KEYDOWN;
  if (key.keysym.scancode == SDL_SCANCODE_PAUSE) {
    // Pause with Ctrl is Break: E0 46 E0 C6, all sent at the press. Pause alone stops a real PC's
    // BIOS until the next key, which nothing here wants.
    if (down && !key.repeat && (key.keysym.mod & KMOD_CTRL)) return {0xE0, 0x46, 0xE0, 0xC6};
    return {};
  }
  const auto k = pc_key(key.keysym.scancode);
  if (!k) return {};
  const auto code = static_cast<uint8_t>(down ? k->code : k->code | 0x80);
  // Held keys repeat their make code, as the keyboard's typematic repeat does.
  if (k->extended) return {0xE0, code};
  return {code};
}

// --- what the two threads share ----------------------------------------------------------------------

struct Picture {
  pc::Time start = 0;
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
};

// Sound on its way to the device: the machine's thread adds to it, SDL's audio thread takes from it.
// A pause fades the sound out over a few milliseconds and then stops taking from it, so the clock
// that follows it stops too; resuming fades back in. Neither makes a click.
class AudioRing {
 public:
  explicit AudioRing(size_t capacity_frames) : data_(capacity_frames * 2), capacity_(capacity_frames) {}

  void push(std::span<const int16_t> stereo) {
    std::lock_guard lock(mutex_);
    // The machine runs at most kLead ahead of what is heard, far less than the ring holds; should it
    // ever fill, the newest sound is dropped rather than the machine held.
    for (size_t i = 0; i + 1 < stereo.size() && size_ < capacity_; i += 2, ++size_) {
      const size_t at = (head_ + size_) % capacity_;
      data_[2 * at] = stereo[i];
      data_[2 * at + 1] = stereo[i + 1];
    }
  }
  size_t queued() {
    std::lock_guard lock(mutex_);
    return size_;
  }
  void set_paused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }

  static void fill(void* ring, Uint8* stream, int bytes) {
    static_cast<AudioRing*>(ring)->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 4);
  }

 private:
  static constexpr int kFade = 240;  // 5 ms at 48 kHz

  void fill(int16_t* out, size_t frames) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < frames; ++i) {
      level_ += paused_ ? (level_ > 0 ? -1 : 0) : (level_ < kFade ? 1 : 0);
      if (size_ == 0 || (paused_ && level_ == 0)) {
        out[2 * i] = out[2 * i + 1] = 0;
        continue;
      }
      out[2 * i] = static_cast<int16_t>(data_[2 * head_] * level_ / kFade);
      out[2 * i + 1] = static_cast<int16_t>(data_[2 * head_ + 1] * level_ / kFade);
      head_ = (head_ + 1) % capacity_;
      --size_;
    }
  }

  std::mutex mutex_;
  std::vector<int16_t> data_;
  size_t capacity_, head_ = 0, size_ = 0;
  bool paused_ = false;
  int level_ = kFade;
};

// The virtual time being seen and heard now.
class PresentClock {
 public:
  PresentClock(AudioRing* ring, uint32_t device_buffer_frames)
      : ring_(ring), device_buffer_(pc::kPicosPerSecond * device_buffer_frames / kDeviceRate) {}

  pc::Time now() {
    std::lock_guard lock(mutex_);
    return now_locked();
  }

  // Without sound: the first frame starts the wall clock; a machine that fell far behind (a slow
  // host, a debugger) sets it again rather than racing to catch up.
  void frame_produced(pc::Time start) {
    if (ring_) return;
    std::lock_guard lock(mutex_);
    if (paused_) return;
    const auto wall = std::chrono::steady_clock::now();
    const pc::Time seen = origin_virtual_ + std::chrono::duration_cast<std::chrono::nanoseconds>(wall - origin_wall_).count() * pc::kPicosPerNano;
    if (!started_ || seen - start > 4 * kLead) {
      started_ = true;
      origin_virtual_ = start;
      origin_wall_ = wall;
    }
  }

  // With sound: queues resampled audio whose end is `end` in virtual time.
  void queue_audio(std::span<const int16_t> stereo, pc::Time end) {
    std::lock_guard lock(mutex_);
    if (!stereo.empty()) ring_->push(stereo);
    audio_end_ = end;
  }

  // Stops or restarts the clock; returns the virtual time it stopped or restarts at.
  pc::Time set_paused(bool paused) {
    std::lock_guard lock(mutex_);
    if (paused == paused_) return now_locked();
    if (ring_) {
      ring_->set_paused(paused);
    } else if (paused) {
      paused_at_ = now_locked();
    } else {
      origin_virtual_ = paused_at_;
      origin_wall_ = std::chrono::steady_clock::now();
    }
    paused_ = paused;
    return now_locked();
  }

 private:
  pc::Time now_locked() {
    if (ring_) {
      // The resampler holds back a few milliseconds of what it was given, more or less from one
      // block to the next, so this estimate wavers by that much; what is shown never goes back.
      const pc::Time queued = pc::kPicosPerSecond * static_cast<pc::Time>(ring_->queued()) / kDeviceRate;
      heard_ = std::max(heard_, audio_end_ - queued - device_buffer_);
      return heard_;
    }
    if (!started_) return 0;
    if (paused_) return paused_at_;
    const auto wall = std::chrono::steady_clock::now();
    return origin_virtual_ + std::chrono::duration_cast<std::chrono::nanoseconds>(wall - origin_wall_).count() * pc::kPicosPerNano;
  }

  std::mutex mutex_;
  AudioRing* ring_;
  pc::Time device_buffer_;
  pc::Time audio_end_ = 0;
  pc::Time heard_ = 0;
  bool started_ = false;
  bool paused_ = false;
  pc::Time paused_at_ = 0;
  pc::Time origin_virtual_ = 0;
  std::chrono::steady_clock::time_point origin_wall_;
};

struct Exchange {
  std::mutex mutex;
  std::deque<Picture> frames;  // made by the machine, not yet shown; in time order
  std::vector<Picture> spare;  // shown ones, for their buffers
  std::deque<uint8_t> keys;    // set-1 codes from the window
  std::atomic<bool> closing{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> machine_done{false};
};

// --- the machine thread's sinks ----------------------------------------------------------------------

class WindowAudio : public pc::AudioSink {
 public:
  explicit WindowAudio(PresentClock& clock) : clock_(clock) {}
  void audio(std::span<const int16_t> stereo, uint32_t rate) override {
    if (rate == 0) return;
    if (rate != rate_) {
      // The card's rate changed (the player set it up): what came before is drained at its rate.
      if (resampler_) clock_.queue_audio(resampler_->process({}, true), end());
      segment_start_ = end();
      segment_frames_ = 0;
      rate_ = rate;
      resampler_ = rate == kDeviceRate ? nullptr : std::make_unique<Resampler>(rate, kDeviceRate);
    }
    segment_frames_ += stereo.size() / 2;
    if (resampler_) clock_.queue_audio(resampler_->process(stereo), end());
    else clock_.queue_audio(stereo, end());
  }

 private:
  pc::Time end() const {
    if (rate_ == 0) return segment_start_;
    return segment_start_ + static_cast<pc::Time>(static_cast<pc::Int128>(segment_frames_) * pc::kPicosPerSecond / rate_);
  }
  PresentClock& clock_;
  std::unique_ptr<Resampler> resampler_;
  uint32_t rate_ = 0;
  pc::Time segment_start_ = 0;
  uint64_t segment_frames_ = 0;
};

class WindowFrames : public pc::FrameSink {
 public:
  WindowFrames(pc::Machine& machine, Exchange& exchange, PresentClock& clock)
      : machine_(machine), exchange_(exchange), clock_(clock) {}

  void frame(const pc::Frame& f) override {
    if (exchange_.closing) throw WindowClosed{};
    const size_t pixels = static_cast<size_t>(std::max(0, f.width)) * static_cast<size_t>(std::max(0, f.height));
    // Key codes go in first, one every millisecond: the controller holds one code at a time.
    {
      std::lock_guard lock(exchange_.mutex);
      if (pixels > 0 && f.rgb.size() >= pixels) {
        Picture p;
        if (!exchange_.spare.empty()) {
          p = std::move(exchange_.spare.back());
          exchange_.spare.pop_back();
        }
        p.start = f.start;
        p.width = f.width;
        p.height = f.height;
        p.rgb.assign(f.rgb.begin(), f.rgb.begin() + static_cast<long>(pixels));
        exchange_.frames.push_back(std::move(p));
        while (exchange_.frames.size() > kMaxQueuedFrames) {
          exchange_.spare.push_back(std::move(exchange_.frames.front()));
          exchange_.frames.pop_front();
        }
      }
      for (uint8_t code : exchange_.keys) {
        next_key_ = std::max(next_key_, machine_.now());
        machine_.keyboard().schedule(next_key_, code);
        next_key_ += kKeyGap;
      }
      exchange_.keys.clear();
    }
    clock_.frame_produced(f.start);
    // Hold the machine while it is more than the lead ahead of what is being heard. The card hands
    // over its sound every 10 ms of virtual time, so the clock cannot stall behind a held machine;
    // should it ever (a card that stops streaming), the time limit keeps the window alive. A pause
    // holds it for as long as it lasts.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (exchange_.paused || (f.start - clock_.now() > kLead && std::chrono::steady_clock::now() < give_up)) {
      if (exchange_.closing) throw WindowClosed{};
      if (exchange_.paused) give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  pc::Machine& machine_;
  Exchange& exchange_;
  PresentClock& clock_;
  pc::Time next_key_ = 0;
};

// --- the window ---------------------------------------------------------------------------------------

struct SdlSession {
  explicit SdlSession(bool with_audio) {
    // Left to itself SDL falls back to an invisible off-screen surface when there is no display,
    // and the demo would play to nobody. Those drivers are for when someone asks for them.
    const bool chosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (!chosen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      throw std::runtime_error("no display to open a window on (DISPLAY is not set); use `vorn render` to run headless");
    // An X display alone: ask for X directly, so a failure says what X said.
    if (!chosen && !std::getenv("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      const char* display = std::getenv("DISPLAY");
      throw std::runtime_error(std::string("cannot open a window") + (display ? std::string(" on display ") + display : "") +
                               ": " + SDL_GetError());
    }
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!chosen && (driver == "offscreen" || driver == "dummy")) {
      SDL_Quit();
      throw std::runtime_error("no display to open a window on; use `vorn render` to run headless");
    }
    if (with_audio) {
      const QuietStderr quiet;
      audio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    if (with_audio && !audio)
      std::fprintf(stderr, "vorn: no sound (%s); running without it (--nosound says so)\n", SDL_GetError());
  }
  ~SdlSession() {
    if (!abandoned) SDL_Quit();
  }
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
  bool audio = false;
  // The window was destroyed from outside. SDL's shutdown would talk to the X server about it once
  // more, after putting Xlib's own error handler back, and that handler ends the process: the
  // process ends soon anyway, and leaves the rest to the server.
  bool abandoned = false;
};

// Whether a window manager runs (one that says so, as every current one does); off X, as good as.
bool window_manager_present() {
#ifdef SDL_VIDEO_DRIVER_X11
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::string(driver) != "x11") return true;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return true;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  bool present = false;
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success) {
      present = type == XA_WINDOW && items == 1;
      if (data) XFree(data);
    }
  }
  XCloseDisplay(display);
  return present;
#else
  return true;
#endif
}

// The largest 4:3 rectangle in the output, centred; with a whole-number scale, the largest whole
// multiple of 640x480 that fits (down to fitting, where not even one does).
SDL_Rect picture_rect(int out_w, int out_h, bool integer) {
  int w = std::min(out_w, out_h * 4 / 3);
  int h = w * 3 / 4;
  if (integer) {
    const int k = std::min(out_w / kBaseWidth, out_h / kBaseHeight);
    if (k >= 1) {
      w = k * kBaseWidth;
      h = k * kBaseHeight;
    }
  }
  return SDL_Rect{(out_w - w) / 2, (out_h - h) / 2, w, h};
}

class Screen {
 public:
  Screen(const WindowOptions& options) {
    int factor = 0;
    if (options.scale != "fit") {
      try {
        size_t used = 0;
        factor = std::stoi(options.scale, &used);
        if (used != options.scale.size()) factor = 0;
      } catch (const std::exception&) {
        factor = 0;
      }
      if (factor < 1 || factor > 16) throw std::runtime_error("--scale must be 'fit' or a whole number from 1 to 16, not '" + options.scale + "'");
    }
    integer_ = factor > 0;
    int w = kBaseWidth * (factor ? factor : 2), h = kBaseHeight * (factor ? factor : 2);
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
      const int fits = std::max(1, std::min(usable.w / kBaseWidth, usable.h / kBaseHeight));
      if (!factor) {
        // Fit: as large as comfortably fits the desktop, at most twice 640x480.
        const int k = std::max(1, std::min({2, usable.w * 9 / 10 / kBaseWidth, usable.h * 9 / 10 / kBaseHeight}));
        w = kBaseWidth * k;
        h = kBaseHeight * k;
      } else if (factor > fits && !options.fullscreen) {
        // A window larger than the screen has its title bar and its picture out of reach.
        std::fprintf(stderr, "vorn: --scale %d would not fit the screen (%dx%d); using %d\n", factor, usable.w, usable.h, fits);
        w = kBaseWidth * fits;
        h = kBaseHeight * fits;
      }
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    window_ = SDL_CreateWindow("Vorn", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!window_) throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(window_, 320, 240);
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) {
      SDL_DestroyWindow(window_);
      throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
    }
    SDL_RendererInfo info;
    targets_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_TARGETTEXTURE);
    if (options.fullscreen) set_fullscreen(true);
  }
  // See SdlSession::abandoned.
  void abandon() { abandoned_ = true; }
  ~Screen() {
    if (abandoned_) return;
    if (upscaled_) SDL_DestroyTexture(upscaled_);
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  SDL_Window* window() const { return window_; }
  void set_title(const char* title) { SDL_SetWindowTitle(window_, title); }

  void toggle_fullscreen() { set_fullscreen(!full_); }

  // Full screen is the window manager's to give: SDL asks for it and takes the new size as given.
  // With no window manager nobody answers, and SDL would draw for a screen-sized window that is
  // still the old size, showing a corner of the picture. There the window covers the screen itself:
  // without a manager, a window is where and as large as it says.
  void set_fullscreen(bool full) {
    if (full == full_) return;
    full_ = full;
    if (window_manager_present()) {
      SDL_SetWindowFullscreen(window_, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    } else if (full) {
      SDL_GetWindowPosition(window_, &saved_.x, &saved_.y);
      SDL_GetWindowSize(window_, &saved_.w, &saved_.h);
      SDL_Rect screen;
      const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
      if (SDL_GetDisplayBounds(display, &screen) == 0) {
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, screen.x, screen.y);
        SDL_SetWindowSize(window_, screen.w, screen.h);
        SDL_RaiseWindow(window_);
      }
    } else {
      SDL_SetWindowBordered(window_, SDL_TRUE);
      SDL_SetWindowSize(window_, saved_.w, saved_.h);
      SDL_SetWindowPosition(window_, saved_.x, saved_.y);
    }
    SDL_ShowCursor(full ? SDL_DISABLE : SDL_ENABLE);
    redraw();
  }

  void show(const Picture& p) {
    if (!texture_ || p.width != tex_w_ || p.height != tex_h_) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, p.width, p.height);
      if (!texture_) throw std::runtime_error(std::string("cannot make a texture: ") + SDL_GetError());
      SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
      tex_w_ = p.width;
      tex_h_ = p.height;
    }
    SDL_UpdateTexture(texture_, nullptr, p.rgb.data(), p.width * 4);
    redraw();
  }

  // Pixels are repeated a whole number of times first (to at least the size shown), and only that
  // is filtered down to the 4:3 rectangle: crisp pixels all of one width, neither the uneven columns
  // of plain nearest-neighbour at 4/3 nor the blur of plain bilinear.
  void redraw() {
    // The size the renderer really draws at, asked anew each time: a change of full screen, or a
    // window manager's resize, is not always announced by an event, and a viewport left from the
    // old size shows a corner of the picture blown up.
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    SDL_RenderSetViewport(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (texture_ && out_w > 0 && out_h > 0) {
      const SDL_Rect dst = picture_rect(out_w, out_h, integer_);
      const int kx = std::max(1, (dst.w + tex_w_ - 1) / tex_w_);
      const int ky = std::max(1, (dst.h + tex_h_ - 1) / tex_h_);
      const bool exact = kx * tex_w_ == dst.w && ky * tex_h_ == dst.h;
      if (!exact && targets_ && prepare_upscaled(tex_w_ * kx, tex_h_ * ky)) {
        SDL_SetRenderTarget(renderer_, upscaled_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_RenderCopy(renderer_, upscaled_, nullptr, &dst);
      } else {
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
      }
    }
    SDL_RenderPresent(renderer_);
  }

 private:
  bool prepare_upscaled(int w, int h) {
    if (upscaled_ && up_w_ == w && up_h_ == h) return true;
    if (upscaled_) SDL_DestroyTexture(upscaled_);
    upscaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!upscaled_) return false;
    SDL_SetTextureScaleMode(upscaled_, SDL_ScaleModeLinear);
    up_w_ = w;
    up_h_ = h;
    return true;
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* upscaled_ = nullptr;
  int tex_w_ = 0, tex_h_ = 0, up_w_ = 0, up_h_ = 0;
  bool integer_ = false;
  bool targets_ = false;
  bool abandoned_ = false;
  bool full_ = false;
  SDL_Rect saved_{};  // the window before a full screen of our own
};

void save_screenshot(const std::string& dir, const Picture& p) {
  if (p.rgb.empty()) {
    std::fprintf(stderr, "vorn: no screenshot: nothing is on the screen yet\n");
    return;
  }
  try {
    std::filesystem::create_directories(dir);
    std::string path;
    for (int n = 1;; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "vorn-%04d.png", n);
      path = (std::filesystem::path(dir) / name).string();
      if (!std::filesystem::exists(path)) break;
    }
    write_png_rgb(path, p.width, p.height, p.rgb);
    std::fprintf(stderr, "vorn: screenshot %s (%dx%d)\n", path.c_str(), p.width, p.height);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn: no screenshot: %s\n", e.what());
  }
}

#ifdef SDL_VIDEO_DRIVER_X11
// A window destroyed from outside (xkill, a window manager that gives up on it) makes every later
// call that names it an X error, and Xlib's own handler ends the process with a page of text. The
// errors about our window mean only that it is gone, and end the run as closing it would.
std::atomic<unsigned long> g_x_window{0};
std::atomic<bool> g_x_window_gone{false};
XErrorHandler g_previous_x_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  if (g_x_window_gone || (g_x_window != 0 && error->resourceid == g_x_window) || error->error_code == BadWindow) {
    g_x_window_gone = true;
    return 0;
  }
  return g_previous_x_handler ? g_previous_x_handler(display, error) : 0;
}

void watch_x_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  g_x_window = info.info.x11.window;
  g_previous_x_handler = XSetErrorHandler(on_x_error);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool x_window_destroyed(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || e.syswm.msg->subsystem != SDL_SYSWM_X11) return g_x_window_gone;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  if (x.type == DestroyNotify && x.xdestroywindow.window == g_x_window) g_x_window_gone = true;
  return g_x_window_gone;
}
bool x_window_gone() { return g_x_window_gone; }
#else
void watch_x_window(SDL_Window*) {}
bool x_window_destroyed(const SDL_Event&) { return false; }
bool x_window_gone() { return false; }
#endif

// What a key press means to the window rather than to the PC.
enum class WindowKey { none, quit, pause, screenshot, fullscreen };

WindowKey window_key(const SDL_Keysym& k) {
  const bool ctrl = k.mod & KMOD_CTRL, alt = k.mod & KMOD_ALT;
  switch (k.scancode) {
    case SDL_SCANCODE_F9: return ctrl ? WindowKey::quit : WindowKey::none;
    case SDL_SCANCODE_Q: return ctrl && !alt ? WindowKey::quit : WindowKey::none;
    case SDL_SCANCODE_PAUSE: return ctrl ? WindowKey::none : WindowKey::pause;  // Ctrl+Pause is Break
    case SDL_SCANCODE_P: return alt && !ctrl ? WindowKey::pause : WindowKey::none;
    case SDL_SCANCODE_F12: return WindowKey::screenshot;
    case SDL_SCANCODE_F5: return ctrl ? WindowKey::screenshot : WindowKey::none;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return alt ? WindowKey::fullscreen : WindowKey::none;
    default: return WindowKey::none;
  }
}

double seconds(pc::Time t) { return double(t) / double(pc::kPicosPerSecond); }

}  // namespace

int run_window(const WindowOptions& options, void (*program)()) {
  // SIGINT and SIGTERM end the run with 128 + the signal's number, as they end `vorn render`; set
  // before SDL, which then leaves them to us rather than turning them into a quit from the window.
  const StopSignals signals;
  SdlSession sdl(!options.no_sound);
  Screen screen(options);
  watch_x_window(screen.window());

  // Four seconds of sound: many times the lead the machine is allowed.
  AudioRing ring(4 * kDeviceRate);
  SDL_AudioDeviceID device = 0;
  uint32_t device_buffer = 0;
  if (sdl.audio) {
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(kDeviceRate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = AudioRing::fill;
    want.userdata = &ring;
    // No changes allowed: SDL converts to whatever the hardware takes, so the ring is always ours.
    {
      const QuietStderr quiet;
      device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (!device) std::fprintf(stderr, "vorn: no sound (%s); running without it (--nosound says so)\n", SDL_GetError());
    else device_buffer = have.samples;
  }

  Exchange exchange;
  PresentClock clock(device ? &ring : nullptr, device_buffer);
  pc::RunResult result;
  bool closed_by_user = false;
  std::exception_ptr failure;

  std::thread machine_thread([&] {
    try {
      pc::Machine machine(options.machine);
      machine.set_live_input(true);
      if (options.port_digit) {
        const double at = double(kPortKeyTime) / double(pc::kPicosPerSecond);
        for (const ScanCode& k : parse_key_press(std::to_string(*options.port_digit) + "@" + std::to_string(at)))
          machine.keyboard().schedule(k.at, k.code);
      }
      WindowFrames frames(machine, exchange, clock);
      WindowAudio audio(clock);
      GainSink gain(&audio, options.gain_db);
      machine.set_frame_sink(&frames);
      if (device) machine.set_audio_sink(&gain);
      result = machine.run(program);
      machine.idle_for(kTail);
      machine.gf1().flush();
      if (const std::string warning = gain.clip_warning(); !warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    } catch (const WindowClosed&) {
      closed_by_user = true;
    } catch (...) {
      failure = std::current_exception();
    }
    exchange.machine_done = true;
  });
  if (device) SDL_PauseAudioDevice(device, 0);

  Picture current;
  bool running = true;
  bool paused = false;
  std::set<SDL_Scancode> held;  // the window's keys that are down: their release is the window's too
  auto toggle_pause = [&] {
    paused = !paused;
    exchange.paused = paused;
    const pc::Time at = clock.set_paused(paused);
    screen.set_title(paused ? "Vorn (paused: Pause or Alt+P resumes)" : "Vorn");
    std::fprintf(stderr, paused ? "vorn: paused at %.3f s (Pause or Alt+P resumes)\n" : "vorn: resumed at %.3f s\n", seconds(at));
  };
  while (running) {
    SDL_Event e;
    bool have_event = SDL_WaitEventTimeout(&e, 4) != 0;
    while (have_event) {
      if (x_window_destroyed(e)) running = false;
      switch (e.type) {
        case SDL_QUIT:
          running = false;
          break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) running = false;
          if (!x_window_gone() && (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
            screen.redraw();
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          const SDL_Keysym& k = e.key.keysym;
          if (e.type == SDL_KEYUP) {
            if (held.erase(k.scancode)) break;
          } else if (const WindowKey action = window_key(k); action != WindowKey::none) {
            held.insert(k.scancode);
            if (e.key.repeat) break;
            switch (action) {
              case WindowKey::quit: running = false; break;
              case WindowKey::pause: toggle_pause(); break;
              case WindowKey::screenshot: save_screenshot(options.screenshot_dir, current); break;
              case WindowKey::fullscreen: screen.toggle_fullscreen(); break;
              case WindowKey::none: break;
            }
            break;
          }
          const auto codes = scan_codes(e.key);
          if (!codes.empty()) {
            std::lock_guard lock(exchange.mutex);
            exchange.keys.insert(exchange.keys.end(), codes.begin(), codes.end());
          }
          break;
        }
        default:
          break;
      }
      have_event = SDL_PollEvent(&e) != 0;
    }
    if (!running || x_window_gone() || StopSignals::received()) break;

    if (exchange.machine_done && failure) break;
    // The newest frame whose time has come; the ones it passed were never seen. Once the machine
    // has stopped and its sound has been played, whatever is left is due (the sound's clock stops
    // at its end, a little before the last frame's start).
    const bool finishing = exchange.machine_done && (!device || ring.queued() == 0);
    const pc::Time now = finishing && device ? pc::kNever : clock.now();
    bool fresh = false;
    bool drained = false;
    {
      std::lock_guard lock(exchange.mutex);
      while (!exchange.frames.empty() && exchange.frames.front().start <= now) {
        exchange.spare.push_back(std::move(current));
        current = std::move(exchange.frames.front());
        exchange.frames.pop_front();
        fresh = true;
      }
      drained = exchange.frames.empty();
    }
    if (fresh) screen.show(current);
    if (finishing && drained) running = false;
  }

  exchange.closing = true;
  exchange.paused = false;
  machine_thread.join();
  if (device) SDL_CloseAudioDevice(device);
  if (x_window_gone()) {
    screen.abandon();
    sdl.abandoned = true;
  }
  if (failure) std::rethrow_exception(failure);
  if (const int signal = StopSignals::received()) {
    std::fprintf(stderr, "vorn: interrupted by %s\n", signal_name(signal).c_str());
    return exit_code_for_signal(signal);
  }
  if (closed_by_user || x_window_gone()) return 0;
  if (result.ctrl_break) {
    std::fprintf(stderr, "vorn: the run was ended with Ctrl-Break at the prompt\n");
    return 130;
  }
  return result.exit_code;
}

}  // namespace host
