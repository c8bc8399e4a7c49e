// What the player is playing, in one read-only record, the way tracker libraries report a frame:
// for screens, traces and song-length checks, which look and never touch.
#pragma once

#include <array>
#include <cstdint>

#include "demo/music/player_state.h"

namespace demo {

struct ChannelFrame {
  uint16_t period = 0;             // 0: none, or cut
  uint16_t frequency_control = 0;  // what the card plays: a vibrato or arpeggio moves it off the period
  uint16_t note = 0;               // 1..36 for C-1..B-3 (the note of ProTracker's table at or below the period); 0: none
  uint16_t sample = 0;             // 1..31; 0 before the channel's first sample
  uint16_t volume = 0;             // 0..63, as heard (a tremolo's swing included)
  uint8_t effect = 0;              // the cell's command and parameter
  uint8_t param = 0;
  uint16_t trigger = TRIGGER_NONE;  // what the card is about to do to the voice
};

struct PlayerFrame {
  uint16_t order = 0;     // the order position whose pattern is playing
  uint16_t pattern = 0;
  uint16_t row = 0;       // the row last read
  uint16_t tick = 0;      // ticks since that row's tick
  uint16_t speed = 0;     // ticks a row
  uint16_t tempo = 0;     // beats a minute (125 is 50 ticks a second)
  double tick_rate = 0;   // ticks a second, as the tempo gives them
  bool looped = false;    // the row just read ends in a pattern loop's jump back ...
  uint16_t loop_row = 0;  // ... to this row
  uint16_t song_length = 0;
  uint16_t channel_count = 0;
  std::array<ChannelFrame, MAX_CHANNELS> channels{};
};

// The demo's player, as it stands.
PlayerFrame player_frame();

}  // namespace demo
