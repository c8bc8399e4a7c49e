// The effect commands. Each acts at two moments: on the row tick, right after its cell was read, and
// on every later tick of the row. Four tables of sixteen actions: commands 0..15 and the extended
// commands 14x, each for the row tick and for the effect ticks.
#include <algorithm>

#include "demo/music/player_state.h"

namespace demo {

namespace {

uint8_t high_nibble(uint8_t v) { return static_cast<uint8_t>(v >> 4); }
uint8_t low_nibble(uint8_t v) { return static_cast<uint8_t>(v & 0x0F); }

uint16_t row_minimum(const ChannelState& ch) { return PERIOD_TABLE[ch.finetune_row & 15][35]; }
uint16_t row_maximum(const ChannelState& ch) { return PERIOD_TABLE[ch.finetune_row & 15][0]; }

uint16_t clamp_volume(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 63)); }

void frequency_from(ChannelState& ch, uint16_t period) { ch.frequency_control = frequency_of(period); }

void volume_slide(ChannelState& ch, uint8_t param) {
  ch.volume = clamp_volume(int{ch.volume} + high_nibble(param) - low_nibble(param));
}

void tone_portamento_step(ChannelState& ch, uint16_t speed) {
  const int target = ch.target_period;
  int p = ch.period;
  if (p < target) p = std::min(p + speed, target);
  if (p > target) p = std::max(p - speed, target);
  ch.period = static_cast<uint16_t>(p);
  frequency_from(ch, ch.period);
}

void vibrato_step(ChannelState& ch, uint8_t speed, uint8_t depth) {
  ch.vibrato_position = static_cast<uint8_t>(ch.vibrato_position + 4 * speed);
  const int a = VIBRATO_SINE[(ch.vibrato_position / 4) % 32];
  int delta = a * depth / 128;
  if (ch.vibrato_position < 128) delta = -delta;  // the first half raises the pitch
  int p = ch.period + delta;
  // Only a cut note (period 0) can go below 0; that counts as past the low end of the row.
  if (p < 0 || p > row_maximum(ch)) p = row_maximum(ch);
  if (p < row_minimum(ch)) p = row_minimum(ch);
  frequency_from(ch, static_cast<uint16_t>(p));
}

// ----- row-tick actions of commands 0..15 ---------------------------------------------------------

void row_none(ChannelState&, uint8_t) {}

void row_arpeggio(ChannelState& ch, uint8_t param) {
  const uint16_t n = note_index(ch.period);
  const uint16_t* row = PERIOD_TABLE[ch.finetune_row & 15];
  ch.arpeggio_periods[0] = row[n];
  ch.arpeggio_periods[1] = row[std::min<uint16_t>(n + high_nibble(param), HIGHEST_NOTE)];
  ch.arpeggio_periods[2] = row[std::min<uint16_t>(n + low_nibble(param), HIGHEST_NOTE)];
}

void row_tone_portamento(ChannelState& ch, uint8_t param) {
  if (param == 0) param = static_cast<uint8_t>(ch.porta_speed);
  ch.porta_speed = param;
  ch.effect_param = param;
}

void row_vibrato(ChannelState& ch, uint8_t param) {
  uint8_t depth = low_nibble(param);
  uint8_t speed = static_cast<uint8_t>(high_nibble(param) * 16);
  if (depth == 0) depth = ch.vibrato_depth;
  if (speed == 0) speed = ch.vibrato_speed;
  ch.vibrato_depth = depth;
  ch.vibrato_speed = speed;
  ch.effect_param = static_cast<uint8_t>(speed | depth);
}

void row_sample_offset(ChannelState& ch, uint8_t param) {
  uint32_t offset = uint32_t{param} * 256;
  // An offset into a sample that has no bytes is no offset.
  if (offset >= ch.sample_end) offset = ch.sample_end > 0 ? ch.sample_end - 1u : 0u;
  ch.sample_offset = static_cast<uint16_t>(offset);
}

void row_position_jump(ChannelState&, uint8_t param) {
  song_position.row = 63;  // the row step after this makes it 64: the next row starts a pattern
  song_position.order_position = param;
}

void row_set_volume(ChannelState& ch, uint8_t param) { ch.volume = std::min<uint16_t>(param, 63); }

void row_pattern_break(ChannelState&, uint8_t param) {
  song_position.row = 63;
  const uint8_t p = param >= 0x64 ? 0x63 : param;
  // The parameter is decimal in its nibbles. 0x5E and 0x5F come out as rows 64 and 65, past the
  // pattern: they break to its last row, as 0x64 and up do.
  const uint16_t row = static_cast<uint16_t>(high_nibble(p) * 10 + low_nibble(p));
  song_position.break_row = std::min<uint16_t>(row, 63);
}

void row_extended(ChannelState& ch, uint8_t param) {
  EXTENDED_ROW_TICK_ACTIONS[high_nibble(param)](ch, low_nibble(param));
}

void row_speed(ChannelState&, uint8_t param) {
  if (param == 0) return;
  if (param < 32) {
    player_clock.speed = param;
    player_clock.tick_countdown = param;
  } else {
    set_tick_rate(static_cast<uint16_t>(2 * param / 5));
  }
}

// ----- effect-tick actions of commands 0..15 ------------------------------------------------------

void tick_none(ChannelState&) {}

void tick_arpeggio(ChannelState& ch) {
  frequency_from(ch, ch.arpeggio_periods[ch.arpeggio_step % 3]);
}

