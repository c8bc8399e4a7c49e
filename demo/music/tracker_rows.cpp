// The tracker player's rows and ticks. A cell is read as the demo's player reads it, with three
// differences: the pitch goes back to the note on every row (ProTracker keeps it only under the
// commands 9 and B to F), a tremolo's swing ends with its row, and a new note starts the tremolo's
// wave again. A row may end in a pattern loop's jump back, or last longer by a pattern delay.
#include <algorithm>

#include "demo/music/tracker.h"

namespace demo {

TrackerState tracker_state;

namespace {

constexpr uint16_t ROWS_PER_PATTERN = 64;

bool is_tone_portamento(uint8_t command) { return command == 3 || command == 5; }

bool is_extended(uint8_t command, uint8_t param, uint8_t x) {
  return command == 14 && (param >> 4) == x;
}

// The volume the channel has, without the swing a tremolo gave the last tick.
void end_tremolo(ChannelState& ch, TrackerChannel& e) {
  if (!e.tremolo_active) return;
  ch.volume = e.base_volume;
  e.tremolo_active = false;
}

void take_sample(ChannelState& ch, uint16_t s) {
  const SampleInfo& sample = sample_table[s - 1];
  ch.previous_sample_number = ch.sample_number;
  ch.sample_number = s;
  ch.volume = std::min<uint16_t>(sample.volume, 63);
  ch.card_start = sample.card_address;
  ch.finetune_row = sample.finetune & 0x0F;
  ch.loop_start = sample.loop_start;
  ch.loop_length = sample.loop_length;
  ch.sample_end = sample.length;
  ch.voice_mode = 0;
  ch.trigger = TRIGGER_SAMPLE;
  if (ch.loop_length > 2) {
    ch.voice_mode = 8;
    const uint32_t loop_end = uint32_t{ch.loop_start} + ch.loop_length;
    if (loop_end <= ch.sample_end) ch.sample_end = static_cast<uint16_t>(loop_end);
  }
}

void take_note(ChannelState& ch, TrackerChannel& e, uint16_t p, uint8_t command, uint8_t param) {
  ch.target_period = PERIOD_TABLE[ch.finetune_row][note_index(p)];
  if (is_tone_portamento(command)) return;  // the playing note slides towards the new one
  if (is_extended(command, param, 13) && (param & 0x0F) >= 1) {
    ch.trigger = TRIGGER_NONE;  // a note delay starts it later
    return;
  }
  ch.trigger = TRIGGER_NOTE;
  ch.vibrato_position = 0;
  e.tremolo_position = 0;
  ch.period = ch.target_period;
  ch.frequency_control = frequency_of(ch.period);
}

void read_cell(ChannelState& ch, TrackerChannel& e, uint32_t cell) {
  const uint8_t b0 = image_byte(cell);
  const uint8_t b1 = image_byte(cell + 1);
  const uint8_t b2 = image_byte(cell + 2);
  const uint8_t b3 = image_byte(cell + 3);
  const uint8_t command = b2 & 0x0F;
  const uint8_t param = b3;

  ch.previous_volume = ch.volume;
  end_tremolo(ch, e);

  const uint16_t s = static_cast<uint16_t>((b0 & 0xF0) | (b2 >> 4));
  if (s != 0 && s <= 31) take_sample(ch, s);
  const uint16_t p = static_cast<uint16_t>((b0 & 0x0F) << 8 | b1);
  e.cell_has_note = p != 0;
  if (p != 0) take_note(ch, e, p, command, param);

  ch.arpeggio_step = 0;
  ch.effect = command;
  ch.effect_param = param;
  const bool empty = (b0 | b1 | b2 | b3) == 0;
  const bool keeps_pitch = !empty && (command == 9 || command >= 11);
  if (!keeps_pitch) ch.frequency_control = frequency_of(ch.period);
  TRACKER_ROW_TICK_ACTIONS[command & 15](ch, param);
  ch.row_tick = 0;
}

}  // namespace

void tracker_init_card() { gf1_write8(0x0E, static_cast<uint8_t>(0xC0 | (TRACKER_VOICES - 1))); }

void tracker_start() {
  tracker_state = TrackerState{};
  for (uint16_t p = 108; p <= MAX_PERIOD; ++p) frequency_table[p] = tuned_frequency_for_period(p);
  player_clock.tick_increment = exact_tick_increment(tracker_state.tempo);
  // The song starts at once: the first interrupt carries, and is the first row's tick. Half an
  // increment on, every later tick falls on the interrupt nearest its exact time.
  player_clock.tick_phase = 0u - player_clock.tick_increment / 2;
}

void tracker_process_row() {
  SongPosition& pos = song_position;
  TrackerState& t = tracker_state;
  t.jump_pending = false;
  t.loop_to = -1;
  t.pattern_delay = 0;
  if (pos.row >= ROWS_PER_PATTERN) {
    start_pattern(pos);
    for (TrackerChannel& e : t.channels) e.loop_row = 0;
  }
  const uint32_t row_bytes = uint32_t{song_info.channel_count} * 4;
  const uint32_t pattern_start = pos.pattern_cursor - pos.row * row_bytes;
  t.row = pos.row;
  t.pattern = static_cast<uint16_t>((pattern_start - song_info.pattern_base) / (row_bytes * ROWS_PER_PATTERN));
  t.tick = 0;
  const uint16_t count = active_channel_count();
  for (uint16_t c = 0; c < count; ++c) read_cell(channel_states[c], t.channels[c], pos.pattern_cursor + 4u * c);
  ++pos.row;
  pos.pattern_cursor += row_bytes;

  // A break or jump on the same row wins over the loop.
  t.looped = t.loop_to >= 0 && !t.jump_pending;
  if (t.looped) {
    pos.row = static_cast<uint16_t>(t.loop_to);
    pos.pattern_cursor = pattern_start + pos.row * row_bytes;
  }
  // The row's ticks go on as effect ticks, as many again as the delay says.
  if (t.pattern_delay != 0)
    player_clock.tick_countdown =
        static_cast<uint16_t>(player_clock.tick_countdown + player_clock.speed * t.pattern_delay);
}

void tracker_process_effect_tick() {
  ++tracker_state.tick;
  const uint16_t count = active_channel_count();
  for (uint16_t c = 0; c < count; ++c) {
    ChannelState& ch = channel_states[c];
    ch.previous_volume = ch.volume;
    end_tremolo(ch, tracker_state.channels[c]);
    ++ch.row_tick;
    if (++ch.arpeggio_step == 3) ch.arpeggio_step = 0;
    if (ch.effect == 0 && ch.effect_param == 0) continue;
    TRACKER_EFFECT_TICK_ACTIONS[ch.effect & 15](ch);
  }
}

PlayerFrame tracker_frame() {
  PlayerFrame f = player_frame();
  const TrackerState& t = tracker_state;
  f.pattern = t.pattern;
  f.row = t.row;
  f.tick = t.tick;
  f.tempo = t.tempo;
  f.tick_rate = t.tempo * 2.0 / 5.0;
  f.looped = t.looped;
  f.loop_row = t.looped ? static_cast<uint16_t>(t.loop_to) : 0;
  return f;
}

}  // namespace demo
