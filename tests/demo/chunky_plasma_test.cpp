// The second and third plasmas against their closed forms, whole frames at a time, and the Esc key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "assets/plasma_b.h"
#include "assets/plasma_c.h"
#include "demo/chunky_parts/plasma_b.h"
#include "demo/chunky_parts/plasma_c.h"
#include "demo/chunky_parts/plasma_sine.h"
#include "demo/display/display.h"
#include "pc/machine.h"
#include "pc/ops.h"

namespace {

using demo::sine_byte;
using demo::sine_even;

uint8_t plasma_b_pixel(int f, int x, int y) {
  const int a = sine_even(7 * f) - 20;
  const int u = a + sine_byte(a + 64 - x);
  const int t = sine_even(sine_even(y + 1) + 4 * f);
  const int w = t + sine_even(t + y + 1) - 20;
  const uint8_t p = static_cast<uint8_t>(u + w);
  return p ? p : 1;
}

int plasma_c_e(int f, int x) { return (3 * f + ((192 * f) % 256 + 127 * (319 - x)) / 256) & 0xFF; }

uint8_t plasma_c_pixel(int f, int x, int y) {
  const int e = plasma_c_e(f, x);
  const int h = sine_byte(2 * x + 2) + 3 * f;
  const uint8_t p = static_cast<uint8_t>(sine_byte(sine_byte(e) + 200 - y) + sine_byte(sine_byte(h) + e));
  return p ? p : 1;
}

std::vector<uint8_t> screen(pc::Machine& m) {
  std::vector<uint8_t> s(64000);
  for (uint32_t a = 0; a < 64000; ++a) s[a] = m.vga().plane(static_cast<int>(a & 3), a & ~3u);
  return s;
}

// Counts mismatches of a whole 320 x rows frame against a closed form, so one failure reports once.
template <typename F>
int mismatches(const std::vector<uint8_t>& s, int rows, F&& pixel) {
  int bad = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 320; ++x) bad += s[static_cast<size_t>(y * 320 + x)] != pixel(x, y);
  return bad;
}

// Snapshots the screen whenever a chosen port access happens: the accesses that begin or end a
// frame see the previous frame complete in display memory.
struct Snapshots : pc::IoObserver {
  pc::Machine* m = nullptr;
  pc::PortOp op{};
  uint16_t port = 0;
  std::vector<int> wanted;  // 1-based counts of the access at which to take a snapshot
  int count = 0;
  std::map<int, std::vector<uint8_t>> taken;
  std::vector<pc::Time> times;
  void port_access(pc::Time t, pc::PortOp o, uint16_t p, uint16_t) override {
    if (o != op || p != port) return;
    ++count;
    times.push_back(t);
    for (int w : wanted)
      if (w == count) taken[w] = screen(*m);
  }
  void service_call(pc::Time, uint8_t, const hw::Regs&, const std::string&) override {}
};

TEST(ChunkyPlasmaPalettes, PassThroughTheirKeyColours) {
  struct Key {
    int entry, r, g, b;
  };
  const std::vector<Key> b_keys = {{0, 0, 0, 0},       {1, 58, 55, 63},    {34, 52, 40, 54},  {68, 45, 27, 38},
                                   {101, 36, 17, 19},  {136, 27, 17, 9},   {170, 37, 18, 20}, {204, 47, 31, 41},
                                   {238, 56, 47, 58},  {255, 60, 56, 63}};
  const std::vector<Key> c_keys = {{0, 0, 0, 0},       {1, 63, 52, 31},    {34, 56, 41, 29},  {68, 50, 32, 27},
                                   {101, 43, 25, 24},  {136, 37, 22, 25},  {170, 44, 26, 25}, {204, 52, 34, 27},
                                   {238, 59, 45, 30},  {255, 63, 52, 31}};
  for (auto [palette, keys] : {std::pair{assets::PLASMA_B_PALETTE, &b_keys}, std::pair{assets::PLASMA_C_PALETTE, &c_keys}}) {
    for (const Key& k : *keys) {
      EXPECT_EQ(palette[k.entry * 3], k.r) << k.entry;
      EXPECT_EQ(palette[k.entry * 3 + 1], k.g) << k.entry;
      EXPECT_EQ(palette[k.entry * 3 + 2], k.b) << k.entry;
    }
    // One smooth gradient from entry 1 on: neighbours differ by a few units at most.
    for (int i = 2; i < 256; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(palette[i * 3 + c] - palette[(i - 1) * 3 + c]), 2) << i;
  }
}

