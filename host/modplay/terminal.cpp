#include "host/modplay/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

std::atomic<bool> g_resized{false};
void on_resize(int) { g_resized = true; }

struct sigaction g_saved {};

void write_all(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(1, text.data() + at, text.size() - at);
    if (n <= 0) return;  // a terminal that went away: nothing to draw on
    at += static_cast<size_t>(n);
  }
}

}  // namespace

bool Terminal::usable() {
  const char* term = std::getenv("TERM");
  return isatty(1) && term && std::strcmp(term, "dumb") != 0;
}

Terminal::Terminal() {
  struct sigaction action {};
  action.sa_handler = on_resize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, &g_saved);
  read_size();
  // The alternate screen, the cursor hidden, no line wrap: a line too long is cut, never wrapped.
  write_all("\033[?1049h\033[?25l\033[?7l\033[H\033[2J");
}

Terminal::~Terminal() {
  write_all("\033[?7h\033[?25h\033[?1049l");
  sigaction(SIGWINCH, &g_saved, nullptr);
}

void Terminal::read_size() {
  winsize size {};
  if (ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    width_ = size.ws_col;
    height_ = size.ws_row;
  }
}

int Terminal::width() {
  if (g_resized.exchange(false)) read_size();
  return width_;
}

int Terminal::height() { return height_; }

void Terminal::draw(const std::vector<std::string>& lines) {
  std::string out = "\033[H";
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    out += "\033[K";
    if (i + 1 < lines.size()) out += "\r\n";
  }
  out += "\033[J";
  write_all(out);
}

}  // namespace host
