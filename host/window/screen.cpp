#include "host/window/screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/video/png_writer.h"
#include "host/window/sdl_setup.h"
#include "pc/fonts.h"

namespace host {

namespace {

constexpr int kBaseWidth = 640, kBaseHeight = 480;  // what --scale multiplies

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

// Whether the renderer is OpenGL on Mesa's software rasterizer (a virtual display, a machine
// without a GPU).
bool software_gl(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get_string ? get_string(0x1F01) : nullptr;  // GL_RENDERER
  if (!name) return false;
  const std::string text(reinterpret_cast<const char*>(name));
  return text.find("llvmpipe") != std::string::npos || text.find("softpipe") != std::string::npos ||
         text.find("Software Rasterizer") != std::string::npos;
}

std::string clock_text(pc::Time t) {
  const double s = std::max(0.0, double(t) / double(pc::kPicosPerSecond));
  char text[32];
  std::snprintf(text, sizeof text, "%d:%04.1f", static_cast<int>(s / 60), s - 60 * static_cast<int>(s / 60));
  return text;
}

}  // namespace

Screen::Screen(const WindowOptions& options) {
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
  // Mesa's software rasterizer, if that is what GL turns out to be, is let go of again at once
  // (below): it need not start a thread for every processor first. A value the user gave stands.
  setenv("LP_NUM_THREADS", "0", 0);
  // Hidden until show_window: it appears once it answers its keys.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  window_ = SDL_CreateWindow("Vorn", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!window_) throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  SDL_SetWindowMinimumSize(window_, 320, 240);
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  // Mesa's software rasterizer dies when the window is destroyed from outside during a present
  // (its back buffer is let go of while it still draws into it; seen once in some 30 closes under
  // Xvfb, however the present is guarded). SDL's own software renderer draws the same picture
  // into the window's shared-memory image, where a window gone is an X error and nothing worse;
  // on a software GL it also costs less, having no GL to go through.
  if (renderer_ && software_gl(renderer_)) {
    SDL_DestroyRenderer(renderer_);
    // (The window's image itself, not a GL texture standing in for it, which SDL would otherwise
    // make it.)
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  }
  if (!renderer_) {
    SDL_DestroyWindow(window_);
    throw std::runtime_error(std::string("cannot draw in the window: ") + SDL_GetError());
  }
  SDL_RendererInfo info;
  vsync_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
  fullscreen_at_start_ = options.fullscreen;
}

void Screen::show_window() {
  SDL_ShowWindow(window_);
  if (fullscreen_at_start_) set_fullscreen(true);
}

Screen::~Screen() {
  if (abandoned_) return;
  if (texture_) SDL_DestroyTexture(texture_);
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
}

  // Full screen is the window manager's to give: SDL asks for it and takes the new size as given.
// With no window manager nobody answers, and SDL would draw for a screen-sized window that is
// still the old size, showing a corner of the picture. There the window covers the screen itself:
// without a manager, a window is where and as large as it says.
void Screen::set_fullscreen(bool full) {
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
  redraw(nullptr);
}

bool Screen::show(const Picture& p) {
  if (!p.rgb || p.rgb == uploaded_) return false;
  if (!texture_ || p.width != tex_w_ || p.height != tex_h_) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, p.width, p.height);
    if (!texture_) throw std::runtime_error(std::string("cannot make a texture: ") + SDL_GetError());
    tex_w_ = p.width;
    tex_h_ = p.height;
    scale_mode_ = SDL_ScaleModeNearest;
    SDL_SetTextureScaleMode(texture_, scale_mode_);
  }
  SDL_UpdateTexture(texture_, nullptr, p.rgb->data(), p.width * 4);
  uploaded_ = p.rgb;
  return true;
}

pc::Time Screen::refresh_period() const {
  SDL_DisplayMode mode;
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
  const int hz = SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
  return pc::kPicosPerSecond / hz;
}

Screen::Layout Screen::layout() {
  // The size the renderer really draws at, asked anew each time: a change of full screen, or a
  // window manager's resize, is not always announced by an event.
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  Layout l{};
  l.picture = picture_rect(std::max(out_w, 1), std::max(out_h, 1), integer_);
  l.unit = std::max(1, l.picture.h / 480);
  const int height = 30 * l.unit;
  l.bar = SDL_Rect{l.picture.x, l.picture.y + l.picture.h - height, l.picture.w, height};
  l.track_x0 = l.bar.x + 12 * l.unit;
  l.track_x1 = l.bar.x + l.bar.w - 12 * l.unit;
  l.track_y = l.bar.y + 20 * l.unit;
  return l;
}

