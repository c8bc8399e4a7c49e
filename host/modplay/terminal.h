// The terminal `vorn modplay` draws its screen on: standard output taken over for the song (the
// alternate screen, the cursor hidden), redrawn in place, its size read again after a resize
// (SIGWINCH), and put back as it was at the end.
#pragma once

#include <string>
#include <vector>

namespace host {

class Terminal {
 public:
  // Whether standard output is a terminal that can take a screen.
  static bool usable();

  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Columns and rows, as of the last resize.
  int width();
  int height();
  void draw(const std::vector<std::string>& lines);

 private:
  void read_size();
  int width_ = 80, height_ = 24;
};

}  // namespace host
