// The opening: the 640x480 title and its scroll-out, and the two logos in 360x480, observed through
// the machine: the I/O trace, display memory, the DAC and the scanned frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "assets/planar_parts.h"
#include "demo/display/display.h"
#include "demo/planar_parts/logo_reveal.h"
#include "demo/planar_parts/planar_picture.h"
#include "pc/machine.h"
#include "pc/ops.h"

namespace {

struct Trace : pc::IoObserver {
  struct Access {
    pc::Time t;
    pc::PortOp op;
    uint16_t port, value;
  };
  std::vector<Access> ports;
  std::vector<pc::Time> retrace_starts;  // seen by a read of input status 1
  bool in_retrace = true;
  void port_access(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value) override {
    if (op == pc::PortOp::in8 && port == 0x3DA) {
      const bool now = value & 0x08;
      if (now && !in_retrace) retrace_starts.push_back(t);
      in_retrace = now;
      return;  // the polls would drown everything else
    }
    ports.push_back({t, op, port, value});
  }
  void service_call(pc::Time, uint8_t, const hw::Regs&, const std::string&) override {}
};

// Keeps a copy of every frame: the machine's spans last only for the call.
struct Frames : pc::FrameSink {
  struct Kept {
    int width, height;
    std::vector<uint32_t> rgb;
    std::vector<uint8_t> index;
  };
  std::vector<Kept> frames;
  void frame(const pc::Frame& f) override {
    frames.push_back({f.width, f.height, {f.rgb.begin(), f.rgb.end()}, {f.index.begin(), f.index.end()}});
  }
  static bool black(const Kept& f) {
    return std::all_of(f.rgb.begin(), f.rgb.end(), [](uint32_t c) { return c == 0; });
  }
};

class OpeningTest : public ::testing::Test {
 protected:
  void SetUp() override { machine.bind(); }
  pc::Machine machine;
};

// --- the title ----------------------------------------------------------------------------------

// The colour of title pixel (x, y), from the four planes as stored.
uint8_t title_colour(int x, int y) {
  uint8_t c = 0;
  const size_t byte = static_cast<size_t>(y) * 80 + x / 8;
  for (int k = 0; k < 4; ++k)
    if (assets::PLANAR_PICTURE_PLANES[k * demo::PLANAR_PICTURE_PLANE_BYTES + byte] & (0x80 >> (x & 7)))
      c = static_cast<uint8_t>(c | 1 << k);
  return c;
}

TEST(TitleArt, ContentLiesOnLines102To328AndColourZeroIsBlack) {
  for (int k = 0; k < 4; ++k)
    for (int y = 0; y < 480; ++y) {
      if (y >= 102 && y <= 328) continue;
      for (int b = 0; b < 80; ++b)
        ASSERT_EQ(assets::PLANAR_PICTURE_PLANES[k * demo::PLANAR_PICTURE_PLANE_BYTES + y * 80 + b], 0)
            << "plane " << k << " line " << y;
    }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(assets::PLANAR_PICTURE_PALETTE[i], 0);
}

TEST_F(OpeningTest, AttributeIdentityLeavesPaletteRegistersAndTheDisplayOn) {
  demo::set_video_mode(0x12);
  demo::set_attribute_palette_identity();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(machine.vga().attr(i), i);
  EXPECT_EQ(hw::in8(0x3C0) & 0x20, 0x20);  // palette address source: the display owns the palette
  // The enabling write was an index write, so the next byte is data - for register 0, which takes
  // no CPU writes while the display owns the palette.
  hw::out8(0x3C0, 0x07);
  EXPECT_EQ(machine.vga().attr(0), 0);
  // A read of input status 1 brings the flip-flop back to its index state.
  hw::out8(0x3C0, 0x33);
  hw::in8(0x3DA);
  hw::out8(0x3C0, 0x33);
  hw::out8(0x3C0, 0x05);
  EXPECT_EQ(machine.vga().attr(0x13), 0x05);
}

TEST_F(OpeningTest, StartAddressGoesHighByteFirstAsTwoWordWrites) {
  Trace trace;
  machine.set_io_observer(&trace);
  demo::write_start_address(0xFCE0);
  machine.set_io_observer(nullptr);
  ASSERT_EQ(trace.ports.size(), 2u);
  EXPECT_EQ(trace.ports[0].op, pc::PortOp::out16);
  EXPECT_EQ(trace.ports[0].port, 0x3D4);
  EXPECT_EQ(trace.ports[0].value, 0xFC0C);
  EXPECT_EQ(trace.ports[1].value, 0xE00D);
}

TEST_F(OpeningTest, TitleIsCopiedHiddenLitHeldAndScrolledWithTheAddressWrapping) {
  demo::set_video_mode(0x12);
  Trace trace;
  Frames frames;
  machine.set_io_observer(&trace);
  machine.set_frame_sink(&frames);
  demo::part_planar_picture();
  machine.set_io_observer(nullptr);

  // The 41 start addresses, in order, each written once; every one after the first followed by
  // exactly one retrace before the next.
  std::vector<uint16_t> starts;
  std::vector<pc::Time> written;
  for (size_t i = 0; i + 1 < trace.ports.size(); ++i) {
    const auto& a = trace.ports[i];
    if (a.op != pc::PortOp::out16 || a.port != 0x3D4 || (a.value & 0xFF) != 0x0C) continue;
    const auto& b = trace.ports[i + 1];
    ASSERT_EQ(b.value & 0xFF, 0x0D);
    starts.push_back(static_cast<uint16_t>((a.value & 0xFF00) | b.value >> 8));
    written.push_back(b.t);
  }
  ASSERT_EQ(starts.size(), 41u);
  EXPECT_EQ(starts[0], 0);
  for (int k = 1; k <= 40; ++k) EXPECT_EQ(starts[k], 65536 - 800 * k) << k;
  EXPECT_EQ(starts[1], 64736);
  EXPECT_EQ(starts[40], 33536);
  for (size_t k = 1; k < written.size(); ++k) {
    const auto after = std::count_if(trace.retrace_starts.begin(), trace.retrace_starts.end(),
                                     [&](pc::Time t) { return t > written[k - 1] && t < written[k]; });
    EXPECT_EQ(after, k == 1 ? 0 : 1) << k;
  }
  // 200 waits of the hold and 40 of the scroll.
  EXPECT_EQ(trace.retrace_starts.size(), 240u);
  EXPECT_EQ(machine.vga().start_address(), 33536);

  // Display memory holds the title exactly; the attribute palette is the identity.
  for (int k = 0; k < 4; ++k)
    for (uint32_t o = 0; o < demo::PLANAR_PICTURE_PLANE_BYTES; o += 97)
      ASSERT_EQ(machine.vga().plane(k, o), assets::PLANAR_PICTURE_PLANES[k * demo::PLANAR_PICTURE_PLANE_BYTES + o]);

  // Frames before the reveal are black; a held frame is the picture through its palette; each frame
  // of the scroll shows it ten lines lower than the one before, black above.
  ASSERT_GE(frames.frames.size(), 230u);
  EXPECT_TRUE(Frames::black(frames.frames.front()));
  size_t first_lit = 0;
  while (first_lit < frames.frames.size() && Frames::black(frames.frames[first_lit])) ++first_lit;
  ASSERT_LT(first_lit + 2, frames.frames.size());
  const Frames::Kept& held = frames.frames[first_lit + 2];
  ASSERT_EQ(held.width, 640);
  ASSERT_EQ(held.height, 480);
  for (int y = 0; y < 480; y += 3)
    for (int x = 0; x < 640; x += 5)
      ASSERT_EQ(held.index[static_cast<size_t>(y) * 640 + x], title_colour(x, y)) << x << "," << y;
  // The last frame showing start 0 comes 200 frames after the first whole one, give or take the
  // frame in which the palette arrived.
  size_t last_held = first_lit + 2;
  while (last_held + 1 < frames.frames.size() && frames.frames[last_held + 1].index == held.index) ++last_held;
  EXPECT_NEAR(double(last_held - first_lit), 200.0, 1.0);
  for (size_t k = 1; last_held + k < frames.frames.size(); ++k) {
    const Frames::Kept& f = frames.frames[last_held + k];
    const int band = static_cast<int>(10 * k);
    for (int y = 0; y < 480; y += 7) {
      const int source = y - band;
      for (int x = 0; x < 640; x += 11) {
        const uint8_t want = source < 0 ? 0 : title_colour(x, source);
        ASSERT_EQ(f.index[static_cast<size_t>(y) * 640 + x], want) << "scroll frame " << k << " at " << x << "," << y;
      }
    }
  }
}

// --- the logos ------------------------------------------------------------------------------------

TEST_F(OpeningTest, UnchainedModeIs360x480At28MHzAndCleared) {
  demo::set_video_mode(0x13);
  for (int p = 0; p < 4; ++p) machine.vga().set_plane(p, 43199, 0x5A);
  Trace trace;
  machine.set_io_observer(&trace);
  demo::set_unchained_360x480();
  machine.set_io_observer(nullptr);

  const pc::Vga& vga = machine.vga();
  EXPECT_EQ(vga.timing().width, 360);
  EXPECT_EQ(vga.timing().height, 480);
  EXPECT_EQ(vga.timing().dot_clock_hz, 28'322'000);
  const double hz = double(vga.timing().dot_clock_hz) / (vga.timing().dots_per_line * vga.timing().lines_per_frame);
  EXPECT_NEAR(hz, 59.98, 0.01);
  for (const auto& p : demo::CRTC_360X480) EXPECT_EQ(vga.crtc(p.index), p.value) << int(p.index);
  EXPECT_EQ(vga.seq(4), 0x06);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(vga.plane(p, 43199), 0);

  // The order that matters: the clock changes under a sequencer reset, CRTC 0x11's protection is
  // lifted by a read-modify-write before the list, and 0x11 comes after the registers it protects.
  std::vector<uint32_t> writes;
  for (const auto& a : trace.ports) {
    if (a.port == 0x3C4 && a.op == pc::PortOp::out16) writes.push_back(0x3C40000u | a.value);
    if (a.port == 0x3C2) writes.push_back(0x3C20000u | a.value);
  }
  EXPECT_EQ(writes, (std::vector<uint32_t>{0x3C40604, 0x3C40F02, 0x3C40100, 0x3C200E7, 0x3C40300}));
  auto pos = [&](pc::PortOp op, uint16_t port) {
    return std::find_if(trace.ports.begin(), trace.ports.end(), [&](const auto& a) { return a.op == op && a.port == port; });
  };
  const auto read = pos(pc::PortOp::in8, 0x3D5);
  ASSERT_NE(read, trace.ports.end());
  EXPECT_EQ(read->value & 0x80, 0x80);  // protected after the BIOS mode set
  EXPECT_EQ((read + 1)->op, pc::PortOp::out8);
  EXPECT_EQ((read + 1)->value, read->value & 0x7F);
  EXPECT_LT(read, pos(pc::PortOp::out16, 0x3D4));
}

TEST_F(OpeningTest, XorPlotReachesTheLastPixelAndSkipsEveryOffScreenOne) {
  demo::set_unchained_360x480();
  demo::xor_plot_360(359, 479, 0x3C);
  EXPECT_EQ(machine.vga().plane(3, 43199), 0x3C);
  demo::xor_plot_360(359, 479, 0x0F);
  EXPECT_EQ(machine.vga().plane(3, 43199), 0x33);  // exclusive-or, not a store
  demo::xor_plot_360(6, 1, 0x11);
  EXPECT_EQ(machine.vga().plane(2, 91), 0x11);
  EXPECT_EQ(machine.vga().plane(1, 91), 0x00);

  const struct {
    int16_t x, y;
  } outside[] = {{360, 0}, {0, 480}, {-1, 10}, {10, -1}, {360, 480}, {-32768, 0}};
  for (const auto& c : outside) {
    Trace trace;
    machine.set_io_observer(&trace);
    demo::xor_plot_360(c.x, c.y, 0xFF);
    machine.set_io_observer(nullptr);
    EXPECT_TRUE(trace.ports.empty()) << c.x << "," << c.y;
  }
}

struct LogoCase {
  const demo::LogoReveal* reveal;
  const uint8_t* palette;  // the artwork's palette, as the part starts with it
  int x0, x1, y0, y1;      // the screen window
  size_t fade_uploads;
};

TEST_F(OpeningTest, LogosShowOnlyInTheirWindowsHoldAndFadeToBlack) {
  const LogoCase cases[] = {
      {&demo::LOGO_FIRST_REVEAL, assets::LOGO_FIRST_PALETTE, 81, 320, 181, 263, 16},
      {&demo::LOGO_SECOND_REVEAL, assets::LOGO_SECOND_PALETTE, 21, 340, 141, 339, 32},
  };
  for (const LogoCase& c : cases) {
    SCOPED_TRACE(c.x0);
    // A machine of its own: the frame in progress when the other logo ended would reach this sink.
    pc::Machine own;
    own.bind();
    const uint8_t largest = *std::max_element(c.palette, c.palette + 768);
    ASSERT_EQ(largest, 63);
    demo::DacPalette palette;
    std::memcpy(palette.rgb, c.palette, 768);
    demo::LogoReveal r = *c.reveal;
    r.palette = &palette;

    Trace trace;
    Frames frames;
    own.set_io_observer(&trace);
    own.set_frame_sink(&frames);
    demo::reveal_logo(r);
    own.set_io_observer(nullptr);
    own.set_frame_sink(nullptr);

    // Display memory: the picture inside the window, zero outside it.
    const pc::Vga& vga = own.vga();
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 360; ++x) {
        const uint8_t got = vga.plane(x & 3, static_cast<uint32_t>(y * 90 + x / 4));
        const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
        const uint8_t want = inside ? r.picture[(y - c.y0) * 320 + (x - c.x0)] : 0;
        ASSERT_EQ(got, want) << x << "," << y;
      }
    // The DAC ends all black, entry 255 included.
    for (int i = 0; i < 768; ++i) ASSERT_EQ(vga.dac()[i], 0) << i;

    // Uploads: 255 black entries, the logo's 255, then one whole-palette upload per fade pass.
    size_t index_writes = 0;
    for (const auto& a : trace.ports)
      if (a.op == pc::PortOp::out8 && a.port == 0x3C8) ++index_writes;
    EXPECT_EQ(index_writes, 2 + c.fade_uploads);
    EXPECT_EQ(trace.retrace_starts.size(), r.hold_frames + c.fade_uploads);

    // Frames: black while drawing, lit for the hold and the fade, black at the end; lit only inside.
    std::vector<size_t> lit;
    for (size_t i = 0; i < frames.frames.size(); ++i) {
      const Frames::Kept& f = frames.frames[i];
      if (Frames::black(f)) continue;
      lit.push_back(i);
      ASSERT_EQ(f.width, 360);
      ASSERT_EQ(f.height, 480);
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 360; ++x)
          if (f.rgb[static_cast<size_t>(y) * 360 + x] != 0) {
            ASSERT_TRUE(x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1) << x << "," << y;
          }
    }
    ASSERT_FALSE(lit.empty());
    EXPECT_TRUE(Frames::black(frames.frames.front()));
    EXPECT_EQ(lit.back() - lit.front() + 1, lit.size());  // one unbroken run
    // The frame the palette arrives in (none when it arrives below the last displayed line), the
    // hold, then every fade pass that leaves a used colour above zero.
    int brightest = 0;
    for (int y = 0; y < r.rows; ++y)
      for (int x = 0; x < r.columns; ++x)
        for (int k = 0; k < 3; ++k) brightest = std::max<int>(brightest, c.palette[r.picture[y * 320 + x] * 3 + k]);
    const size_t passes_lit = (brightest + r.fade_step - 1) / r.fade_step - 1;
    EXPECT_GE(lit.size(), r.hold_frames + passes_lit);
    EXPECT_LE(lit.size(), r.hold_frames + passes_lit + 1);
    for (size_t i = 2; i <= r.hold_frames; ++i) ASSERT_EQ(frames.frames[lit[i]].rgb, frames.frames[lit[1]].rgb) << i;
  }
}

}  // namespace
