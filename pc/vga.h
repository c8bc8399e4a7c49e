// The VGA: its register file, four 64 KB planes with the CPU's view of them (chain-4, odd/even,
// latches, write modes), the DAC, and a CRT controller that scans the picture out line by line in
// virtual time. Status bits and frame timing are computed from the registers and the clock when they
// are read, so a program polling the retrace sees exactly what the timing registers imply.
//
// Only the start of a frame is an event: the lines in between are begun together when someone
// needs them (a status read, a register write that changes what a line does, the next frame, and
// while the frame's pixels are wanted, any write to display memory or the DAC), all at once and with
// the same result as one by one, since nothing they depend on changed meanwhile. A run of writes to
// display memory stops where a line that reads what it writes begins (lines_due_drawn), so that the
// line shows what was written before it and not after.
//
// A frame that nothing it depends on has changed since the last one began is that frame again: its
// lines are not drawn, and it is handed on marked as a repeat (changes.cpp).
//
// The parts live in pc/vga/ (see its README): the registers by name, the DAC, the timing and status
// bits, the frame line by line, the scan-out of a line per mode family, what makes a frame differ,
// the CPU's view of the planes, and the BIOS's mode tables.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/device.h"
#include "pc/sinks.h"
#include "pc/vga/dac.h"
#include "pc/vga/registers.h"
#include "pc/vga/scanout.h"

namespace pc {

class IoBus;

class Vga : public PortDevice, public TimedDevice {
 public:
  static constexpr uint32_t kPlaneSize = 65536;

  Vga(const Clock& clock, std::function<void()> rescheduled);

  void attach(IoBus& bus);
  // Takes effect from the next frame's start, an event of its own.
  // Whether a frame that cannot differ from the last is handed on as a repeat without being drawn
  // (on unless turned off; the same pixels either way, as a fuzz target checks).
  void set_repeats(bool on) { repeats_ = on; }
  // Every line an event of its own while a frame is drawn, as a check that drawing lines when they
  // are needed gives the same pixels (tests and a fuzz target hold the two to each other).
  void set_lines_as_events(bool on) { lines_as_events_ = on; }
  void set_frame_sink(FrameSink* sink) {
    sink_ = sink;
    // A new sink has seen no frame this one could repeat.
    have_previous_ = false;
    buffers_hold_last_ = false;
    first_row_changed_ = 0;
    reuse_ = false;
  }

  // --- ports ------------------------------------------------------------------------------------
  uint8_t in8(uint16_t port) override;
  // Port 0x3DA, input status 1, without the bus: the machine's retrace-wait fast path.
  uint8_t read_input_status() {
    attr_.flip_data = false;
    return clock_.now() < status_until_ ? status_ : input_status();
  }
  // After read_input_status: the time up to which the status keeps the value read.
  Time status_until() const { return status_until_; }
  // After read_input_status gave a value whose bits under mask differ from value: a time before
  // which they cannot read as value while no register changes and no scan-out event comes between.
  // kNever if they never can.
  Time status_match_from(uint8_t mask, uint8_t value) const;
  void out8(uint16_t port, uint8_t value) override;

  // --- the CPU's window, linear addresses 0xA0000..0xBFFFF --------------------------------------
  uint8_t cpu_read(uint32_t linear);
  void cpu_write(uint32_t linear, uint8_t value);
  // A run of writes at consecutive offsets of the window at segment 0xA000 (wrapping at 64 KB), the
  // same as one cpu_write each.
  void write_window(uint16_t offset, const uint8_t* bytes, uint32_t count);
  // Writes at offsets `stride` apart (wrapping at 64 KB), the same as one cpu_write each.
  void write_window_strided(uint16_t offset, uint16_t stride, const uint8_t* bytes, uint32_t count);
  // Alternating even/odd bytes, as REP STOSW (or REP STOSB with even == odd) stores them.
  void fill_window(uint16_t offset, uint8_t even, uint8_t odd, uint32_t count);

  // --- scan-out -----------------------------------------------------------------------------------
  Time next_event() const override { return drawing_ && lines_as_events_ ? next_line_start_ : frame_event_; }
  void on_event(Time now) override;
  // While a frame is drawn: draws the lines begun by now and gives the start of the next one that
  // reads what a run of writes to the window is about to write (at window offsets `from` ..
  // from + span - 1, or fewer), where the run must stop. kNever while no frame is drawn.
  Time lines_due_drawn(uint16_t from, uint32_t span) {
    if (!drawing_) return kNever;
    catch_up();
    return next_line_reading(from, span);
  }

