// A line shows display memory, the DAC and the registers as they were when it began, whether the VGA
// draws it as an event of its own or only once something it shows is about to change: programs that
// race the beam (a fill that overtakes it, colours changed every few lines, a column drawn down the
// screen, a page shown mid-frame) give the same frames either way.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/ops.h"

namespace {

void mode(uint8_t number) {
  hw::Regs r{.ax = number};
  hw::bios_video(r);
}

// The first displayed line of the next frame has just begun.
void top_of_frame() {
  while (!(hw::in8(0x3DA) & 0x08)) {}
  while (hw::in8(0x3DA) & 0x08) {}
}

// Time passing at the CPU: `n` port reads that nothing displays.
void pass(int n) {
  for (int i = 0; i < n; ++i) hw::in8(0x3C2);
}

void colour(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
  hw::out8(0x3C8, index);
  hw::out8(0x3C9, r);
  hw::out8(0x3C9, g);
  hw::out8(0x3C9, b);
}

struct AllFrames : pc::FrameSink {
  std::vector<std::vector<uint32_t>> rgb;
  void frame(const pc::Frame& f) override { rgb.emplace_back(f.rgb.begin(), f.rgb.end()); }
};

struct Program {
  const char* name;
  std::function<void()> run;
};

void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }

const Program kPrograms[] = {
    {"FillOvertakesTheBeam",
     [] {
       mode(0x13);
       for (int f = 0; f < 3; ++f) {
         top_of_frame();
         pass(300);
         hw::vram_fill8(0, static_cast<uint8_t>(f + 1), 64000);
       }
     }},
    {"CopiesAtEveryPointOfTheFrame",
     [] {
       mode(0x13);
       std::vector<uint8_t> row(320 * 8);
       for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7);
       top_of_frame();
       for (int k = 0; k < 60; ++k) {
         hw::vram_copy_in(static_cast<uint16_t>((k * 53 % 192) * 320), row.data(), static_cast<uint32_t>(row.size()));
         pass(k * 13 % 90);
       }
     }},
    {"UnchainedCopiesAndACopyRoundTheTopOfMemory",
     [] {
       mode(0x13);
       std::vector<uint8_t> row(80 * 6 + 37);
       for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 11 + 3);
       // Chained: copies that wrap from the top of the window to its start, where the first rows are,
       // as the beam passes them.
       std::vector<uint8_t> wrapping(2000);
       for (int k = 0; k < 16; ++k) {
         std::fill(wrapping.begin(), wrapping.end(), static_cast<uint8_t>(0x5A + k));
         top_of_frame();
         pass(900 + k * 20);
         hw::vram_copy_in(static_cast<uint16_t>(0xFFF0 - k * 4), wrapping.data(), static_cast<uint32_t>(wrapping.size()));
       }
       hw::out16(0x3C4, 0x0604);  // unchained: each plane in turn, rows 80 bytes apart
       hw::out16(0x3D4, 0x0014);
       hw::out16(0x3D4, 0xE317);
       top_of_frame();
       for (int k = 0; k < 80; ++k) {
         hw::out16(0x3C4, static_cast<uint16_t>((1 << (k % 4)) << 8 | 0x02));
         hw::vram_copy_in(static_cast<uint16_t>((k * 29 % 190) * 80 + k % 7), row.data(), static_cast<uint32_t>(row.size()));
         pass(k * 17 % 60);
       }
     }},
    {"SingleStoresAroundTheBeam",
     [] {
       mode(0x13);
       top_of_frame();
       for (int k = 0; k < 400; ++k) {
         const int row = k * 71 % 200;
         for (int x = 0; x < 320; x += 8) hw::vram_write8(static_cast<uint16_t>(row * 320 + x), static_cast<uint8_t>(k));
         pass(k % 7 * 10);
       }
     }},
    {"ColumnDownTheScreen",
     [] {
       mode(0x13);
       std::vector<uint8_t> column(200);
       for (int f = 0; f < 3; ++f) {
         for (size_t i = 0; i < column.size(); ++i) column[i] = static_cast<uint8_t>(i + f * 50);
         top_of_frame();
         pass(100 * f);
         for (uint16_t x = 0; x < 320; x += 17) hw::vram_write8_strided(x, 320, column.data(), 200);
       }
     }},
    {"ColoursChangedEveryFewLines",
     [] {
       mode(0x13);
       hw::vram_fill8(0, 1, 64000);
       top_of_frame();
       for (int k = 0; k < 200; ++k) {
         colour(1, static_cast<uint8_t>(k % 64), static_cast<uint8_t>(63 - k % 64), 20);
         pass(25);
       }
     }},
    {"UnchainedPageShownMidFrame",
     [] {
       mode(0x13);
       hw::out16(0x3C4, 0x0604);
       hw::out16(0x3D4, 0x0014);
       hw::out16(0x3D4, 0xE317);
       hw::out16(0x3C4, 0x0F02);
       hw::vram_fill8(0, 3, 16000);
       hw::vram_fill8(16000, 9, 16000);
       top_of_frame();
       pass(400);
       hw::out16(0x3D4, 0x3E0C);  // start at 16,000 from the next frame
       hw::out16(0x3D4, 0x800D);
       pass(200);
       hw::vram_fill8(0, 5, 8000);
       top_of_frame();
       pass(300);
       hw::vram_fill8(16000, 12, 16000);
     }},
    {"PlanarWritesInEveryWriteMode",
     [] {
       mode(0x12);
       top_of_frame();
       for (int k = 0; k < 40; ++k) {
         hw::out16(0x3CE, static_cast<uint16_t>((k % 4) << 8 | 0x05));  // write mode
         hw::out16(0x3CE, static_cast<uint16_t>((k * 29 & 0xFF) << 8 | 0x08));  // bit mask
         hw::out16(0x3C4, static_cast<uint16_t>((k % 15 + 1) << 8 | 0x02));  // map mask
         (void)hw::vram_read8(static_cast<uint16_t>(k * 977 % 38400));  // the latches
         hw::vram_fill8(static_cast<uint16_t>(k * 1571 % 38000), static_cast<uint8_t>(k * 11), 400);
         pass(40);
       }
     }},
    {"TextWrittenWhileTheCursorBlinks",
     [] {
       mode(0x03);
       for (int f = 0; f < 40; ++f) {
         top_of_frame();
         pass(f * 613 % 12000);
         for (int i = 0; i < 80; ++i)
           hw::poke16(hw::FarPtr{0xB800, static_cast<uint16_t>((f * 7 % 25) * 160 + i * 2)},
                      static_cast<uint16_t>(0x1E00 | ('A' + (i + f) % 26)));
         // The BIOS prints, moves the cursor and scrolls the screen.
         for (const char c : f % 4 == 3 ? std::string("ok\r\n") : std::string(f % 5 + 1, 'x')) {
           hw::Regs r{.ax = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c))};
           hw::bios_video(r);
         }
       }
     }},
};

