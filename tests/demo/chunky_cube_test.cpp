// The OR-shaded quad filler and the shaded cube: span values, edge rules, clipping, projection and
// the part's pacing through the off-screen buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "assets/shaded_cube.h"
#include "demo/chunky_parts/or_quad.h"
#include "demo/chunky_parts/shaded_cube.h"
#include "demo/display/display.h"
#include "pc/machine.h"
#include "pc/ops.h"

namespace {

using demo::chunky_buffer;
using demo::ScreenPoint;

uint8_t& at(int x, int y) { return chunky_buffer.pixels[y * 320 + x]; }

std::vector<int> row_values(int y, int x0, int x1) {
  std::vector<int> v;
  for (int x = x0; x <= x1; ++x) v.push_back(at(x, y));
  return v;
}

bool buffer_all_zero() {
  return std::all_of(std::begin(chunky_buffer.pixels), std::end(chunky_buffer.pixels), [](uint8_t b) { return b == 0; });
}

class OrFiller : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(chunky_buffer.pixels, 0, sizeof chunky_buffer.pixels); }
};

TEST_F(OrFiller, SpanValuesFollowTheSquareLaw) {
  struct Case {
    int xa, xb;
    uint16_t shade;
    std::vector<int> values;  // from the left end
  };
  const Case cases[] = {
      {10, 30, 122, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
      {30, 10, 122, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}},  // right to left
      {50, 56, 211, {0, 0, 0, 0, 0, 0, 0}},
      {50, 57, 211, {0, 0, 0, 0, 0, 1, 1, 1}},
      {50, 62, 75, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {50, 63, 75, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SetUp();
    demo::or_span(static_cast<int16_t>(c.xa), static_cast<int16_t>(c.xb), 7, c.shade);
    const int xl = std::min(c.xa, c.xb), xr = std::max(c.xa, c.xb);
    EXPECT_EQ(row_values(7, xl, xr), c.values) << c.xa << ".." << c.xb << " base " << c.shade;
    EXPECT_EQ(at(xl - 1, 7), 0);
    EXPECT_EQ(at(xr + 1, 7), 0);
    EXPECT_EQ(row_values(6, 0, 319), std::vector<int>(320, 0));
    EXPECT_EQ(row_values(8, 0, 319), std::vector<int>(320, 0));
  }
}

TEST_F(OrFiller, RightEndOfWideSpans) {
  struct Case {
    int n;
    uint16_t shade;
    int right;
  };
  const Case cases[] = {{190, 211, 142}, {100, 75, 39}, {6, 211, 0}, {7, 211, 1}, {12, 75, 0}, {13, 75, 1}};
  for (const Case& c : cases) {
    SetUp();
    demo::or_span(20, static_cast<int16_t>(20 + c.n), 100, c.shade);
    EXPECT_EQ(at(20 + c.n, 100), c.right) << "n " << c.n << " base " << c.shade;
    EXPECT_EQ(at(20, 100), 0);  // below 256 the left end always receives 0
    // Pixel k receives the high byte of shade + k (2n + 1 - k).
    for (int k = 0; k <= c.n; ++k) ASSERT_EQ(at(20 + k, 100), ((c.shade + k * (2 * c.n + 1 - k)) >> 8) & 0xFF) << k;
  }
}

TEST_F(OrFiller, SinglePixelSpanChangesNothing) {
  demo::or_span(40, 40, 10, 0xFFFF);
  EXPECT_TRUE(buffer_all_zero());
}

TEST_F(OrFiller, SpansCombineByOrNotBySum) {
  at(318, 3) = 0x01;
  at(300, 3) = 0x40;
  demo::or_span(119, 318, 3, 0);  // n = 199: the right end receives 0x9B; a sum would give 0x9C
  EXPECT_EQ(at(318, 3), 0x9B);
  EXPECT_EQ(at(300, 3), ((300 - 119) * (2 * 199 + 1 - (300 - 119)) >> 8) | 0x40);
  demo::or_span(119, 318, 3, 0);  // the same span again changes nothing
  EXPECT_EQ(at(318, 3), 0x9B);
}

TEST_F(OrFiller, SpansOutsideTheBufferAreLeftOutRowByRowAndPixelByPixel) {
  demo::or_span(10, 200, -1, 211);
  demo::or_span(10, 200, 200, 211);
  demo::or_span(10, 200, -32768, 211);
  demo::or_span(10, 200, 32767, 211);
  EXPECT_TRUE(buffer_all_zero());
  // Columns: the part inside keeps the brightness it has in the whole span.
  demo::or_span(-100, 400, 50, 0);
  for (int x = 0; x < 320; ++x) {
    const int k = x + 100;
    ASSERT_EQ(at(x, 50), (k * (2 * 500 + 1 - k) >> 8) & 0xFF) << x;
  }
  EXPECT_EQ(row_values(49, 0, 319), std::vector<int>(320, 0));
  EXPECT_EQ(row_values(51, 0, 319), std::vector<int>(320, 0));
}

TEST_F(OrFiller, QuadFillsFromItsBottomRowUpToButNotIncludingItsTopRow) {
  // A 40 x 20 rectangle: rows 21..40 filled from column 10 to 50, row 20 left empty.
  demo::fill_or_quad({10, 20}, {50, 20}, {50, 40}, {10, 40}, 0);
  for (int y = 0; y < 200; ++y) {
    const bool filled = y >= 21 && y <= 40;
    EXPECT_EQ(at(50, y) != 0, filled) << y;
    EXPECT_EQ(at(10, y), 0) << y;
    if (filled) {
      std::vector<int> v;
      for (int k = 0; k <= 40; ++k) v.push_back((k * (81 - k)) >> 8);
      EXPECT_EQ(row_values(y, 10, 50), v) << y;
    }
    EXPECT_EQ(at(9, y), 0);
    EXPECT_EQ(at(51, y), 0);
  }
}

TEST_F(OrFiller, FlatAndDegenerateQuadsFillNothing) {
  const std::vector<std::vector<ScreenPoint>> quads = {
      {{10, 50}, {200, 50}, {300, 50}, {20, 50}},  // every corner on one row
      {{60, 10}, {60, 90}, {60, 90}, {60, 10}},    // a vertical line: single-pixel spans
  };
  for (const auto& q : quads) demo::fill_or_quad(q[0], q[1], q[2], q[3], 0);
  EXPECT_TRUE(buffer_all_zero());
}

TEST_F(OrFiller, DiamondDropsItsLoneBottomCornerAndItsTopRow) {
  // Corners top (100, 10), right (140, 50), bottom (100, 90), left (60, 50).
  demo::fill_or_quad({100, 10}, {140, 50}, {100, 90}, {60, 50}, 0);
  EXPECT_EQ(row_values(90, 0, 319), std::vector<int>(320, 0));  // a single pixel: dropped
  EXPECT_EQ(row_values(10, 0, 319), std::vector<int>(320, 0));  // the top row: never filled
  // The widest row runs from the left to the right corner.
  EXPECT_EQ(at(140, 50), (80 * 81) >> 8);
  EXPECT_EQ(at(141, 50), 0);
  // Row 70 meets the two lower edges at 100 +- 20, each measured from its first corner.
  EXPECT_EQ(at(120, 70), (40 * 41) >> 8);
  EXPECT_EQ(at(121, 70), 0);
  // The edge order does not matter: the same quad started at another corner fills the same pixels.
  std::vector<uint8_t> first(chunky_buffer.pixels, chunky_buffer.pixels + demo::CHUNKY_BYTES);
  SetUp();
  demo::fill_or_quad({60, 50}, {100, 10}, {140, 50}, {100, 90}, 0);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), chunky_buffer.pixels));
}

