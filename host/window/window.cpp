// `vorn`: the machine in a window, with sound, paced to real time; a shell around the live session.
//
// Two threads. The session's run, and with it every machine call, has one of its own; the window,
// the events and the presenting stay on the main thread, as SDL wants. The main thread wakes once a
// display refresh, takes the frame that is due, uploads it only when its pixels are new and
// presents only when something changed (a new picture, the timeline, a resize).
//
// The window's keys (window_keys.h) never reach the PC; the mouse shows the timeline, and a click on
// it goes to that moment.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "host/app/commands.h"
#include "host/app/stop_signals.h"
#include "host/files/output_file.h"
#include "host/inspector/view.h"
#include "host/render/render.h"
#include "host/run/keys.h"
#include "host/session/session.h"
#include "host/window/screen.h"
#include "host/window/sdl_setup.h"
#include "host/window/window_keys.h"
#include "host/window/window_sound.h"

namespace host {

namespace {

constexpr pc::Time kSeekStep = 5 * pc::kPicosPerSecond;
constexpr auto kOverlayShown = std::chrono::milliseconds(2500);  // after the mouse moves or a key

double seconds(pc::Time t) { return double(t) / double(pc::kPicosPerSecond); }

void write_key_file(const std::string& path, const std::string& text) {
  try {
    OutputFile file(path);
    file.write(text.data(), text.size());
    file.commit();
    std::fprintf(stderr, "vorn: keys recorded in %s\n", path.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn: the keys were not recorded: %s\n", e.what());
  }
}

}  // namespace

int run_window(const WindowOptions& options, void (*program)()) {
  // SIGINT and SIGTERM end the run with 128 + the signal's number, as they end `vorn render`; set
  // before SDL, which then leaves them to us rather than turning them into a quit from the window.
  const StopSignals signals;
  SdlSession sdl(!options.no_sound);
  Screen screen(options);
  watch_x_window(screen.window());
  WindowSound sound(sdl.audio);

  SessionConfig config;
  config.machine = options.machine;
  config.program = program;
  config.gain_db = options.gain_db;
  config.sound = sound.has_device();
  if (options.port_digit) {
    const double at = seconds(kPortKeyTime);
    config.script = parse_key_press(std::to_string(*options.port_digit) + "@" + std::to_string(at));
  }
  Session session(config, sound);
  screen.show_window();

  pc::RunResult result;
  std::exception_ptr failure;
  std::atomic<bool> machine_done{false};
  std::thread machine_thread([&] {
    try {
      result = session.run();
    } catch (...) {
      failure = std::current_exception();
    }
    machine_done = true;
  });
  sound.start();

  using Clock = std::chrono::steady_clock;
  bool running = true, closed_by_user = false, dirty = true, overlay_was_on = false;
  Clock::time_point overlay_until{};
  auto show_overlay = [&] { overlay_until = Clock::now() + kOverlayShown; };
  std::set<SDL_Scancode> held;                 // the window's keys that are down: their release is the window's too
  std::map<SDL_Scancode, const PcKey*> down;   // the PC's keys that are down, as they were pressed
  auto say_where = [&](const char* what) { std::fprintf(stderr, "vorn: %s %.6f s\n", what, seconds(session.now())); };
  auto toggle_pause = [&] {
    const bool paused = !session.paused();
    const pc::Time at = session.set_paused(paused);
    screen.set_title(paused ? "Vorn (paused: Pause or Alt+P resumes)" : "Vorn");
    std::fprintf(stderr, paused ? "vorn: paused at %.3f s (Pause or Alt+P resumes)\n" : "vorn: resumed at %.3f s\n", seconds(at));
    dirty = true;
  };
  auto seek_to = [&](pc::Time t) {
    std::fprintf(stderr, "vorn: to %.6f s\n", seconds(session.seek(t)));
    show_overlay();
  };
  // The inspector's view is 1280x960: the window grows to show its text unscaled where the screen
  // has room, and goes back to its own size when the view goes.
  int before_inspector_w = 0, before_inspector_h = 0;
  auto toggle_inspector = [&] {
    const bool on = !session.inspector();
    session.set_inspector(on);
    std::fprintf(stderr, on ? "vorn: inspector on (Alt+I hides it)\n" : "vorn: inspector off\n");
    const bool windowed = !(SDL_GetWindowFlags(screen.window()) & SDL_WINDOW_FULLSCREEN);
    if (on && windowed) {
      SDL_GetWindowSize(screen.window(), &before_inspector_w, &before_inspector_h);
      SDL_Rect room{};
      if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(screen.window()), &room) == 0 &&
          before_inspector_w < inspector::kViewWidth && before_inspector_h < inspector::kViewHeight)
        SDL_SetWindowSize(screen.window(), std::min(inspector::kViewWidth, room.w),
                          std::min(inspector::kViewHeight, room.h));
    } else if (!on && windowed && before_inspector_w > 0) {
      SDL_SetWindowSize(screen.window(), before_inspector_w, before_inspector_h);
    }
    dirty = true;
  };
  auto act = [&](WindowAction action) {
    switch (action) {
      case WindowAction::quit: running = false; closed_by_user = true; break;
      case WindowAction::pause: toggle_pause(); break;
      case WindowAction::screenshot: save_screenshot(options.screenshot_dir, session.current()); break;
      case WindowAction::fullscreen: screen.toggle_fullscreen(); break;
      case WindowAction::back: seek_to(session.now() - kSeekStep); break;
      case WindowAction::forward: seek_to(session.now() + kSeekStep); break;
      case WindowAction::restart: seek_to(0); break;
      case WindowAction::previous_scene: session.scene(-1); show_overlay(); say_where("scene at"); break;
      case WindowAction::next_scene: session.scene(+1); show_overlay(); say_where("scene at"); break;
      case WindowAction::step_back: session.step(-1); show_overlay(); break;
      case WindowAction::step_forward: session.step(+1); show_overlay(); break;
      case WindowAction::timeline: show_overlay(); break;
      case WindowAction::inspector: toggle_inspector(); break;
      case WindowAction::none: break;
    }
  };

