#include "host/session/timeline.h"

#include <algorithm>

#include "demo/control/program_image.h"
#include "host/run/run_hash.h"

namespace host {

namespace {

// A fade to black and back takes longer than this; a flash between two pictures does not count.
constexpr int kDarkFrames = 3;
// Marks closer than this are one scene: a mode set and the fade-in that follows it.
constexpr pc::Time kSceneGap = pc::kPicosPerSecond;
// How long a palette must stay unchanged to be a picture's own.
constexpr pc::Time kHeld = pc::kPicosPerSecond / 2;

bool dark(std::span<const uint8_t> palette) {
  return std::all_of(palette.begin(), palette.end(), [](uint8_t v) { return v == 0; });
}

}  // namespace

void SceneMarks::mark(pc::Time t) {
  if (t - scenes_.back() >= kSceneGap) scenes_.push_back(t);
}

void SceneMarks::frame(const pc::Frame& f) {
  const bool mode_set = f.width != width_ || f.height != height_ || f.refresh_num != refresh_num_ ||
                        f.refresh_den != refresh_den_;
  if (mode_set && width_ != 0) mark(f.start);
  width_ = f.width;
  height_ = f.height;
  refresh_num_ = f.refresh_num;
  refresh_den_ = f.refresh_den;
  const uint64_t palette = fnv1a(f.palette.data(), f.palette.size());
  if (palette != palette_) {
    palette_ = palette;
    palette_since_ = f.start;
  } else if (palette != held_ && f.start - palette_since_ >= kHeld) {
    if (held_ != 0) mark(palette_since_);
    held_ = palette;
  }
  if (dark(f.palette)) {
    ++dark_frames_;
    return;
  }
  if (dark_frames_ >= kDarkFrames) mark(f.start);
  dark_frames_ = 0;
}

Timeline scan_timeline(const pc::MachineConfig& config, void (*program)(), std::span<const ScanCode> keys,
                       pc::Time tail) {
  demo::load_fresh_program_image();
  pc::Machine machine(config);
  for (const ScanCode& k : keys) machine.keyboard().schedule(k.at, k.code);
  SceneMarks marks;
  machine.set_frame_sink(&marks);
  Timeline timeline;
  try {
    machine.run(program);
    machine.idle_for(tail);
    timeline.complete = true;
  } catch (const pc::RunStopped&) {
    // Waiting at a prompt for a key nobody has typed yet: the timeline ends here for now.
  }
  timeline.length = machine.now();
  timeline.scenes = marks.scenes();
  return timeline;
}

}  // namespace host
