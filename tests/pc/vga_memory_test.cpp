// The CPU's view of display memory: chain-4, unchained and odd/even addressing, latches, write modes.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/ops.h"

namespace {

// Drives the VGA as a program would, through ports and display memory, and checks where the bytes
// end up. SetUp binds the test's own machine, so the hw:: calls act on the `m` whose planes,
// registers and latched start address the tests then inspect. A test sets a mode or calls
// unchain() before it touches a register, because a mode set loads the registers again. Tests
// about the picture attach a sink and poll port 0x3DA, since those reads are what moves the clock
// on to the next frame.
class VgaMemory : public ::testing::Test {
 protected:
  void SetUp() override { m.bind(); }
  void mode(uint8_t number) {
    hw::Regs r{.ax = number};
    hw::bios_video(r);
  }
  void unchain() {
    mode(0x13);
    hw::out16(0x3C4, 0x0604);  // chain-4 and odd/even off
  }
  // One word write sets index and data together: the low byte goes to the index port, the high
  // byte to the data port after it. seq(2, 0x05) sends 0x0502.
  void seq(uint8_t index, uint8_t value) { hw::out16(0x3C4, static_cast<uint16_t>(index | value << 8)); }
  void gc(uint8_t index, uint8_t value) { hw::out16(0x3CE, static_cast<uint16_t>(index | value << 8)); }
  pc::Machine m;
};

// The low two address bits choose the plane and the address with those bits cleared is the offset:
// 321 = 320 + 1 goes to plane 1 at 320, and 0xFFFF to plane 3 at 0xFFFC.
TEST_F(VgaMemory, ChainFourSpreadsConsecutiveBytesOverThePlanes) {
  mode(0x13);
  const struct {
    uint16_t address;
    int plane;
    uint32_t offset;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 0, 4}, {321, 1, 320}, {0xFFFF, 3, 0xFFFC}};
  for (const auto& c : cases) {
    hw::vram_write8(c.address, static_cast<uint8_t>(0x40 + c.plane));
    EXPECT_EQ(m.vga().plane(c.plane, c.offset), 0x40 + c.plane) << c.address;
    EXPECT_EQ(hw::vram_read8(c.address), 0x40 + c.plane);
  }
  // A pixel written at (x, y) is scanned out at (x, y).
  struct Keep : pc::FrameSink {
    std::vector<uint8_t> last;
    void frame(const pc::Frame& f) override { last.assign(f.index.begin(), f.index.end()); }
  } sink;
  m.set_frame_sink(&sink);
  hw::vram_write8(57 * 320 + 131, 0x9C);
  while (sink.last.empty()) hw::in8(0x3DA);
  // The frame just received was under way when the byte was written and may have passed row 57 by
  // then, so it is dropped and the next, wholly later one is checked.
  sink.last.clear();
  while (sink.last.empty()) hw::in8(0x3DA);
  EXPECT_EQ(sink.last[57 * 320 + 131], 0x9C);
}

TEST_F(VgaMemory, UnchainedWritesGoToEveryPlaneTheMapMaskEnables) {
  unchain();
  seq(2, 0x05);
  hw::vram_write8(100, 0xAB);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(m.vga().plane(p, 100), (p == 0 || p == 2) ? 0xAB : 0) << p;
  for (int p = 0; p < 4; ++p) {
    // Reads ignore the map mask: graphics register 4 names the single plane a read returns, so
    // each plane has to be selected in turn.
    gc(4, static_cast<uint8_t>(p));
    EXPECT_EQ(hw::vram_read8(100), (p == 0 || p == 2) ? 0xAB : 0);
  }
}

TEST_F(VgaMemory, BitMaskZeroCopiesTheLatchesFourBytesAtATime) {
  unchain();
  seq(2, 0x0F);
  for (int p = 0; p < 4; ++p) m.vga().set_plane(p, 10, static_cast<uint8_t>(0x10 * (p + 1)));
  // With no bit taken from the CPU, each plane stores its own latch, so a move of one byte carries
  // four different ones.
  gc(8, 0x00);
  hw::vram_move(2000, 10, 1);  // the read loads all four latches, the write stores them
  gc(8, 0xFF);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(m.vga().plane(p, 2000), 0x10 * (p + 1));
}

