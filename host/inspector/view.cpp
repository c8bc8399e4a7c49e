#include "host/inspector/view.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/inspector/collector.h"

namespace host::inspector {

namespace {

// A dark desk, so that the PC's own colours stand out.
constexpr uint32_t kBackground = 0x0E1116;
constexpr uint32_t kPanel = 0x161B22;
constexpr uint32_t kBorder = 0x2D3440;
constexpr uint32_t kTitle = 0xF0B44C;
constexpr uint32_t kText = 0xD5DAE1;
constexpr uint32_t kDim = 0x6E7681;
constexpr uint32_t kShown = 0x58D0FF;
constexpr uint32_t kDrawn = 0xFF7B54;
constexpr uint32_t kGood = 0x7EE787;
constexpr uint32_t kMeterBack = 0x252B34;
constexpr int kLine = Canvas::kGlyphHeight;
constexpr int kChar = Canvas::kGlyphWidth;

// The panels, laid out once. The picture's panel holds the picture area with a margin of 8.
constexpr Rect kPicturePanel{8, 8, 736, 556};
constexpr Rect kModePanel{752, 8, 520, 126};
constexpr Rect kDacPanel{752, 142, 520, 210};
constexpr Rect kMachinePanel{752, 360, 520, 204};
constexpr Rect kMemoryPanel{8, 572, 736, 380};
constexpr Rect kMusicPanel{752, 572, 520, 212};
constexpr Rect kCardPanel{752, 792, 520, 160};

std::string format(const char* f, auto... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, f, args...);
  return buffer;
}

uint32_t dac_colour(const std::array<uint8_t, 768>& dac, int i) {
  auto c = [&](int k) {
    const uint32_t v = dac[static_cast<size_t>(i) * 3 + static_cast<size_t>(k)] & 0x3F;
    return (v << 2) | (v >> 4);
  };
  return c(0) << 16 | c(1) << 8 | c(2);
}

// The panel's frame and title; gives the area below the title.
Rect panel(Canvas& c, Rect r, std::string_view title) {
  c.fill(r, kPanel);
  c.outline(r, kBorder);
  c.text(r.x + 8, r.y + 4, title, kTitle);
  return {r.x + 8, r.y + 4 + kLine + 4, r.w - 16, r.h - kLine - 12};
}

void meter(Canvas& c, Rect r, double fraction, uint32_t colour) {
  c.fill(r, kMeterBack);
  const int w = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * r.w));
  c.fill({r.x, r.y, w, r.h}, colour);
}

void draw_picture(Canvas& c, const pc::Frame& frame) {
  const Rect a = kPictureArea;
  c.outline({a.x - 1, a.y - 1, a.w + 2, a.h + 2}, kBorder);
  const size_t pixels = static_cast<size_t>(std::max(0, frame.width)) * static_cast<size_t>(std::max(0, frame.height));
  if (pixels == 0 || frame.rgb.size() < pixels) {
    c.fill(a, 0);
    return;
  }
  int columns[kPictureArea.w];
  for (int dx = 0; dx < a.w; ++dx) columns[dx] = picture_source(dx, a.w, frame.width);
  int previous = -1;
  for (int dy = 0; dy < a.h; ++dy) {
    uint32_t* out = c.line(a.y + dy) + a.x;
    const int source = picture_source(dy, a.h, frame.height);
    if (source == previous) {
      std::copy_n(c.line(a.y + dy - 1) + a.x, a.w, out);
      continue;
    }
    previous = source;
    const uint32_t* line = frame.rgb.data() + static_cast<size_t>(source) * static_cast<size_t>(frame.width);
    for (int dx = 0; dx < a.w; ++dx) out[dx] = line[columns[dx]];
  }
}

std::string colours_text(const ModeView& m) {
  if (!m.graphics) return "text, 16 colours";
  if (!m.colours_256) return "16 colours, four bit planes";
  return m.chained ? "256 colours, chained: the planes as one 64 KB"
                   : "256 colours, unchained: pixel x in plane x & 3";
}

