// The display services, observed through the machine: the DAC, the clock, the retrace.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "demo/display/display.h"
#include "pc/machine.h"
#include "pc/ops.h"

namespace {

// Every test gets its own machine, bound and switched to mode 0x13 before the body runs. The
// display services are called as plain functions and judged by the port accesses an observer sees
// and by the machine's DAC and registers afterwards.
class DisplayServices : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.bind();
    demo::set_video_mode(0x13);
  }
  // Counts the DAC uploads (writes of the DAC write index) and the retraces that begin while f runs.
  struct Uploads : pc::IoObserver {
    uint64_t uploads = 0, retraces = 0;
    // Starting as true keeps a retrace already under way at the first read from counting: only a
    // clear read followed by a set one adds to retraces.
    bool in_retrace = true;
    void port_access(pc::Time, pc::PortOp op, uint16_t port, uint16_t value) override {
      if (op == pc::PortOp::out8 && port == 0x3C8) ++uploads;
      if (op == pc::PortOp::in8 && port == 0x3DA) {
        const bool now = value & 0x08;
        if (now && !in_retrace) ++retraces;
        in_retrace = now;
      }
    }
    void service_call(pc::Time, uint8_t, const hw::Regs&, const std::string&) override {}
  };
  template <typename F>
  Uploads count_during(F&& f) {
    Uploads u;
    // Attached only around f, so the mode set and earlier calls stay out of the counts, and
    // detached before u goes out of scope.
    machine.set_io_observer(&u);
    f();
    machine.set_io_observer(nullptr);
    return u;
  }
  pc::Machine machine;
};

TEST_F(DisplayServices, RetraceWaitCalledInsideARetraceWaitsForTheNextOne) {
  demo::wait_vertical_retrace();
  const pc::Time first = machine.now();
  ASSERT_TRUE(machine.vga().in_vertical_retrace());
  demo::wait_vertical_retrace();
  const pc::Time frame = machine.vga().timing().frame_time();
  // The first wait ends inside a retrace, so the second must sit out that one and a whole frame.
  // The edge is only noticed at a port read, hence the tolerance of two accesses.
  EXPECT_NEAR(double(machine.now() - first), double(frame), double(machine.profile().port_access) * 2);
}

TEST_F(DisplayServices, FadeMakesOneUploadPerPassAndEndsAllZero) {
  struct Case {
    uint8_t largest, step;
    uint64_t uploads;
  };
  // The expected uploads are largest / step in whole numbers, plus one: 63 / 4 gives 15 + 1 = 16,
  // 4 / 4 gives 2, and an all-black palette is still uploaded once.
  const Case cases[] = {{63, 4, 16}, {63, 2, 32}, {4, 4, 2}, {0, 4, 1}, {1, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "largest " << int(c.largest) << " step " << int(c.step));
    demo::DacPalette palette{};
    // Values from 0 to largest reach zero on different passes, so a byte that got there early must
    // stay at zero instead of wrapping.
    for (int i = 0; i < 768; ++i) palette.rgb[i] = static_cast<uint8_t>(i % (c.largest + 1));
    palette.rgb[100] = c.largest;
    const Uploads u = count_during([&] { demo::fade_palette_out(palette, c.step); });
    EXPECT_EQ(u.uploads, c.uploads);
    EXPECT_EQ(u.retraces, c.uploads);  // each upload right at the start of its own retrace
    for (uint8_t b : palette.rgb) EXPECT_EQ(b, 0);
    for (int i = 0; i < 768; ++i) EXPECT_EQ(machine.vga().dac()[i], 0);
  }
}

TEST_F(DisplayServices, FadeStepsByteByByte) {
  demo::DacPalette palette{};
  palette.rgb[0] = 63;
  std::vector<uint8_t> seen;
  // Observe each upload's first byte by fading a copy one pass at a time is not possible from
  // outside; instead check the arithmetic on the DAC after k retraces through an observer.
  struct Watch : pc::IoObserver {
    std::vector<uint8_t>* seen;
    bool first = false;
    void port_access(pc::Time, pc::PortOp op, uint16_t port, uint16_t value) override {
      // The index write arms first, and the next data write disarms it, so one byte per upload is
      // kept: entry 0's red, which started at 63.
      if (op == pc::PortOp::out8 && port == 0x3C8) first = true;
      else if (op == pc::PortOp::out8 && port == 0x3C9 && first) {
        seen->push_back(static_cast<uint8_t>(value));
        first = false;
      }
    }
    void service_call(pc::Time, uint8_t, const hw::Regs&, const std::string&) override {}
  } watch;
  watch.seen = &seen;
  machine.set_io_observer(&watch);
  demo::fade_palette_out(palette, 2);
  ASSERT_EQ(seen.size(), 32u);
  // The step is taken off before the upload, so 63 itself is never seen: pass 0 shows 61, pass 30
  // shows 1, and the last is held at 0.
  for (size_t i = 0; i < 31; ++i) EXPECT_EQ(seen[i], 61 - 2 * i);
  EXPECT_EQ(seen[31], 0);
}

TEST_F(DisplayServices, PaletteLoadOf255EntriesLeavesTheLastOne) {
  std::array<uint8_t, 768> ones;
  ones.fill(17);
  demo::load_dac_palette(ones.data(), 256);
  std::array<uint8_t, 768> zeros{};
  // The count is in entries of three bytes: 255 of them end at byte 764, so the last entry keeps
  // its 17.
  demo::load_dac_palette(zeros.data(), 255);
  EXPECT_EQ(machine.vga().dac()[254 * 3], 0);
  EXPECT_EQ(machine.vga().dac()[255 * 3], 17);
}

TEST_F(DisplayServices, EscHeldOnlyWhileTheLatestCodeIsEscMake) {
  hw::out8(0x21, 0x7A);  // keyboard line masked: the code stays in the port
  struct Case {
    uint8_t code;
    bool held;
  };
  // 0x81 is the release of 0x01, and 0x1E belongs to another key.
  for (const Case c : {Case{0x01, true}, Case{0x81, false}, Case{0x1E, false}, Case{0x01, true}}) {
    machine.keyboard().send(c.code);
    EXPECT_EQ(demo::esc_held(), c.held) << int(c.code);
  }
}

TEST_F(DisplayServices, PlaneSelectionIsOneWordWrite) {
  struct Trace : pc::IoObserver {
    std::vector<std::pair<uint16_t, uint16_t>> words;
    void port_access(pc::Time, pc::PortOp op, uint16_t port, uint16_t value) override {
      if (op == pc::PortOp::out16) words.emplace_back(port, value);
    }
    void service_call(pc::Time, uint8_t, const hw::Regs&, const std::string&) override {}
  } trace;
  machine.set_io_observer(&trace);
  demo::set_map_mask(0x04);
  demo::set_read_map(3);
  ASSERT_EQ(trace.words.size(), 2u);
  // The low byte is the register index and the high byte its value: 0x0402 puts 4 into register 2.
  EXPECT_EQ(trace.words[0], std::make_pair(uint16_t{0x3C4}, uint16_t{0x0402}));
  EXPECT_EQ(trace.words[1], std::make_pair(uint16_t{0x3CE}, uint16_t{0x0304}));
  EXPECT_EQ(machine.vga().seq(2), 0x04);
  EXPECT_EQ(machine.vga().gc(4), 3);
}

}  // namespace