  // What the BIOS does in a mode set: every register of the mode, its palettes, memory cleared.
  // Returns false for a mode this BIOS does not know (nothing changes then).
  bool load_bios_mode(uint8_t mode);

  // --- state, for the BIOS, hosts and tests ---------------------------------------------------------
  struct Timing {
    int64_t dot_clock_hz;  // after the sequencer's divide-by-two
    int dots_per_line;
    int lines_per_frame;
    int display_end_line;       // first line not displayed
    int retrace_start_line;
    int retrace_end_line;       // first line after the retrace
    int display_end_dot;        // first dot of horizontal blanking
    int width, height;          // visible picture in pixels
    Time line_time() const;
    Time frame_time() const;
  };
  // Computed from the registers when they change; cheap to ask for.
  const Timing& timing() const {
    if (timing_dirty_) refresh_timing();
    return timing_;
  }

  uint8_t misc() const { return ext_.misc; }
  uint8_t seq(int i) const { return seq_.reg[i]; }
  uint8_t gc(int i) const { return gc_.reg[i]; }
  uint8_t crtc(int i) const { return crtc_.reg[i]; }
  uint8_t attr(int i) const { return attr_.reg[i]; }
  // The BIOS's own writes, to the cursor registers: they change nothing a line does undrawn.
  void set_crtc(int i, uint8_t v) {
    if (drawing_) catch_up();
    if (crtc_.reg[i] != v) picture_changed();
    crtc_.reg[i] = v;
  }
  const uint8_t* dac() const { return dac_.entries().data(); }  // 768 bytes, 6-bit values
  uint8_t plane(int p, uint32_t offset) const { return planes_[p][offset & 0xFFFF]; }
  void set_plane(int p, uint32_t offset, uint8_t v) {
    planes_written(offset & 0xFFFF, 1);
    planes_[p][offset & 0xFFFF] = v;
  }
  uint16_t start_address() const { return crtc_.start_address(); }
  // As of the last look for due events, like everything the VGA shows.
  uint16_t latched_start_address() const;
  uint64_t frames_completed() const { return frames_; }
  bool in_vertical_retrace() const;
  uint16_t cursor_location() const { return crtc_.cursor_location(); }

 private:
  // --- registers (ports.cpp) --------------------------------------------------------------------
  void out8_register(uint16_t port, uint8_t value);
  void write_attribute(uint8_t value);
  void write_sequencer(uint8_t value);
  void write_crtc(uint8_t value);
  // Whether a write to this port changes what a line not yet begun would do.
  bool affects_undrawn_lines(uint16_t port) const;

  // --- timing and status (timing.cpp) -------------------------------------------------------------
  uint8_t input_status();
  void refresh_timing() const;
  void timing_changed();          // dot clock or line length may differ from now on
  static bool same_geometry(const Timing& a, const Timing& b);
  // When line k of the present timing segment begins (line 0 at segment_origin_).
  Time segment_line_time(int64_t k) const;
  // The line being scanned as of the last look for due events, begun or not yet.
  int line_seen() const;

  // --- the frame, line by line (crt.cpp) ----------------------------------------------------------
  void restart_frame();           // the sequencer came out of reset: the monitor resynchronises
  void latch_start_address();     // at the retrace: the next frame's start
  void begin_line(Time at);
  // Begins every line whose time has come by the last look for due events.
  void catch_up() {
    if (next_line_start_ <= clock_.events_seen()) scan_to(clock_.events_seen());
  }
  void scan_to(Time now);
  // The next line that reads display memory, or begins a frame (lines_per_frame then). The lines
  // before it (the repeats of a double-scanned row, the blanking) show nothing a write changes, so a
  // run of writes need not stop for them: in mode 13h that is more than half of the lines.
  int next_reading_line() const;
  // When line k of this frame (lines_per_frame: the next frame's first) begins; k > line_.
  Time line_start(int k) const;
  // When the next line that reads any of those window offsets, or begins a frame, begins. A line
  // that reads none of them shows the same whether it is drawn before the writes or after.
  Time next_line_reading(uint16_t window_from, uint32_t window_span);
  // Begins the next n lines, none of them the first of a frame, as n calls of begin_line would
  // without drawing.
  void skip_lines(int64_t n);
  // After lines skipped in a frame that shows the last one's rows again: they count as filled.
  void rows_shown_again(int line);
  // After anything that moves the next frame's start: works it out and tells the machine.
  void scan_state_changed();
  void start_frame_buffer();
  // Clears the rows from the last one drawn or cleared up to (not including) row.
  void clear_rows_to(int row);
  void finish_frame();

