// The first tick of every row: move the song on, read each channel's cell, take its sample and note,
// and run the row-tick half of its effect command. Only channel state changes here; the card is
// written at the fourth and fifth interrupts after the tick.
#include <algorithm>

#include "demo/music/player_state.h"

namespace demo {

ChannelState channel_states[MAX_CHANNELS];
SongPosition song_position;

namespace {

constexpr uint16_t ROWS_PER_PATTERN = 64;
// Restart bytes from 120 up were never meant as positions (old trackers stored 127 there).
constexpr uint8_t HIGHEST_RESTART = 119;

// A song of more than 128 positions (the header byte allows 255) plays the 128 the order list has.
uint16_t played_song_length() { return std::min<uint16_t>(song_info.song_length, 128); }

bool is_tone_portamento(uint8_t command) { return command == 3 || command == 5; }

bool is_extended(uint8_t command, uint8_t param, uint8_t x) {
  return command == 14 && (param >> 4) == x;
}

void read_cell(ChannelState& ch, uint32_t cell) {
  const uint8_t b0 = image_byte(cell);
  const uint8_t b1 = image_byte(cell + 1);
  const uint8_t b2 = image_byte(cell + 2);
  const uint8_t b3 = image_byte(cell + 3);
  const uint8_t command = b2 & 0x0F;
  const uint8_t param = b3;

  ch.previous_volume = ch.volume;

  // Sample numbers above 31 name no sample: such a cell is read as if it had none.
  const uint16_t s = static_cast<uint16_t>((b0 & 0xF0) | (b2 >> 4));
  if (s != 0 && s <= 31) {
    const SampleInfo& sample = sample_table[s - 1];
    ch.previous_sample_number = ch.sample_number;
    ch.sample_number = s;
    ch.volume = std::min<uint16_t>(sample.volume, 63);
    ch.card_start = sample.card_address;
    // The fine-tune is a nibble; a header byte above 15 uses its low nibble.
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

  const uint16_t p = static_cast<uint16_t>((b0 & 0x0F) << 8 | b1);
  if (p != 0) {
    // The cell's period picks the note; the period played comes from the channel's fine-tune row.
    ch.target_period = PERIOD_TABLE[ch.finetune_row][note_index(p)];
    if (is_tone_portamento(command)) {
      // The playing note slides towards the new one.
    } else if (is_extended(command, param, 13) && (param & 0x0F) >= 1) {
      ch.trigger = TRIGGER_NONE;  // a note delay starts it later
    } else {
      ch.trigger = TRIGGER_NOTE;
      ch.vibrato_position = 0;
      ch.period = ch.target_period;
      ch.frequency_control = frequency_of(ch.period);
    }
  }

  ch.arpeggio_step = 0;
  ch.effect = command;
  ch.effect_param = param;
  // Commands from 7 up drop any pitch a vibrato or arpeggio left behind; 0..6 and the note cut
  // and note delay keep it.
  if (command >= 7 && !is_extended(command, param, 12) && !is_extended(command, param, 13))
    ch.frequency_control = frequency_of(ch.period);
  run_row_tick_action(ch, command, param);
  ch.row_tick = 0;
}

}  // namespace

void start_pattern(SongPosition& pos) {
  const SongInfo& song = song_info;
  if (pos.order_position >= played_song_length())
    pos.order_position = song.restart_byte <= HIGHEST_RESTART ? song.restart_byte : 0;
  // order_position is below 128 here: either below the song length, or a restart position. A
  // pattern beyond the end of the image reads as empty cells (image_byte gives 0 there).
  const uint32_t pattern = song.order_list[pos.order_position & 127];
  const uint32_t row_bytes = uint32_t{song.channel_count} * 4;
  pos.pattern_cursor = song.pattern_base + pattern * row_bytes * ROWS_PER_PATTERN;
  pos.row = pos.break_row;
  pos.pattern_cursor += pos.row * row_bytes;
  pos.break_row = 0;
  pos.playing_order = pos.order_position;
  ++pos.order_position;
}

void process_row() {
  SongPosition& pos = song_position;
  if (pos.row >= ROWS_PER_PATTERN) start_pattern(pos);
  const uint16_t count = active_channel_count();
  for (uint16_t c = 0; c < count; ++c) read_cell(channel_states[c], pos.pattern_cursor + 4u * c);
  ++pos.row;
  pos.pattern_cursor += uint32_t{song_info.channel_count} * 4;
}

}  // namespace demo
