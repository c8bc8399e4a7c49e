// The tracker player's effects: the demo's tables, with the entries where ProTracker does more.
#include <algorithm>

#include "demo/music/tracker.h"

namespace demo {

namespace {

uint8_t high_nibble(uint8_t v) { return static_cast<uint8_t>(v >> 4); }
uint8_t low_nibble(uint8_t v) { return static_cast<uint8_t>(v & 0x0F); }

// ProTracker's own sine (the demo's player rounds the same curve differently by one here and there).
constexpr std::array<uint8_t, 32> PROTRACKER_SINE = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

TrackerChannel& extras(const ChannelState& ch) {
  return tracker_state.channels[static_cast<size_t>(&ch - channel_states) % MAX_CHANNELS];
}

// ----- row tick ------------------------------------------------------------------------------------

void row_tremolo(ChannelState& ch, uint8_t param) {
  TrackerChannel& e = extras(ch);
  if (high_nibble(param) != 0) e.tremolo_speed = high_nibble(param);
  if (low_nibble(param) != 0) e.tremolo_depth = low_nibble(param);
}

// 900 takes the last offset again. Only a note starts at an offset: without one the playing note
// goes on where it is (the parameter is still remembered).
void row_sample_offset(ChannelState& ch, uint8_t param) {
  TrackerChannel& e = extras(ch);
  if (param != 0) e.last_offset = param;
  if (ch.trigger != TRIGGER_NOTE) return;
  ROW_TICK_ACTIONS[9](ch, e.last_offset);
}

void row_position_jump(ChannelState& ch, uint8_t param) {
  ROW_TICK_ACTIONS[11](ch, param);
  tracker_state.jump_pending = true;
}

// Decimal in its nibbles; a row past the pattern's last is row 0 of the next pattern.
void row_pattern_break(ChannelState&, uint8_t param) {
  song_position.row = 63;  // the row step after this makes it 64: the next row starts a pattern
  const uint16_t row = static_cast<uint16_t>(high_nibble(param) * 10 + low_nibble(param));
  song_position.break_row = row <= 63 ? row : 0;
  tracker_state.jump_pending = true;
}

void row_speed(ChannelState&, uint8_t param) {
  if (param == 0) return;
  if (param < 32) {
    player_clock.speed = param;
    player_clock.tick_countdown = param;
  } else {
    tracker_state.tempo = param;
    player_clock.tick_increment = exact_tick_increment(param);
  }
}

// A fine slide moves the pitch heard at once, not only the period.
void ext_fine_portamento_up(ChannelState& ch, uint8_t y) {
  EXTENDED_ROW_TICK_ACTIONS[1](ch, y);
  ch.frequency_control = frequency_of(ch.period);
}

void ext_fine_portamento_down(ChannelState& ch, uint8_t y) {
  EXTENDED_ROW_TICK_ACTIONS[2](ch, y);
  ch.frequency_control = frequency_of(ch.period);
}

// E60 marks the row; E6x goes back to it x times. Each channel keeps its own mark and count.
void ext_pattern_loop(ChannelState& ch, uint8_t x) {
  TrackerChannel& e = extras(ch);
  if (x == 0) {
    e.loop_row = static_cast<uint8_t>(song_position.row & 63);
    return;
  }
  if (e.loop_count == 0) {
    e.loop_count = x;
  } else if (--e.loop_count == 0) {
    return;
  }
  tracker_state.loop_to = e.loop_row;
}

// The note goes silent (its volume to 0) and plays on: a later volume brings it back.
void cut(ChannelState& ch) {
  ch.volume = 0;
  extras(ch).tremolo_active = false;
}

void ext_note_cut_now(ChannelState& ch, uint8_t y) {
  if (y == 0) cut(ch);
}

void ext_pattern_delay(ChannelState&, uint8_t x) { tracker_state.pattern_delay = x; }

void row_extended(ChannelState& ch, uint8_t param);

// ----- effect ticks --------------------------------------------------------------------------------

// The heard volume swings around the channel's volume by the sine, depth / 64 of it: up in the
// first half of the wave, down in the second.
void tick_tremolo(ChannelState& ch) {
  TrackerChannel& e = extras(ch);
  const int a = PROTRACKER_SINE[(e.tremolo_position >> 2) & 31] * e.tremolo_depth / 64;
  e.base_volume = ch.volume;
  e.tremolo_active = true;
  const int heard = e.tremolo_position < 128 ? ch.volume + a : ch.volume - a;
  ch.volume = static_cast<uint16_t>(std::clamp(heard, 0, 63));
  e.tremolo_position = static_cast<uint8_t>(e.tremolo_position + 4 * e.tremolo_speed);
}

// ProTracker's vibrato: the wave read where it is, then moved on; its first half lowers the pitch.
void vibrato(ChannelState& ch, uint8_t speed, uint8_t depth) {
  const int a = PROTRACKER_SINE[(ch.vibrato_position >> 2) & 31] * depth / 128;
  int p = ch.vibrato_position < 128 ? ch.period + a : ch.period - a;
  // The card's table ends at the fine-tune row's ends; a cut note (period 0) stays at the low end.
  const int lowest = PERIOD_TABLE[ch.finetune_row & 15][35], highest = PERIOD_TABLE[ch.finetune_row & 15][0];
  if (p <= 0 || p > highest) p = highest;
  if (p < lowest) p = lowest;
  ch.frequency_control = frequency_of(static_cast<uint16_t>(p));
  ch.vibrato_position = static_cast<uint8_t>(ch.vibrato_position + 4 * speed);
}

void tick_vibrato(ChannelState& ch) { vibrato(ch, high_nibble(ch.effect_param), low_nibble(ch.effect_param)); }

// 6xy: the volume slide of Axy, and the vibrato the last 4xy set.
void tick_vibrato_volume_slide(ChannelState& ch) {
  EFFECT_TICK_ACTIONS[0xA](ch);
  vibrato(ch, static_cast<uint8_t>(ch.vibrato_speed / 16), ch.vibrato_depth);
}

void ext_note_cut(ChannelState& ch, uint8_t y) {
  if (ch.row_tick == y) cut(ch);
}

// EDx delays the note of its own cell; without one there is nothing to start.
void ext_note_delay(ChannelState& ch, uint8_t y) {
  if (extras(ch).cell_has_note) EXTENDED_EFFECT_TICK_ACTIONS[0xD](ch, y);
}

void tick_extended(ChannelState& ch);

const std::array<ExtendedAction, 16> TRACKER_EXTENDED_ROW_TICK_ACTIONS = [] {
  std::array<ExtendedAction, 16> t = EXTENDED_ROW_TICK_ACTIONS;
  t[0x1] = ext_fine_portamento_up;
  t[0x2] = ext_fine_portamento_down;
  t[0x6] = ext_pattern_loop;
  t[0xC] = ext_note_cut_now;
  t[0xE] = ext_pattern_delay;
  return t;
}();

const std::array<ExtendedAction, 16> TRACKER_EXTENDED_EFFECT_TICK_ACTIONS = [] {
  std::array<ExtendedAction, 16> t = EXTENDED_EFFECT_TICK_ACTIONS;
  t[0xC] = ext_note_cut;
  t[0xD] = ext_note_delay;
  return t;
}();

void row_extended(ChannelState& ch, uint8_t param) {
  TRACKER_EXTENDED_ROW_TICK_ACTIONS[high_nibble(param)](ch, low_nibble(param));
}

void tick_extended(ChannelState& ch) {
  TRACKER_EXTENDED_EFFECT_TICK_ACTIONS[high_nibble(ch.effect_param)](ch, low_nibble(ch.effect_param));
}

}  // namespace

// The demo's tables are constant-initialised, so they are in place before these copies are made.
const std::array<RowTickAction, 16> TRACKER_ROW_TICK_ACTIONS = [] {
  std::array<RowTickAction, 16> t = ROW_TICK_ACTIONS;
  t[0x7] = row_tremolo;
  t[0x9] = row_sample_offset;
  t[0xB] = row_position_jump;
  t[0xD] = row_pattern_break;
  t[0xE] = row_extended;
  t[0xF] = row_speed;
  return t;
}();

const std::array<EffectTickAction, 16> TRACKER_EFFECT_TICK_ACTIONS = [] {
  std::array<EffectTickAction, 16> t = EFFECT_TICK_ACTIONS;
  t[0x4] = tick_vibrato;
  t[0x6] = tick_vibrato_volume_slide;
  t[0x7] = tick_tremolo;
  t[0xE] = tick_extended;
  return t;
}();

}  // namespace demo
