// The player's position and cells, from the records the player keeps for its own use: until the
// player offers a snapshot of its own, this is the one place that knows their layout. Everything is
// read; the image is read through image_byte, which answers 0 past its end as the player's own reads
// do.
#include "demo/music/module_image.h"
#include "demo/music/player_state.h"
#include "host/inspector/collector.h"

namespace host::inspector {

namespace {

constexpr int kRowsPerPattern = 64;

int note_of_period(uint16_t period) {
  if (period == 0) return -1;
  return demo::note_index(period);
}

CellView read_cell(uint32_t offset) {
  const uint8_t b0 = demo::image_byte(offset), b1 = demo::image_byte(offset + 1);
  const uint8_t b2 = demo::image_byte(offset + 2), b3 = demo::image_byte(offset + 3);
  CellView cell;
  cell.note = note_of_period(static_cast<uint16_t>((b0 & 0x0F) << 8 | b1));
  cell.sample = static_cast<uint8_t>((b0 & 0xF0) | (b2 >> 4));
  cell.command = b2 & 0x0F;
  cell.param = b3;
  return cell;
}

}  // namespace

MusicView read_music() {
  MusicView out;
  const demo::SongInfo& song = demo::song_info;
  const demo::SongPosition& pos = demo::song_position;
  // The first row is read by the first tick after the start; until then nothing plays.
  if (song.channel_count == 0 || pos.order_position == 0 || demo::module_image.data == nullptr) return out;
  out.playing = true;
  out.channel_count = demo::active_channel_count();
  out.song_length = song.song_length;
  out.order = pos.order_position - 1;  // start_pattern moved it on past the pattern playing
  out.pattern = song.order_list[static_cast<size_t>(out.order & 127)];
  out.row = pos.row > 0 ? pos.row - 1 : 0;
  out.speed = demo::player_clock.speed;
  // The tick increment is rate x 2^32 / 1000 (set_tick_rate).
  out.tick_rate_hz = static_cast<int>((uint64_t{demo::player_clock.tick_increment} * 1000 + (uint64_t{1} << 31)) >> 32);
  out.tempo_bpm = out.tick_rate_hz * 5 / 2;
  for (int c = 0; c < out.channel_count; ++c) {
    const demo::ChannelState& ch = demo::channel_states[c];
    ChannelView view;
    view.note = note_of_period(ch.period);
    view.sample = static_cast<uint8_t>(ch.sample_number);
    view.volume = static_cast<uint8_t>(ch.volume);
    view.command = ch.effect;
    view.param = ch.effect_param;
    out.channels.push_back(view);
  }
  const uint32_t row_bytes = uint32_t{song.channel_count} * 4;
  const uint32_t pattern_start = song.pattern_base + uint32_t(out.pattern) * row_bytes * kRowsPerPattern;
  for (int r = out.row - MusicView::kRowsAround; r <= out.row + MusicView::kRowsAround; ++r) {
    std::vector<CellView> cells;
    const bool inside = r >= 0 && r < kRowsPerPattern;
    if (inside)
      for (int c = 0; c < out.channel_count; ++c) cells.push_back(read_cell(pattern_start + uint32_t(r) * row_bytes + 4u * c));
    out.rows.push_back(std::move(cells));
    out.row_in_pattern.push_back(inside);
  }
  return out;
}

}  // namespace host::inspector
