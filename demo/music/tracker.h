// The tracker player: the demo's player (its loader, card code, voices and most of its effects) with
// the rules of ProTracker 2/3 where the demo's own player does less than a module from elsewhere
// needs: tremolo, pattern loop and delay, fine slides and vibrato as heard (and ProTracker's
// vibrato wave), the last sample offset again, a note cut that silences, breaks past the last row,
// the tempo at its exact rate, and the card in tune at 14 voices. The
// demo plays its own music with the demo's player; `vorn modplay` plays files with this one.
//
// It runs on the same records as the demo's player, plus its own below, and takes the demo's place
// on the timer interrupt: player_start as usual, then tracker_start, and tracker_timer_tick on
// vector 8.
#pragma once

#include <array>
#include <cstdint>

#include "demo/music/player_frame.h"
#include "demo/music/player_state.h"

namespace demo {

struct TrackerChannel {
  uint16_t base_volume = 0;  // the volume a tremolo swings around; ChannelState::volume is the heard one
  bool tremolo_active = false;
  uint8_t tremolo_position = 0;
  uint8_t tremolo_speed = 0;
  uint8_t tremolo_depth = 0;
  uint8_t last_offset = 0;   // 900 plays this one again
  uint8_t loop_row = 0;      // E60's row
  uint8_t loop_count = 0;    // E6x's repeats still to go
  bool cell_has_note = false;  // EDx delays only a note of its own cell
};

struct TrackerState {
  std::array<TrackerChannel, MAX_CHANNELS> channels{};
  uint16_t tempo = 125;
  // What the row being read asks for at its end.
  bool jump_pending = false;   // a position jump or pattern break
  int loop_to = -1;            // a pattern loop's row
  uint8_t pattern_delay = 0;   // rows the row lasts again
  // What the last row did, for those who watch.
  bool looped = false;
  uint16_t pattern = 0;
  uint16_t row = 0;
  uint16_t tick = 0;  // ticks since the row's own (a delayed row has more than its speed)
};

extern TrackerState tracker_state;

// The tick rate at 2.5 / tempo seconds a tick, for the timer interrupt the player programs
// (1,193,182 / 1,193 Hz): the phase accumulator carries at the exact rate on average.
constexpr uint32_t exact_tick_increment(uint16_t tempo) {
  constexpr uint64_t PIT_HZ = 1'193'182;
  const uint64_t numerator = (uint64_t{tempo} * 2 * TIMER_DIVISOR) << 32;
  const uint64_t denominator = 5 * PIT_HZ;
  return static_cast<uint32_t>((numerator + denominator / 2) / denominator);
}

// The tracker plays at most 8 channels: the card needs no more than its fewest voices, 14, and
// then plays at 617,400 / 14 = 44,100 Hz, a listener's own rate, where the demo's 20 voices give
// 30,870.
inline constexpr uint16_t TRACKER_VOICES = 14;

// The card's frequency control for a period at the rate it plays 14 voices (the register's bits
// 15..1 are the step in 1/512ths of a sample): the nearest the card can play. The demo's table is
// made for a step of 30.30 Hz; at 20 voices it is 30.15, and the music plays about 9 cents flat.
constexpr uint16_t tuned_frequency_for_period(uint16_t period) {
  if (period < 108 || period > MAX_PERIOD) return 0;
  constexpr uint64_t CLOCK = 3'579'364, CARD_RATE = 617'400 / TRACKER_VOICES;
  const uint64_t d = uint64_t{period} * CARD_RATE;
  return static_cast<uint16_t>(((CLOCK * 512 + d / 2) / d) << 1);
}

// After player_init_card: the card at 14 voices.
void tracker_init_card();

// After player_start: the tempo at 125 exactly, the card's frequencies in tune,
// and the tracker's own records cleared.
void tracker_start();
void tracker_timer_tick();
void tracker_process_row();
void tracker_process_effect_tick();

// What the tracker player is playing (the demo's frame with the tracker's row, tempo and loops).
PlayerFrame tracker_frame();

// The tracker's effect tables: the demo's, with the entries that differ.
extern const std::array<RowTickAction, 16> TRACKER_ROW_TICK_ACTIONS;
extern const std::array<EffectTickAction, 16> TRACKER_EFFECT_TICK_ACTIONS;

}  // namespace demo
