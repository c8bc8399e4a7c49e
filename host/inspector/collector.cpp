// One frame's look at the machine, taken through its const accessors and its observers only.
#include "host/inspector/collector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pc/vga/registers.h"

namespace host::inspector {

// The callback holds this collector's address, so the object must stay where it is while the watch
// can call it. It saves the planes at the first retrace the program sees, before the program draws
// on.
Collector::Collector(pc::Machine& machine) : machine_(machine), watch_(machine.gf1().base_port()) {
  watch_.set_retrace_seen([this] {
    copy_planes();
    staged_at_retrace_ = true;
  });
}

// Fills the staging copy rather than the snapshot, whose planes must still hold the previous frame
// for capture_memory to compare against.
void Collector::copy_planes() {
  const pc::Vga& vga = machine_.vga();
  for (int p = 0; p < 4; ++p)
    for (uint32_t o = 0; o < MemoryView::kPlaneBytes; ++o) (*staged_)[static_cast<size_t>(p)][o] = vga.plane(p, o);
}

void Collector::attach(pc::Machine& machine, pc::IoObserver* next) {
  watch_.set_next(next);
  machine.set_io_observer(&watch_);
}

void Collector::audio(std::span<const int16_t> stereo, uint32_t) {
  // Samples are widened to int before abs, so -32768 gives 32768, which 16 bits cannot hold. An
  // unpaired last sample is ignored.
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    peak_left_ = std::max(peak_left_, std::abs(int{stereo[i]}));
    peak_right_ = std::max(peak_right_, std::abs(int{stereo[i + 1]}));
  }
}

// The order matters: capture_memory needs the page size and count that capture_mode has just set,
// and frames_ goes up last so that the first frame is number 0 throughout.
const FrameSnapshot& Collector::capture(const pc::Frame& frame) {
  pc::Machine& m = machine_;
  capture_mode(frame);
  capture_memory();
  snapshot_.dac.written = watch_.take_dac_written();
  std::copy_n(m.vga().dac(), 768, snapshot_.dac.entries.begin());
  snapshot_.card = read_card(m.gf1(), watch_);
  snapshot_.card.peak_left = peak_left_;
  snapshot_.card.peak_right = peak_right_;
  peak_left_ = peak_right_ = 0;
  snapshot_.music = read_music();
  capture_machine(frame);
  ++frames_;
  return snapshot_;
}

// Each call reports the latch values saved by the call before and saves the current ones for the
// next. Calls that find 0, 0x4000 and 0x8000 latched report 0, 0 and 0x4000; the first has nothing
// saved and uses its own.
void Collector::capture_mode(const pc::Frame& frame) {
  const pc::Vga& vga = machine_.vga();
  const uint16_t latched = vga.latched_start_address();
  const uint8_t panning = vga.attr(0x13);
  if (!have_latched_) {
    next_start_ = latched;
    next_panning_ = panning;
    have_latched_ = true;
  }
  snapshot_.mode = read_mode(vga, frame, next_start_, next_panning_);
  next_start_ = latched;
  next_panning_ = panning;
}

void Collector::capture_memory() {
  if (!staged_at_retrace_) copy_planes();
  MemoryView& mem = snapshot_.memory;
  mem.at_retrace = staged_at_retrace_;
  staged_at_retrace_ = false;
  mem.changed.reset();
  mem.changed_bytes = 0;
  // The extra slot takes offsets past the last whole page. With 16,000-byte pages a plane holds 4,
  // and offsets from 64,000 on count in slot 4, which can never become the drawn page.
  std::vector<uint32_t> per_page(static_cast<size_t>(snapshot_.mode.pages) + 1, 0);
  // At least 1, since a mode with no row bytes or rows has a page size of 0 and the offset is
  // divided by it below.
  const uint32_t page = std::max<uint32_t>(1, snapshot_.mode.page_bytes);
  for (uint32_t o = 0; o < MemoryView::kPlaneBytes; ++o) {
    bool changed = false;
    for (int p = 0; p < 4; ++p) {
      const uint8_t v = (*staged_)[static_cast<size_t>(p)][o];
      changed |= v != mem.planes[static_cast<size_t>(p)][o];
      mem.planes[static_cast<size_t>(p)][o] = v;
    }
    // The first frame has only the zeroed planes to compare with, so its differences are not
    // counted, though its bytes are kept for the next frame.
    if (changed && frames_ > 0) {
      mem.changed.set(o);
      ++mem.changed_bytes;
      ++per_page[std::min<size_t>(o / page, per_page.size() - 1)];
    }
  }
  ModeView& mode = snapshot_.mode;
  mode.drawn_page = -1;
  // Only a strictly larger count wins: a tie goes to the lower page, and no change at all leaves
  // -1.
  uint32_t most = 0;
  for (int p = 0; p < mode.pages; ++p)
    if (per_page[static_cast<size_t>(p)] > most) most = per_page[static_cast<size_t>(p)], mode.drawn_page = p;
}

