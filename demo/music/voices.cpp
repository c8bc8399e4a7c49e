// Carrying the channel states to the card. A voice that is about to jump (a new note, a new sample,
// a sample offset) is first ramped towards silence at the fourth interrupt after the tick, so the
// jump one interrupt later makes no click; then every voice gets its volume and frequency, and the
// restarted voices all start together.
#include "demo/music/player_state.h"

namespace demo {

namespace {

bool moves(const ChannelState& ch) {
  switch (ch.trigger) {
    case TRIGGER_NOTE:
      return true;
    case TRIGGER_SAMPLE:
      return ch.sample_number != ch.previous_sample_number;
    default:
      return ch.sample_offset != 0;
  }
}

void write_position(uint8_t high_reg, uint8_t low_reg, uint32_t address) {
  gf1_write16(high_reg, gf1_position_high(address));
  gf1_write16(low_reg, gf1_position_low(address));
}

void write_current_position(const ChannelState& ch) {
  write_position(0x0A, 0x0B, ch.card_start + ch.sample_offset);
  gf1_delay();
}

void write_loop(const ChannelState& ch) {
  write_position(0x04, 0x05, ch.card_start + ch.sample_end);
  write_position(0x02, 0x03, ch.card_start + ch.loop_start);
}

// How far into the old sample the voice is now, for a new sample that carries on from there.
uint16_t position_in_previous_sample(const ChannelState& ch) {
  const uint16_t h = gf1_read16(0x8A);
  const uint16_t l = gf1_read16(0x8B);
  const uint16_t pos = static_cast<uint16_t>((h << 7) | ((l >> 9) & 0x7F));
  // With no sample before this one there is nothing to carry on from: the new sample starts at its
  // beginning.
  const uint16_t previous = ch.previous_sample_number;
  if (previous == 0 || previous > 31) return 0;
  const uint16_t base = static_cast<uint16_t>(sample_table[previous - 1].card_address & 0xFFFF);
  uint16_t rel = static_cast<uint16_t>(pos - base);
  // A new sample without bytes has no last byte to stop at: it starts at its (empty) beginning.
  if (rel >= ch.sample_end) rel = ch.sample_end > 0 ? static_cast<uint16_t>(ch.sample_end - 1) : 0;
  return rel;
}

}  // namespace

uint16_t card_volume(uint16_t channel_volume) {
  const uint32_t product = uint32_t{channel_volume} * song_info.volume_scale;
  uint32_t scaled = (product >> 6) + ((product >> 5) & 1);
  // Channel volumes never pass 63 and scales never pass 64; should they, the loudest entry plays.
  if (scaled > 63) scaled = 63;
  return VOLUME_TABLE[scaled];
}

void ramp_down_retriggered_voices() {
  const uint16_t count = active_channel_count();
  for (uint16_t c = 0; c < count; ++c) {
    ChannelState& ch = channel_states[c];
    gf1_select_voice(static_cast<uint8_t>(c));
    if (!moves(ch)) continue;
    const uint16_t from = card_volume(ch.previous_volume);
    ch.previous_volume = 0;  // so the update ramps back up from silence
    gf1_write8(0x0D, 3);
    uint8_t direction = 0x00;
    uint16_t low = from, high = SILENT_VOLUME;
    if (from >= SILENT_VOLUME) {
      direction = 0x40;
      low = SILENT_VOLUME;
      high = from;
    }
    gf1_write16(0x07, low);
    gf1_write16(0x08, high);
    gf1_write8(0x0D, direction);
  }
}

void update_voices() {
  const uint16_t count = active_channel_count();
  for (uint16_t c = 0; c < count; ++c) {
    ChannelState& ch = channel_states[c];
    gf1_select_voice(static_cast<uint8_t>(c));

    const bool new_sample = ch.sample_number != ch.previous_sample_number;
    if (ch.trigger == TRIGGER_NOTE) {
      gf1_write8(0x00, 3);  // stopped until the second pass starts it with the others
      gf1_delay();
      write_current_position(ch);
      if (new_sample) {
        write_loop(ch);
        gf1_write8(0x00, 3);
      }
    } else if (ch.trigger == TRIGGER_SAMPLE && new_sample) {
      // The note plays on in the new sample, from as far as it had got in the old one (unless a
      // sample offset in the same cell says where).
      const uint16_t rel = position_in_previous_sample(ch);
      if (ch.sample_offset == 0) ch.sample_offset = rel;
      write_current_position(ch);
      write_loop(ch);
      gf1_write8(0x00, static_cast<uint8_t>(ch.voice_mode));
      gf1_delay();
    } else if (ch.trigger == TRIGGER_NONE && ch.sample_offset != 0) {
      write_current_position(ch);
    }

    const uint16_t from = card_volume(ch.previous_volume);
    const uint16_t to = card_volume(ch.volume);
    gf1_write8(0x0D, 3);
    if ((from >> 8) == (to >> 8)) {
      // The ramp registers hold only the high byte: a change within it is written directly.
      gf1_write16(0x09, to);
    } else {
      const bool rising = from < to;
      gf1_write16(0x07, rising ? from : to);
      gf1_write16(0x08, rising ? to : from);
      gf1_write8(0x0D, rising ? 0x00 : 0x40);
    }
    gf1_write16(0x01, ch.frequency_control);

    player_clock.subtick = static_cast<uint16_t>(player_clock.subtick * 2);
  }

  for (uint16_t c = 0; c < count; ++c) {
    ChannelState& ch = channel_states[c];
    gf1_select_voice(static_cast<uint8_t>(c));
    if (ch.trigger == TRIGGER_NOTE) {
      gf1_write8(0x00, static_cast<uint8_t>(ch.voice_mode));
      gf1_delay();
    }
    ch.trigger = TRIGGER_NONE;
    ch.sample_offset = 0;
  }
}

}  // namespace demo
