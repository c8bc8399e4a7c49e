// One displayed line: which row of the picture it is, where in memory it starts, and the mode
// family's scan-out into that row of the frame.
#include <algorithm>
#include <bit>
#include <cstring>

#include "pc/vga.h"
#include "pc/vga/scanout.h"

namespace pc {

namespace {

// Which row of the frame a scan line fills, and which scan line of its character row it is.
struct LinePlace {
  int out_y;        // the frame's row, or -1 when the line repeats one already drawn
  int row;          // character row (graphics: the row of pixels)
  int scan_in_row;  // scan line within the character row
};

LinePlace place_line(int line, bool graphics, int scans_per_row, int doubling) {
  if (graphics) {
    // Graphics rows are one pixel tall in the frame; the repeated scan lines show the same row.
    const int repeat = scans_per_row * doubling;
    if ((repeat & (repeat - 1)) == 0) {  // the usual 1, 2 or 4: no division for every line
      const int shift = std::countr_zero(static_cast<unsigned>(repeat));
      if (line & (repeat - 1)) return {-1, 0, 0};
      return {line >> shift, line >> shift, 0};
    }
    if (line % repeat != 0) return {-1, 0, 0};
    return {line / repeat, line / repeat, 0};
  }
  const int scan = line / doubling;
  return {line, scan / scans_per_row, scan % scans_per_row};
}

}  // namespace

void Vga::attribute_colours(uint8_t colour[16]) const {
  const uint8_t high = static_cast<uint8_t>(attr_.colour_select_76() << 6);
  const uint8_t pel = dac_.pel_mask();
  for (int c = 0; c < 16; ++c) {
    const uint8_t p = attr_.palette(c);
    const uint8_t v = attr_.p54_from_colour_select()
                          ? static_cast<uint8_t>(high | attr_.colour_select_54() << 4 | (p & 0x0F))
                          : static_cast<uint8_t>(high | (p & 0x3F));
    colour[c] = static_cast<uint8_t>(v & pel);
  }
}

void Vga::render_line(int line) {
  const LinePlace place = place_line(line, attr_.graphics(), crtc_.scans_per_row(), crtc_.scan_doubling());
  if (place.out_y < 0 || place.out_y >= frame_timing_.height) return;
  const int width = frame_timing_.width;
  if (changed_) reuse_ = false;
  if (reuse_ && row_marks_[place.out_y] == 0) {
    // The row holds what the last frame showed there, and this frame shows the same.
    rows_filled_ = std::max(rows_filled_, place.out_y + 1);
    return;
  }
  drawn_any_ = true;
  clear_rows_to(place.out_y);
  rows_filled_ = std::max(rows_filled_, place.out_y + 1);
  uint8_t* index = frame_index_.data() + static_cast<size_t>(place.out_y) * width;
  if (!attr_.display_enabled()) {
    first_row_changed_ = std::min(first_row_changed_, place.out_y);
    std::fill(index, index + width, 0);
    if (colouring_) std::fill_n(frame_rgb_.data() + static_cast<size_t>(place.out_y) * width, width, 0);
    row_colours_[place.out_y] = Frame::kBlackRow;
    return;
  }
  if (place.out_y < first_row_changed_) {
    // Still as the last frame was from the top: scanned aside, and kept only if it differs.
    scan_line(line_fetch(line, place.row), place.scan_in_row, scratch_row_.data());
    if (row_as_before(place.out_y, scratch_row_.data())) {
      row_colours_[place.out_y] = colour_table_now();
      return;
    }
    first_row_changed_ = place.out_y;
    std::memcpy(index, scratch_row_.data(), static_cast<size_t>(width));
  } else {
    scan_line(line_fetch(line, place.row), place.scan_in_row, index);
  }
  if (colouring_) vga::colour_lookup(index, width, dac_.rgb(), frame_rgb_.data() + static_cast<size_t>(place.out_y) * width);
  row_colours_[place.out_y] = colour_table_now();
}

uint16_t Vga::colour_table_now() {
  if (table_versions_.empty() || table_versions_.back() != dac_.version()) {
    colour_tables_.emplace_back();
    std::memcpy(colour_tables_.back().data(), dac_.rgb(), sizeof(colour_tables_.back()));
    table_versions_.push_back(dac_.version());
  }
  return static_cast<uint16_t>(colour_tables_.size() - 1);
}

namespace {

// Without an early way out, eight bytes a step: a loop any compiler makes wide (the WebAssembly
// build's memcmp goes a byte at a time).
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t differ = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  for (; i < n; ++i) differ |= a[i] ^ b[i];
  return differ == 0;
}

}  // namespace