void Collector::capture_machine(const pc::Frame& frame) {
  pc::Machine& m = machine_;
  MachineView& out = snapshot_.machine;
  out.time = frame.start;
  out.frame_number = frames_;
  // Taking the traffic also lets the retrace callback fire again, so it must happen once per
  // frame.
  const auto traffic = watch_.take_traffic();
  std::copy(traffic.begin(), traffic.end(), out.traffic.begin());
  out.timer_hz = double(pc::Pit::kInputHz) / double(m.pit().divisor());
  // Interrupts in the virtual second before this frame: from the oldest record still in that second.
  const uint64_t count = m.pit().interrupts();
  timer_history_.emplace_back(frame.start, count);
  // The front goes only when the record behind it is also at least a second old. With records at
  // 0, 0.4, 0.9 and 1.5 s, the count at 1.5 s runs from 0.4 s.
  while (timer_history_.size() > 1 && timer_history_[1].first <= frame.start - pc::kPicosPerSecond)
    timer_history_.pop_front();
  out.timer_per_second = count - timer_history_.front().second;
  out.scene = -1;
  out.scene_name.clear();
  // Relies on the scenes being sorted by start: the loop stops at the first one still to come, and
  // the last one passed is the current scene.
  for (size_t i = 0; i < scenes_.size() && scenes_[i].start <= frame.start; ++i) {
    out.scene = static_cast<int>(i);
    out.scene_name = scenes_[i].name;
  }
}

namespace {

// Copies of the VGA's register groups, from the bytes it offers to anyone, so that the fields are
// read through the machine's own names for them.
template <typename Group>
Group copy_group(uint8_t (pc::Vga::*read)(int) const, const pc::Vga& vga) {
  Group g;
  for (size_t i = 0; i < g.reg.size(); ++i) g.reg[i] = (vga.*read)(static_cast<int>(i));
  return g;
}

}  // namespace

