// What `vorn modplay` shows while it plays: a screen like a tracker player's on a terminal (title,
// format, position, speed and tempo, times, a meter per channel, the pattern's rows going by, the
// sample names or the keys on request), or one status line where there is no terminal to draw on.
// Both are pure functions of what is playing and the terminal's size, so that tests can look.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/music/player_frame.h"
#include "host/modplay/module_file.h"

namespace host {

struct ScreenInfo {
  std::string file;  // as given
  unsigned file_number = 1, file_count = 1;
  std::string title;
  ModuleLayout layout;
  bool demo_player = false;
  demo::PlayerFrame frame;
  double elapsed = 0, total = 0;
  bool paused = false, looping = false;
  int volume_percent = 100;
  uint8_t muted = 0;                  // a bit per channel
  std::array<double, 8> meters{};     // 0..1 per channel
  bool help = false, samples = false;
  const std::vector<uint8_t>* module = nullptr;  // the pattern rows come from here
  std::vector<std::string> sample_names;
};

// At most `height` lines, none longer than `width` (all ASCII: bytes are columns).
std::vector<std::string> screen_lines(const ScreenInfo& info, int width, int height);
std::string status_line(const ScreenInfo& info, int width);

// m:ss
std::string clock_text(double seconds);

}  // namespace host
