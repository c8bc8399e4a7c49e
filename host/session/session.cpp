#include "host/session/session.h"

#include <algorithm>
#include <cstring>

#include "demo/control/program_image.h"
#include "host/inspector/live_inspector.h"

namespace host {

namespace {

// Thrown out of the machine's run from its sinks: a seek starts it again, a close ends it. Not
// std::exceptions, so that nothing on the way takes them for errors of the run.
struct Reseek {};
struct Closed {};

// Frames this far before a seek's target are drawn, so that the one on show at the target is among
// them whatever the refresh.
constexpr pc::Time kDrawBefore = pc::from_micros(100'000);
// From within this much of a scene's start, "previous scene" goes to the one before.
constexpr pc::Time kSceneGrace = pc::kPicosPerSecond;
// Keys come in bursts (a modifier and a key, a press and its release): the timeline is found again
// this long after the last.
constexpr pc::Time kScanSettle = pc::kPicosPerSecond / 2;

pc::Time whole_micros_up(pc::Time t) { return (t + pc::kPicosPerMicro - 1) / pc::kPicosPerMicro * pc::kPicosPerMicro; }

}  // namespace

// What one run from power-on knows of itself: where it goes live, and which seek it serves.
struct Session::Run {
  uint64_t generation;
  pc::Time target;
  bool live;  // past the target: frames go to the shell, sound to the device, keys to the machine
};

// The machine's frames: drawn only near and after the target, handed over, the viewer's keys fed in
// between, and the machine held while it is ahead of what is seen. The holding and the shell's
// breath come in the machine's turn after the frame (pc/turns.h), where the program called it.
class Session::Frames : public pc::FrameSink, public pc::TurnTaker {
 public:
  Frames(Session& s, pc::Machine& m, Run& run, inspector::LiveInspector& live)
      : s_(s), machine_(m), run_(run), live_(live) {}

  bool wants_pixels() const override { return run_.live || machine_.now() + kDrawBefore >= run_.target; }

  // The run ended before a frame began after the target (a seek to its last moments): the last
  // one is on show.
  void finish() {
    std::unique_lock lock(s_.mutex_);
    check(lock);
    if (run_.live) return;
    run_.live = true;
    if (candidate_.rgb) s_.push_locked(std::move(candidate_));
    s_.clock_.start(s_.output_.wall());
  }

  void frame(const pc::Frame& in) override {
    const bool drawn = !in.rgb.empty();
    const pc::Frame& f = inspect(in);
    {
      std::unique_lock lock(s_.mutex_);
      check(lock);
      if (live_.attached() && s_.timeline_.scenes.size() != scenes_) {
        scenes_ = s_.timeline_.scenes.size();
        live_.set_scenes(s_.timeline_.scenes);
      }
      if (!run_.live) {
        if (f.start <= run_.target) {
          if (drawn) candidate_ = picture(f);
        } else {
          // The frame on show at the target is the last one that began by then.
          run_.live = true;
          if (candidate_.rgb) s_.push_locked(std::move(candidate_));
          s_.clock_.start(s_.output_.wall());
        }
      }
      if (run_.live) {
        if (drawn) s_.push_locked(picture(f));
        feed_keys_locked();
        s_.clock_.frame_produced(f.start, s_.output_.heard().has_value(), s_.output_.wall());
        if (s_.scan_wanted_ && machine_.now() >= s_.scan_after_) s_.rescan_locked(&machine_);
      }
    }
    turn_for_ = f.start;
    wanted = true;
  }

  void take_turn() override {
    s_.output_.breathe();
    if (run_.live) pace(turn_for_);
  }

 private:
  void check(std::unique_lock<std::mutex>&) {
    if (s_.closing_) throw Closed{};
    if (s_.generation_ != run_.generation) throw Reseek{};
  }

  // With the inspector on, a drawn frame becomes its view; switched off, it lets go of the machine.
  const pc::Frame& inspect(const pc::Frame& f) {
    if (!s_.inspector_) {
      if (live_.attached()) live_.detach(machine_);
      return f;
    }
    if (f.rgb.empty()) return f;
    if (!live_.attached()) {
      live_.attach(machine_);
      scenes_ = 0;
    }
    const inspector::Canvas& c = live_.view(f);
    view_ = pc::Frame{};
    view_.start = f.start;
    view_.duration = f.duration;
    view_.width = c.width();
    view_.height = c.height();
    view_.rgb = c.rgb();
    return view_;
  }