class ChunkyPlasma : public ::testing::Test {
 protected:
  void SetUp() override {
    demo::plasma_b_state = {};
    demo::plasma_c_state = {};
    m.bind();
    demo::set_video_mode(0x13);
  }
  pc::Machine m;
};

TEST(ChunkyPlasmaClosedForm, TellingValues) {
  struct Case {
    char part;
    int f, x, y;
    int v;
  };
  const Case cases[] = {
      {'b', 0, 0, 0, 55},     {'b', 0, 319, 0, 226},   {'b', 0, 0, 198, 255},   {'b', 0, 319, 198, 170},
      {'b', 1, 0, 0, 121},    {'b', 299, 0, 0, 149},   {'b', 299, 319, 0, 148}, {'c', 0, 319, 199, 1},
      {'c', 0, 319, 0, 193},  {'c', 0, 0, 0, 166},     {'c', 0, 0, 199, 153},   {'c', 1, 0, 0, 164},
      {'c', 1, 319, 199, 17}, {'c', 299, 0, 0, 16},    {'c', 299, 319, 0, 193}, {'c', 299, 0, 199, 92},
      {'c', 299, 319, 199, 255},
  };
  for (const Case& c : cases) {
    const int v = c.part == 'b' ? plasma_b_pixel(c.f, c.x, c.y) : plasma_c_pixel(c.f, c.x, c.y);
    EXPECT_EQ(v, c.v) << c.part << " frame " << c.f << " (" << c.x << ", " << c.y << ")";
  }
  // E of the third plasma: 0 at the three rightmost columns of frame 0, 158 at its left edge; the
  // fraction frame 0 leaves behind puts column 318 of frame 1 one above column 319.
  const std::pair<std::pair<int, int>, int> e[] = {{{0, 319}, 0}, {{0, 317}, 0}, {{0, 316}, 1}, {{0, 0}, 158},
                                                   {{1, 319}, 3}, {{1, 318}, 4}};
  for (auto [fx, v] : e) EXPECT_EQ(plasma_c_e(fx.first, fx.second), v) << fx.first << "," << fx.second;
}

TEST_F(ChunkyPlasma, SecondPlasmaDrawsItsClosedFormEveryFrameAndNeverReadsTheKeyAfterTheLast) {
  Snapshots snaps;
  snaps.m = &m;
  snaps.op = pc::PortOp::in8;
  snaps.port = 0x60;
  snaps.wanted = {1, 2, 150};  // the key is read after frames 0, 1 and 149
  m.set_io_observer(&snaps);
  demo::part_plasma_b();
  m.set_io_observer(nullptr);

  EXPECT_EQ(snaps.count, 299);  // after every frame but the 300th
  EXPECT_EQ(demo::plasma_b_state.frame, 300);
  const std::pair<int, int> frames[] = {{1, 0}, {2, 1}, {150, 149}};
  for (const auto& [read, frame] : frames) {
    const int f = frame;  // clang 14 cannot capture a structured binding, as C++20 allows
    ASSERT_TRUE(snaps.taken.count(read));
    EXPECT_EQ(mismatches(snaps.taken[read], 199, [f](int x, int y) { return plasma_b_pixel(f, x, y); }), 0)
        << "frame " << f;
  }
  const std::vector<uint8_t> last = screen(m);
  EXPECT_EQ(mismatches(last, 199, [](int x, int y) { return plasma_b_pixel(299, x, y); }), 0);
  for (int x = 0; x < 320; ++x) EXPECT_EQ(last[199 * 320 + x], 0) << x;
  for (int i = 0; i < 768; ++i) ASSERT_EQ(m.vga().dac()[i], assets::PLASMA_B_PALETTE[i]) << i;
}