  // --- scan-out of one line (render.cpp) ----------------------------------------------------------
  void render_line(int line);
  // Where a displayed line's pixels come from in memory.
  vga::LineFetch line_fetch(int line, int row) const;
  // The line's DAC indexes, by the mode family's scan-out.
  void scan_line(const vga::LineFetch& fetch, int scan_in_row, uint8_t* index) const;
  // The attribute controller's DAC index for each of the 16 values a plane or text attribute gives.
  void attribute_colours(uint8_t colour[16]) const;
  // The colour table of a row drawn now: the DAC as it stands, kept once per change.
  uint16_t colour_table_now();
  // Whether row y, just scanned into `index`, shows what it did in the frame handed on before:
  // the same indexes through the same colours.
  bool row_as_before(int y, const uint8_t* index);

  // --- what can make a frame differ from the one before (changes.cpp) ----------------------------
  // Anything the scan-out reads (a register, the DAC, a latched value) took a new value.
  void picture_changed() { changed_ = true; }
  // Plane offsets offset .. offset + count - 1 (wrapping at 64 KB) are about to be written. (Once
  // something else has changed, the frame is drawn anyway; while no frame is drawn, nothing repeats.)
  // While a frame is drawn, the lines begun before the write are drawn first.
  void planes_written(uint32_t offset, uint32_t count) {
    if (!drawing_) return;
    catch_up();
    if (!changed_) note_planes_written(offset, count);
  }
  void note_planes_written(uint32_t offset, uint32_t count);
  // Whether a frame can read any of those offsets, as the registers stand.
  bool shows_any(uint32_t offset, uint32_t count);
  void work_out_shown();
  // Marks the rows that read offsets from .. from + count - 1 past the first row's start.
  void mark_rows(uint32_t from, uint32_t count);
  // At a frame's first line: whether it can show the last frame's pixels again.
  void begin_frame_changes();

  // --- the CPU's view of display memory (memory.cpp) ----------------------------------------------
  void recompute_write_path();
  // Where the window of GR06 lies; false if linear is outside it.
  bool window_offset(uint32_t linear, uint32_t& offset) const;
  uint8_t read_latched(uint32_t offset);
  void write_planes(uint32_t offset, uint8_t value, uint8_t plane_mask);

  const Clock& clock_;
  std::function<void()> rescheduled_;
  FrameSink* sink_ = nullptr;

  // Registers.
  vga::External ext_;
  vga::Sequencer seq_;
  vga::GraphicsController gc_;
  vga::Crtc crtc_;
  vga::AttributeController attr_;
  vga::Dac dac_;

  // Memory.
  std::vector<std::array<uint8_t, kPlaneSize>> planes_;
  std::array<uint8_t, 4> latch_{};
  bool simple_write_ = false;  // write mode 0 with no rotate, set/reset, logic op or bit mask
  bool fast_chain4_ = false;   // chain-4, plain writes, all planes, window at A000

  mutable Timing timing_{};
  mutable bool timing_dirty_ = true;
  mutable bool timing_refreshed_ = false;  // since the last line began