  Picture picture(const pc::Frame& f) {
    Picture p;
    p.start = f.start;
    p.duration = f.duration;
    p.width = f.width;
    p.height = f.height;
    const size_t pixels = static_cast<size_t>(std::max(0, f.width)) * static_cast<size_t>(std::max(0, f.height));
    const auto rgb = f.rgb.first(std::min(pixels, f.rgb.size()));
    if (last_ && last_->size() == rgb.size() && std::memcmp(last_->data(), rgb.data(), rgb.size_bytes()) == 0) {
      p.rgb = last_;
      return p;
    }
    // A buffer nobody holds any longer, or a new one.
    std::shared_ptr<std::vector<uint32_t>> buffer;
    for (auto& b : pool_)
      if (b.use_count() == 1 && b != last_) {
        buffer = b;
        break;
      }
    if (!buffer) {
      buffer = std::make_shared<std::vector<uint32_t>>();
      if (pool_.size() < 48) pool_.push_back(buffer);
    }
    buffer->assign(rgb.begin(), rgb.end());
    last_ = buffer;
    p.rgb = buffer;
    return p;
  }

  // The controller holds one code at a time: the viewer's go in a millisecond apart, on whole
  // microseconds as a key file's do, so that the log plays back exactly.
  void feed_keys_locked() {
    if (s_.pending_.empty()) return;
    for (uint8_t code : s_.pending_) {
      next_key_ = whole_micros_up(std::max(next_key_, machine_.now()));
      machine_.keyboard().schedule(next_key_, code);
      s_.log_.push_back({next_key_, code});
      next_key_ += kKeyGap;
    }
    s_.pending_.clear();
    // Once the keys have settled the timeline is found again: a key may end the show, or start it.
    s_.scan_wanted_ = true;
    s_.scan_after_ = machine_.now() + kScanSettle;
  }

  // Holds the machine while it is more than the lead ahead of what is seen, or paused. The card
  // hands over its sound every 10 ms of virtual time, so the clock cannot stall behind a held
  // machine.
  void pace(pc::Time start) {
    for (;;) {
      {
        std::unique_lock lock(s_.mutex_);
        check(lock);
        if (!s_.clock_.paused() && start - s_.now_locked() <= s_.config_.lead) return;
      }
      s_.output_.wait();
    }
  }

  Session& s_;
  pc::Machine& machine_;
  Run& run_;
  inspector::LiveInspector& live_;
  size_t scenes_ = 0;  // the timeline's scenes the inspector has been told of
  pc::Frame view_;
  Picture candidate_;
  pc::Time turn_for_ = 0;  // the start of the frame the turn comes after
  std::shared_ptr<std::vector<uint32_t>> last_;
  std::vector<std::shared_ptr<std::vector<uint32_t>>> pool_;
  pc::Time next_key_ = 0;
};

// The card's sound: timed from power-on, silent until the target, through the gain to the shell.
class Session::Audio : public pc::AudioSink {
 public:
  Audio(Session& s, const Run& run, inspector::LiveInspector& live) : s_(s), run_(run), live_(live), timed_(this), gain_(&timed_, OutputLevel{s.config_.gain_db, s.config_.high_pass}) {}

  void audio(std::span<const int16_t> stereo, uint32_t rate) override {
    if (rate == 0) return;
    live_.audio(stereo, rate);
    if (rate != rate_) {
      segment_start_ = end();
      segment_frames_ = 0;
      rate_ = rate;
    }
    const pc::Time start = end();
    const size_t frames = stereo.size() / 2;
    segment_frames_ += frames;
    if (!s_.config_.sound || end() <= run_.target) return;
    // The frames before the target were heard (or not) in the run that led here.
    size_t skip = 0;
    if (start < run_.target)
      skip = static_cast<size_t>((static_cast<pc::Int128>(run_.target - start) * rate + pc::kPicosPerSecond - 1) /
                                 pc::kPicosPerSecond);
    skip = std::min(skip, frames);
    block_start_ = start + static_cast<pc::Time>(static_cast<pc::Int128>(skip) * pc::kPicosPerSecond / rate);
    gain_.audio(stereo.subspan(2 * skip), rate);
  }