void draw_mode(Canvas& c, const FrameSnapshot& s) {
  const Rect r = panel(c, kModePanel, "MODE");
  const ModeView& m = s.mode;
  int y = r.y;
  c.text(r.x, y, format("%dx%d at %.2f Hz, %d scan lines", m.width, m.height, m.refresh_hz(), m.scan_lines), kText);
  c.text(r.x, y += kLine, colours_text(m), kText);
  c.text(r.x, y += kLine,
         format("start %04Xh   pel panning %d   line compare %d%s", m.start_address, m.pel_panning, m.line_compare,
                m.split() ? " (split)" : ""),
         kText);
  c.text(r.x, y += kLine, format("%u bytes a row, %u a page, %d page%s a plane", m.row_bytes, m.page_bytes, m.pages,
                                 m.pages == 1 ? "" : "s"),
         kText);
  y += kLine;
  int x = c.text(r.x, y, format("shown page %d", m.shown_page), kShown);
  if (m.scroll_bytes) x = c.text(x, y, format(" +%u", m.scroll_bytes), kShown);
  x = c.text(x, y, "   ", kText);
  if (m.drawn_page >= 0) c.text(x, y, format("drawn page %d", m.drawn_page), kDrawn);
  else c.text(x, y, "nothing drawn", kDim);
}

void draw_dac(Canvas& c, const FrameSnapshot& s) {
  const Rect r = panel(c, kDacPanel, "DAC");
  const int cw = r.w / 16, ch = 10;
  for (int i = 0; i < 256; ++i) {
    const Rect cell{r.x + (i % 16) * cw, r.y + (i / 16) * ch, cw - 1, ch - 1};
    c.fill(cell, dac_colour(s.dac.entries, i));
  }
  // Marked on top, so that a neighbour's swatch never hides a mark.
  for (int i = 0; i < 256; ++i) {
    if (!s.dac.written.test(static_cast<size_t>(i))) continue;
    const Rect cell{r.x + (i % 16) * cw - 1, r.y + (i / 16) * ch - 1, cw + 1, ch + 1};
    c.outline(cell, 0xFFFFFF);
  }
  const size_t written = s.dac.written.count();
  const int y = r.y + 16 * ch + 6;
  c.outline({r.x, y + 3, 10, 10}, 0xFFFFFF);
  c.text(r.x + 16, y, written ? format("%zu entr%s written this frame", written, written == 1 ? "y" : "ies")
                              : std::string("no entry written this frame"),
         written ? kText : kDim);
}

void draw_machine(Canvas& c, const FrameSnapshot& s) {
  const Rect r = panel(c, kMachinePanel, "MACHINE");
  const MachineView& m = s.machine;
  int y = r.y;
  c.text(r.x, y, format("virtual time %.6f s   frame %" PRIu64, double(m.time) / double(pc::kPicosPerSecond), m.frame_number), kText);
  // The scene, when a timeline has found where they begin.
  if (m.scene >= 0) c.text(r.x, y += kLine, format("scene %d  %s", m.scene + 1, m.scene_name.c_str()), kText);
  c.text(r.x, y += kLine, format("timer %.1f Hz, %" PRIu64 " interrupts in the last second", m.timer_hz, m.timer_per_second), kText);
  y += kLine + 4;
  c.text(r.x, y, "port traffic this frame     reads  writes", kDim);
  uint64_t most = 1;
  for (const auto& t : m.traffic) most = std::max(most, t.reads + t.writes);
  for (const auto& t : m.traffic) {
    y += kLine;
    c.text(r.x, y, format("%-8s %-8s %14" PRIu64 " %7" PRIu64, t.name, t.ports.c_str(), t.reads, t.writes), t.reads + t.writes ? kText : kDim);
    // Logarithmic, so that a few writes still show beside a polling loop's thousands of reads.
    const double f = std::log1p(double(t.reads + t.writes)) / std::log1p(double(most));
    meter(c, {r.x + 42 * kChar, y + 4, r.w - 42 * kChar, 8}, f, kShown);
  }
}