  // Scan-out.
  Time segment_origin_ = 0;    // lines are counted from here while the timing stays the same
  int64_t segment_lines_ = 0;  // lines begun since segment_origin_
  // The next line's start, stepped exactly: origin + n * dots * 10^12 / clock without a division per
  // line.
  Time line_step_ = 0;
  int64_t line_step_remainder_ = 0, line_remainder_ = 0;
  int64_t seg_dot_clock_ = 25175000;
  int seg_dots_per_line_ = 800;
  Time line_start_ = 0;
  Time next_line_start_ = 0;
  Time frame_event_ = 0;       // when the line that must be begun on its own (a frame's first) begins
  // Where display enable goes off within a line, for the present segment's clock.
  Time blank_offset_ = 0;
  int blank_dot_ = -1;
  int64_t blank_clock_ = 0;
  int line_ = 0;               // scan line of the frame now being scanned, 0 = first displayed
  bool frame_valid_ = false;   // the frame in progress began at its first line
  Time frame_start_ = 0;
  uint16_t latched_start_ = 0;
  uint8_t latched_panning_ = 0;
  uint64_t frames_ = 0;
  Timing frame_timing_{};
  std::vector<uint8_t> frame_index_;
  std::vector<uint32_t> frame_rgb_;
  std::array<uint8_t, 768> frame_palette_{};
  bool colouring_ = false;     // this frame's sink wants its colours, not only its indexes
  // Each row's colour table (Frame::row_colours), the tables, and the DAC version of each. The
  // tables are kept while rows that use them repeat: rows repeat only while the DAC is unchanged.
  std::vector<uint16_t> row_colours_;
  std::vector<std::array<uint32_t, 256>> colour_tables_;
  std::vector<uint64_t> table_versions_;
  // The attribute palette in pairs for the 16-colour scan-out, and the palette they were made for.
  mutable vga::ColourPairs colour_pairs_{};
  mutable std::array<uint8_t, 16> pairs_made_for_{};
  mutable bool pairs_made_ = false;
  int rows_filled_ = 0;        // rows of this frame's buffers written or cleared, from the top

  // Whether a frame can differ from the one before. A frame with nothing changed since the last
  // one began shows the same pixels: its lines are not drawn again, and it is handed on as a repeat.
  bool repeats_ = true;
  bool changed_ = true;             // since this frame began
  bool changed_last_frame_ = true;  // between the last frame's start and this one's
  bool have_previous_ = false;      // the buffers hold the last frame handed on, whole
  bool reuse_ = false;              // rows not written to show what the last frame did
  bool drawn_any_ = false;          // a row of this frame was drawn
  // The rows from the top that show what the frame handed on before did (Frame::rows_as_before):
  // the frame's first row drawn or cleared otherwise, height while there is none. A row is drawn
  // into scratch_row_ and compared while it could still extend them.
  bool buffers_hold_last_ = false;  // the buffers hold the frame handed on last, whole
  int first_row_changed_ = 0;
  std::vector<std::array<uint32_t, 256>> last_tables_;  // that frame's colour tables, if not kept
  bool last_tables_kept_ = false;   // ... they are colour_tables_ themselves (a frame that reuses)
  std::vector<uint8_t> scratch_row_;
  // The last frame's table and the DAC version last compared, and whether they were the same.
  uint16_t compared_table_ = Frame::kBlackRow;
  uint64_t compared_version_ = 0;
  bool compared_same_ = false;
  // Per row of the frame: bit 0 written to since this frame began, bit 1 in the frame before.
  std::vector<uint8_t> row_marks_;
  bool rows_marked_ = false;      // some row of row_marks_ is marked
  bool marked_in_frame_ = false;  // some row was marked since this frame began
  // Rows block_from_ .. block_to_ - 1 are all marked as written since this frame began.
  uint32_t block_from_ = 0, block_to_ = 0;
  int previous_width_ = 0, previous_height_ = 0;
  uint64_t text_phase_ = ~uint64_t{0};  // the cursor and blink phase (frames / 8) of the last frame
  // Which plane offsets a frame reads: from the latched and the programmed start address, and from 0
  // below a line compare. Worked out again after any register write.
  bool shown_known_ = false;
  uint32_t shown_from_[2] = {0, 0}, shown_length_ = 0, split_length_ = 0;
  // A graphics frame without a split, its start latched as programmed, rows apart in memory: a write
  // changes only the rows that read it.
  bool rows_mappable_ = false;
  uint32_t row_base_ = 0, row_stride_ = 0, row_span_ = 0, row_reciprocal_ = 0;
  // Offsets past the first row's start that only rows already marked read: most writes follow the
  // one before.
  uint32_t marked_from_ = 0, marked_to_ = 0;
  bool drawing_ = false;       // this frame's pixels are wanted
  bool lines_as_events_ = false;
  // Input status 1 as last computed, valid until the next time either bit can change: a retrace
  // wait reads it thousands of times a frame.
  uint8_t status_ = 0;
  Time status_until_ = 0;
};

}  // namespace pc