void tick_portamento_up(ChannelState& ch) {
  int p = int{ch.period} - ch.effect_param;
  if (p < row_minimum(ch)) p = row_minimum(ch);  // a negative result is below it too
  ch.period = static_cast<uint16_t>(p);
  frequency_from(ch, ch.period);
}

void tick_portamento_down(ChannelState& ch) {
  int p = int{ch.period} + ch.effect_param;
  if (p > row_maximum(ch)) p = row_maximum(ch);
  ch.period = static_cast<uint16_t>(p);
  frequency_from(ch, ch.period);
}

void tick_tone_portamento(ChannelState& ch) { tone_portamento_step(ch, ch.effect_param); }

void tick_vibrato(ChannelState& ch) {
  vibrato_step(ch, high_nibble(ch.effect_param), low_nibble(ch.effect_param));
}

void tick_tone_portamento_volume_slide(ChannelState& ch) {
  volume_slide(ch, ch.effect_param);
  tone_portamento_step(ch, ch.porta_speed);
}

void tick_vibrato_volume_slide(ChannelState& ch) {
  volume_slide(ch, ch.effect_param);
  vibrato_step(ch, static_cast<uint8_t>(ch.vibrato_speed / 16), ch.vibrato_depth);
}

void tick_volume_slide(ChannelState& ch) {
  const uint8_t x = high_nibble(ch.effect_param);
  const uint8_t y = low_nibble(ch.effect_param);
  ch.volume = x != 0 ? clamp_volume(ch.volume + x) : clamp_volume(ch.volume - y);
}

void tick_extended(ChannelState& ch) {
  EXTENDED_EFFECT_TICK_ACTIONS[high_nibble(ch.effect_param)](ch, low_nibble(ch.effect_param));
}

// ----- extended commands: row tick ----------------------------------------------------------------

void ext_none(ChannelState&, uint8_t) {}

// Fine slides move the period only; the pitch heard follows when something next computes it.
void ext_fine_portamento_up(ChannelState& ch, uint8_t y) {
  int p = int{ch.period} - y;
  if (p < row_minimum(ch)) p = row_minimum(ch);
  ch.period = static_cast<uint16_t>(p);
}

void ext_fine_portamento_down(ChannelState& ch, uint8_t y) {
  int p = int{ch.period} + y;
  if (p > row_maximum(ch)) p = row_maximum(ch);
  ch.period = static_cast<uint16_t>(p);
}

void ext_fine_volume_up(ChannelState& ch, uint8_t y) { ch.volume = clamp_volume(ch.volume + y); }
void ext_fine_volume_down(ChannelState& ch, uint8_t y) { ch.volume = clamp_volume(ch.volume - y); }

// ----- extended commands: effect ticks ------------------------------------------------------------

void ext_retrigger(ChannelState& ch, uint8_t y) {
  if (ch.row_tick != y) return;
  ch.row_tick = 0;
  ch.trigger = TRIGGER_NOTE;
}

void ext_note_cut(ChannelState& ch, uint8_t y) {
  if (ch.row_tick != y) return;
  ch.period = 0;
  ch.frequency_control = 0;
}

void ext_note_delay(ChannelState& ch, uint8_t y) {
  if (ch.row_tick != y) return;
  ch.trigger = TRIGGER_NOTE;
  ch.vibrato_position = 0;
  ch.period = ch.target_period;
  frequency_from(ch, ch.period);
}

}  // namespace

const std::array<RowTickAction, 16> ROW_TICK_ACTIONS = {
    row_arpeggio,      row_none,           row_none,          row_tone_portamento,
    row_vibrato,       row_none,           row_none,          row_none,
    row_none,          row_sample_offset,  row_none,          row_position_jump,
    row_set_volume,    row_pattern_break,  row_extended,      row_speed,
};

const std::array<EffectTickAction, 16> EFFECT_TICK_ACTIONS = {
    tick_arpeggio,     tick_portamento_up, tick_portamento_down, tick_tone_portamento,
    tick_vibrato,      tick_tone_portamento_volume_slide,        tick_vibrato_volume_slide,
    tick_none,         tick_none,          tick_none,            tick_volume_slide,
    tick_none,         tick_none,          tick_none,            tick_extended,
    tick_none,
};

const std::array<ExtendedAction, 16> EXTENDED_ROW_TICK_ACTIONS = {
    ext_none, ext_fine_portamento_up, ext_fine_portamento_down, ext_none,
    ext_none, ext_none,               ext_none,                 ext_none,
    ext_none, ext_none,               ext_fine_volume_up,       ext_fine_volume_down,
    ext_none, ext_none,               ext_none,                 ext_none,
};

const std::array<ExtendedAction, 16> EXTENDED_EFFECT_TICK_ACTIONS = {
    ext_none, ext_none,      ext_none,     ext_none,
    ext_none, ext_none,      ext_none,     ext_none,
    ext_none, ext_retrigger, ext_none,     ext_none,
    ext_note_cut, ext_note_delay, ext_none, ext_none,
};

void run_row_tick_action(ChannelState& channel, uint8_t command, uint8_t param) {
  ROW_TICK_ACTIONS[command & 15](channel, param);
}

void process_effect_tick() {
  const uint16_t count = active_channel_count();
  for (uint16_t c = 0; c < count; ++c) {
    ChannelState& ch = channel_states[c];
    ch.previous_volume = ch.volume;
    ++ch.row_tick;
    if (++ch.arpeggio_step == 3) ch.arpeggio_step = 0;
    if (ch.effect == 0 && ch.effect_param == 0) continue;
    EFFECT_TICK_ACTIONS[ch.effect & 15](ch);
  }
}

}  // namespace demo
