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
#include <SDL.h>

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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/commands.h"
#include "host/keys.h"
#include "host/png_writer.h"
#include "host/render.h"
#include "host/wav_writer.h"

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

// The virtual time being seen and heard now.
class PresentClock {
 public:
  explicit PresentClock(SDL_AudioDeviceID device, uint32_t device_buffer_frames)
      : device_(device), device_buffer_(pc::kPicosPerSecond * device_buffer_frames / kDeviceRate) {}

  pc::Time now() {
    std::lock_guard lock(mutex_);
    if (device_) {
      const uint32_t queued_bytes = SDL_GetQueuedAudioSize(device_);
      const pc::Time queued = pc::kPicosPerSecond * (queued_bytes / 4) / kDeviceRate;
      return audio_end_ - queued - device_buffer_;
    }
    const auto wall = std::chrono::steady_clock::now();
    if (!started_) return 0;
    return origin_virtual_ + std::chrono::duration_cast<std::chrono::nanoseconds>(wall - origin_wall_).count() * pc::kPicosPerNano;
  }

  // Without sound: the first frame starts the wall clock; a machine that fell far behind (a slow
  // host, a debugger) sets it again rather than racing to catch up.
  void frame_produced(pc::Time start) {
    if (device_) return;
    std::lock_guard lock(mutex_);
    const auto wall = std::chrono::steady_clock::now();
    const pc::Time seen = origin_virtual_ + std::chrono::duration_cast<std::chrono::nanoseconds>(wall - origin_wall_).count() * pc::kPicosPerNano;
    if (!started_ || seen - start > 4 * kLead) {
      started_ = true;
      origin_virtual_ = start;
      origin_wall_ = wall;
    }
  }

  // With sound: queues resampled audio whose end is `end` in virtual time.
  void queue_audio(const std::vector<int16_t>& stereo, pc::Time end) {
    std::lock_guard lock(mutex_);
    if (!stereo.empty()) SDL_QueueAudio(device_, stereo.data(), static_cast<uint32_t>(stereo.size() * 2));
    audio_end_ = end;
  }

 private:
  std::mutex mutex_;
  SDL_AudioDeviceID device_;
  pc::Time device_buffer_;
  pc::Time audio_end_ = 0;
  bool started_ = false;
  pc::Time origin_virtual_ = 0;
  std::chrono::steady_clock::time_point origin_wall_;
};

struct Exchange {
  std::mutex mutex;
  std::deque<Picture> frames;  // made by the machine, not yet shown; in time order
  std::vector<Picture> spare;  // shown ones, for their buffers
  std::deque<uint8_t> keys;    // set-1 codes from the window
  std::atomic<bool> closing{false};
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
    else clock_.queue_audio(std::vector<int16_t>(stereo.begin(), stereo.end()), end());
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
    // should it ever (a card that stops streaming), the time limit keeps the window alive.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (f.start - clock_.now() > kLead && std::chrono::steady_clock::now() < give_up) {
      if (exchange_.closing) throw WindowClosed{};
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
    audio = with_audio && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (with_audio && !audio)
      std::fprintf(stderr, "vorn: no sound (%s); running without it\n", SDL_GetError());
  }
  ~SdlSession() { SDL_Quit(); }
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
  bool audio = false;
};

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
    if (!factor) {
      // Fit: as large as comfortably fits the desktop, at most twice 640x480.
      SDL_Rect usable;
      if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        const int k = std::max(1, std::min({2, usable.w * 9 / 10 / kBaseWidth, usable.h * 9 / 10 / kBaseHeight}));
        w = kBaseWidth * k;
        h = kBaseHeight * k;
      }
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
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
    if (options.fullscreen) SDL_ShowCursor(SDL_DISABLE);
  }
  ~Screen() {
    if (upscaled_) SDL_DestroyTexture(upscaled_);
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void toggle_fullscreen() {
    const bool full = SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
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
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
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
};

void save_screenshot(const std::string& dir, const Picture& p) {
  if (p.rgb.empty()) return;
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

}  // namespace

int run_window(const WindowOptions& options, void (*program)()) {
  SdlSession sdl(!options.no_sound);
  Screen screen(options);

  SDL_AudioDeviceID device = 0;
  uint32_t device_buffer = 0;
  if (sdl.audio) {
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(kDeviceRate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    // No changes allowed: SDL converts to whatever the hardware takes, so the queue is always ours.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) std::fprintf(stderr, "vorn: no sound (%s); running without it\n", SDL_GetError());
    else device_buffer = have.samples;
  }

  Exchange exchange;
  PresentClock clock(device, device_buffer);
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
      machine.set_frame_sink(&frames);
      if (device) machine.set_audio_sink(&audio);
      result = machine.run(program);
      machine.idle_for(kTail);
      machine.gf1().flush();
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
  while (running) {
    SDL_Event e;
    bool have_event = SDL_WaitEventTimeout(&e, 4) != 0;
    while (have_event) {
      switch (e.type) {
        case SDL_QUIT:
          running = false;
          break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) running = false;
          if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) screen.redraw();
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          const SDL_Keysym& k = e.key.keysym;
          const bool down = e.type == SDL_KEYDOWN;
          if ((k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) && (k.mod & KMOD_ALT)) {
            if (down && !e.key.repeat) screen.toggle_fullscreen();
            break;  // the window's key, not the PC's
          }
          if (k.scancode == SDL_SCANCODE_F12) {
            if (down && !e.key.repeat) save_screenshot(options.screenshot_dir, current);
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
    if (!running) break;

    if (exchange.machine_done && failure) break;
    // The newest frame whose time has come; the ones it passed were never seen. Once the machine
    // has stopped and its sound has been played, whatever is left is due (the sound's clock stops
    // at its end, a little before the last frame's start).
    const bool finishing = exchange.machine_done && (!device || SDL_GetQueuedAudioSize(device) == 0);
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
  machine_thread.join();
  if (device) SDL_CloseAudioDevice(device);
  if (failure) std::rethrow_exception(failure);
  if (closed_by_user) return 0;
  if (result.ctrl_break) {
    std::fprintf(stderr, "vorn: the run was ended with Ctrl-Break at the prompt\n");
    return 130;
  }
  return result.exit_code;
}

}  // namespace host