void draw_memory_planes(Canvas& c, Rect r, const FrameSnapshot& s) {
  // Text mode: the bytes themselves, one grey level each; plane 0 holds the characters, plane 1
  // their attributes, plane 2 the font.
  const int size = std::min((r.w - 3 * 8) / 4, r.h - kLine - 4);
  for (int p = 0; p < 4; ++p) {
    const int x0 = r.x + p * (size + 8);
    for (int dy = 0; dy < size; ++dy)
      for (int dx = 0; dx < size; ++dx) {
        const uint32_t o = static_cast<uint32_t>(dy * 256 / size) * 256 + static_cast<uint32_t>(dx * 256 / size);
        const uint32_t v = s.memory.planes[static_cast<size_t>(p)][o];
        c.put(x0 + dx, r.y + dy, v << 16 | v << 8 | v);
      }
    c.text(x0, r.y + size + 4, format("plane %d", p), kText);
  }
}

// The colours of one row of display memory as the CRTC would show it from `unit` (an address
// before the shift), `count` pixels.
void memory_row(const FrameSnapshot& s, const std::array<uint32_t, 256>& rgb, uint32_t unit, int count, uint32_t* out) {
  const ModeView& m = s.mode;
  const auto& planes = s.memory.planes;
  if (m.colours_256) {
    for (int x = 0; x < count; x += 4, ++unit) {
      const uint32_t a = (unit << m.address_shift) & 0xFFFF;
      for (int p = 0; p < 4 && x + p < count; ++p) out[x + p] = rgb[planes[static_cast<size_t>(p)][a]];
    }
    return;
  }
  for (int x = 0; x < count; x += 8, ++unit) {
    const uint32_t a = (unit << m.address_shift) & 0xFFFF;
    for (int bit = 7, p = 0; bit >= 0 && x + p < count; --bit, ++p) {
      int v = 0;
      for (int plane = 0; plane < 4; ++plane) v |= ((planes[static_cast<size_t>(plane)][a] >> bit) & 1) << plane;
      out[x + p] = rgb[m.attribute_colours[static_cast<size_t>(v)]];
    }
  }
}

bool row_changed(const FrameSnapshot& s, uint32_t offset) {
  for (uint32_t b = 0; b < s.mode.row_bytes; ++b)
    if (offset + b < MemoryView::kPlaneBytes && s.memory.changed.test(offset + b)) return true;
  return false;
}

