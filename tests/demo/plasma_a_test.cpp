// The first plasma against its closed form, in memory and as the frames the VGA scanned out.
#include <gtest/gtest.h>

#include <vector>

#include "demo/chunky_parts/plasma_a.h"
#include "demo/chunky_parts/plasma_sine.h"
#include "demo/display/display.h"
#include "pc/machine.h"

namespace {

uint8_t closed_form(int f, int x, int y) {
  using demo::sine_even;
  uint8_t v = static_cast<uint8_t>(sine_even(4 * f + 3 * x + 192) + sine_even(4 * f + 2 * x + y + 193) +
                                   sine_even(7 * f + y + 64) + sine_even(f + 2 * y));
  return v ? v : 1;
}

uint8_t screen_pixel(pc::Machine& m, int x, int y) {
  const uint32_t a = static_cast<uint32_t>(y * 320 + x);
  return m.vga().plane(static_cast<int>(a & 3), a & 0xFFFC);
}

TEST(PlasmaSine, TellingEntries) {
  const std::pair<int, int> entries[] = {{0, 0},    {1, 1},    {2, 3},   {7, 10},  {9, 14},
                                         {56, 62},  {64, 63},  {129, -2}, {192, -64}, {255, -2},
                                         {256, -1}, {257, 1},  {386, -4}, {512, -1}, {128, 0}};
  for (auto [k, v] : entries) EXPECT_EQ(demo::PLASMA_SINE[k], v) << k;
  for (int period = 0; period < 3; ++period) {
    int top = 0, bottom = 0;
    for (int k = 0; k < 256; ++k) {
      top += demo::PLASMA_SINE[period * 256 + k] == 63;
      bottom += demo::PLASMA_SINE[period * 256 + k] == -64;
    }
    EXPECT_EQ(top, 15);
    EXPECT_EQ(bottom, 15);
  }
  const std::pair<int, int> even[] = {{0, 0}, {32, 63}, {64, 0}, {96, -64}, {128, -1}, {160, 63}, {192, 0}, {224, -64}};
  for (auto [i, v] : even) EXPECT_EQ(demo::sine_even(i), v) << i;
  const std::pair<int, int> bytes[] = {{0, 0}, {44, 56}, {64, 63}, {128, 0}, {192, -64}, {255, -2}, {-1, -2}};
  for (auto [j, v] : bytes) EXPECT_EQ(demo::sine_byte(j), v) << j;
}

TEST(PlasmaA, ClosedFormTellingValues) {
  struct Case {
    int f, x, y;
    uint8_t v;
  };
  const Case cases[] = {{0, 0, 0, 252}, {0, 319, 0, 249}, {0, 0, 198, 74}, {0, 319, 198, 58},
                        {1, 0, 0, 208}, {249, 0, 0, 144}, {249, 319, 0, 19}};
  for (const Case& c : cases) EXPECT_EQ(closed_form(c.f, c.x, c.y), c.v) << c.f << "," << c.x << "," << c.y;
}

// Keeps the index image of every 320x200 frame.
struct Frames : pc::FrameSink {
  std::vector<std::vector<uint8_t>> frames;
  void frame(const pc::Frame& f) override {
    if (f.width == 320 && f.height == 200) frames.emplace_back(f.index.begin(), f.index.end());
  }
};

TEST(PlasmaA, EveryShownRowIsARowOfSomeFrameInOrder) {
  demo::plasma_a_state = {};  // as when the program is loaded
  pc::Machine m;
  Frames sink;
  m.set_frame_sink(&sink);
  m.bind();
  demo::set_video_mode(0x13);
  const pc::Time start = m.now();
  demo::part_plasma_a();
  const double seconds = double(m.now() - start) / double(pc::kPicosPerSecond);
  // Unpaced, on the default profile: a frame takes longer than a refresh, the part a few seconds.
  EXPECT_GT(seconds / demo::PLASMA_A_FRAMES, 1.0 / 70.086);
  EXPECT_GT(seconds, 5.0);
  EXPECT_LT(seconds, 10.0);

  // The picture in memory is frame 249; the bottom row was never written.
  m.idle_for(pc::kPicosPerSecond / 30);  // the last picture stays on screen for a frame or two
  for (int x = 0; x < 320; x += 7) {
    EXPECT_EQ(screen_pixel(m, x, 0), closed_form(249, x, 0));
    EXPECT_EQ(screen_pixel(m, x, 198), closed_form(249, x, 198));
    EXPECT_EQ(screen_pixel(m, x, 199), 0);
  }

  ASSERT_GT(sink.frames.size(), 200u);
  int latest = 0;  // rows never go back to an older frame, within a frame or between frames
  int torn_rows_max = 0;
  for (const auto& image : sink.frames) {
    int unmatched = 0, first_unmatched = -1;
    int frame_latest = 0;
    for (int y = 0; y < 199; ++y) {
      const uint8_t* row = image.data() + y * 320;
      int match = -1;
      for (int f = latest > 0 ? latest - 1 : 0; f < demo::PLASMA_A_FRAMES && match < 0; ++f) {
        bool all = true;
        for (int x = 0; x < 320 && all; ++x) all = row[x] == closed_form(f, x, y);
        if (all) match = f;
      }
      if (match < 0) {
        // Nothing drawn here yet (the mode set's black), or the row the beam met the drawing in.
        bool black = true;
        for (int x = 0; x < 320; ++x) black = black && row[x] == 0;
        if (!black) {
          if (first_unmatched < 0) first_unmatched = y;
          EXPECT_LT(y - first_unmatched, 3) << "torn rows must be where the beam met the drawing";
          ++unmatched;
        }
        continue;
      }
      frame_latest = std::max(frame_latest, match);
    }
    for (int x = 0; x < 320; ++x) EXPECT_EQ(image[199 * 320 + x], 0);
    torn_rows_max = std::max(torn_rows_max, unmatched);
    EXPECT_GE(frame_latest, latest);
    latest = frame_latest;
  }
  // Where the beam overtakes the drawing it finds the row being written half done. Each doubled row
  // takes the beam 63.6 us while a row of 320 stores takes 115 us, so the beam can meet the drawing
  // in up to three consecutive rows before it has passed it.
  EXPECT_LE(torn_rows_max, 3);
  EXPECT_EQ(latest, demo::PLASMA_A_FRAMES - 1);
}

}  // namespace