TEST_F(ChunkyPlasma, EscHeldFromTheStartDrawsExactlyOneFrame) {
  hw::out8(0x21, 0x7A);  // the keyboard line masked, as during the parts
  m.keyboard().send(0x01);
  Snapshots reads;
  reads.m = &m;
  reads.op = pc::PortOp::in8;
  reads.port = 0x60;
  m.set_io_observer(&reads);
  demo::part_plasma_b();
  m.set_io_observer(nullptr);
  EXPECT_EQ(reads.count, 1);
  EXPECT_EQ(demo::plasma_b_state.frame, 1);
  EXPECT_EQ(demo::plasma_b_state.wave_phase, 7);
  EXPECT_EQ(mismatches(screen(m), 199, [](int x, int y) { return plasma_b_pixel(0, x, y); }), 0);
}

TEST_F(ChunkyPlasma, EscPressedDuringAFrameEndsThePartWhenThatFrameIsWhole) {
  hw::out8(0x21, 0x7A);
  Snapshots reads;
  reads.m = &m;
  reads.op = pc::PortOp::in8;
  reads.port = 0x60;
  // A frame of 63,680 byte stores takes about 23 ms: a press 60 ms in lands in the third frame.
  m.keyboard().schedule(m.now() + pc::from_micros(60000), 0x01);
  m.set_io_observer(&reads);
  demo::part_plasma_b();
  m.set_io_observer(nullptr);
  ASSERT_GE(reads.count, 2);
  EXPECT_LT(reads.count, 299);
  const int frames = demo::plasma_b_state.frame;
  EXPECT_EQ(reads.count, frames);
  EXPECT_EQ(mismatches(screen(m), 199, [frames](int x, int y) { return plasma_b_pixel(frames - 1, x, y); }), 0);
}

TEST_F(ChunkyPlasma, ThirdPlasmaCarriesTheFractionFromFrameToFrame) {
  // The palette is uploaded before the mode set and then at the start of every frame, so upload
  // k + 2 begins frame k + 1 with frame k whole on the screen.
  Snapshots uploads;
  uploads.m = &m;
  uploads.op = pc::PortOp::out8;
  uploads.port = 0x3C8;
  uploads.wanted = {3, 4, 5, 6};
  m.set_io_observer(&uploads);
  demo::part_plasma_c();
  m.set_io_observer(nullptr);

  EXPECT_EQ(uploads.count, 301);
  for (int f = 0; f < 4; ++f) {
    ASSERT_TRUE(uploads.taken.count(f + 3));
    EXPECT_EQ(mismatches(uploads.taken[f + 3], 200, [f](int x, int y) { return plasma_c_pixel(f, x, y); }), 0)
        << "frame " << f;
  }
  EXPECT_EQ(mismatches(screen(m), 200, [](int x, int y) { return plasma_c_pixel(299, x, y); }), 0);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(m.vga().dac()[i], assets::PLASMA_C_PALETTE[i]) << i;
  EXPECT_EQ(demo::plasma_c_state.base_phase, static_cast<uint8_t>(900));
  EXPECT_EQ(demo::plasma_c_state.column_phase, demo::plasma_c_state.base_phase);
}

TEST_F(ChunkyPlasma, ThirdPlasmaSetsTheModeItself) {
  // Something left over from before is cleared away by the part's own mode set: with nothing drawn
  // yet at the first in-frame palette upload, the screen is all zeros.
  hw::vram_fill8(0, 0x5A, 65536);
  struct FirstFrame : pc::IoObserver {
    pc::Machine* m;
    int uploads = 0, mode_sets = 0;
    bool clear_at_first_frame = false;
    void port_access(pc::Time, pc::PortOp op, uint16_t port, uint16_t) override {
      if (op != pc::PortOp::out8 || port != 0x3C8) return;
      if (++uploads == 2) {
        bool clear = true;
        for (uint32_t a = 0; a < 64000 && clear; ++a) clear = m->vga().plane(static_cast<int>(a & 3), a & ~3u) == 0;
        clear_at_first_frame = clear;
      }
    }
    void service_call(pc::Time, uint8_t vector, const hw::Regs& regs, const std::string&) override {
      if (vector == 0x10 && regs.ax == 0x0013) ++mode_sets;
    }
  } watch;
  watch.m = &m;
  m.set_io_observer(&watch);
  demo::part_plasma_c();
  m.set_io_observer(nullptr);
  EXPECT_EQ(watch.mode_sets, 1);
  EXPECT_TRUE(watch.clear_at_first_frame);
}

}  // namespace