  std::string clip_warning() const { return gain_.clip_warning(); }

 private:
  struct Timed : pc::AudioSink {
    explicit Timed(Audio* a) : a_(a) {}
    void audio(std::span<const int16_t> stereo, uint32_t rate) override {
      a_->s_.output_.sound(stereo, rate, a_->block_start_);
    }
    Audio* a_;
  };

  pc::Time end() const {
    if (rate_ == 0) return segment_start_;
    return segment_start_ + static_cast<pc::Time>(static_cast<pc::Int128>(segment_frames_) * pc::kPicosPerSecond / rate_);
  }

  Session& s_;
  const Run& run_;
  inspector::LiveInspector& live_;
  Timed timed_;
  GainSink gain_;
  uint32_t rate_ = 0;
  pc::Time segment_start_ = 0;
  uint64_t segment_frames_ = 0;
  pc::Time block_start_ = 0;
};

Session::Session(SessionConfig config, SessionOutput& output) : config_(std::move(config)), output_(output) {
  clock_.set_exact(output_.heard_is_shown_time());
  std::stable_sort(config_.script.begin(), config_.script.end(),
                   [](const ScanCode& a, const ScanCode& b) { return a.at < b.at; });
}

Session::~Session() = default;

pc::RunResult Session::run() {
  std::string clip_warning;
  for (;;) {
    Run run{};
    std::vector<ScanCode> keys;
    {
      std::lock_guard lock(mutex_);
      if (closing_) return {};
      run = Run{generation_, target_, false};
      keys = keys_before_locked(pc::kNever);
      ended_ = false;
      if (scan_wanted_) rescan_locked(nullptr);
    }
    output_.sound_cut(run.target);
    demo::load_fresh_program_image();
    pc::Machine machine(config_.machine);
    machine.set_live_input(true);
    for (const ScanCode& k : keys) machine.keyboard().schedule(k.at, k.code);
    inspector::LiveInspector live;  // attached by the frames while the viewer has it on
    Frames frames(*this, machine, run, live);
    Audio audio(*this, run, live);
    machine.set_frame_sink(&frames);
    machine.set_turn_taker(&frames);
    machine.set_audio_sink(&audio);
    pc::RunResult result;
    try {
      result = machine.run(config_.program);
      machine.idle_for(config_.tail);
      machine.gf1().flush();
      frames.finish();
    } catch (const Reseek&) {
      continue;
    } catch (const Closed&) {
      return {};
    }
    if (const std::string w = audio.clip_warning(); !w.empty()) std::fprintf(stderr, "%s\n", w.c_str());
    {
      std::lock_guard lock(mutex_);
      if (generation_ != run.generation) continue;
      ended_ = true;
      end_ = machine.now();
    }
    // The shell shows and plays the rest; a seek meanwhile runs again.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closing_) return result;
        if (generation_ != run.generation) break;
      }
      if (finished()) return result;
      output_.wait();
    }
  }
}

std::vector<ScanCode> Session::keys_before_locked(pc::Time t) const {
  std::vector<ScanCode> keys;
  for (const ScanCode& k : config_.script)
    if (k.at < t) keys.push_back(k);
  for (const ScanCode& k : log_)
    if (k.at < t) keys.push_back(k);
  std::stable_sort(keys.begin(), keys.end(), [](const ScanCode& a, const ScanCode& b) { return a.at < b.at; });
  return keys;
}

void Session::push_locked(Picture p) {
  frames_.push_back(std::move(p));
  // A shell that stopped taking them (minimised, a debugger) gets the newest.
  while (frames_.size() > 64) frames_.pop_front();
}

// The scan runs the program inside the run being watched, on its thread: the program's data is one
// (as a DOS program's data segment is), so the watched run's is put aside meanwhile, and the
// machine's operations go back to the watched machine after it.
void Session::rescan_locked(pc::Machine* watched) {
  scan_wanted_ = false;
  const std::vector<ScanCode> keys = keys_before_locked(pc::kNever);
  mutex_.unlock();
  Timeline t = scan_timeline(config_.machine, config_.program, keys, config_.tail);
  mutex_.lock();
  if (watched) watched->bind();
  timeline_ = std::move(t);
}

