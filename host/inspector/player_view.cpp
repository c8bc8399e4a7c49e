// The music as the player reports it (its read-only frame), and the pattern's rows around the one
// playing, read from the module's own bytes through image_byte, which answers 0 past the image's
// end as the player's own reads do.
#include "demo/music/module_image.h"
#include "demo/music/player_frame.h"
#include "demo/music/player_state.h"
#include "host/inspector/collector.h"

namespace host::inspector {

namespace {

constexpr int kRowsPerPattern = 64;

CellView read_cell(uint32_t offset) {
  const uint8_t b0 = demo::image_byte(offset), b1 = demo::image_byte(offset + 1);
  const uint8_t b2 = demo::image_byte(offset + 2), b3 = demo::image_byte(offset + 3);
  CellView cell;
  const uint16_t period = static_cast<uint16_t>((b0 & 0x0F) << 8 | b1);
  cell.note = period ? demo::note_index(period) : -1;
  cell.sample = static_cast<uint8_t>((b0 & 0xF0) | (b2 >> 4));
  cell.command = b2 & 0x0F;
  cell.param = b3;
  return cell;
}

}  // namespace

MusicView read_music() {
  MusicView out;
  const demo::SongInfo& song = demo::song_info;
  // Nothing plays before the first row is read (the player's cursor still at the patterns' start).
  if (song.channel_count == 0 || demo::module_image.data == nullptr ||
      demo::song_position.pattern_cursor <= song.pattern_base)
    return out;
  const demo::PlayerFrame f = demo::player_frame();
  out.playing = true;
  out.channel_count = f.channel_count;
  out.song_length = f.song_length;
  out.order = f.order;
  out.pattern = f.pattern;
  out.row = f.row;
  out.speed = f.speed;
  out.tick_rate_hz = static_cast<int>(f.tick_rate);
  out.tempo_bpm = f.tempo;
  for (int c = 0; c < out.channel_count; ++c) {
    const demo::ChannelFrame& ch = f.channels[static_cast<size_t>(c)];
    ChannelView view;
    view.note = ch.note ? ch.note - 1 : -1;
    view.sample = static_cast<uint8_t>(ch.sample);
    view.volume = static_cast<uint8_t>(ch.volume);
    view.command = ch.effect;
    view.param = ch.param;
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