// The filler's rule on an unbounded canvas, to hold the clipped buffer against.
std::vector<uint8_t> unclipped(ScreenPoint p[4], uint16_t shade, int ox, int oy, int w, int h) {
  std::vector<uint8_t> canvas(static_cast<size_t>(w * h));
  int ymin = p[0].y, ymax = p[0].y;
  for (int i = 1; i < 4; ++i) ymin = std::min<int>(ymin, p[i].y), ymax = std::max<int>(ymax, p[i].y);
  for (int y = ymax; y > ymin; --y) {
    int xl = 320, xr = -1;
    for (int e = 0; e < 4; ++e) {
      const ScreenPoint a = p[(e + 3) % 4], b = p[e];
      if ((a.y < y && b.y < y) || (a.y > y && b.y > y) || a.y == b.y) continue;
      const int x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
      xl = std::min(xl, x);
      xr = std::max(xr, x);
    }
    if (xl == xr) continue;
    for (int k = 0; k <= xr - xl; ++k)
      canvas[static_cast<size_t>((y + oy) * w + xl + k + ox)] |=
          static_cast<uint8_t>(((shade + k * (2 * (xr - xl) + 1 - k)) & 0xFFFF) >> 8);
  }
  return canvas;
}

TEST_F(OrFiller, QuadReachingPastEveryEdgeKeepsTheInsideAsIfUnclipped) {
  ScreenPoint quads[][4] = {
      {{150, -9}, {330, 60}, {170, 209}, {-15, 120}},
      {{84, 42}, {142, 169}, {154, 188}, {115, 102}},
      {{203, -3}, {283, 95}, {242, 139}, {194, 67}},
  };
  const int ox = 40, oy = 40, w = 400, h = 280;
  for (auto& q : quads) {
    SetUp();
    demo::fill_or_quad(q[0], q[1], q[2], q[3], 117);
    const std::vector<uint8_t> canvas = unclipped(q, 117, ox, oy, w, h);
    int bad = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) bad += at(x, y) != canvas[static_cast<size_t>((y + oy) * w + x + ox)];
    EXPECT_EQ(bad, 0);
  }
}