void Session::key(const PcKey& key, bool down) {
  const auto codes = key_event_codes(key, down);
  this->codes(codes);
}

void Session::codes(std::span<const uint8_t> codes) {
  std::lock_guard lock(mutex_);
  pending_.insert(pending_.end(), codes.begin(), codes.end());
}

pc::Time Session::seek(pc::Time target) {
  std::lock_guard lock(mutex_);
  if (timeline_.complete) target = std::min(target, timeline_.length - 1);
  target = std::max<pc::Time>(0, target);
  ++generation_;
  target_ = target;
  if (std::erase_if(log_, [&](const ScanCode& k) { return k.at >= target; }) > 0) scan_wanted_ = true;
  pending_.clear();
  frames_.clear();
  clock_.hold(target);
  return target;
}

void Session::scene(int direction) {
  pc::Time to = 0;
  {
    std::lock_guard lock(mutex_);
    const pc::Time at = now_locked();
    const auto& s = timeline_.scenes;
    if (direction > 0) {
      const auto next = std::upper_bound(s.begin(), s.end(), at);
      if (next == s.end()) return;
      to = *next;
    } else {
      auto here = std::upper_bound(s.begin(), s.end(), at);
      if (here == s.begin()) return;
      --here;
      if (at - *here < kSceneGrace && here != s.begin()) --here;
      to = *here;
    }
  }
  seek(to);
}

void Session::step(int direction) {
  set_paused(true);
  pc::Time to = 0;
  {
    std::lock_guard lock(mutex_);
    if (direction > 0) {
      // The next frame is usually made already: the clock moves to it without a run.
      for (const Picture& p : frames_)
        if (p.start > current_.start) {
          clock_.move_paused(p.start);
          return;
        }
      to = current_.start + std::max<pc::Time>(current_.duration, 1);
    } else {
      if (current_.start <= 0) return;
      to = current_.start - 1;
    }
  }
  seek(to);
}

pc::Time Session::set_paused(bool paused) {
  pc::Time at;
  {
    std::lock_guard lock(mutex_);
    if (paused == clock_.paused()) return now_locked();
    at = clock_.set_paused(paused, output_.heard(), output_.wall());
  }
  output_.sound_paused(paused);
  return at;
}

bool Session::paused() {
  std::lock_guard lock(mutex_);
  return clock_.paused();
}

pc::Time Session::now_locked() { return clock_.now(output_.heard(), output_.wall()); }

pc::Time Session::now() {
  std::lock_guard lock(mutex_);
  return now_locked();
}

std::optional<Picture> Session::present() {
  std::lock_guard lock(mutex_);
  // Once the run has ended and its sound has been played, whatever is left is due (the sound's
  // clock stops at its end, a little before the last frame's start).
  const pc::Time now = ended_ && !clock_.paused() && output_.drained() ? pc::kNever : now_locked();
  bool fresh = false;
  while (!frames_.empty() && frames_.front().start <= now) {
    current_ = std::move(frames_.front());
    frames_.pop_front();
    fresh = true;
  }
  if (!fresh) return std::nullopt;
  return current_;
}

Picture Session::current() {
  std::lock_guard lock(mutex_);
  return current_;
}

bool Session::finished() {
  std::lock_guard lock(mutex_);
  return ended_ && frames_.empty() && !clock_.paused() && output_.drained();
}

void Session::close() {
  std::lock_guard lock(mutex_);
  closing_ = true;
}

bool Session::closing() {
  std::lock_guard lock(mutex_);
  return closing_;
}

Timeline Session::timeline() {
  std::lock_guard lock(mutex_);
  Timeline t = timeline_;
  if (ended_) {
    t.length = end_;
    t.complete = true;
  } else if (!t.complete) {
    t.length = std::max(t.length, now_locked());
  }
  return t;
}

std::vector<ScanCode> Session::key_log() {
  std::lock_guard lock(mutex_);
  return keys_before_locked(pc::kNever);
}

std::string Session::key_file() { return key_file_text(key_log()); }

}  // namespace host
