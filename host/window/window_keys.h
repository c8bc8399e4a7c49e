// Which key presses are the window's and which the PC's. The window's own never reach the PC:
//   Ctrl+F9, Ctrl+Q          quit
//   Pause, Alt+P             pause and resume (the clock and the sound stop)
//   Alt+Enter                full screen
//   F12, Ctrl+F5             screenshot
//   Alt+Left, Alt+Right      five seconds back, forward
//   Alt+PageUp, Alt+PageDown previous scene, next scene
//   Alt+Home                 from the start
//   Alt+Comma, Alt+Period    one frame back, forward (pauses)
//   Alt+T                    show the timeline
// Everything else is the PC's keyboard, by the key's place on the board (SDL's scancodes are the
// USB usages the key table knows); Ctrl+Pause is Break.
#pragma once

#include <SDL.h>

#include "host/run/keys.h"

namespace host {

enum class WindowAction {
  none, quit, pause, fullscreen, screenshot, back, forward, previous_scene, next_scene, restart,
  step_back, step_forward, timeline,
};

WindowAction window_action(const SDL_Keysym& key);

// The PC's key for a key of the window's keyboard; null for keys it has not got.
const PcKey* pc_key(const SDL_Keysym& key);

}  // namespace host
