// SDL brought up for a window, and what the window needs to know of the X server it is on: whether a
// window manager runs, and whether the window was destroyed from outside.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/audio/quiet_stderr.h"

namespace host {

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

bool window_manager_present();

// Follows the window's fate on X: after this, x_window_destroyed tells of each event whether it (or an
// X error before it) said the window is gone.
void watch_x_window(SDL_Window* window);
bool x_window_destroyed(const SDL_Event& e);
bool x_window_gone();
// Asks the X server, before a present: false once the window has been destroyed from outside.
bool x_window_still_there();

}  // namespace host