TEST_F(VgaMemory, WriteModesAndLogicalFunctions) {
  unchain();
  seq(2, 0x0F);
  // `latch` is put in all four planes before the store, and `expected` holds one byte a plane. In
  // "mode 2 colour" the value 0x06 has bits 1 and 2 set, so planes 1 and 2 fill with ones. In mode
  // 3 the value itself is the mask: 0x0F lets set/reset 0x09 into the low four bits of planes 0
  // and 3.
  struct Case {
    const char* name;
    uint8_t mode, function, rotate, set_reset, enable, bit_mask, value;
    uint8_t latch, expected[4];
  };
  const Case cases[] = {
      {"replace", 0, 0, 0, 0, 0, 0xFF, 0x3C, 0xF0, {0x3C, 0x3C, 0x3C, 0x3C}},
      {"and", 0, 1, 0, 0, 0, 0xFF, 0x3C, 0xF0, {0x30, 0x30, 0x30, 0x30}},
      {"or", 0, 2, 0, 0, 0, 0xFF, 0x3C, 0xF0, {0xFC, 0xFC, 0xFC, 0xFC}},
      {"xor", 0, 3, 0, 0, 0, 0xFF, 0x3C, 0xF0, {0xCC, 0xCC, 0xCC, 0xCC}},
      {"rotate", 0, 0, 4, 0, 0, 0xFF, 0x3C, 0xF0, {0xC3, 0xC3, 0xC3, 0xC3}},
      {"bit mask keeps latch", 0, 0, 0, 0, 0, 0x0F, 0x00, 0xF0, {0xF0, 0xF0, 0xF0, 0xF0}},
      {"set/reset", 0, 0, 0, 0x05, 0x0F, 0xFF, 0x00, 0x00, {0xFF, 0x00, 0xFF, 0x00}},
      {"mode 1 stores latches", 1, 0, 0, 0, 0, 0xFF, 0x12, 0x5A, {0x5A, 0x5A, 0x5A, 0x5A}},
      {"mode 2 colour", 2, 0, 0, 0, 0, 0xFF, 0x06, 0x00, {0x00, 0xFF, 0xFF, 0x00}},
      {"mode 3 masked set/reset", 3, 0, 0, 0x09, 0, 0xFF, 0x0F, 0x00, {0x0F, 0x00, 0x00, 0x0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int p = 0; p < 4; ++p) m.vga().set_plane(p, 0, c.latch);
    // 0x40 is the 256-colour bit that mode 13h uses; it stays set here and below, where the low
    // two bits choose the write mode.
    gc(5, 0x40);
    gc(8, 0xFF);
    gc(3, 0);
    gc(1, 0);
    // set_plane changes memory but not the latches, so without this read the store would combine
    // with what an earlier case left in them.
    hw::vram_read8(0);  // load the latches
    gc(0, c.set_reset);
    gc(1, c.enable);
    // The function sits in bits 3-4 above the rotate count: exclusive-or, 3, gives 0x18.
    gc(3, static_cast<uint8_t>(c.function << 3 | c.rotate));
    gc(8, c.bit_mask);
    gc(5, static_cast<uint8_t>(0x40 | c.mode));
    hw::vram_write8(0, c.value);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(m.vga().plane(p, 0), c.expected[p]) << "plane " << p;
  }
}

// Even addresses go to plane 0 and odd ones to plane 1, both at the address with its low bit
// cleared, so character n and its attribute share offset 2n.
TEST_F(VgaMemory, TextModeSplitsCharactersAndAttributes) {
  mode(0x03);
  hw::poke8({0xB800, 0}, 'V');
  hw::poke8({0xB800, 1}, 0x1E);
  hw::poke8({0xB800, 2}, 'o');
  EXPECT_EQ(m.vga().plane(0, 0), 'V');
  EXPECT_EQ(m.vga().plane(1, 0), 0x1E);
  EXPECT_EQ(m.vga().plane(0, 2), 'o');
  EXPECT_EQ(m.vga().plane(0, 4), ' ');  // cleared by the mode set
  EXPECT_EQ(m.vga().plane(1, 4), 0x07);
  EXPECT_EQ(hw::peek8({0xB800, 1}), 0x1E);
  // Text memory is not decoded at A000 in this mode.
  EXPECT_EQ(hw::vram_read8(0), 0xFF);
}

TEST_F(VgaMemory, ModeSetsLeaveTheBiosDefaults) {
  mode(0x13);
  const uint8_t* dac = m.vga().dac();
  // Reads through `dac` at each call, so after the later mode set the same pointer shows the new
  // colours.
  auto entry = [&](int i) { return std::array<int, 3>{dac[i * 3], dac[i * 3 + 1], dac[i * 3 + 2]}; };
  EXPECT_EQ(entry(6), (std::array<int, 3>{0x2A, 0x15, 0x00}));
  EXPECT_EQ(entry(31), (std::array<int, 3>{0x3F, 0x3F, 0x3F}));
  // From 32 on come rounds of 24 hues, three saturations to each of three brightnesses: 56 = 32 +
  // 24 starts the second saturation, 104 = 32 + 72 the second brightness, and 247 = 32 + 216 - 1
  // is the last.
  EXPECT_EQ(entry(32), (std::array<int, 3>{0x00, 0x00, 0x3F}));
  EXPECT_EQ(entry(36), (std::array<int, 3>{0x3F, 0x00, 0x3F}));
  EXPECT_EQ(entry(55), (std::array<int, 3>{0x00, 0x10, 0x3F}));
  EXPECT_EQ(entry(56), (std::array<int, 3>{0x1F, 0x1F, 0x3F}));
  EXPECT_EQ(entry(104), (std::array<int, 3>{0x00, 0x00, 0x1C}));
  EXPECT_EQ(entry(247), (std::array<int, 3>{0x0B, 0x0C, 0x10}));
  EXPECT_EQ(entry(255), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(m.vga().seq(4), 0x0E);
  EXPECT_EQ(m.vga().crtc(0x14), 0x40);
  EXPECT_EQ(m.vga().start_address(), 0);
  mode(0x12);
  EXPECT_EQ(entry(0x14), (std::array<int, 3>{0x2A, 0x15, 0x00}));  // what attribute 6 selects
  EXPECT_EQ(m.vga().attr(6), 0x14);
  EXPECT_EQ(m.vga().attr(0x10), 0x01);
  mode(0x03);
  EXPECT_EQ(m.vga().attr(0x10), 0x0C);
  EXPECT_EQ(m.vga().crtc(0x0A), 0x0D);
  EXPECT_EQ(m.vga().crtc(0x0B), 0x0E);
}

TEST_F(VgaMemory, StartAddressTakesEffectAtTheNextRetrace) {
  mode(0x12);
  // Leaves any retrace already under way, so that the next wait catches one from its beginning.
  while (hw::in8(0x3DA) & 0x08) {}
  while (!(hw::in8(0x3DA) & 0x08)) {}
  while (hw::in8(0x3DA) & 0x08) {}  // now in the display of a frame
  hw::out16(0x3D4, 0xFC0C);
  hw::out16(0x3D4, 0xE00D);
  EXPECT_EQ(m.vga().latched_start_address(), 0);
  while (!(hw::in8(0x3DA) & 0x08)) {}
  EXPECT_EQ(m.vga().latched_start_address(), 0xFCE0);
}

TEST_F(VgaMemory, StartAddressPanningAndLineCompareShapeTheScannedPicture) {
  mode(0x13);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) hw::vram_write8(static_cast<uint16_t>(y * 320 + x), static_cast<uint8_t>(y + (x & 3)));
  hw::out16(0x3D4, 0x030C);  // start 0x0320 = 800 units: ten rows down
  hw::out16(0x3D4, 0x200D);
  hw::out16(0x3D4, static_cast<uint16_t>(0x18 | 199 << 8));  // split after scan line 199, row 99
  hw::out16(0x3D4, 0x0F07);  // line compare bit 8 clear (the only bit 0x07 still takes)
  // Bit 6 is line compare bit 9; the low bits stay 1 so that each row still takes two scan lines.
  hw::out16(0x3D4, 0x0109);  // and bit 9
  // This read makes the next write to 0x3C0 an index. In 0x33, bit 0x20 keeps the screen on while
  // register 0x13 is selected.
  hw::in8(0x3DA);
  hw::out8(0x3C0, 0x33);  // pixel panning: 2 half pixels, one pixel
  hw::out8(0x3C0, 0x02);
  struct Keep : pc::FrameSink {
    std::vector<uint8_t> last;
    void frame(const pc::Frame& f) override { last.assign(f.index.begin(), f.index.end()); }
  } sink;
  m.set_frame_sink(&sink);
  // The first frame may have begun with the old start address, so only the second is looked at.
  for (int frames = 0; frames < 2;) {
    sink.last.clear();
    while (sink.last.empty()) hw::in8(0x3DA);
    ++frames;
  }
  auto at = [&](int x, int y) { return sink.last[static_cast<size_t>(y * 320 + x)]; };
  EXPECT_EQ(at(0, 0), 10 + 1);    // row 10, panned one pixel left
  EXPECT_EQ(at(3, 0), 10 + 0);    // the next column group
  EXPECT_EQ(at(0, 99), 109 + 1);
  // The + 1 shows that panning still applies below the split.
  EXPECT_EQ(at(0, 100), 0 + 1);   // below the split the picture starts again from address 0
  EXPECT_EQ(at(0, 150), 50 + 1);
}

TEST_F(VgaMemory, FontPointersComeFromTheBios) {
  // BH picks the table: 3 is the first half of the 8x8 font, 4 the second, hence 128 characters of
  // 8 bytes between them.
  hw::Regs r{.ax = 0x1130, .bx = 0x0300};
  hw::bios_video(r);
  const hw::FarPtr low{r.es, r.bp};
  hw::Regs r2{.ax = 0x1130, .bx = 0x0400};
  hw::bios_video(r2);
  const hw::FarPtr high{r2.es, r2.bp};
  EXPECT_EQ(high.linear() - low.linear(), 128u * 8);
  bool any_ink = false;
  for (int row = 0; row < 8; ++row) any_ink = any_ink || hw::peek8({low.segment, static_cast<uint16_t>(low.offset + 'A' * 8 + row)});
  EXPECT_TRUE(any_ink);
}

}  // namespace

