// What can make a frame differ from the one before: a picture register or the DAC taking a new
// value, a start address latched anew, the text cursor's and blink's phase, a write to display memory
// that a frame reads. Nothing else reaches the scan-out, so a frame with none of these since the last
// one began is that frame again. (A false "changed" only costs a frame drawn again.)
#include <algorithm>

#include "pc/vga.h"

namespace pc {

bool Vga::shows_any(uint32_t offset, uint32_t count) {
  if (!shown_known_) {
    shown_known_ = true;
    // A line reads its character clocks, one more where panning shifts it, from its row's address;
    // the rows follow each other by the offset register.
    const int shift = crtc_.address_shift();
    const uint64_t units = static_cast<uint64_t>(crtc_.displayed_chars()) + 2;
    const int lines = crtc_.vertical_display_end() + 1;
    const int repeat = crtc_.scans_per_row() * crtc_.scan_doubling();
    auto span = [&](int scan_lines) {
      const uint64_t rows = static_cast<uint64_t>(scan_lines / repeat) + 1;
      return static_cast<uint32_t>(std::min<uint64_t>(((rows - 1) * crtc_.row_units() + units) << shift, kPlaneSize));
    };
    shown_from_[0] = (uint32_t{latched_start_} << shift) & 0xFFFF;
    shown_from_[1] = (uint32_t{start_address()} << shift) & 0xFFFF;
    shown_length_ = span(lines);
    const int line_compare = crtc_.line_compare();
    split_length_ = line_compare < lines ? span(lines - line_compare) : 0;
  }
  if (count >= kPlaneSize) return true;
  // Two stretches of a 64 KB ring meet when either begins inside the other.
  auto meets = [&](uint32_t from, uint32_t length) {
    return length >= kPlaneSize || ((offset - from) & 0xFFFF) < length || ((from - offset) & 0xFFFF) < count;
  };
  return meets(shown_from_[0], shown_length_) || meets(shown_from_[1], shown_length_) ||
         (split_length_ > 0 && meets(0, split_length_));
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
  // Otherwise this frame draws over the last one.
  if (!reuse_) have_previous_ = false;
}

}  // namespace pc