class VgaBeam : public ::testing::TestWithParam<Program> {};

TEST_P(VgaBeam, LinesDrawnWhenNeededAreLinesDrawnAsEvents) {
  AllFrames lazy, events;
  for (const bool as_events : {false, true}) {
    pc::Machine m;
    m.bind();
    m.vga().set_lines_as_events(as_events);
    m.set_frame_sink(as_events ? &events : &lazy);
    GetParam().run();
    for (int i = 0; i < 3; ++i) top_of_frame();
  }
  ASSERT_EQ(lazy.rgb.size(), events.rgb.size());
  ASSERT_GT(lazy.rgb.size(), 2u);
  for (size_t i = 0; i < lazy.rgb.size(); ++i) EXPECT_TRUE(lazy.rgb[i] == events.rgb[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Programs, VgaBeam, ::testing::ValuesIn(kPrograms),
                         [](const auto& p) { return std::string(p.param.name); });

// What both must agree on: writes made in the middle of a frame show in the rows the beam had not
// reached, and in the rows above it only in the next frame.
TEST(VgaBeam, WritesShowBelowTheBeamFirst) {
  pc::Machine m;
  m.bind();
  AllFrames frames;
  mode(0x13);
  m.set_frame_sink(&frames);
  top_of_frame();
  pass(2000);  // the beam past row 25 of 200
  const size_t during = frames.rgb.size();
  hw::vram_fill8(0, 15, 10 * 320);          // rows 0-9, behind the beam
  hw::vram_fill8(150 * 320, 15, 50 * 320);  // rows 150-199, ahead of it
  for (int i = 0; i < 3; ++i) top_of_frame();  // (a frame is handed on as the next one begins)
  ASSERT_GE(frames.rgb.size(), during + 2);
  const std::vector<uint32_t>& torn = frames.rgb[during];
  const uint32_t white = 0xFFFFFF;
  EXPECT_EQ(torn[0], 0u) << "the top row was shown before it was written";
  EXPECT_EQ(torn[150 * 320], white);
  EXPECT_EQ(torn[199 * 320 + 319], white);
  EXPECT_EQ(frames.rgb[during + 1][0], white) << "the next frame shows it";
}

}  // namespace
