#include "host/window/window_keys.h"

namespace host {

WindowAction window_action(const SDL_Keysym& k) {
  const bool ctrl = k.mod & KMOD_CTRL, alt = k.mod & KMOD_ALT;
  const bool alt_only = alt && !ctrl;
  switch (k.scancode) {
    case SDL_SCANCODE_F9: return ctrl ? WindowAction::quit : WindowAction::none;
    case SDL_SCANCODE_Q: return ctrl && !alt ? WindowAction::quit : WindowAction::none;
    case SDL_SCANCODE_PAUSE: return ctrl ? WindowAction::none : WindowAction::pause;  // Ctrl+Pause is Break
    case SDL_SCANCODE_P: return alt_only ? WindowAction::pause : WindowAction::none;
    case SDL_SCANCODE_F12: return WindowAction::screenshot;
    case SDL_SCANCODE_F5: return ctrl ? WindowAction::screenshot : WindowAction::none;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return alt ? WindowAction::fullscreen : WindowAction::none;
    default: break;
  }
  if (!alt_only) return WindowAction::none;
  switch (k.scancode) {
    case SDL_SCANCODE_LEFT: return WindowAction::back;
    case SDL_SCANCODE_RIGHT: return WindowAction::forward;
    case SDL_SCANCODE_PAGEUP: return WindowAction::previous_scene;
    case SDL_SCANCODE_PAGEDOWN: return WindowAction::next_scene;
    case SDL_SCANCODE_HOME: return WindowAction::restart;
    case SDL_SCANCODE_COMMA: return WindowAction::step_back;
    case SDL_SCANCODE_PERIOD: return WindowAction::step_forward;
    case SDL_SCANCODE_T: return WindowAction::timeline;
    default: return WindowAction::none;
  }
}

const PcKey* pc_key(const SDL_Keysym& k) {
  // Pause with Ctrl is Break, which the BIOS takes from Ctrl and the key's 46h (Scroll Lock's, as
  // the XT keyboard's Ctrl+Scroll Lock was Break). Pause alone stops a real PC's BIOS until the next
  // key, which nothing here wants; it is the window's.
  if (k.scancode == SDL_SCANCODE_PAUSE) return (k.mod & KMOD_CTRL) ? find_key("scrolllock") : nullptr;
  return key_for_usb(static_cast<int>(k.scancode));
}

}  // namespace host
