#include "host/session/present_clock.h"

#include <algorithm>
#include <chrono>

namespace host {

namespace {

// The device takes its sound in blocks (1024 frames at 48 kHz is 21.3 ms), and what it reports as
// played lags what is heard by up to one: the running clock may be this far ahead of a report
// without being corrected, and so runs at the wall's even rate between reports.
constexpr pc::Time kBand = pc::from_micros(25'000);
// A report further than this outside that band is taken as it is (a seek, a stall).
constexpr pc::Time kJump = pc::from_micros(60'000);
// Without new reports (sound starved, or paused at the device) the clock stops this far past the band.
constexpr pc::Time kCoast = pc::from_micros(30'000);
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
  pc::Time running = origin_virtual_ + (wall - origin_wall_);
  const bool fresh = !have_report_ || heard != last_report_;
  if (!have_report_ || heard > running + kJump || heard < running - kBand - kJump) {
    // The first report, or one far off (a stall, the device restarted): taken as it is.
    running = heard;
  } else if (running < heard) {
    // The device is never ahead of what it has played: catch up with it.
    running = heard;
  } else if (fresh && running > heard + kBand) {
    // Further ahead than a device block explains: drift back towards it, a little at a time.
    running -= (running - heard - kBand) / 8;
  }
  origin_virtual_ = running;
  origin_wall_ = wall;
  have_report_ = true;
  last_report_ = heard;
  // Without new reports (sound starved, or paused at the device) it stops a little past the last.
  return std::min(running, heard + kBand + kCoast);
}

pc::Time PresentClock::now(std::optional<pc::Time> heard, WallTime wall) {
  if (paused_) return paused_at_;
  if (holding_) return floor_;
  const pc::Time t = !heard ? origin_virtual_ + (wall - origin_wall_) : exact_ ? *heard : smoothed(*heard, wall);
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
