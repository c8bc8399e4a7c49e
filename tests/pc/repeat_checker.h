// A frame sink that holds the VGA to its word on repeated frames: a frame handed on as a repeat must
// be the frame before it, byte for byte. It also counts the frames that repeat their predecessor
// without being marked (the VGA may err on that side: it only costs a frame drawn again).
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
  std::vector<bool> marks;  // each frame's repeat flag, in order

 private:
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  std::vector<uint8_t> index, palette;
};

}  // namespace vorn_test
