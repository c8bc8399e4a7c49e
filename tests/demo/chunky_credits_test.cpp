// The credits writer: its glyph table, font sheet and text, drawing over the background, the line
// layout with the odd-width drift, and the pacing of the four pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "assets/credits.h"
#include "demo/chunky_parts/credits.h"
#include "demo/display/display.h"
#include "pc/machine.h"
#include "pc/ops.h"

namespace {

std::vector<uint8_t> screen(pc::Machine& m) {
  std::vector<uint8_t> s(64000);
  for (uint32_t a = 0; a < 64000; ++a) s[a] = m.vga().plane(static_cast<int>(a & 3), a & ~3u);
  return s;
}

std::string record(int i) {
  return std::string(reinterpret_cast<const char*>(assets::CREDITS_TEXT) + i * 40, 40);
}

std::string line_of(int i) {
  const std::string r = record(i);
  return r.substr(0, r.find('q'));
}

TEST(CreditsGlyphTable, CellsAndAdvances) {
  struct Case {
    char c;
    int row, column, advance;
  };
  const Case cases[] = {
      {'!', 0, 297, 5}, {'"', 13, 54, 0}, {',', 0, 288, 5}, {'-', 13, 18, 7}, {'.', 0, 279, 4}, {'0', 13, 0, 9},
      {'1', 13, 9, 5},  {':', 0, 261, 4}, {';', 0, 270, 5}, {'?', 0, 306, 0}, {'@', 13, 27, 10}, {'A', 0, 0, 8},
      {'B', 0, 9, 8},   {'I', 0, 72, 4},  {'M', 0, 108, 9}, {'N', 0, 117, 9}, {'O', 0, 126, 9}, {'Q', 0, 144, 9},
      {'R', 0, 153, 7}, {'W', 0, 198, 9}, {'Y', 0, 216, 7}, {'Z', 0, 225, 7}, {'[', 0, 0, 8},
      // Codes the table leaves to the A cell, with no advance.
      {'#', 0, 0, 0},   {'/', 0, 0, 0},   {'2', 0, 0, 0},   {'9', 0, 0, 0},   {'<', 0, 0, 0},   {'>', 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(demo::GLYPH_TABLE.cell[c.c - 33], c.row * 320 + c.column) << c.c;
    EXPECT_EQ(demo::GLYPH_TABLE.advance[c.c - 33], c.advance) << c.c;
    EXPECT_EQ(demo::glyph_advance(static_cast<uint8_t>(c.c)), c.advance) << c.c;
  }
  for (char c : std::string("ACDEFGHJKLPSTUVX")) EXPECT_EQ(demo::glyph_advance(static_cast<uint8_t>(c)), 8) << c;
  // Backslash and right bracket have a cell (the A cell) but no advance entry.
  EXPECT_EQ(demo::GLYPH_TABLE.cell[0x5C - 33], 0);
  EXPECT_EQ(demo::GLYPH_TABLE.cell[0x5D - 33], 0);
  EXPECT_EQ(demo::glyph_advance(0x5C), 0);
  EXPECT_EQ(demo::glyph_advance(' '), 9);
}

TEST(CreditsFontSheet, InkOnlyInTheNamedCells) {
  for (size_t i = 0; i < assets::CREDITS_FONT_SHEET_size; ++i) {
    const uint8_t b = assets::CREDITS_FONT_SHEET[i];
    ASSERT_TRUE(b == 0 || b == 9) << i;
  }
  auto ink = [](uint16_t cell) {
    int n = 0;
    for (int r = 0; r < 11; ++r)
      for (int k = 0; k < 8; ++k) n += assets::CREDITS_FONT_SHEET[cell + r * 320 + k] != 0;
    return n;
  };
  EXPECT_EQ(ink(demo::GLYPH_TABLE.cell['"' - 33]), 0);
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ01-.,!:;?@"))
    EXPECT_GT(ink(demo::GLYPH_TABLE.cell[c - 33]), 3) << c;
  // Glyphs narrower than their advance keep a clear column before the next one.
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ01-.,!:;@")) {
    const int advance = demo::glyph_advance(static_cast<uint8_t>(c));
    const uint16_t cell = demo::GLYPH_TABLE.cell[c - 33];
    for (int r = 0; r < 11; ++r)
      for (int k = std::max(0, advance - 1); k < 8; ++k)
        EXPECT_EQ(assets::CREDITS_FONT_SHEET[cell + r * 320 + k], 0) << c << " row " << r << " column " << k;
  }
}

TEST(CreditsText, RecordsAndLines) {
  ASSERT_EQ(assets::CREDITS_TEXT_size, 26u * 40u);
  for (int i = 0; i < 26; ++i) {
    const std::string r = record(i);
    EXPECT_EQ(r[39], 'w') << i;
    const size_t q = r.find('q');
    ASSERT_NE(q, std::string::npos) << i;
    EXPECT_LE(q, 35u) << i;  // at most 35 characters
    EXPECT_EQ(r.find('w'), 39u) << i;
    for (size_t k = q + 1; k < 39; ++k) EXPECT_EQ(r[k], ' ') << i;
    for (size_t k = 0; k < q; ++k) {
      const char c = r[k];
      const bool ok = c == ' ' || (c >= 'A' && c <= 'Z') || c == '0' || c == '1' || c == ',' || c == '-' ||
                      c == '.' || c == '@' || c == '"';
      EXPECT_TRUE(ok) << "record " << i << " character '" << c << "'";
    }
    EXPECT_LE(demo::measure_line(static_cast<uint16_t>(i * 40)), 281) << i;
  }
  for (int i = 22; i < 26; ++i) EXPECT_EQ(line_of(i), std::string(14, ' ')) << i;
  EXPECT_NE(line_of(0).find("VORN"), std::string::npos);
  // The pause lines.
  for (int i : {1, 8, 13, 21}) {
    const std::string l = line_of(i);
    EXPECT_GE(l.size(), 24u);
    EXPECT_LE(l.size(), 30u);
    EXPECT_EQ(l.find_first_not_of('"'), std::string::npos) << i;
  }
}

TEST(CreditsText, MeasureLine) {
  EXPECT_EQ(demo::measure_line(1 * 40), 0);     // a pause line
  EXPECT_EQ(demo::measure_line(22 * 40), 126);  // fourteen spaces
  // Measured from any position up to the mark: the tail of the title line.
  const std::string title = line_of(0);
  int width = 0;
  for (char c : title) width += demo::glyph_advance(static_cast<uint8_t>(c));
  EXPECT_EQ(demo::measure_line(0), width);
  EXPECT_EQ(demo::measure_line(1), width - demo::glyph_advance(static_cast<uint8_t>(title[0])));
}

TEST(CreditsDrawGlyph, ZeroBytesNeverOverwriteTheBackground) {
  pc::Machine m;
  m.bind();
  demo::set_video_mode(0x13);
  struct Case {
    char c;
    uint16_t pen;
  };
  const Case cases[] = {{'A', 50 * 320 + 10}, {'@', 66 * 320 + 301}, {'W', 0}, {'"', 100 * 320 + 100}, {',', 130 * 320 + 7},
                        {'0', 188 * 320 + 312}};
  for (const Case& c : cases) {
    // A background of many colours, none of them 0 or 9.
    std::vector<uint8_t> before(64000);
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(11 + (i * 7 + i / 320) % 200);
    hw::vram_copy_in(0, before.data(), 64000);
    demo::draw_glyph(static_cast<uint8_t>(c.c), c.pen);
    const std::vector<uint8_t> after = screen(m);
    const uint16_t cell = demo::GLYPH_TABLE.cell[c.c - 33];
    std::vector<uint8_t> want = before;
    for (int r = 0; r < 11; ++r)
      for (int k = 0; k < 8; ++k)
        if (assets::CREDITS_FONT_SHEET[cell + r * 320 + k]) want[c.pen + r * 320 + k] = 9;
    EXPECT_EQ(after, want) << c.c;
  }
}

// Watches every retrace wait of the part: which line is being written, where the pen is, and the
// screen when each page is complete.
struct CreditsWatch : pc::IoObserver {
  pc::Machine* m = nullptr;
  bool in_retrace = true;
  struct Wait {
    int lines_written;
    uint16_t pen;
  };
  std::vector<Wait> waits;
  std::map<int, std::vector<uint8_t>> page_done;  // page -> screen at its first hold wait
  void port_access(pc::Time, pc::PortOp op, uint16_t port, uint16_t value) override {
    if (op != pc::PortOp::in8 || port != 0x3DA) return;
    const bool now = value & 0x08;
    if (now && !in_retrace) {
      const demo::CreditsState& s = demo::credits_state;
      waits.push_back({s.lines_written, s.pen});
      if (holding(waits.back())) {
        const int page = s.lines_written / 6 - 1;
        if (!page_done.count(page)) page_done[page] = screen(*m);
      }
    }
    in_retrace = now;
  }
  // After a page's last line the pen lies below the band's text rows; while a line is typed it
  // lies within them.
  static bool holding(const Wait& w) { return w.pen >= 140 * 320; }
  void service_call(pc::Time, uint8_t, const hw::Regs&, const std::string&) override {}
};

class Credits : public ::testing::Test {
 protected:
  void SetUp() override {
    demo::credits_state = {};
    watch.m = &m;
    m.bind();
    demo::set_video_mode(0x13);
    hw::vram_fill8(0, 0x33, 64000);  // the previous part's last picture
    m.set_io_observer(&watch);
    demo::part_credits();
    m.set_io_observer(nullptr);
  }
  pc::Machine m;
  CreditsWatch watch;
};

TEST_F(Credits, EveryGlyphCostsOneRetraceAndEveryPageHoldsFor400) {
  std::array<int, 4> glyphs{}, holds{};
  for (const auto& w : watch.waits) {
    if (CreditsWatch::holding(w))
      ++holds[w.lines_written / 6 - 1];
    else
      ++glyphs[w.lines_written / 6];
  }
  EXPECT_EQ(glyphs, (std::array<int, 4>{74, 58, 157, 91}));
  EXPECT_EQ(holds, (std::array<int, 4>{400, 400, 400, 400}));
  EXPECT_EQ(watch.waits.size(), 1980u);
  // The glyph retraces are those of the text's non-space characters, page by page.
  for (int page = 0; page < 4; ++page) {
    int characters = 0;
    for (int i = page * 6; i < page * 6 + 6; ++i)
      for (char c : line_of(i)) characters += c != ' ';
    EXPECT_EQ(glyphs[page], characters) << page;
  }
}

TEST_F(Credits, LinesStartCentredLessTheOddWidthDrift) {
  // The pen at the first retrace of each line that has a glyph (every line here starts with one).
  std::map<int, uint16_t> start;
  for (const auto& w : watch.waits)
    if (!CreditsWatch::holding(w) && !start.count(w.lines_written)) start[w.lines_written] = w.pen;
  ASSERT_EQ(start.size(), 22u);  // all but the two blank lines at the end
  const std::array<std::vector<int>, 4> drift = {{{0, 1, 1, 2, 3, 3}, {0, 1, 2, 2, 3, 4}, {0, 0, 0, 1, 2, 3}, {0, 1, 1, 1}}};
  for (auto [line, pen] : start) {
    const int page = line / 6, i = line % 6;
    const int width = demo::measure_line(static_cast<uint16_t>(line * 40));
    const int centred = (50 + 16 * i) * 320 + (320 - width) / 2;
    EXPECT_EQ(centred - pen, drift[page][i]) << "line " << line << " starts at row " << pen / 320 << " column "
                                             << pen % 320;
    // The drift is one pixel for every odd-width line above on the same page.
    int odd = 0;
    for (int k = page * 6; k < line; ++k) odd += demo::measure_line(static_cast<uint16_t>(k * 40)) & 1;
    EXPECT_EQ(centred - pen, odd) << line;
  }
}

TEST_F(Credits, EachPageIsItsTextOverTheBackgroundAndTheLastIsWipedAway) {
  ASSERT_EQ(watch.page_done.size(), 4u);
  for (int page = 0; page < 4; ++page) {
    std::vector<uint8_t> want(assets::CREDITS_BACKGROUND, assets::CREDITS_BACKGROUND + 64000);
    int drift = 0;
    for (int i = 0; i < 6; ++i) {
      const int line = page * 6 + i;
      const std::string text = line_of(line);
      const int width = demo::measure_line(static_cast<uint16_t>(line * 40));
      int pen = (50 + 16 * i) * 320 + (320 - width) / 2 - drift;
      for (char c : text) {
        if (c != ' ') {
          const uint16_t cell = demo::GLYPH_TABLE.cell[c - 33];
          for (int r = 0; r < 11; ++r)
            for (int k = 0; k < 8; ++k)
              if (assets::CREDITS_FONT_SHEET[cell + r * 320 + k]) want[static_cast<size_t>(pen + r * 320 + k)] = 9;
        }
        pen += demo::glyph_advance(static_cast<uint8_t>(c));
      }
      drift += width & 1;
    }
    const std::vector<uint8_t>& got = watch.page_done[page];
    int bad = 0;
    for (size_t a = 0; a < 64000; ++a) bad += got[a] != want[a];
    EXPECT_EQ(bad, 0) << "page " << page;
    // The text stays inside the band, so the rest of the picture is untouched.
    for (size_t a = 0; a < 64000; ++a)
      if (a < 48 * 320 || a >= 148 * 320) {
        ASSERT_EQ(got[a], assets::CREDITS_BACKGROUND[a]) << a;
      }
  }
  EXPECT_EQ(screen(m), std::vector<uint8_t>(assets::CREDITS_BACKGROUND, assets::CREDITS_BACKGROUND + 64000));
  for (int i = 0; i < 768; ++i) ASSERT_EQ(m.vga().dac()[i], assets::CREDITS_PALETTE[i]) << i;
  EXPECT_EQ(demo::credits_state.lines_written, 24);
}

TEST(CreditsArt, BackgroundAndPalette) {
  ASSERT_EQ(assets::CREDITS_BACKGROUND_size, 64000u);
  for (size_t i = 0; i < 64000; ++i) ASSERT_LE(assets::CREDITS_BACKGROUND[i], 10) << i;
  const uint8_t* p = assets::CREDITS_PALETTE;
  const int colours[11][3] = {{0, 0, 0},    {9, 20, 20},   {5, 10, 15},   {8, 17, 19},   {7, 13, 19}, {11, 18, 24},
                              {21, 27, 34}, {32, 38, 43},  {46, 50, 53},  {63, 63, 63},  {7, 13, 19}};
  for (int i = 0; i < 11; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p[i * 3 + c], colours[i][c]) << i;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(p[255 * 3 + c], 63);
  // Four cyan ramps from black to (0, 63, 63) in between.
  for (int ramp = 0; ramp < 4; ++ramp) {
    const int first = 11 + 61 * ramp, last = first + 60;
    EXPECT_EQ(p[first * 3 + 1], 0);
    EXPECT_EQ(p[last * 3 + 1], 63);
    for (int i = first; i <= last; ++i) {
      EXPECT_EQ(p[i * 3], 0);
      EXPECT_EQ(p[i * 3 + 1], p[i * 3 + 2]);
      if (i > first) {
        EXPECT_GE(p[i * 3 + 1], p[(i - 1) * 3 + 1]);
      }
    }
  }
}

}  // namespace
