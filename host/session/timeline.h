// What the first silent pass of a run finds out: how long it lasts and where its scenes begin. The
// host knows nothing of the program's parts; it watches what the machine does: a mode set (the
// picture's size or refresh changes), a picture lit after a stretch of black (the whole DAC dark), or a
// new palette that then holds (a palette cycled or faded changes from frame to frame; a picture's
// own stays put).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/run/keys.h"
#include "pc/machine.h"

namespace host {

struct Timeline {
  pc::Time length = 0;        // the end of the run with its tail; where the scan stopped otherwise
  bool complete = false;      // false: the program was still waiting for a key when the keys ran out
  std::vector<pc::Time> scenes;  // scene starts, in order, the first at 0
};

// Watches frames for scene starts; fed every frame of a run, pixels or not.
class SceneMarks : public pc::FrameSink {
 public:
  bool wants_pixels() const override { return false; }
  void frame(const pc::Frame& f) override;
  const std::vector<pc::Time>& scenes() const { return scenes_; }

 private:
  void mark(pc::Time t);
  std::vector<pc::Time> scenes_{0};
  int width_ = 0, height_ = 0;
  int64_t refresh_num_ = 0, refresh_den_ = 0;
  int dark_frames_ = 0;
  uint64_t palette_ = 0;        // the DAC of the frame before
  pc::Time palette_since_ = 0;  // when it was loaded
  uint64_t held_ = 0;           // the last palette that held
};

// The whole run, silent and without pixels, from power-on with these keys. The program's data is
// put back as it was afterwards, so that a scan may run inside another run.
Timeline scan_timeline(const pc::MachineConfig& config, void (*program)(), std::span<const ScanCode> keys,
                       pc::Time tail);

struct Still {
  pc::Time start = -1;  // of the frame; -1 where the run never got there
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
};
// The frames on show at each of `times` (in order), from one silent pass that draws only near them;
// the program's data is put back afterwards, as by the scan.
std::vector<Still> stills_at(const pc::MachineConfig& config, void (*program)(), std::span<const ScanCode> keys,
                             std::span<const pc::Time> times);

}  // namespace host
