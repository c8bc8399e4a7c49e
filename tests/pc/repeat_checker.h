// A frame sink that holds the VGA to its word on repeated frames: a frame handed on as a repeat must
// be the frame before it, byte for byte, and the rows a frame says are as before must show the
// colours they showed in it. It also counts the frames that repeat their predecessor without being
// marked (the VGA may err on that side: it only costs a frame drawn again), and the rows said to be
// as before.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pc/sinks.h"

namespace vorn_test {

class RepeatChecker : public pc::FrameSink {
 public:
  void frame(const pc::Frame& f) override {
    const bool same = frames > 0 && f.width == width && f.height == height &&
                      std::equal(f.rgb.begin(), f.rgb.end(), rgb.begin(), rgb.end()) &&
                      std::equal(f.index.begin(), f.index.end(), index.begin(), index.end()) &&
                      std::equal(f.palette.begin(), f.palette.end(), palette.begin(), palette.end());
    ++frames;
    marks.push_back(f.repeat);
    if (f.rows_as_before > 0) {
      const size_t top = static_cast<size_t>(std::min(f.rows_as_before, f.height)) * static_cast<size_t>(f.width);
      const bool kept = frames > 1 && f.width == width && f.height == height && f.rgb.size() >= top &&
                        rgb.size() >= top && std::equal(f.rgb.begin(), f.rgb.begin() + static_cast<long>(top), rgb.begin());
      if (!kept) ++false_rows_as_before;
      if (!f.repeat) rows_as_before += static_cast<uint64_t>(f.rows_as_before);
    }
    if (f.repeat) {
      ++repeats;
      if (!same) ++false_repeats;
      return;
    }
    if (same) ++unmarked_repeats;
    width = f.width;
    height = f.height;
    rgb.assign(f.rgb.begin(), f.rgb.end());
    index.assign(f.index.begin(), f.index.end());
    palette.assign(f.palette.begin(), f.palette.end());
  }

  uint64_t frames = 0, repeats = 0, false_repeats = 0, unmarked_repeats = 0;
  uint64_t false_rows_as_before = 0, rows_as_before = 0;  // the latter in frames that are not repeats
  std::vector<bool> marks;  // each frame's repeat flag, in order

 private:
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  std::vector<uint8_t> index, palette;
};

}  // namespace vorn_test