// The 64 KB of each plane as the CRTC would scan it, cut into screenfuls side by side: whole pages,
// then what is left past the last one.
void draw_memory_pages(Canvas& c, Rect r, const FrameSnapshot& s) {
  const ModeView& m = s.mode;
  const int per_unit = m.colours_256 ? 4 : 8;  // pixels each address gives
  const uint32_t row_units = m.row_bytes >> m.address_shift;
  const int pw = static_cast<int>(row_units) * per_unit, ph = m.rows;
  const int total_rows = static_cast<int>(MemoryView::kPlaneBytes / m.row_bytes);
  // However a program sets the CRTC up, no more screenfuls than the panel can show side by side.
  constexpr int kMostPages = 16;
  const int n = std::min(kMostPages, (total_rows + ph - 1) / ph);
  // The grid that shows them largest.
  int best_cols = 1;
  double scale = 0;
  for (int cols = 1; cols <= n; ++cols) {
    const int rows = (n + cols - 1) / cols;
    const double f = std::min(double(r.w - (cols - 1) * 12) / (cols * pw), double(r.h - rows * (kLine + 6)) / (rows * ph));
    if (f > scale) scale = f, best_cols = cols;
  }
  scale = std::min(scale, 2.0);
  const int cw = std::clamp(static_cast<int>(pw * scale), 1, r.w), ch = std::clamp(static_cast<int>(ph * scale), 1, r.h);
  std::vector<uint32_t> source(static_cast<size_t>(pw));
  std::array<uint32_t, 256> rgb;
  for (int i = 0; i < 256; ++i) rgb[static_cast<size_t>(i)] = dac_colour(s.dac.entries, i);
  std::vector<int> columns(static_cast<size_t>(cw));
  for (int dx = 0; dx < cw; ++dx) columns[static_cast<size_t>(dx)] = std::min(pw - 1, static_cast<int>(dx / scale));
  const uint32_t start = (uint32_t{m.start_address} << m.address_shift) & 0xFFFF;
  const int shown_row = static_cast<int>(start / m.row_bytes);
  for (int page = 0; page < n; ++page) {
    const int x0 = r.x + (page % best_cols) * (cw + 12), y0 = r.y + (page / best_cols) * (ch + kLine + 6);
    if (x0 + cw > r.x + r.w || y0 + ch > r.y + r.h) break;
    const int first_row = page * ph;
    const int rows_here = std::min(ph, total_rows - first_row);
    int drawn_row = -1;
    for (int dy = 0; dy < ch; ++dy) {
      const int row = first_row + static_cast<int>(dy / scale);
      uint32_t* out = c.line(y0 + dy) + x0;
      if (row >= first_row + rows_here) {
        std::fill_n(out, cw, kMeterBack);
        continue;
      }
      if (row != drawn_row) {
        memory_row(s, rgb, static_cast<uint32_t>(row) * row_units, pw, source.data());
        drawn_row = row;
      }
      for (int dx = 0; dx < cw; ++dx) out[dx] = source[static_cast<size_t>(columns[static_cast<size_t>(dx)])];
      // What changed during the frame, row by row, in the gutter to the left.
      if (row_changed(s, static_cast<uint32_t>(row) * m.row_bytes)) c.fill({x0 - 5, y0 + dy, 3, 1}, kDrawn);
    }
    // The screenful the CRTC shows, where it overlaps this column.
    const int top = std::max(shown_row, first_row), bottom = std::min(shown_row + ph, first_row + rows_here);
    if (top < bottom) {
      const int y_top = y0 + static_cast<int>((top - first_row) * scale), y_bottom = y0 + static_cast<int>((bottom - first_row) * scale);
      c.outline({x0 - 2, y_top - 2, cw + 4, y_bottom - y_top + 4}, kShown);
      c.outline({x0 - 1, y_top - 1, cw + 2, y_bottom - y_top + 2}, kShown);
    }
    const int label_y = y0 + ch + 4;
    if (page >= m.pages) {
      c.text(x0, label_y, format("past the pages: %u bytes", MemoryView::kPlaneBytes - static_cast<uint32_t>(m.pages) * m.page_bytes), kDim);
      continue;
    }
    int x = c.text(x0, label_y, format("page %d", page), kText);
    if (page == m.shown_page) x = c.text(x + kChar, label_y, "shown", kShown);
    if (page == m.drawn_page) c.text(x + kChar, label_y, "drawn", kDrawn);
  }
  // How to read it, where the pages leave room.
  const int legend_x = r.x + std::min(n, best_cols) * (cw + 12) + 8;
  if (r.x + r.w - legend_x >= 26 * kChar) {
    int y = r.y;
    const char* lines[] = {"each plane's 64 KB as the", "CRTC scans it, a screenful", "at a time", "",
                           "", "", "", "", "pixel x of a row: plane", m.colours_256 ? "x & 3, byte x / 4" : "bits of all four planes"};
    for (const char* line : lines) c.text(legend_x, y += kLine, line, kDim);
    c.outline({legend_x, r.y + 4 * kLine + 4, 12, 10}, kShown);
    c.text(legend_x + 18, r.y + 4 * kLine, "shown from the start", kShown);
    c.text(legend_x + 18, r.y + 5 * kLine, "address", kShown);
    c.fill({legend_x + 4, r.y + 6 * kLine + 8, 3, 3}, kDrawn);
    c.text(legend_x + 18, r.y + 6 * kLine + 2, "rows written since", kDrawn);
    c.text(legend_x + 18, r.y + 7 * kLine + 2, "the last frame", kDrawn);
  }
}