// The start address and panning are parameters because the chip may already hold the next frame's;
// the other registers are read as they stand now.
ModeView read_mode(const pc::Vga& vga, const pc::Frame& frame, uint16_t start_address, uint8_t panning) {
  const auto crtc = copy_group<pc::vga::Crtc>(&pc::Vga::crtc, vga);
  const auto attr = copy_group<pc::vga::AttributeController>(&pc::Vga::attr, vga);
  const auto seq = copy_group<pc::vga::Sequencer>(&pc::Vga::seq, vga);
  ModeView m;
  m.width = frame.width;
  m.height = frame.height;
  m.scan_lines = frame.scan_lines;
  m.refresh_num = frame.refresh_num;
  m.refresh_den = frame.refresh_den;
  m.graphics = attr.graphics();
  m.colours_256 = m.graphics && attr.colour_256();
  m.chained = seq.chain4();
  m.start_address = start_address;
  m.pel_panning = panning;
  m.line_compare = crtc.line_compare();
  m.address_shift = crtc.address_shift();
  m.row_bytes = crtc.row_units() << m.address_shift;
  // In text, 400 scan lines at 16 scans a row without doubling give 25 rows.
  m.rows = m.graphics ? m.height : m.scan_lines / (crtc.scans_per_row() * crtc.scan_doubling());
  m.page_bytes = m.row_bytes * static_cast<uint32_t>(std::max(0, m.rows));
  m.pages = m.page_bytes ? std::max<int>(1, static_cast<int>(MemoryView::kPlaneBytes / m.page_bytes)) : 1;
  // The shifted address wraps within the 64 KB plane: 0x9000 in word addressing becomes 0x12000,
  // then 0x2000.
  const uint32_t start = (uint32_t{start_address} << m.address_shift) & 0xFFFF;
  // A start beyond the last whole page counts as that page, so the scroll can exceed a page:
  // 64,100 with 16,000-byte pages gives page 3 and scroll 16,100.
  m.shown_page = m.page_bytes ? std::min<int>(m.pages - 1, static_cast<int>(start / m.page_bytes)) : 0;
  m.scroll_bytes = start - static_cast<uint32_t>(m.shown_page) * m.page_bytes;
  // As the attribute controller turns a 4-bit value into a DAC index (the pel mask aside).
  const uint8_t high = static_cast<uint8_t>(attr.colour_select_76() << 6);
  for (int c = 0; c < 16; ++c) {
    // Colour select may replace palette bits 5-4. With high = 0x40, select bits 2 and p = 0x17 the
    // entry is 0x67; without the replacement it is 0x57.
    const uint8_t p = attr.palette(c);
    m.attribute_colours[static_cast<size_t>(c)] = attr.p54_from_colour_select()
                                                      ? static_cast<uint8_t>(high | attr.colour_select_54() << 4 | (p & 0x0F))
                                                      : static_cast<uint8_t>(high | (p & 0x3F));
  }
  return m;
}

void note_of(double hz, int* note, int* cents) {
  // Written as a negation so that NaN is caught along with zero and negative rates, none of which
  // has a usable logarithm.
  if (!(hz > 0)) {
    *note = -1;
    *cents = 0;
    return;
  }
  // 8,363 Hz is twice the base rate and gives note 12, 0 cents; 4,300 Hz gives note 0, 48 cents.
  const double semis = 12.0 * std::log2(hz / (3'579'364.0 / 856.0));
  const double n = std::round(semis);
  *note = static_cast<int>(n);
  *cents = static_cast<int>(std::lround((semis - n) * 100.0));
}

std::string note_name(int note) {
  if (note < 0) return "---";
  static constexpr const char* kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  // Note 13 becomes "C#2": remainder 1 picks the name, quotient 1 the second octave.
  return std::string(kNames[note % 12]) + std::to_string(1 + note / 12);
}

CardView read_card(const pc::Gf1& card, const PortWatch& watch) {
  CardView out;
  out.active_voices = card.active_voices();
  out.output_rate = card.output_rate();
  out.output_on = (card.reset_register() & 0x02) && !(card.mix_control() & 0x02);
  for (int n = 0; n < out.active_voices; ++n) {
    const pc::Gf1::Voice& v = card.voice(n);
    VoiceView view;
    view.number = n;
    view.playing = (v.control & 0x03) == 0;
    view.frequency_control = v.frequency;
    // Bit 0 is dropped and 9 fraction bits remain, so a control value of 1024 steps one sample per
    // output sample.
    view.hz = double(v.frequency >> 1) / 512.0 * double(out.output_rate);
    if (view.playing) note_of(view.hz, &view.note, &view.cents);
    view.volume = v.volume;
    const double gain = double(pc::Gf1::volume_gain(static_cast<uint16_t>(v.volume << 4))) / double(1 << 24);
    // Zero gain has no logarithm, so -120 dB stands for silence.
    view.volume_db = gain > 0 ? 20.0 * std::log10(gain) : -120.0;
    view.pan = v.pan;
    view.looping = v.control & 0x08;
    view.start = watch.voice_start(n) >> 9;
    view.loop_start = v.loop_start >> 9;
    view.loop_end = v.loop_end >> 9;
    view.position = v.position >> 9;
    // Stopped voices are listed too, with their note left at -1.
    out.voices.push_back(view);
  }
  return out;
}

}  // namespace host::inspector