TEST(ShadedCubeSine, TellingEntries) {
  const std::pair<int, int> entries[] = {{0, 0},   {1, 2},   {2, 3},    {3, 5},     {128, 181}, {256, 256},
                                         {512, 0}, {513, -2}, {768, -256}, {1024, 0}, {1279, 256}};
  for (auto [i, v] : entries) EXPECT_EQ(demo::SHADED_CUBE_SINE[i], v) << i;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(demo::SHADED_CUBE_SINE[1024 + i], demo::SHADED_CUBE_SINE[i]) << i;
}

TEST(ShadedCubePalette, FollowsTheCyanRamp) {
  const uint8_t* p = assets::SHADED_CUBE_PALETTE;
  auto rgb = [p](int i) { return std::array<int, 3>{p[i * 3], p[i * 3 + 1], p[i * 3 + 2]}; };
  using C = std::array<int, 3>;
  const std::pair<int, C> entries[] = {{0, {0, 0, 0}},     {1, {0, 0, 0}},      {2, {0, 1, 1}},     {12, {0, 11, 11}},
                                       {13, {5, 10, 15}},  {18, {0, 17, 17}},   {19, {9, 20, 20}},  {20, {8, 17, 19}},
                                       {21, {0, 20, 20}},  {119, {0, 39, 39}},  {241, {0, 0, 0}},   {245, {63, 63, 63}},
                                       {246, {63, 63, 63}}, {247, {63, 63, 63}}, {255, {63, 63, 63}}};
  for (const auto& [i, c] : entries) EXPECT_EQ(rgb(i), c) << i;
  for (int i = 3; i <= 18; ++i)
    if (i != 13) {
      EXPECT_EQ(rgb(i), (C{0, i - 1, i - 1})) << i;
    }
  for (int i = 22; i <= 119; ++i) EXPECT_GE(rgb(i)[1], rgb(i - 1)[1]) << i;
  for (int i = 120; i <= 241; ++i) EXPECT_LE(rgb(i)[1], rgb(i - 1)[1]) << i;
}

