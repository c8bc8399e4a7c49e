// The window on the screen: one streaming texture with the PC's picture, drawn into the largest 4:3
// rectangle (or a whole multiple of 640x480 with --scale N) in one pass: crisp where the picture's
// size goes into that rectangle a whole number of times each way, filtered once otherwise. The
// timeline is drawn over the picture when asked for.
#pragma once

#include <SDL.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app/commands.h"
#include "host/session/session.h"

namespace host {

// What the timeline overlay shows.
struct Overlay {
  pc::Time now = 0, length = 0;
  std::vector<pc::Time> scenes;
  bool paused = false;
};

class Screen {
 public:
  explicit Screen(const WindowOptions& options);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  // The window was destroyed from outside: nothing of it is let go, the X server does that.
  void abandon() { abandoned_ = true; }

  SDL_Window* window() const { return window_; }
  // The window is made hidden: shown (full screen if asked) once the rest of the host is ready for
  // it, the sound device opened, so that it answers its keys from the moment it appears.
  void show_window();
  void set_title(const char* title) { SDL_SetWindowTitle(window_, title); }
  void toggle_fullscreen() { set_fullscreen(!full_); }
  void set_fullscreen(bool full);

  // Whether presenting waits for the display's refresh; how long one refresh takes.
  bool vsync() const { return vsync_; }
  pc::Time refresh_period() const;

  // Takes the picture's pixels, unless they are the ones it has already; says whether it did.
  bool show(const Picture& p);
  // Draws the picture (and the overlay, if given) and presents it.
  void redraw(const Overlay* overlay);
  // Where on the timeline a point of the window lies, 0..1; nothing when it is not on the bar.
  std::optional<double> timeline_at(int window_x, int window_y);

 private:
  struct Layout {
    SDL_Rect picture;
    SDL_Rect bar;      // the overlay's band
    int track_x0, track_x1, track_y, unit;
  };
  Layout layout();
  void draw_overlay(const Layout& l, const Overlay& o);
  void draw_text(int x, int y, int unit, const std::string& text);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  // The pixels in the texture, held so that their buffer is not used again for others meanwhile.
  std::shared_ptr<const std::vector<uint32_t>> uploaded_;
  int tex_w_ = 0, tex_h_ = 0;
  SDL_ScaleMode scale_mode_ = SDL_ScaleModeNearest;
  bool integer_ = false;
  bool vsync_ = false;
  bool abandoned_ = false;
  bool full_ = false;
  bool fullscreen_at_start_ = false;  // --fullscreen, applied as the window is shown
  SDL_Rect saved_{};  // the window before a full screen of our own
};

// A PNG of the picture in the directory, under the first free vorn-NNNN.png; says so on stderr.
void save_screenshot(const std::string& dir, const Picture& p);

}  // namespace host
