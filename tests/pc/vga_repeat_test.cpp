// Frames handed on as repeats: whatever changes the picture (display memory that is shown, the DAC,
// the registers the scan-out reads, the text cursor's blink) makes the next frames be drawn again,
// and whatever does not leaves them repeats. Every repeat is checked against the frame before it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/ops.h"
#include "tests/pc/repeat_checker.h"

namespace {

void mode(uint8_t number) {
  hw::Regs r{.ax = number};
  hw::bios_video(r);
}

void next_retrace() {
  while (hw::in8(0x3DA) & 0x08) {}
  while (!(hw::in8(0x3DA) & 0x08)) {}
}

void in_display() {
  next_retrace();
  while (hw::in8(0x3DA) & 0x08) {}
}

void attribute(uint8_t index, uint8_t value) {
  hw::in8(0x3DA);
  hw::out8(0x3C0, index);
  hw::out8(0x3C0, value);
}

// Mode 13h with a row of colours 1..255 along the top.
void chained_screen() {
  mode(0x13);
  for (uint16_t x = 0; x < 320; ++x) hw::vram_write8(x, static_cast<uint8_t>(x % 255 + 1));
}

// The same mode unchained, 80 bytes a line, four pages of 16,000 bytes: a page-flipping program's.
void unchained_screen() {
  mode(0x13);
  hw::out16(0x3C4, 0x0604);  // chain-4 off
  hw::out16(0x3D4, 0x0014);  // doubleword off
  hw::out16(0x3D4, 0xE317);  // byte mode
  hw::out16(0x3C4, 0x0F02);
  for (uint16_t x = 0; x < 80; ++x) hw::vram_write8(x, static_cast<uint8_t>(x + 1));
}

struct Case {
  const char* name;
  std::function<void()> screen;
  std::function<void()> change;
  bool picture_changes;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class VgaRepeats : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { m.bind(); }
  pc::Machine m;
  vorn_test::RepeatChecker checker;
};

TEST_P(VgaRepeats, RedrawExactlyWhatCanDiffer) {
  const Case& c = GetParam();
  c.screen();
  m.set_frame_sink(&checker);
  for (int i = 0; i < 4; ++i) next_retrace();
  ASSERT_TRUE(checker.marks.back()) << "a still screen repeats";
  const size_t before = checker.marks.size();
  in_display();
  c.change();
  for (int i = 0; i < 4; ++i) next_retrace();
  EXPECT_EQ(checker.false_repeats, 0u);
  EXPECT_EQ(checker.false_rows_as_before, 0u);
  size_t drawn = 0;
  for (size_t i = before; i < checker.marks.size(); ++i) drawn += !checker.marks[i];
  if (c.picture_changes) EXPECT_GE(drawn, 1u);
  else EXPECT_EQ(drawn, 0u) << "nothing the picture shows changed";
  EXPECT_TRUE(checker.marks.back()) << "the screen is still again";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, VgaRepeats,
    ::testing::Values(
        Case{"DacEntryNewColour", chained_screen,
             [] {
               hw::out8(0x3C8, 5);
               hw::out8(0x3C9, 63);
               hw::out8(0x3C9, 0);
               hw::out8(0x3C9, 0);
             },
             true},
        Case{"DacEntryRewrittenTheSame", chained_screen,
             [] {
               hw::out8(0x3C7, 5);
               const uint8_t r = hw::in8(0x3C9), g = hw::in8(0x3C9), b = hw::in8(0x3C9);
               hw::out8(0x3C8, 5); hw::out8(0x3C9, r); hw::out8(0x3C9, g); hw::out8(0x3C9, b);
             },
             false},
        Case{"PixelMask", chained_screen, [] { hw::out8(0x3C6, 0x0F); }, true},
        Case{"ShownByte", chained_screen, [] { hw::vram_write8(10, 77); }, true},
        Case{"ShownByteDuringTheRetrace", chained_screen, [] { next_retrace(); hw::vram_write8(10, 77); }, true},
        Case{"StartAddress", chained_screen, [] { hw::out16(0x3D4, 0x010D); }, true},
        Case{"Panning", chained_screen, [] { attribute(0x33, 0x02); }, true},
        Case{"ScreenHandedToTheCpu", chained_screen, [] { hw::in8(0x3DA); hw::out8(0x3C0, 0x00); }, true},
        Case{"LineCompare", chained_screen, [] { hw::out16(0x3D4, 0x2018); }, true},
        Case{"OffsetRewrittenTheSame", chained_screen, [] { hw::out16(0x3D4, 0x2813); }, false},
        Case{"MapMaskAndReadMap", chained_screen, [] { hw::out16(0x3C4, 0x0302); hw::out16(0x3CE, 0x0204); }, false},
        Case{"HiddenPageWritten", unchained_screen, [] { hw::vram_fill8(32000, 9, 16000); }, false},
        Case{"HiddenPageShown", unchained_screen,
             [] {
               hw::vram_fill8(32000, 9, 16000);
               hw::out16(0x3D4, 0x7D0C);  // 32000 = 0x7D00
               hw::out16(0x3D4, 0x000D);
             },
             true},
        Case{"ShownPageWrittenUnchained", unchained_screen, [] { hw::vram_write8(40, 200); }, true},
        Case{"LastShownByteUnchained", unchained_screen, [] { hw::vram_write8(15999, 200); }, true},
        Case{"TextCharacter", [] { mode(0x03); }, [] { hw::Regs r{.ax = 0x0E41}; hw::bios_video(r); }, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(VgaRepeat, TextCursorBlinksInTheRepeats) {
  pc::Machine m;
  m.bind();
  mode(0x03);
  vorn_test::RepeatChecker checker;
  m.set_frame_sink(&checker);
  for (int i = 0; i < 40; ++i) next_retrace();
  EXPECT_EQ(checker.false_repeats, 0u);
  EXPECT_EQ(checker.false_rows_as_before, 0u);
  // The cursor turns on or off every 8 frames; the frames between repeat.
  EXPECT_GE(checker.frames - checker.repeats, 5u);
  EXPECT_GE(checker.repeats, 30u);
}

// Every frame kept whole, to set a VGA that repeats frames and rows beside one that draws them all.
struct AllFrames : pc::FrameSink {
  std::vector<std::vector<uint32_t>> rgb;
  std::vector<std::vector<uint8_t>> index;
  void frame(const pc::Frame& f) override {
    rgb.emplace_back(f.rgb.begin(), f.rgb.end());
    index.emplace_back(f.index.begin(), f.index.end());
  }
};

// A program that changes a few rows a frame, at any point of the frame, on the shown page and on a
// hidden one it then shows: the frames it gives are the same with repeats and without.
void changing_rows(bool unchained) {
  if (unchained) unchained_screen();
  else chained_screen();
  for (int frame = 0; frame < 24; ++frame) {
    in_display();
    const uint16_t row = static_cast<uint16_t>((frame * 37) % 200);
    const uint16_t line = unchained ? 80 : 320;
    for (int i = 0; i < 3; ++i) {
      hw::vram_write8(static_cast<uint16_t>(row * line + i * 5), static_cast<uint8_t>(frame + i));
      for (int k = 0; k < 200 * frame % 3000; ++k) hw::in8(0x3C2);  // later in the frame each time
    }
    if (frame % 5 == 4) hw::vram_fill8(static_cast<uint16_t>(((frame * 11) % 190) * line), 0x33, line * 3);
    if (unchained && frame % 8 == 7) {
      hw::vram_fill8(32000, static_cast<uint8_t>(frame), 16000);
      hw::out16(0x3D4, frame % 16 == 7 ? 0x7D0C : 0x000C);
    }
  }
}

TEST(VgaRepeat, FramesWithSomeRowsWrittenAreWhatDrawingEveryRowGives) {
  for (const bool unchained : {false, true}) {
    AllFrames with, without;
    for (const bool repeats : {true, false}) {
      pc::Machine m;
      m.bind();
      m.vga().set_repeats(repeats);
      m.set_frame_sink(repeats ? &with : &without);
      changing_rows(unchained);
    }
    ASSERT_EQ(with.rgb.size(), without.rgb.size());
    for (size_t i = 0; i < with.rgb.size(); ++i) {
      EXPECT_TRUE(with.rgb[i] == without.rgb[i]) << "frame " << i << (unchained ? " unchained" : " chained");
      EXPECT_TRUE(with.index[i] == without.index[i]) << "frame " << i << (unchained ? " unchained" : " chained");
    }
  }
}

TEST(VgaRepeat, FirstFrameForANewSinkIsWhole) {
  pc::Machine m;
  m.bind();
  chained_screen();
  vorn_test::RepeatChecker first, second;
  m.set_frame_sink(&first);
  for (int i = 0; i < 4; ++i) next_retrace();
  m.set_frame_sink(&second);
  for (int i = 0; i < 4; ++i) next_retrace();
  ASSERT_GE(second.marks.size(), 2u);
  EXPECT_FALSE(second.marks.front());
  EXPECT_EQ(second.false_repeats, 0u);
  EXPECT_EQ(second.false_rows_as_before, 0u);
}

}  // namespace
