#include "host/window/sdl_setup.h"

#include <SDL_syswm.h>
#ifdef SDL_VIDEO_DRIVER_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <atomic>
#include <string>

namespace host {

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

#ifdef SDL_VIDEO_DRIVER_X11
// A window destroyed from outside (xkill, a window manager that gives up on it) makes every later
// call that names it an X error, and Xlib's own handler ends the process with a page of text. The
// errors about our window mean only that it is gone, and end the run as closing it would.
namespace {

std::atomic<unsigned long> g_x_window{0};
std::atomic<bool> g_x_window_gone{false};
Display* g_x_display = nullptr;
XErrorHandler g_previous_x_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  if (g_x_window_gone || (g_x_window != 0 && error->resourceid == g_x_window) || error->error_code == BadWindow) {
    g_x_window_gone = true;
    return 0;
  }
  return g_previous_x_handler ? g_previous_x_handler(display, error) : 0;
}

}  // namespace

void watch_x_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  g_x_window = info.info.x11.window;
  g_x_display = info.info.x11.display;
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
bool x_window_still_there() {
  if (g_x_window_gone) return false;
  if (!g_x_display || !g_x_window) return true;
  // One round trip: a window destroyed since the last event fails it (and the handler above marks
  // it gone) before the renderer presents into a drawable that is no longer there, which the
  // software GL driver does not survive.
  XWindowAttributes attributes;
  return XGetWindowAttributes(g_x_display, g_x_window, &attributes) != 0 && !g_x_window_gone;
}
#else
void watch_x_window(SDL_Window*) {}
bool x_window_destroyed(const SDL_Event&) { return false; }
bool x_window_gone() { return false; }
bool x_window_still_there() { return true; }
#endif


}  // namespace host
