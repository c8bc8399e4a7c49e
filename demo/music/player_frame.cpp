#include "demo/music/player_frame.h"

#include <algorithm>

namespace demo {

namespace {

constexpr uint16_t ROWS_PER_PATTERN = 64;

// The nominal rate the tempo command set (tick_increment is that rate times 2^32 / 1000, rounded
// down), so 50 and not 50.0076.
uint16_t nominal_tick_rate(uint32_t increment) {
  return static_cast<uint16_t>((uint64_t{increment} * 1000 + (uint64_t{1} << 31)) >> 32);
}

// The note of row 0 the period stands for (a slide between notes shows the lower one).
uint16_t note_of(const ChannelState& ch) { return ch.period == 0 ? 0 : static_cast<uint16_t>(note_index(ch.period) + 1); }

}  // namespace

PlayerFrame player_frame() {
  PlayerFrame f;
  const SongInfo& song = song_info;
  const SongPosition& pos = song_position;
  f.order = pos.playing_order;
  // The row just read is the one before the cursor (a break or jump moves only the row number).
  const uint32_t row_bytes = uint32_t{song.channel_count} * 4;
  const uint32_t rows = row_bytes && pos.pattern_cursor > song.pattern_base
                            ? (pos.pattern_cursor - song.pattern_base) / row_bytes - 1
                            : 0;
  f.row = static_cast<uint16_t>(rows % ROWS_PER_PATTERN);
  f.pattern = static_cast<uint16_t>(rows / ROWS_PER_PATTERN);
  f.speed = player_clock.speed;
  f.tick = static_cast<uint16_t>(player_clock.speed - player_clock.tick_countdown);
  const uint16_t rate = nominal_tick_rate(player_clock.tick_increment);
  f.tick_rate = rate;
  f.tempo = static_cast<uint16_t>(rate * 5 / 2);
  f.song_length = std::min<uint16_t>(song.song_length, 128);
  f.channel_count = active_channel_count();
  for (uint16_t c = 0; c < f.channel_count; ++c) {
    const ChannelState& ch = channel_states[c];
    ChannelFrame& out = f.channels[c];
    out.period = ch.period;
    out.frequency_control = ch.frequency_control;
    out.note = note_of(ch);
    out.sample = ch.sample_number;
    out.volume = ch.volume;
    out.effect = ch.effect;
    out.param = ch.effect_param;
    out.trigger = ch.trigger;
  }
  return f;
}

}  // namespace demo
