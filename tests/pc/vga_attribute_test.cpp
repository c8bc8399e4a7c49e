// The attribute controller's palette ownership, and what the monitor shows while the timing changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pc/machine.h"
#include "pc/ops.h"

namespace {

class VgaDisplay : public ::testing::Test {
 protected:
  void SetUp() override { m.bind(); }
  void mode(uint8_t number) {
    hw::Regs r{.ax = number};
    hw::bios_video(r);
  }
  void next_retrace() {
    while (hw::in8(0x3DA) & 0x08) {}
    while (!(hw::in8(0x3DA) & 0x08)) {}
  }
  pc::Machine m;
};

struct Kept : pc::FrameSink {
  struct F {
    pc::Time start, duration;
    int width, height;
    std::vector<uint32_t> rgb;
  };
  std::vector<F> frames;
  void frame(const pc::Frame& f) override { frames.push_back({f.start, f.duration, f.width, f.height, {f.rgb.begin(), f.rgb.end()}}); }
};

TEST_F(VgaDisplay, PaletteRegistersTakeWritesOnlyWhileTheCpuOwnsThem) {
  mode(0x12);
  const struct {
    uint8_t index, value;
    int reg;
    uint8_t expect;
  } cases[] = {
      {0x05, 0x2A, 0x05, 0x2A},  // bit 5 clear: palette register 5 is written
      {0x25, 0x11, 0x05, 0x2A},  // bit 5 set: ignored
      {0x0F, 0x3F, 0x0F, 0x3F},
      {0x2F, 0x00, 0x0F, 0x3F},
      {0x33, 0x04, 0x13, 0x04},  // pixel panning takes writes either way
      {0x12, 0x07, 0x12, 0x07},  // colour plane enable too
  };
  for (const auto& c : cases) {
    hw::in8(0x3DA);
    hw::out8(0x3C0, c.index);
    hw::out8(0x3C0, c.value);
    EXPECT_EQ(m.vga().attr(c.reg), c.expect) << std::hex << int(c.index);
  }
}

TEST_F(VgaDisplay, ScreenIsBlankWhileTheCpuOwnsThePalette) {
  mode(0x12);
  hw::out16(0x3C4, 0x0F02);
  for (uint16_t o = 0; o < 38400; ++o) hw::vram_write8(o, 0xFF);  // colour 15 everywhere
  Kept sink;
  m.set_frame_sink(&sink);
  hw::in8(0x3DA);
  hw::out8(0x3C0, 0x00);  // index write, bit 5 clear
  next_retrace();
  next_retrace();
  next_retrace();
  hw::in8(0x3DA);
  hw::out8(0x3C0, 0x20);
  next_retrace();
  next_retrace();
  next_retrace();
  ASSERT_GE(sink.frames.size(), 4u);
  auto lit = [](const Kept::F& f) { return std::any_of(f.rgb.begin(), f.rgb.end(), [](uint32_t c) { return c != 0; }); };
  EXPECT_FALSE(lit(sink.frames[1]));
  EXPECT_TRUE(lit(sink.frames.back()));
  EXPECT_EQ(sink.frames.back().rgb[12345], 0xFFFFFFu);
}

TEST_F(VgaDisplay, FrameWhoseTimingChangesWhileScannedIsNotShown) {
  mode(0x13);
  Kept sink;
  m.set_frame_sink(&sink);
  next_retrace();
  while (hw::in8(0x3DA) & 0x08) {}
  // Well inside the display of a frame: a 480-line vertical timing arrives.
  for (int i = 0; i < 3000; ++i) hw::in8(0x3DA);
  const pc::Time changed = m.now();
  hw::out16(0x3D4, 0x0011);  // lift the protection of registers 0..7 (retrace end 0)
  const uint16_t v480[] = {0x0D06, 0x3E07, 0xEA10, 0x8C11, 0xDF12, 0xE715, 0x0616};
  for (uint16_t w : v480) hw::out16(0x3D4, w);
  for (int i = 0; i < 4; ++i) next_retrace();
  ASSERT_GE(sink.frames.size(), 3u);
  // Frames before the change are 320x200, the ones after it 320x240; the one it fell into is gone.
  size_t before = 0, after = 0;
  for (const auto& f : sink.frames) {
    EXPECT_FALSE(f.start < changed && changed < f.start + f.duration) << "the frame scanned during the change";
    if (f.start < changed) {
      EXPECT_EQ(f.height, 200);
      ++before;
    } else {
      EXPECT_EQ(f.height, 240);
      ++after;
    }
  }
  EXPECT_GE(before, 1u);
  EXPECT_GE(after, 2u);
}

}  // namespace

namespace {

TEST_F(VgaDisplay, PanningWrittenInTheRetraceJoinsTheStartWrittenBeforeIt) {
  mode(0x13);
  for (uint16_t x = 0; x < 320; ++x) hw::vram_write8(x, static_cast<uint8_t>(x + 1));  // row 0
  Kept sink;
  m.set_frame_sink(&sink);
  next_retrace();
  while (hw::in8(0x3DA) & 0x08) {}  // in the display
  hw::out16(0x3D4, 0x010D);         // start one character clock on: four pixels
  next_retrace();
  hw::out8(0x3C0, 0x33);            // the retrace has begun: one more pixel
  hw::out8(0x3C0, 0x02);
  const size_t before = sink.frames.size();  // the frame scanned meanwhile is not yet complete
  for (int i = 0; i < 3; ++i) next_retrace();
  ASSERT_GE(sink.frames.size(), before + 3);
  const uint8_t* dac = m.vga().dac();
  auto rgb = [&](int i) {
    auto c = [](uint8_t v) { return static_cast<uint32_t>((v * 255 + 31) / 63); };
    return c(dac[i * 3]) << 16 | c(dac[i * 3 + 1]) << 8 | c(dac[i * 3 + 2]);
  };
  // The frame in which the start was written shows neither; the next one shows both: no frame has
  // one without the other.
  EXPECT_EQ(sink.frames[before].rgb[0], rgb(1));
  EXPECT_EQ(sink.frames[before + 1].rgb[0], rgb(4 + 1 + 1));
  EXPECT_EQ(sink.frames[before + 2].rgb[0], rgb(4 + 1 + 1));
}

}  // namespace
