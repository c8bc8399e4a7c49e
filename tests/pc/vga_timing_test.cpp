// Frame timing and status bits of the VGA, computed from its registers and the clock.
#include <gtest/gtest.h>

#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "pc/ops.h"

namespace {

using pc::Machine;

struct RefreshCase {
  const char* name;
  void (*setup)(Machine&);
  int width, height;
  double hz;
};

void set_mode(Machine& m, uint8_t mode) {
  m.bind();
  hw::Regs r{.ax = mode};
  hw::bios_video(r);
}

// The way the demo builds its unchained modes on top of mode 0x13: chain-4 off, a new clock,
// then the CRTC with its protection lifted.
void unchained(Machine& m, uint8_t misc, std::initializer_list<uint16_t> crtc_pairs) {
  set_mode(m, 0x13);
  hw::out16(0x3C4, 0x0604);
  hw::out16(0x3C4, 0x0100);
  hw::out8(0x3C2, misc);
  hw::out16(0x3C4, 0x0300);
  hw::out8(0x3D4, 0x11);
  hw::out8(0x3D5, static_cast<uint8_t>(hw::in8(0x3D5) & 0x7F));
  for (uint16_t p : crtc_pairs) hw::out16(0x3D4, p);
}

void tweak_360x480(Machine& m) {
  unchained(m, 0xE7, {0x6B00, 0x5901, 0x5A02, 0x8E03, 0x5E04, 0x8A05, 0x0D06, 0x3E07, 0x4009, 0xEA10, 0xAC11,
                      0xDF12, 0x2D13, 0x0014, 0xE715, 0x0616, 0xE317});
}

void unchained_320x240(Machine& m) {
  unchained(m, 0xE3, {0x5F00, 0x4F01, 0x5002, 0x8203, 0x5404, 0x8005, 0x0D06, 0x3E07, 0xEA10, 0x8C11, 0xDF12,
                      0xE715, 0x0616, 0x4109, 0x0014, 0xE317, 0x2813});
}

TEST(VgaTiming, RefreshRatesAndSizesFollowTheRegisters) {
  const RefreshCase cases[] = {
      {"mode 03h", [](Machine& m) { set_mode(m, 0x03); }, 720, 400, 70.087},
      {"mode 12h", [](Machine& m) { set_mode(m, 0x12); }, 640, 480, 59.941},
      {"mode 13h", [](Machine& m) { set_mode(m, 0x13); }, 320, 200, 70.086},
      {"360x480", tweak_360x480, 360, 480, 59.980},
      {"320x240", unchained_320x240, 320, 240, 59.713},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    c.setup(m);
    const auto t = m.vga().timing();
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.height, c.height);
    const double hz = static_cast<double>(t.dot_clock_hz) / (double(t.dots_per_line) * t.lines_per_frame);
    EXPECT_NEAR(hz, c.hz, 0.0006);
    EXPECT_EQ(t.retrace_end_line - t.retrace_start_line, 2);
  }
}

// Polls input status 1 the way a retrace wait does and returns the times at which bit 3 rises.
std::vector<pc::Time> retrace_starts(Machine& m, int count) {
  std::vector<pc::Time> starts;
  bool previous = (hw::in8(0x3DA) & 0x08) != 0;
  while (static_cast<int>(starts.size()) < count) {
    const pc::Time t = m.now();
    const bool now = (hw::in8(0x3DA) & 0x08) != 0;
    if (now && !previous) starts.push_back(t);
    previous = now;
  }
  return starts;
}

TEST(VgaTiming, RetraceBitRisesOncePerFrameForTwoLines) {
  Machine m;
  set_mode(m, 0x13);
  const auto starts = retrace_starts(m, 4);
  const auto t = m.vga().timing();
  const pc::Time frame = t.frame_time();
  for (size_t i = 1; i < starts.size(); ++i) {
    // The poll sees the edge within one port access of where the frame timing puts it.
    EXPECT_NEAR(double(starts[i] - starts[i - 1]), double(frame), double(m.profile().port_access) * 1.01);
  }
  // Bit 3 stays set for two lines.
  while (!(hw::in8(0x3DA) & 0x08)) {}
  const pc::Time begin = m.now();
  while (hw::in8(0x3DA) & 0x08) {}
  EXPECT_NEAR(double(m.now() - begin), double(2 * t.line_time()), double(m.profile().port_access) * 1.01);
}

