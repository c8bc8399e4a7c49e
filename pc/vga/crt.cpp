// The frame as the CRT controller scans it: lines begun in virtual time, a frame handed on at the
// start of the next, the start address and panning latched where the adapter latches them.
#include <algorithm>
#include <cstring>

#include "pc/vga.h"

namespace pc {

void Vga::restart_frame() {
  // Whatever was half scanned is lost, as on a monitor that loses sync; the next line is the top of
  // a new frame.
  frame_valid_ = false;
  have_previous_ = false;
  buffers_hold_last_ = false;
  line_ = -1;
}

void Vga::latch_start_address() {
  if (latched_start_ == start_address()) return;
  latched_start_ = start_address();
  picture_changed();
  shown_known_ = false;
}

void Vga::on_event(Time now) { scan_to(now); }

void Vga::scan_to(Time now) {
  // Where the frame being scanned began: while it stays the same, so does the next frame's start.
  const bool in_frame = line_ >= 0;
  const int64_t frame_began = segment_lines_ - line_;
  while (next_line_start_ <= now) {
    const int lines_per_frame = timing().lines_per_frame;
    // A drawn line is begun on its own, unless it only shows the last frame's row again; so is a
    // frame's first.
    const bool draws = drawing_ && !(reuse_ && !changed_ && !rows_marked_);
    if (draws || line_ < 0 || line_ + 1 >= lines_per_frame) {
      begin_line(next_line_start_);
      continue;
    }
    // The lines that have begun by now, short of the one that starts the next frame.
    int64_t last = (now - segment_origin_) / line_step_;
    while (segment_line_time(last) > now) --last;
    const int64_t n = std::min<int64_t>(last - segment_lines_, lines_per_frame - 1 - line_);
    skip_lines(n);
    if (drawing_) rows_shown_again(line_);
  }
  if (!(in_frame && line_ >= 0 && segment_lines_ - line_ == frame_began)) scan_state_changed();
}

int Vga::next_reading_line() const {
  const Timing& t = timing();
  // As begin_line and render_line decide: a frame's first line begins it; a displayed line draws
  // when it is the first of its row (graphics) and its row is in the picture.
  const int k = line_ + 1;
  if (k >= t.lines_per_frame || !frame_valid_ || k >= frame_timing_.display_end_line) return t.lines_per_frame;
  if (!attr_.graphics()) return k < frame_timing_.height ? k : t.lines_per_frame;
  const int repeat = crtc_.scans_per_row() * crtc_.scan_doubling();
  const int first = (k + repeat - 1) / repeat * repeat;
  return first / repeat < frame_timing_.height && first < frame_timing_.display_end_line ? first : t.lines_per_frame;
}

Time Vga::line_start(int k) const {
  // A few lines on, stepped as begin_line steps them, without the division.
  if (const int ahead = k - line_ - 1; ahead <= 4) {
    Time at = next_line_start_;
    for (int64_t j = 0, remainder = line_remainder_; j < ahead; ++j) {
      at += line_step_;
      remainder += line_step_remainder_;
      if (remainder >= seg_dot_clock_) {
        remainder -= seg_dot_clock_;
        ++at;
      }
    }
    return at;
  }
  return segment_line_time(segment_lines_ + (k - line_));
}

Time Vga::next_line_reading(uint16_t window_from, uint32_t window_span) {
  if (line_ < 0) return next_line_start_;
  const int k = next_reading_line();
  const int lines_per_frame = timing().lines_per_frame;
  if (k >= lines_per_frame) return line_start(k);
  // Where the writes land in the planes, for the plain 256-colour write paths (the others stop at
  // every line that reads).
  uint32_t from = window_from, count = window_span;
  if (fast_chain4_) {
    from = window_from & 0xFFFCu;
    count = (window_from & 3u) + window_span;
  } else if (!(simple_write_ && !seq_.chain4() && !seq_.odd_even() && gc_.window_at_a000())) {
    return line_start(k);
  }
  if (!shown_known_) work_out_shown();
  const uint32_t past_first_row = (from - row_base_) & 0xFFFF;
  if (!rows_mappable_ || count == 0 || past_first_row + count > kPlaneSize) return line_start(k);
  // The rows that read the writes, as mark_rows works them out, and the lines that draw them.
  const auto rows = [this](uint32_t n) { return static_cast<int>((uint64_t{n} * row_reciprocal_) >> 32); };
  const int first = past_first_row < row_span_ ? 0 : rows(past_first_row - row_span_) + 1;
  const int end = rows(past_first_row + count - 1) + 1;
  const int repeat = crtc_.scans_per_row() * crtc_.scan_doubling();
  const int row = k / repeat;
  if (row >= end) return line_start(lines_per_frame);
  if (row >= first) return line_start(k);
  const int line = first * repeat;
  return line_start(first < frame_timing_.height && line < frame_timing_.display_end_line ? line : lines_per_frame);
}

void Vga::skip_lines(int64_t n) {
  const Timing& t = timing();
  const int first = line_ + 1;
  line_ += static_cast<int>(n);
  segment_lines_ += n;
  status_until_ = 0;
  line_start_ = segment_line_time(segment_lines_);
  // As begin_line leaves them: the next start and the remainder carried towards it.
  const int64_t next = segment_lines_ + 1;
  next_line_start_ = segment_line_time(next);
  line_remainder_ = next < (int64_t{1} << 32)
                        ? next * line_step_remainder_ % seg_dot_clock_
                        : static_cast<int64_t>(static_cast<Int128>(next) * line_step_remainder_ % seg_dot_clock_);
  if (timing_refreshed_) {
    timing_refreshed_ = false;
    if (frame_valid_ && !same_geometry(t, frame_timing_)) frame_valid_ = false;
  }
  if (first <= t.retrace_start_line && t.retrace_start_line <= line_) latch_start_address();
}

void Vga::scan_state_changed() {
  if (line_ < 0) {
    frame_event_ = next_line_start_;
  } else {
    const int lines_per_frame = timing().lines_per_frame;
    const int64_t ahead = line_ + 1 >= lines_per_frame ? 1 : lines_per_frame - line_;
    frame_event_ = segment_line_time(segment_lines_ + ahead);
  }
  rescheduled_();
}

void Vga::begin_line(Time at) {
  const Timing& t = timing();
  ++line_;
  if (line_ >= t.lines_per_frame) {
    finish_frame();
    line_ = 0;
  }
  ++segment_lines_;
  status_until_ = 0;
  line_start_ = at;
  if (segment_lines_ == 0) line_remainder_ = 0;
  // origin + (n + 1) * dots * 10^12 / clock, by adding the exact quotient and carrying the remainder.
  next_line_start_ = at + line_step_;
  line_remainder_ += line_step_remainder_;
  if (line_remainder_ >= seg_dot_clock_) {
    line_remainder_ -= seg_dot_clock_;
    ++next_line_start_;
  }

  if (timing_refreshed_) {
    timing_refreshed_ = false;
    // A frame whose size or rate changes while it is scanned is not one a monitor can show: it
    // loses sync, as it does on a reset, and shows the next whole frame.
    if (line_ > 0 && frame_valid_ && !same_geometry(t, frame_timing_)) frame_valid_ = false;
  }
  if (line_ == 0) {
    frame_valid_ = true;
    frame_start_ = at;
    frame_timing_ = t;
    // Panning is taken as the frame begins, after the retrace in which the start address was: a
    // program that writes the start during the display and the panning once the retrace has begun
    // gets both in the same frame.
    latched_panning_ = attr_.panning();
    start_frame_buffer();
  }
  if (line_ == t.retrace_start_line) latch_start_address();
  if (frame_valid_ && drawing_ && line_ < frame_timing_.display_end_line) render_line(line_);
}

void Vga::rows_shown_again(int line) {
  if (!frame_valid_) return;
  // The rows of the displayed lines up to this one hold what the last frame showed there.
  const int shown = std::min(line, frame_timing_.display_end_line - 1);
  if (shown < 0) return;
  const int repeat = attr_.graphics() ? crtc_.scans_per_row() * crtc_.scan_doubling() : 1;
  rows_filled_ = std::max(rows_filled_, std::min(shown / repeat + 1, frame_timing_.height));
}

void Vga::start_frame_buffer() {
  drawing_ = sink_ && sink_->wants_pixels();
  const bool colouring = drawing_ && sink_->wants_colours();
  std::memcpy(frame_palette_.data(), dac(), frame_palette_.size());
  // A frame coloured after one that was not has no colours of the last frame to repeat.
  if (colouring && !colouring_) have_previous_ = buffers_hold_last_ = false;
  colouring_ = colouring;
  begin_frame_changes();
  if (!drawing_) return;
  // Not cleared: every row is drawn or cleared once the frame reaches it (clear_rows_to), or holds
  // the last frame's pixels, which this one repeats.
  const size_t n = static_cast<size_t>(frame_timing_.width) * frame_timing_.height;
  const bool as_before = buffers_hold_last_ && frame_index_.size() == n && previous_width_ == frame_timing_.width &&
                         previous_height_ == frame_timing_.height;
  frame_index_.resize(n);
  frame_rgb_.resize(colouring_ ? n : 0);
  row_colours_.resize(frame_timing_.height);
  last_tables_kept_ = reuse_;
  if (!reuse_) {
    // The last frame's tables stay while its rows are compared with this one's.
    std::swap(last_tables_, colour_tables_);
    colour_tables_.clear();
    table_versions_.clear();
  }
  first_row_changed_ = as_before ? frame_timing_.height : 0;
  compared_table_ = Frame::kBlackRow;  // the tables are another frame's now
  scratch_row_.resize(static_cast<size_t>(frame_timing_.width));
  rows_filled_ = 0;
}

void Vga::clear_rows_to(int row) {
  if (row <= rows_filled_) return;
  first_row_changed_ = std::min(first_row_changed_, rows_filled_);
  const size_t from = static_cast<size_t>(rows_filled_) * frame_timing_.width;
  const size_t to = static_cast<size_t>(row) * frame_timing_.width;
  std::fill(frame_index_.begin() + from, frame_index_.begin() + to, 0);
  if (colouring_) std::fill(frame_rgb_.begin() + from, frame_rgb_.begin() + to, 0);
  std::fill(row_colours_.begin() + rows_filled_, row_colours_.begin() + row, Frame::kBlackRow);
  rows_filled_ = row;
}

void Vga::finish_frame() {
  if (!frame_valid_) {
    have_previous_ = buffers_hold_last_ = false;  // some of its lines may have been drawn
    return;
  }
  ++frames_;
  if (!sink_) return;
  Frame f;
  f.start = frame_start_;
  f.duration = frame_timing_.frame_time();
  f.width = frame_timing_.width;
  f.height = frame_timing_.height;
  f.scan_lines = frame_timing_.display_end_line;
  f.refresh_num = frame_timing_.dot_clock_hz;
  f.refresh_den = int64_t{frame_timing_.dots_per_line} * frame_timing_.lines_per_frame;
  if (drawing_) {
    // Rows no line drew are black; a repeat's are as the last frame left them.
    if (!reuse_) clear_rows_to(frame_timing_.height);
    f.rgb = frame_rgb_;
    f.index = frame_index_;
    f.row_colours = row_colours_;
    f.colour_tables = colour_tables_;
    f.repeat = reuse_ && !drawn_any_;
    f.rows_as_before = f.repeat ? f.height : std::min(first_row_changed_, f.height);
  }
  have_previous_ = buffers_hold_last_ = drawing_;
  previous_width_ = frame_timing_.width;
  previous_height_ = frame_timing_.height;
  f.palette = frame_palette_;
  sink_->frame(f);
}

}  // namespace pc
