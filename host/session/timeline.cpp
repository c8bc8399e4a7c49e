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
  const demo::ProgramData watched = demo::save_program_data();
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
  demo::load_program_data(watched);
  return timeline;
}

namespace {

struct Stop {};

class StillFrames : public pc::FrameSink {
 public:
  StillFrames(const pc::Machine& m, std::span<const pc::Time> times) : machine_(m), times_(times), stills_(times.size()) {}
  bool wants_pixels() const override {
    return next_ < times_.size() && machine_.now() + pc::from_micros(100'000) >= times_[next_];
  }
  void frame(const pc::Frame& f) override {
    // Every time this frame's start has passed is shown the frame before it.
    while (next_ < times_.size() && f.start > times_[next_]) {
      stills_[next_] = last_;
      ++next_;
    }
    if (next_ == times_.size()) throw Stop{};
    last_ = Still{};
    if (f.rgb.empty()) return;
    last_.start = f.start;
    last_.width = f.width;
    last_.height = f.height;
    last_.rgb.assign(f.rgb.begin(), f.rgb.end());
  }
  std::vector<Still> take() {
    for (; next_ < times_.size(); ++next_) stills_[next_] = last_;
    return std::move(stills_);
  }

 private:
  const pc::Machine& machine_;
  std::span<const pc::Time> times_;
  std::vector<Still> stills_;
  Still last_;
  size_t next_ = 0;
};

}  // namespace

std::vector<Still> stills_at(const pc::MachineConfig& config, void (*program)(), std::span<const ScanCode> keys,
                             std::span<const pc::Time> times) {
  const demo::ProgramData watched = demo::save_program_data();
  demo::load_fresh_program_image();
  std::vector<Still> stills;
  {
    pc::Machine machine(config);
    for (const ScanCode& k : keys) machine.keyboard().schedule(k.at, k.code);
    StillFrames frames(machine, times);
    machine.set_frame_sink(&frames);
    try {
      machine.run(program);
      machine.idle_for(pc::kPicosPerSecond);
    } catch (const Stop&) {
    } catch (const pc::RunStopped&) {
    }
    stills = frames.take();
  }
  demo::load_program_data(watched);
  return stills;
}

}  // namespace host
