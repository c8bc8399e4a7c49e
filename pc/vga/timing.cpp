// The CRT controller's timing, worked out from the registers, and the status bits it implies at any
// moment.
#include <algorithm>

#include "pc/vga.h"

namespace pc {

namespace {

constexpr int64_t kDotClock25 = 25'175'000;
constexpr int64_t kDotClock28 = 28'322'000;

}  // namespace

Time Vga::Timing::line_time() const {
  return edge_time(0, dots_per_line, dot_clock_hz);
}

Time Vga::Timing::frame_time() const {
  return edge_time(0, int64_t{dots_per_line} * lines_per_frame, dot_clock_hz);
}

bool Vga::same_geometry(const Timing& a, const Timing& b) {
  return a.dot_clock_hz == b.dot_clock_hz && a.dots_per_line == b.dots_per_line &&
         a.lines_per_frame == b.lines_per_frame && a.width == b.width && a.height == b.height;
}

void Vga::refresh_timing() const {
  timing_dirty_ = false;
  timing_refreshed_ = true;
  Timing& t = timing_;
  t = Timing{};
  t.dot_clock_hz = ext_.clock_25mhz() ? kDotClock25 : kDotClock28;
  if (seq_.half_dot_clock()) t.dot_clock_hz /= 2;
  const int char_width = seq_.char_width();
  t.dots_per_line = crtc_.horizontal_total() * char_width;
  t.lines_per_frame = crtc_.vertical_total() + 2;
  t.display_end_line = crtc_.vertical_display_end() + 1;
  t.retrace_start_line = crtc_.vertical_retrace_start();
  // The retrace ends at the first line after its start whose low four bits match.
  int end = t.retrace_start_line + 1;
  while ((end & 0x0F) != crtc_.vertical_retrace_end_bits()) ++end;
  t.retrace_end_line = end;
  t.display_end_dot = crtc_.displayed_chars() * char_width;
  if (!attr_.graphics()) {
    t.width = crtc_.displayed_chars() * char_width;
    t.height = t.display_end_line;
  } else {
    t.width = crtc_.displayed_chars() * (attr_.colour_256() ? 4 : 8);
    t.height = t.display_end_line / (crtc_.scans_per_row() * crtc_.scan_doubling());
  }
  t.width = std::clamp(t.width, 1, 2048);
  t.height = std::clamp(t.height, 1, 2048);
}

void Vga::timing_changed() {
  timing_dirty_ = true;
  const Timing& t = timing();
  if (t.dot_clock_hz == seg_dot_clock_ && t.dots_per_line == seg_dots_per_line_) return;
  // The line being scanned finishes at its old length; the new timing counts from its end.
  segment_origin_ = next_line_start_;
  segment_lines_ = -1;
  seg_dot_clock_ = t.dot_clock_hz;
  seg_dots_per_line_ = t.dots_per_line;
  const Int128 numerator = static_cast<Int128>(seg_dots_per_line_) * kPicosPerSecond;
  line_step_ = static_cast<Time>(numerator / seg_dot_clock_);
  line_step_remainder_ = static_cast<int64_t>(numerator % seg_dot_clock_);
  line_remainder_ = 0;
}

Time Vga::segment_line_time(int64_t k) const {
  // origin + floor(k * dots * 10^12 / clock), from the quotient and remainder of one line.
  if (k < (int64_t{1} << 32))
    return segment_origin_ + k * line_step_ + k * line_step_remainder_ / seg_dot_clock_;
  return segment_origin_ + k * line_step_ + static_cast<Time>(static_cast<Int128>(k) * line_step_remainder_ / seg_dot_clock_);
}

int Vga::line_seen() const {
  const Time seen = clock_.events_seen();
  if (line_ < 0 || next_line_start_ > seen) return line_;
  // Lines not yet begun never reach the next frame's first: that one is an event of its own.
  int64_t last = (seen - segment_origin_) / line_step_;
  while (segment_line_time(last) > seen) --last;
  return static_cast<int>(std::min<int64_t>(line_ + (last - segment_lines_), timing().lines_per_frame - 1));
}

bool Vga::in_vertical_retrace() const {
  const int line = line_seen();
  if (line < 0) return false;
  const Timing& t = timing();
  return line >= t.retrace_start_line && line < t.retrace_end_line;
}

uint16_t Vga::latched_start_address() const {
  // A retrace that began among the lines not yet begun latches what the registers hold now, as
  // nothing has written them since.
  const int line = line_seen();
  const int retrace = timing().retrace_start_line;
  if (line_ >= 0 && line_ < retrace && retrace <= line) return start_address();
  return latched_start_;
}

// Input status 1: bit 0 display disabled (blanking, either direction), bit 3 vertical retrace.
uint8_t Vga::input_status() {
  const Time now = clock_.now();
  if (now < status_until_) return status_;
  catch_up();
  uint8_t v = 0;
  if (line_ < 0) {
    v = 0x01;
    status_until_ = next_line_start_;
  } else {
    const Timing& t = timing();
    if (line_ >= t.retrace_start_line && line_ < t.retrace_end_line) v |= 0x08;
    if (line_ >= t.display_end_line) {
      v |= 0x01;
      status_until_ = next_line_start_;
    } else {
      if (blank_dot_ != t.display_end_dot || blank_clock_ != seg_dot_clock_) {
        blank_dot_ = t.display_end_dot;
        blank_clock_ = seg_dot_clock_;
        blank_offset_ = edge_time(0, blank_dot_, blank_clock_);
      }
      const Time blank_from = line_start_ + blank_offset_;
      if (now >= blank_from) {
        v |= 0x01;
        status_until_ = next_line_start_;
      } else {
        status_until_ = blank_from;
      }
    }
  }
  status_ = v;
  return v;
}

Time Vga::status_match_from(uint8_t mask, uint8_t value) const {
  if (value & mask & ~0x09) return kNever;  // bits that always read as 0
  const uint8_t relevant = mask & 0x09;
  // Display enable changes twice a line: the next change of either bit is as far as one can see.
  if (relevant & 0x01) return status_until_;
  if (line_ < 0) return next_line_start_;
  // Only the vertical retrace bit counts: it changes at the start of a line.
  const Timing& t = timing();
  const bool want = value & 0x08;
  int target;
  if (want) {
    target = std::max(line_ + 1, t.retrace_start_line);
    if (target >= t.retrace_end_line) return kNever;
  } else {
    target = t.retrace_end_line;
  }
  // Past the end of this frame the next frame begins with an event of its own.
  if (target >= t.lines_per_frame) return kNever;
  return segment_line_time(segment_lines_ + (target - line_));
}

}  // namespace pc