  const pc::Time period = screen.refresh_period();
  Clock::time_point next_refresh = Clock::now();
  while (running) {
    SDL_Event e;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_refresh - Clock::now()).count();
    bool have_event = SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<long long>(wait, 0, 50))) != 0;
    while (have_event) {
      if (x_window_destroyed(e)) running = false;
      switch (e.type) {
        case SDL_QUIT:
          running = false;
          closed_by_user = true;
          break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            running = false;
            closed_by_user = true;
          }
          if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) dirty = true;
          break;
        case SDL_MOUSEMOTION:
          show_overlay();
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button == SDL_BUTTON_LEFT) {
            if (const auto at = screen.timeline_at(e.button.x, e.button.y); at && Clock::now() < overlay_until) {
              const Timeline t = session.timeline();
              seek_to(static_cast<pc::Time>(*at * double(t.length)));
            }
            show_overlay();
          }
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          const SDL_Keysym& k = e.key.keysym;
          if (e.type == SDL_KEYUP) {
            if (held.erase(k.scancode)) break;
            if (auto it = down.find(k.scancode); it != down.end()) {
              session.key(*it->second, false);
              down.erase(it);
            }
            break;
          }
          if (const WindowAction action = window_action(k); action != WindowAction::none) {
            held.insert(k.scancode);
            if (!e.key.repeat) act(action);
            break;
          }
          // A held key is one press: the log that replays the run holds presses and releases.
          if (e.key.repeat || down.count(k.scancode)) break;
          if (const PcKey* key = pc_key(k)) {
            session.key(*key, true);
            down[k.scancode] = key;
          }
          break;
        }
        default:
          break;
      }
      have_event = SDL_PollEvent(&e) != 0;
    }
    if (!running || x_window_gone() || StopSignals::received()) break;
    if (machine_done) {
      running = false;
      break;
    }
    if (Clock::now() < next_refresh) continue;
    next_refresh = std::max(next_refresh + std::chrono::nanoseconds(period / pc::kPicosPerNano),
                            Clock::now() - std::chrono::nanoseconds(period / pc::kPicosPerNano));

    // A frame that repeats the one before costs nothing: no upload, no present.
    if (auto p = session.present(); p && screen.show(*p)) dirty = true;
    const bool overlay_on = session.paused() || Clock::now() < overlay_until;
    if (overlay_on || overlay_was_on) dirty = true;
    overlay_was_on = overlay_on;
    if (!dirty) continue;
    if (!x_window_still_there()) break;
    dirty = false;
    if (overlay_on) {
      const Timeline t = session.timeline();
      const Overlay overlay{session.now(), t.length, t.scenes, session.paused()};
      screen.redraw(&overlay);
    } else {
      screen.redraw(nullptr);
    }
  }

  session.close();
  machine_thread.join();
  if (!options.record_keys.empty()) write_key_file(options.record_keys, session.key_file());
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