void draw_memory(Canvas& c, const FrameSnapshot& s) {
  const ModeView& m = s.mode;
  const Rect r = panel(c, kMemoryPanel, format("DISPLAY MEMORY %s  %u bytes changed", s.memory.at_retrace ? "as the retrace began" : "as the frame ended", s.memory.changed_bytes));
  if (!m.graphics || m.row_bytes == 0 || m.rows <= 0) draw_memory_planes(c, r, s);
  else draw_memory_pages(c, {r.x + 6, r.y + 2, r.w - 6, r.h - 2}, s);
}

std::string cell_text(const CellView& cell, bool narrow) {
  std::string t = note_name(cell.note) + (cell.sample ? format(" %02X", cell.sample) : std::string(" .."));
  if (narrow) return t;
  return t + ((cell.command || cell.param) ? format(" %X%02X", cell.command, cell.param) : std::string(" ..."));
}

void draw_music(Canvas& c, const FrameSnapshot& s) {
  const MusicView& music = s.music;
  const Rect r = panel(c, kMusicPanel, "MUSIC");
  if (!music.playing) {
    c.text(r.x, r.y, "the player has not started", kDim);
    return;
  }
  c.text(r.x, r.y, format("order %02d/%02d  pattern %02d  row %02d  speed %d  %d Hz (%d BPM)", music.order,
                          music.song_length, music.pattern, music.row, music.speed, music.tick_rate_hz, music.tempo_bpm),
         kText);
  const bool narrow = music.channel_count > 4;
  const int cell_chars = narrow ? 7 : 11;
  int y = r.y + kLine + 4;
  for (int ch = 0; ch < music.channel_count; ++ch) {
    const ChannelView& v = music.channels[static_cast<size_t>(ch)];
    const int x = r.x + (3 + ch * (cell_chars + 1)) * kChar;
    meter(c, {x, y + 2, (cell_chars - 1) * kChar, 4}, v.volume / 64.0, kGood);
    c.text(x, y + 6, format("ch %d", ch + 1), kDim);
  }
  y += kLine + 8;
  for (size_t i = 0; i < music.rows.size(); ++i) {
    const int row = music.row - MusicView::kRowsAround + static_cast<int>(i);
    const bool current = row == music.row;
    if (current) c.fill({r.x - 4, y, r.w + 8, kLine}, 0x2B3A52);
    if (music.row_in_pattern[i]) {
      const uint32_t colour = current ? 0xFFFFFF : kText;
      c.text(r.x, y, format("%02d", row), current ? kTitle : kDim);
      for (size_t ch = 0; ch < music.rows[i].size(); ++ch)
        c.text(r.x + (3 + static_cast<int>(ch) * (cell_chars + 1)) * kChar, y, cell_text(music.rows[i][ch], narrow), colour);
    }
    y += kLine;
  }
}

