// The virtual time being seen and heard now, which decides which frame is shown and how far the
// machine may run ahead.
//
// With sound it follows the sound: the front end says which virtual time its device has played, in
// steps as coarse as the device takes its blocks (21 ms and more) and wavering by the resampler's
// delay. The clock runs on the wall's high-resolution time and is corrected only when a report says
// it is behind the device, or further ahead than a block explains (a large jump is taken at once),
// so that a display sampling it at its own refresh sees an even clock rather than a staircase; it
// never goes back. Without sound the wall clock is the
// clock, started when the machine reaches the time to show and set again when the machine falls far
// behind (a slow host, a debugger) rather than racing to catch up.
//
// A pause stops it; a seek holds it at the target until the machine has got there.
#pragma once

#include <optional>

#include "pc/time.h"

namespace host {

// Wall time in picoseconds, from any steady origin.
using WallTime = pc::Time;
WallTime wall_now();

class PresentClock {
 public:
  // `heard`: what the sound device plays now, or nothing without sound.
  pc::Time now(std::optional<pc::Time> heard, WallTime wall);

  // A seek: the clock stands at `target` until started.
  void hold(pc::Time target);
  // The machine has reached the time being held: the clock runs from there.
  void start(WallTime wall);
  bool holding() const { return holding_; }
  pc::Time held_at() const { return floor_; }

  // Returns the time it stopped or restarts at.
  pc::Time set_paused(bool paused, std::optional<pc::Time> heard, WallTime wall);
  bool paused() const { return paused_; }
  // While paused: shows another moment (a frame step).
  void move_paused(pc::Time t) { paused_at_ = floor_ = last_ = t; }

  // The heard time is taken as it is, not smoothed: the shell locks it to its display itself.
  void set_exact(bool exact) { exact_ = exact; }

  // Without sound: a machine that fell this far behind the wall sets the clock again.
  void frame_produced(pc::Time start, bool with_sound, WallTime wall);

 private:
  pc::Time smoothed(pc::Time heard, WallTime wall);
  void restart_from(pc::Time t, WallTime wall);

  bool exact_ = false;
  bool holding_ = true;
  bool paused_ = false;
  pc::Time paused_at_ = 0;
  pc::Time floor_ = 0;  // never earlier than this: the last seek or resume
  pc::Time last_ = 0;   // what it said last: never goes back
  // The wall clock's reference, and the smoothed sound clock's.
  pc::Time origin_virtual_ = 0;
  WallTime origin_wall_ = 0;
  bool have_report_ = false;
  pc::Time last_report_ = 0;
};

}  // namespace host