// Watches the retrace waits of the part: at the k-th return the buffer holds the picture of frame
// k - 1, and the projected corners are that frame's.
struct CubeWatch : pc::IoObserver, pc::FrameSink {
  pc::Machine* m = nullptr;
  bool in_retrace = true;
  int waits = 0;
  std::vector<std::array<ScreenPoint, 8>> corners;  // [k] = corners of frame k (1-based), [0] unused
  std::vector<bool> zero_buffer;                    // [k] = buffer all zero after frame k
  std::vector<std::array<int16_t, 3>> angles;
  std::vector<uint64_t> frames_at_wait;
  std::vector<std::vector<uint8_t>> pictures;       // [k] = buffer after frame k, from frame 1
  std::vector<std::vector<uint8_t>> shown;          // 320x200 frames scanned out during the part
  bool record_shown = false;
  void port_access(pc::Time, pc::PortOp op, uint16_t port, uint16_t value) override {
    if (op != pc::PortOp::in8 || port != 0x3DA) return;
    const bool now = value & 0x08;
    if (now && !in_retrace) {
      ++waits;
      frames_at_wait.push_back(m->vga().frames_completed());
      const demo::ShadedCubeState& s = demo::shaded_cube_state;
      corners.push_back({});
      std::copy(std::begin(s.projected), std::end(s.projected), corners.back().begin());
      angles.push_back({s.angle_x, s.angle_y, s.angle_z});
      zero_buffer.push_back(buffer_all_zero());
      pictures.emplace_back(chunky_buffer.pixels, chunky_buffer.pixels + demo::CHUNKY_BYTES);
    }
    in_retrace = now;
  }
  void service_call(pc::Time, uint8_t, const hw::Regs&, const std::string&) override {}
  void frame(const pc::Frame& f) override {
    if (record_shown && f.width == 320 && f.height == 200) shown.emplace_back(f.index.begin(), f.index.end());
  }
};

class ShadedCube : public ::testing::Test {
 protected:
  void SetUp() override {
    demo::shaded_cube_state = {};
    std::memset(chunky_buffer.pixels, 0, sizeof chunky_buffer.pixels);
    watch.m = &m;
    m.set_frame_sink(&watch);
    m.bind();
    demo::set_video_mode(0x13);
    hw::vram_fill8(0, 0x77, 64000);  // what the previous part left, shown whole before it starts
    demo::wait_vertical_retrace();
    demo::wait_vertical_retrace();
    watch.record_shown = true;
    m.set_io_observer(&watch);
    demo::part_shaded_cube();
    m.set_io_observer(nullptr);
    watch.record_shown = false;
    // The state after the last frame, as the 527th entry.
    watch.port_access(0, pc::PortOp::in8, 0x3DA, 0);
    watch.port_access(0, pc::PortOp::in8, 0x3DA, 0x08);
    watch.waits -= 1;
  }
  pc::Machine m;
  CubeWatch watch;
};

TEST_F(ShadedCube, ProjectsTheCornersOfTheTellingFrames) {
  ASSERT_EQ(watch.corners.size(), 527u);
  using P = std::array<ScreenPoint, 8>;
  const std::pair<int, P> frames[] = {
      {1, {{{88, 102}, {92, 102}, {92, 98}, {88, 98}, {89, 101}, {91, 101}, {91, 99}, {89, 99}}}},
      {2, {{{90, 102}, {95, 103}, {95, 98}, {91, 97}, {92, 101}, {94, 101}, {94, 99}, {92, 98}}}},
      {300, {{{154, 188}, {142, 169}, {84, 42}, {115, 102}, {242, 139}, {283, 95}, {203, -3}, {194, 67}}}},
  };
  for (const auto& [f, want] : frames) {
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(watch.corners[f][i], want[i]) << "frame " << f << " corner " << i << ": (" << watch.corners[f][i].x
                                              << ", " << watch.corners[f][i].y << ")";
  }
  EXPECT_EQ(watch.angles[300], (std::array<int16_t, 3>{176, 176, 774}));
  // angle_z restarts at 0 after 171 frames, not at 2.
  EXPECT_EQ(watch.angles[170][2], 1020);
  EXPECT_EQ(watch.angles[171][2], 0);
  EXPECT_EQ(watch.angles[172][2], 6);
  EXPECT_EQ(demo::shaded_cube_state.zoom, 119);
  EXPECT_EQ(demo::shaded_cube_state.centre_x, 58);
}