TEST(VgaTiming, DisplayInactiveBitCoversHorizontalBlanking) {
  Machine m;
  set_mode(m, 0x13);
  // Sample one line finely with a cheap port access and count the share of time bit 0 is set.
  m.profile().port_access = pc::from_nanos(100);
  while (!(hw::in8(0x3DA) & 0x08)) {}
  while (hw::in8(0x3DA) & 0x08) {}  // now in the vertical blank after retrace; wait for line 0
  while (hw::in8(0x3DA) & 0x01) {}
  int inactive = 0, total = 0;
  const pc::Time line = m.vga().timing().line_time();
  const pc::Time start = m.now();
  while (m.now() - start < line) {
    inactive += hw::in8(0x3DA) & 0x01;
    ++total;
  }
  EXPECT_NEAR(double(inactive) / total, 160.0 / 800.0, 0.02);
}

}  // namespace

namespace {

// What a program and a host see of the scan-out: every status value read and when, the start
// address latched and whether the beam is in the retrace after each step, and every frame's start
// and size.
struct ScanView {
  std::vector<std::pair<pc::Time, uint8_t>> status;
  std::vector<std::pair<uint16_t, bool>> latches;
  std::vector<std::tuple<pc::Time, int, int, int>> frames;
};

struct FrameLog : pc::FrameSink {
  explicit FrameLog(bool pixels, ScanView& view) : pixels_(pixels), view_(view) {}
  bool wants_pixels() const override { return pixels_; }
  void frame(const pc::Frame& f) override { view_.frames.emplace_back(f.start, f.width, f.height, f.scan_lines); }
  bool pixels_;
  ScanView& view_;
};

ScanView watch_scan(bool pixels) {
  ScanView view;
  FrameLog log(pixels, view);
  Machine m;
  m.set_frame_sink(&log);
  set_mode(m, 0x13);
  auto read_for = [&](int reads, int gap) {
    for (int i = 0; i < reads; ++i) {
      view.status.emplace_back(m.now(), hw::in8(0x3DA));
      for (int g = 0; g < gap; ++g) hw::vram_write8(static_cast<uint16_t>(g), 0);  // time passing
    }
    view.latches.emplace_back(m.vga().latched_start_address(), m.vga().in_vertical_retrace());
  };
  for (int round = 0; round < 6; ++round) {
    read_for(200, 3 + round * 17);
    // A start address written in the middle of a frame, latched at its retrace.
    hw::out16(0x3D4, static_cast<uint16_t>(0x0C | (round * 0x11) << 8));
    read_for(50, 40);
    // The vertical total shortened and restored under the beam, the frame ending early once.
    hw::out8(0x3D4, 0x06);
    hw::out8(0x3D5, static_cast<uint8_t>(round % 2 ? 0x60 : 0xBF));
    read_for(300, 11);
    // The dot clock changed, then the sequencer reset: a new timing and a lost frame.
    hw::out8(0x3C2, round % 2 ? 0x67 : 0x63);
    read_for(100, 29);
    hw::out16(0x3C4, 0x0100);
    hw::out16(0x3C4, 0x0300);
    read_for(400, 7);
    // Long stretches with no status read at all.
    for (int g = 0; g < 90'000; ++g) hw::vram_write8(0, 0);
    read_for(20, 1);
  }
  return view;
}

// Undrawn, the VGA begins its lines only when someone needs them; drawn, at each line's own time.
// A program and a host must not be able to tell the two apart.
TEST(VgaScan, UndrawnLinesShowWhatDrawnLinesShow) {
  const ScanView drawn = watch_scan(true);
  const ScanView undrawn = watch_scan(false);
  EXPECT_GT(drawn.frames.size(), 10u);
  EXPECT_EQ(undrawn.frames, drawn.frames);
  EXPECT_EQ(undrawn.latches, drawn.latches);
  ASSERT_EQ(undrawn.status.size(), drawn.status.size());
  EXPECT_TRUE(undrawn.status == drawn.status);
}

}  // namespace