namespace {

// Acknowledges the interrupt; without this the controller would hold back further timer
// interrupts.
void timer_handler() { hw::out8(0x20, 0x20); }

// A column of single stores made as one operation: the same planes, the same clock, the same
// scanned-out frames (lines that begin between two stores see the first and not the second) as
// one vram_write8 per element. A line that begins in the last moments of an interrupt handler is
// begun after the store that was interrupted, as in the loop.
TEST(VgaStridedStores, AreSingleStoresDownAColumn) {
  struct Setup {
    const char* name;
    void (*apply)();
  };
  const Setup setups[] = {
      {"chain-4", [] {}},
      {"unchained, two planes", [] {
         hw::out16(0x3C4, 0x0604);
         hw::out16(0x3C4, 0x0502);
       }},
      {"write mode 2", [] { hw::out16(0x3CE, 0x0205); }},
      {"exclusive-or through a bit mask", [] {
         hw::out16(0x3CE, 0x1803);
         hw::out16(0x3CE, 0x3C08);
       }},
  };
  struct Column {
    uint16_t offset, stride;
    uint32_t count;
  };
  // Offsets wrap at 64 KB: from 65530 a stride of 80 goes next to 74, and stride 0xFFFF steps back
  // by one, from 100 down to 11. The longest column, 5000, sets the size of `values`.
  const Column columns[] = {{7, 320, 200}, {0, 1, 5000}, {65530, 80, 300}, {100, 0xFFFF, 90}, {3, 40000, 9}};
  struct Frames : pc::FrameSink {
    std::vector<std::vector<uint8_t>> frames;
    void frame(const pc::Frame& f) override { frames.emplace_back(f.index.begin(), f.index.end()); }
  };
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.name);
    pc::Machine one_by_one, at_once;
    Frames frames_a, frames_b;
    one_by_one.set_frame_sink(&frames_a);
    at_once.set_frame_sink(&frames_b);
    // The machines run one after the other, each bound for its whole run, with the same setup,
    // timer and data.
    for (pc::Machine* m : {&one_by_one, &at_once}) {
      m->bind();
      hw::Regs r{.ax = 0x13};
      hw::bios_video(r);
      s.apply();
      // Interrupts every 30 microseconds, in the middle of the columns.
      hw::set_vector(8, hw::code_address(timer_handler));
      hw::out8(0x43, 0x36);
      // The divisor goes low byte first: 1,193,182 Hz / 36 is about 33,144 interrupts a second.
      hw::out8(0x40, 36);
      hw::out8(0x40, 0);
      uint8_t values[5000];
      for (int round = 0; round < 400; ++round) {
        for (const Column& c : columns) {
          for (uint32_t i = 0; i < c.count; ++i) values[i] = static_cast<uint8_t>(i * 7 + round + c.offset);
          if (m == &at_once) {
            hw::vram_write8_strided(c.offset, c.stride, values, c.count);
          } else {
            for (uint32_t i = 0; i < c.count; ++i)
              hw::vram_write8(static_cast<uint16_t>(c.offset + i * c.stride), values[i]);
          }
        }
      }
    }
    EXPECT_EQ(at_once.now(), one_by_one.now());
    for (int p = 0; p < 4; ++p)
      for (uint32_t o = 0; o < pc::Vga::kPlaneSize; ++o)
        ASSERT_EQ(at_once.vga().plane(p, o), one_by_one.vga().plane(p, o)) << p << ":" << o;
    // Two empty lists would also compare equal, so this makes sure that many frames were really
    // scanned out.
    EXPECT_GT(frames_a.frames.size(), 50u);
    EXPECT_TRUE(frames_b.frames == frames_a.frames);
  }
}

}  // namespace