TEST_F(ShadedCube, FirstThreeFramesLeaveTheBufferBlack) {
  ASSERT_GE(watch.zero_buffer.size(), 6u);
  EXPECT_TRUE(watch.zero_buffer[1]);
  EXPECT_TRUE(watch.zero_buffer[2]);
  EXPECT_TRUE(watch.zero_buffer[3]);
  EXPECT_FALSE(watch.zero_buffer[4]);
}

TEST_F(ShadedCube, LastsOneRetracePerFrameAndShowsNoHalfDrawnPicture) {
  EXPECT_EQ(watch.waits, 526);
  for (size_t k = 1; k < watch.frames_at_wait.size() - 1; ++k)
    ASSERT_EQ(watch.frames_at_wait[k] - watch.frames_at_wait[k - 1], 1u) << "wait " << k;
  // Every frame scanned out after the first copy is one whole picture of the buffer.
  int torn = 0, matched = 0, previous = 0;
  size_t next = 0;  // pictures are shown in order
  for (const auto& image : watch.shown) {
    if (std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0x77; })) {
      ++previous;
      continue;
    }
    for (size_t k = next; k < watch.pictures.size(); ++k) {
      if (std::equal(image.begin(), image.end(), watch.pictures[k].begin())) {
        next = k;
        ++matched;
        break;
      }
      if (k == watch.pictures.size() - 1) ++torn;
    }
  }
  EXPECT_EQ(torn, 0);
  // Until the first copy the previous picture stays up: the frame the part began in, and the one
  // scanned out while its first retrace wait lets the retrace under way pass.
  EXPECT_GE(previous, 1);
  EXPECT_LE(previous, 2);
  EXPECT_GE(matched, 525);
  // The screen keeps frame 525's picture; frame 526's is never copied.
  std::vector<uint8_t> screen(64000);
  for (uint32_t a = 0; a < 64000; ++a) screen[a] = m.vga().plane(static_cast<int>(a & 3), a & ~3u);
  EXPECT_EQ(screen, watch.pictures[525]);
  EXPECT_NE(screen, watch.pictures[526]);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(m.vga().dac()[i], assets::SHADED_CUBE_PALETTE[i]) << i;
}

TEST_F(ShadedCube, FacesBeyondTheTopAndBottomRowsAreClippedNotWrapped) {
  // Frame 300 reaches above row 0: the picture equals the unclipped fill of its six faces, cut.
  const auto& c = watch.corners[300];
  std::vector<uint8_t> canvas(400 * 280);
  for (const demo::CubeFace& face : demo::SHADED_CUBE_FACES) {
    ScreenPoint q[4] = {c[face.corner[0]], c[face.corner[1]], c[face.corner[2]], c[face.corner[3]]};
    const std::vector<uint8_t> one = unclipped(q, face.shade_base, 40, 40, 400, 280);
    for (size_t i = 0; i < canvas.size(); ++i) canvas[i] |= one[i];
  }
  int bad = 0, lit = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint8_t v = watch.pictures[300][static_cast<size_t>(y * 320 + x)];
      bad += v != canvas[static_cast<size_t>((y + 40) * 400 + x + 40)];
      lit += v != 0;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(lit, 10000);
  // The cube's OR values stay in the palette's lit range.
  uint8_t most = 0;
  for (const auto& p : watch.pictures) most = std::max(most, *std::max_element(p.begin(), p.end()));
  EXPECT_LT(most, 160);
}

}  // namespace
