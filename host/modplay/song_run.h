// What the song's program, its interrupt wrapper and the listening loop share, inside modplay: a
// program is a plain function, so this lives in one place for the one song a machine plays.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>

#include "demo/music/player_frame.h"
#include "demo/music/tracker.h"
#include "host/modplay/song.h"
#include "pc/machine.h"

namespace host {

// A song that never comes back to a row it has played (or keeps jumping around) still ends.
constexpr double kLongestSong = 15 * 60;
// How much virtual time passes between looks at the stop conditions.
constexpr pc::Time kStep = pc::from_micros(10'000);

constexpr uint16_t kRowsPerPattern = 64;
constexpr uint16_t kPositions = 128;

struct Run {
  const SongSetup* setup = nullptr;
  const ModplayOptions* options = nullptr;

  pc::Time start = 0;        // when the player started
  pc::Time trace_until = 0;  // ticks from here on are past the end and not traced
  bool wrapped = false;      // a row tick came back to a row already played
  pc::Time wrapped_at = 0;
  std::bitset<kPositions * kRowsPerPattern> played;
  uint64_t ticks = 0;
  int depth = 0;             // interrupts inside interrupts
  uint8_t muted = 0;         // a bit per channel, silenced after every interrupt
  SongResult result;

  // To the speakers.
  double total = 0;          // the song's length in seconds, as a silent first pass found it
  bool paused = false;
  std::array<double, 8> meters{};
};

inline demo::PlayerFrame frame(const Run& r) {
  return r.options->as_demo ? demo::player_frame() : demo::tracker_frame();
}
inline double seconds_since(const Run& r, pc::Time at) { return double(at - r.start) / double(pc::kPicosPerSecond); }
inline double song_seconds(const Run& r) { return seconds_since(r, pc::Machine::current().now()); }
inline pc::Time at_seconds(const Run& r, double s) {
  return r.start + static_cast<pc::Time>(s * double(pc::kPicosPerSecond));
}

// Sets the player up for the file and starts the song from the top (again: after a first time).
void start_song(Run& r, bool again);

// Plays in silence, as fast as the machine goes, until `done` says so, `seconds` into the song or
// its end.
template <typename Done>
void skip(Run& r, double seconds, Done done, pc::Time step = pc::from_micros(1'000)) {
  pc::Machine& m = pc::Machine::current();
  r.setup->gate->set_muted(true);
  const pc::Time target = at_seconds(r, seconds);
  while (m.now() < target && !r.wrapped && !done()) m.idle_for(std::min(step, target - m.now()));
  m.gf1().flush();
  r.setup->gate->set_muted(false);
}

inline void skip_to(Run& r, double seconds) {
  skip(r, seconds, [] { return false; }, kStep);
}

// The song to the speakers, at the pace they play it, with the screen and the listener's keys.
void play_interactive(Run& r);

}  // namespace host