void Screen::redraw(const Overlay* overlay) {
  const Layout l = layout();
  SDL_RenderSetViewport(renderer_, nullptr);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (texture_) {
    // One pass: whole multiples each way stay crisp, anything else is filtered once.
    const bool whole = l.picture.w % tex_w_ == 0 && l.picture.h % tex_h_ == 0;
    const SDL_ScaleMode mode = whole ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
    if (mode != scale_mode_) {
      SDL_SetTextureScaleMode(texture_, mode);
      scale_mode_ = mode;
    }
    SDL_RenderCopy(renderer_, texture_, nullptr, &l.picture);
  }
  if (overlay) draw_overlay(l, *overlay);
  SDL_RenderPresent(renderer_);
}

void Screen::draw_text(int x, int y, int unit, const std::string& text) {
  std::vector<SDL_Rect> dots;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto& glyph = pc::FONT_8X8[static_cast<unsigned char>(text[i])];
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col)
        if (glyph[row] & (0x80 >> col))
          dots.push_back({x + (static_cast<int>(i) * 8 + col) * unit, y + row * unit, unit, unit});
  }
  if (!dots.empty()) SDL_RenderFillRects(renderer_, dots.data(), static_cast<int>(dots.size()));
}

void Screen::draw_overlay(const Layout& l, const Overlay& o) {
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 170);
  SDL_RenderFillRect(renderer_, &l.bar);
  const int u = l.unit, span = std::max(1, l.track_x1 - l.track_x0);
  auto x_of = [&](pc::Time t) {
    const double f = o.length > 0 ? std::clamp(double(t) / double(o.length), 0.0, 1.0) : 0.0;
    return l.track_x0 + static_cast<int>(f * span);
  };
  const int here = x_of(o.now);
  SDL_SetRenderDrawColor(renderer_, 90, 90, 90, 255);
  const SDL_Rect track{l.track_x0, l.track_y, span, 3 * u};
  SDL_RenderFillRect(renderer_, &track);
  SDL_SetRenderDrawColor(renderer_, 230, 180, 40, 255);
  const SDL_Rect played{l.track_x0, l.track_y, here - l.track_x0, 3 * u};
  SDL_RenderFillRect(renderer_, &played);
  SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 255);
  for (pc::Time s : o.scenes) {
    const SDL_Rect mark{x_of(s), l.track_y - 3 * u, u, 9 * u};
    SDL_RenderFillRect(renderer_, &mark);
  }
  const SDL_Rect knob{here - 2 * u, l.track_y - 2 * u, 5 * u, 7 * u};
  SDL_RenderFillRect(renderer_, &knob);
  const std::string text = clock_text(o.now) + " / " + clock_text(o.length) + (o.paused ? "  paused" : "");
  draw_text(l.track_x0, l.bar.y + 5 * u, u, text);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
}

std::optional<double> Screen::timeline_at(int window_x, int window_y) {
  int win_w = 0, win_h = 0, out_w = 0, out_h = 0;
  SDL_GetWindowSize(window_, &win_w, &win_h);
  SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  if (win_w <= 0 || win_h <= 0) return std::nullopt;
  const int x = window_x * out_w / win_w, y = window_y * out_h / win_h;
  const Layout l = layout();
  if (y < l.bar.y || y >= l.bar.y + l.bar.h || x < l.bar.x || x >= l.bar.x + l.bar.w) return std::nullopt;
  return std::clamp(double(x - l.track_x0) / double(std::max(1, l.track_x1 - l.track_x0)), 0.0, 1.0);
}

void save_screenshot(const std::string& dir, const Picture& p) {
  if (!p.rgb || p.rgb->empty()) {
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
    write_png_rgb(path, p.width, p.height, *p.rgb);
    std::fprintf(stderr, "vorn: screenshot %s (%dx%d)\n", path.c_str(), p.width, p.height);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn: no screenshot: %s\n", e.what());
  }
}

}  // namespace host
