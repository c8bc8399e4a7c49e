#include "host/session/present_clock.h"

#include <algorithm>
#include <chrono>

namespace host {

namespace {

// A report further than this from the running clock is taken as it is (a seek, a stall).
constexpr pc::Time kJump = pc::from_micros(40'000);
// Without new reports (sound starved, or paused at the device) the clock stops this far past the last.
constexpr pc::Time kCoast = pc::from_micros(50'000);
// A machine this far behind the wall clock sets it again.
constexpr pc::Time kBehind = pc::from_micros(400'000);

}  // namespace

WallTime wall_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() *
         pc::kPicosPerNano;
}

void PresentClock::restart_from(pc::Time t, WallTime wall) {
  floor_ = last_ = origin_virtual_ = t;
  origin_wall_ = wall;
  have_report_ = false;
}

pc::Time PresentClock::smoothed(pc::Time heard, WallTime wall) {
  const pc::Time running = origin_virtual_ + (wall - origin_wall_);
  if (!have_report_ || heard != last_report_) {
    const pc::Time error = heard - running;
    // A eighth of the error at each report: the steps average out, a drift is followed.
    const pc::Time corrected = !have_report_ || error > kJump || error < -kJump ? heard : running + error / 8;
    origin_virtual_ = corrected;
    origin_wall_ = wall;
    have_report_ = true;
    last_report_ = heard;
    return corrected;
  }
  return std::min(running, last_report_ + kCoast);
}

pc::Time PresentClock::now(std::optional<pc::Time> heard, WallTime wall) {
  if (paused_) return paused_at_;
  if (holding_) return floor_;
  const pc::Time t = heard ? smoothed(*heard, wall) : origin_virtual_ + (wall - origin_wall_);
  last_ = std::max({last_, floor_, t});
  return last_;
}

void PresentClock::hold(pc::Time target) {
  holding_ = true;
  floor_ = last_ = target;
  if (paused_) paused_at_ = target;
}

void PresentClock::start(WallTime wall) {
  if (!holding_) return;
  holding_ = false;
  restart_from(floor_, wall);
}

pc::Time PresentClock::set_paused(bool paused, std::optional<pc::Time> heard, WallTime wall) {
  if (paused == paused_) return now(heard, wall);
  if (paused) {
    paused_at_ = now(heard, wall);
    paused_ = true;
    return paused_at_;
  }
  paused_ = false;
  if (!holding_) restart_from(paused_at_, wall);
  return paused_at_;
}

void PresentClock::frame_produced(pc::Time start, bool with_sound, WallTime wall) {
  if (with_sound || paused_ || holding_) return;
  if (origin_virtual_ + (wall - origin_wall_) - start > kBehind) restart_from(start, wall);
}

}  // namespace host