bool Vga::row_as_before(int y, const uint8_t* index) {
  const uint16_t table = row_colours_[static_cast<size_t>(y)];
  const auto& tables = last_tables_kept_ ? colour_tables_ : last_tables_;
  // (A row shown black before counts as changed: it is seldom shown again in colours that are.)
  if (table == Frame::kBlackRow || table >= tables.size()) return false;
  const size_t width = static_cast<size_t>(frame_timing_.width);
  if (!same_bytes(index, frame_index_.data() + static_cast<size_t>(y) * width, width)) return false;
  // Most rows of a frame share a table, and the DAC seldom changes between them.
  if (table != compared_table_ || dac_.version() != compared_version_) {
    compared_table_ = table;
    compared_version_ = dac_.version();
    compared_same_ = same_bytes(reinterpret_cast<const uint8_t*>(tables[table].data()),
                                reinterpret_cast<const uint8_t*>(dac_.rgb()), sizeof(tables[table]));
  }
  return compared_same_;
}

vga::LineFetch Vga::line_fetch(int line, int row) const {
  // Below the line compare the display restarts at address 0 (a split screen).
  const int line_compare = crtc_.line_compare();
  const int repeat = crtc_.scans_per_row() * crtc_.scan_doubling();
  const uint32_t ma = line > line_compare
                          ? static_cast<uint32_t>((line - line_compare - 1) / repeat) * crtc_.row_units()
                          : latched_start_ + static_cast<uint32_t>(row) * crtc_.row_units();
  return {{planes_[0].data(), planes_[1].data(), planes_[2].data(), planes_[3].data()},
          ma,
          crtc_.address_shift(),
          latched_panning_,
          frame_timing_.width};
}

void Vga::scan_line(const vga::LineFetch& fetch, int scan_in_row, uint8_t* index) const {
  if (attr_.graphics() && attr_.colour_256()) return vga::scan_256(fetch, dac_.pel_mask(), index);
  uint8_t colour[16];
  attribute_colours(colour);
  if (attr_.graphics()) {
    // The pairs are made again only when the attribute palette changes: seldom within a frame.
    if (!pairs_made_ || std::memcmp(colour, pairs_made_for_.data(), 16) != 0) {
      vga::make_colour_pairs(colour, colour_pairs_);
      std::memcpy(pairs_made_for_.data(), colour, 16);
      pairs_made_ = true;
    }
    return vga::scan_planar16(fetch, colour_pairs_, attr_.plane_enable(), index);
  }
  // The cursor shows for 8 frames of every 16, blinking characters 16 of every 32.
  const bool cursor_phase = ((frames_ / 8) & 1) == 0;
  const vga::TextLine text{seq_.char_width(),
                           scan_in_row,
                           attr_.blink(),
                           ((frames_ / 16) & 1) != 0,
                           !crtc_.cursor_off() && cursor_phase && scan_in_row >= crtc_.cursor_start() &&
                               scan_in_row <= crtc_.cursor_end(),
                           crtc_.cursor_location(),
                           attr_.line_graphics()};
  vga::scan_text(fetch, text, colour, index);
}

}  // namespace pc
