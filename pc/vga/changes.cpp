// What can make a frame differ from the one before: a picture register or the DAC taking a new
// value, a start address latched anew, the text cursor's and blink's phase, a write to display memory
// that a frame reads. Nothing else reaches the scan-out, so a frame with none of these since the last
// one began is that frame again. A write to memory, where the rows of a graphics frame lie apart,
// only changes the rows that read it; the others are not drawn again either. (A false "changed"
// only costs a row drawn again.)
#include <algorithm>

#include "pc/vga.h"

namespace pc {

void Vga::work_out_shown() {
  shown_known_ = true;
  marked_from_ = marked_to_ = 0;
  // A line reads its character clocks, one more where panning shifts it, from its row's address;
  // the rows follow each other by the offset register.
  const int shift = crtc_.address_shift();
  const uint64_t units = static_cast<uint64_t>(crtc_.displayed_chars()) + 2;
  const int lines = crtc_.vertical_display_end() + 1;
  const int repeat = crtc_.scans_per_row() * crtc_.scan_doubling();
  const uint64_t rows = static_cast<uint64_t>(lines / repeat) + 1;
  auto span = [&](int scan_lines) {
    const uint64_t n = static_cast<uint64_t>(scan_lines / repeat) + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(((n - 1) * crtc_.row_units() + units) << shift, kPlaneSize));
  };
  shown_from_[0] = (uint32_t{latched_start_} << shift) & 0xFFFF;
  shown_from_[1] = (uint32_t{start_address()} << shift) & 0xFFFF;
  shown_length_ = span(lines);
  const int line_compare = crtc_.line_compare();
  split_length_ = line_compare < lines ? span(lines - line_compare) : 0;

  row_base_ = shown_from_[0];
  row_stride_ = crtc_.row_units() << shift;
  // For n and the stride below 2^16, n * ceil(2^32 / stride) >> 32 is n / stride exactly.
  row_reciprocal_ = row_stride_ > 0 ? static_cast<uint32_t>(((uint64_t{1} << 32) + row_stride_ - 1) / row_stride_) : 0;
  row_span_ = static_cast<uint32_t>(std::min<uint64_t>(units << shift, kPlaneSize));
  rows_mappable_ = attr_.graphics() && split_length_ == 0 && latched_start_ == start_address() &&
                   row_stride_ > 0 && (rows - 1) * row_stride_ + row_span_ <= kPlaneSize;
}

bool Vga::shows_any(uint32_t offset, uint32_t count) {
  if (!shown_known_) work_out_shown();
  if (count >= kPlaneSize) return true;
  // Two stretches of a 64 KB ring meet when either begins inside the other.
  auto meets = [&](uint32_t from, uint32_t length) {
    return length >= kPlaneSize || ((offset - from) & 0xFFFF) < length || ((from - offset) & 0xFFFF) < count;
  };
  return meets(shown_from_[0], shown_length_) || meets(shown_from_[1], shown_length_) ||
         (split_length_ > 0 && meets(0, split_length_));
}

void Vga::note_planes_written(uint32_t offset, uint32_t count) {
  if (!shows_any(offset, count)) return;
  if (!rows_mappable_ || count >= kPlaneSize) {
    picture_changed();
    return;
  }
  // Past the first row's start the rows lie in one stretch below the top of the planes; the write
  // may wrap round it.
  const uint32_t from = (offset - row_base_) & 0xFFFF;
  if (from >= marked_from_ && from + count <= marked_to_) return;
  const uint32_t first = std::min(count, kPlaneSize - from);
  mark_rows(from, first);
  if (first < count) mark_rows(0, count - first);
}

void Vga::mark_rows(uint32_t from, uint32_t count) {
  if (count == 0 || row_marks_.empty()) return;
  // Row r reads [r * stride, r * stride + span).
  const auto rows = [this](uint32_t n) { return static_cast<uint32_t>((uint64_t{n} * row_reciprocal_) >> 32); };
  const uint32_t last = rows(from + count - 1);
  const uint32_t first = from < row_span_ ? 0 : rows(from - row_span_) + 1;
  const uint32_t end = std::min<uint32_t>(last + 1, static_cast<uint32_t>(row_marks_.size()));
  // A column drawn down the screen marks the same rows again and again, a piece of it at a time.
  if (first >= block_from_ && end <= block_to_) return;
  uint8_t* const marks = row_marks_.data();  // (a local pointer: the stores cannot move it)
  for (uint32_t r = first; r < end; ++r) marks[r] |= 1;
  if (first < end) rows_marked_ = marked_in_frame_ = true;
  if (first <= block_to_ && end >= block_from_) {
    block_from_ = std::min(block_from_, first);
    block_to_ = std::max(block_to_, end);
  } else if (end - first > block_to_ - block_from_) {
    block_from_ = first;
    block_to_ = end;
  }
  // Rows first .. end - 1 are the only ones to read from the end of row first - 1 to the start of
  // row end.
  if (first < end) {
    marked_from_ = first == 0 ? 0 : (first - 1) * row_stride_ + row_span_;
    marked_to_ = end * row_stride_;
  }
}

void Vga::begin_frame_changes() {
  changed_last_frame_ = changed_;
  changed_ = false;
  // Text shows the cursor 8 frames of 16 and blinks 16 of 32: the phase is part of the picture.
  const uint64_t phase = frames_ / 8;
  if (!attr_.graphics() && phase != text_phase_) changed_ = true;
  text_phase_ = phase;
  reuse_ = repeats_ && drawing_ && have_previous_ && !changed_last_frame_ && !changed_ &&
           frame_timing_.width == previous_width_ && frame_timing_.height == previous_height_;
  drawn_any_ = false;
  // What was written since the last frame began is now written "in the frame before".
  if (row_marks_.size() != static_cast<size_t>(frame_timing_.height)) {
    row_marks_.assign(frame_timing_.height, 0);
    rows_marked_ = false;
  } else {
    if (rows_marked_)
      for (uint8_t& m : row_marks_) m = static_cast<uint8_t>((m & 1) << 1);
    rows_marked_ = marked_in_frame_;
  }
  marked_in_frame_ = false;
  marked_from_ = marked_to_ = 0;
  block_from_ = block_to_ = 0;
  // Otherwise this frame draws over the last one.
  if (!reuse_) have_previous_ = false;
}

}  // namespace pc