void draw_card(Canvas& c, const FrameSnapshot& s) {
  const CardView& card = s.card;
  const Rect r = panel(c, kCardPanel, format("CARD  %d voices, %u Hz", card.active_voices, card.output_rate));
  int y = r.y;
  // The level, in dB below full scale over 60 dB.
  auto level = [](int peak) { return peak > 0 ? 1.0 + 20.0 * std::log10(peak / 32768.0) / 60.0 : 0.0; };
  c.text(r.x, y, "out", card.output_on ? kText : kDim);
  meter(c, {r.x + 4 * kChar, y + 2, 200, 5}, level(card.peak_left), kGood);
  meter(c, {r.x + 4 * kChar, y + 9, 200, 5}, level(card.peak_right), kGood);
  c.text(r.x + 4 * kChar + 208, y, card.output_on ? "peak L/R over the frame" : "output off", kDim);
  y += kLine + 2;
  // Columns: number, note, cents, volume, pan, place in the sample.
  constexpr int kNote = 3 * kChar, kCents = 7 * kChar, kVolume = 11 * kChar, kPan = kVolume + 108, kPlace = kPan + 56;
  c.text(r.x + kNote, y, "note", kDim);
  c.text(r.x + kVolume, y, "volume", kDim);
  c.text(r.x + kPan, y, "pan", kDim);
  c.text(r.x + kPlace, y, "in the sample, loop shaded", kDim);
  y += kLine + 2;
  int shown = 0;
  const int max_lines = (r.h - 2 * kLine - 4) / (kLine + 2);
  for (const VoiceView& v : card.voices) {
    if (!v.playing || shown == max_lines) continue;
    ++shown;
    c.text(r.x, y, format("%2d", v.number), kDim);
    c.text(r.x + kNote, y, note_name(v.note), kText);
    c.text(r.x + kCents, y, format("%+3d", v.cents), kDim);
    meter(c, {r.x + kVolume, y + 4, 100, 8}, 1.0 + v.volume_db / 72.0, kGood);  // the card's volumes span some 72 dB
    // Pan: a mark on a line from left to right.
    c.fill({r.x + kPan, y + 7, 48, 2}, kMeterBack);
    c.fill({r.x + kPan + v.pan * 3, y + 3, 3, 10}, kText);
    // Where the voice is in its sample: from where it was started to the loop's end.
    const Rect bar{r.x + kPlace, y + 3, r.w - kPlace, 10};
    c.fill(bar, kMeterBack);
    const uint32_t from = std::min(v.start, v.loop_start), to = std::max(v.loop_end, from + 1);
    auto at = [&](uint32_t a) { return bar.x + static_cast<int>(int64_t{bar.w} * (std::clamp(a, from, to) - from) / (to - from)); };
    if (v.looping) c.fill({at(v.loop_start), bar.y, std::max(1, at(v.loop_end) - at(v.loop_start)), bar.h}, 0x3A4A2F);
    c.fill({at(v.position) - 1, bar.y - 1, 3, bar.h + 2}, kShown);
    y += kLine + 2;
  }
  if (shown == 0) c.text(r.x, y, "no voice playing", kDim);
}

}  // namespace

Canvas new_view_canvas() { return Canvas(kViewWidth, kViewHeight, kBackground); }

Canvas render_view(const pc::Frame& frame, const FrameSnapshot& snapshot) {
  Canvas c = new_view_canvas();
  render_view(frame, snapshot, c);
  return c;
}

void render_view(const pc::Frame& frame, const FrameSnapshot& snapshot, Canvas& c) {
  // The picture's panel is its margin round the picture area.
  const Rect p = kPicturePanel, a = kPictureArea;
  c.fill({p.x, p.y, p.w, a.y - p.y}, kPanel);
  c.fill({p.x, a.y + a.h, p.w, p.y + p.h - a.y - a.h}, kPanel);
  c.fill({p.x, a.y, a.x - p.x, a.h}, kPanel);
  c.fill({a.x + a.w, a.y, p.x + p.w - a.x - a.w, a.h}, kPanel);
  c.outline(kPicturePanel, kBorder);
  draw_picture(c, frame);
  draw_mode(c, snapshot);
  draw_dac(c, snapshot);
  draw_machine(c, snapshot);
  draw_memory(c, snapshot);
  draw_music(c, snapshot);
  draw_card(c, snapshot);
}

}  // namespace host::inspector
