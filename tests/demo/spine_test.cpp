// The demo's spine: prompt, player set-up at the chosen port, mode sets, interrupt mask, exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "demo/display/display.h"
#include "host/run/keys.h"
#include "pc/machine.h"
#include "pc/ops.h"

namespace {

struct Recorder : pc::IoObserver {
  struct Access {
    pc::Time t;
    pc::PortOp op;
    uint16_t port, value;
  };
  std::vector<Access> ports;
  std::vector<std::pair<uint8_t, uint16_t>> services;  // vector, ax
  void port_access(pc::Time t, pc::PortOp op, uint16_t port, uint16_t value) override {
    ports.push_back({t, op, port, value});
  }
  void service_call(pc::Time, uint8_t vector, const hw::Regs& regs, const std::string&) override {
    services.emplace_back(vector, regs.ax);
  }
};

struct Run {
  pc::RunResult result;
  Recorder trace;
  std::string screen_row(int row) const { return rows.at(row); }
  std::vector<std::string> rows;  // the text screen when the prompt was answered
};

// Types the keys (each press 0.2 s after the last) and runs the demo until it exits.
void run_demo(pc::Machine& m, Recorder& trace, const std::vector<std::string>& keys) {
  double t = 0.5;
  for (const auto& k : keys) {
    for (const auto& code : host::parse_key_press(k + "@" + std::to_string(t))) m.keyboard().schedule(code.at, code.code);
    t += 0.2;
  }
  m.set_io_observer(&trace);
}

std::string text_row(pc::Machine& m, int row) {
  std::string s;
  for (int c = 0; c < 80; ++c) s += static_cast<char>(m.vga().plane(0, static_cast<uint32_t>((row * 80 + c) * 2)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Writes to the card's register-select port reveal which base the player was given.
bool card_touched_at(const Recorder& trace, uint16_t base) {
  for (const auto& a : trace.ports)
    if (a.op == pc::PortOp::out8 && a.port == base + 0x103) return true;
  return false;
}

TEST(Prompt, RejectedKeysStayEchoedAndTheDigitPicksThePort) {
  struct Case {
    std::vector<std::string> keys;
    std::string echoed;
    uint16_t port;
  };
  const Case cases[] = {
      {{"1", "6", "x", "4"}, "16x4", 0x240},
      {{"2"}, "2", 0x220},
      {{"5"}, "5", 0x250},
      {{"3"}, "3", 0x230},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echoed);
    pc::Machine m;
    Recorder trace;
    run_demo(m, trace, c.keys);
    // Stop right after the prompt is answered to look at the screen, then let the run finish.
    m.bind();
    demo::set_video_mode(0x03);
    hw::dos_print_string(demo::SETUP_TEXT);
    const uint16_t port = demo::prompt_for_gus_port();
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(text_row(m, 0).rfind("Vorn", 0), 0u);
    EXPECT_NE(text_row(m, 0).find("v1.31"), std::string::npos);
    EXPECT_EQ(text_row(m, 3), "Choose your GUS baseport 2x0 " + c.echoed);
  }
}

TEST(Prompt, TheScanCodeOfAnExtendedKeyCountsByItself) {
  pc::Machine m;
  Recorder trace;
  run_demo(m, trace, {"alt-m"});  // Alt+M gives 0 and then scan code 0x32, the code of "2"
  m.bind();
  demo::set_video_mode(0x03);
  EXPECT_EQ(demo::prompt_for_gus_port(), 0x220);
}

TEST(Spine, WholeRunAtTheChosenPort) {
  pc::Machine m;
  Recorder trace;
  run_demo(m, trace, {"4"});
  const pc::RunResult r = m.run(demo::demo_main);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.ctrl_break);
  EXPECT_TRUE(card_touched_at(trace, 0x240));
  EXPECT_FALSE(card_touched_at(trace, 0x220));

  // The keyboard line is masked for the parts and every line enabled at the end.
  std::vector<uint16_t> masks;
  for (const auto& a : trace.ports)
    if (a.op == pc::PortOp::out8 && a.port == 0x21) masks.push_back(a.value);
  EXPECT_EQ(masks, (std::vector<uint16_t>{0x7A, 0x00}));

  // Mode sets: text for the prompt, 0x12 for the title, 0x13 under each logo's tweak, 0x03 and 0x13
  // before the plasmas, 0x13 again in the third plasma and under the planar library's mode, five at
  // shutdown.
  std::vector<uint16_t> modes;
  for (const auto& [vector, ax] : trace.services)
    if (vector == 0x10 && (ax >> 8) == 0) modes.push_back(ax & 0xFF);
  EXPECT_EQ(modes, (std::vector<uint16_t>{0x03, 0x12, 0x13, 0x13, 0x03, 0x13, 0x13, 0x13, 0x03, 0x13, 0x03, 0x13, 0x03}));
  EXPECT_EQ(trace.services.back(), std::make_pair(uint8_t{0x21}, uint16_t{0x4C00}));

  // What is left: the cleared 80x25 text screen, cursor home.
  EXPECT_EQ(m.vga().timing().width, 720);
  EXPECT_EQ(text_row(m, 0), "");
  EXPECT_EQ(m.vga().cursor_location(), 0);
}

// The displayed modes in order, each with its frame count and refresh rate.
struct ModeRuns : pc::FrameSink {
  struct Run {
    int width, height;
    double hz;
    int frames;
  };
  std::vector<Run> runs;
  bool wants_pixels() const override { return false; }
  void frame(const pc::Frame& f) override {
    if (runs.empty() || runs.back().width != f.width || runs.back().height != f.height)
      runs.push_back({f.width, f.height, f.refresh_hz(), 0});
    ++runs.back().frames;
  }
};

TEST(Spine, TheWholeSequencePassesThroughEveryModeInOrder) {
  pc::Machine m;
  Recorder trace;
  ModeRuns modes;
  m.set_frame_sink(&modes);
  run_demo(m, trace, {"2"});
  EXPECT_EQ(m.run(demo::demo_main).exit_code, 0);
  const struct {
    int width, height;
    double hz;
  } want[] = {{720, 400, 70.087}, {640, 480, 59.941}, {360, 480, 59.980}, {320, 200, 70.086}, {320, 240, 59.713}};
  // (The cleared text screen after the last mode set is only scanned if the run goes on after the
  // exit, as `vorn render` does; the test above checks what it holds.)
  ASSERT_EQ(modes.runs.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(modes.runs[i].width, want[i].width) << i;
    EXPECT_EQ(modes.runs[i].height, want[i].height) << i;
    EXPECT_NEAR(modes.runs[i].hz, want[i].hz, 0.001) << i;
  }
  // The title's 240 retraces and the logos' 116 and 272 lit frames, with a few black ones while each
  // is drawn; the cube's cleared page and frames 1 to 131.
  EXPECT_NEAR(modes.runs[1].frames, 241, 4);
  EXPECT_NEAR(modes.runs[2].frames, 116 + 272 + 12, 12);
  EXPECT_NEAR(modes.runs[4].frames, 132, 2);

  // The music never stops for a part or a mode set: while the player's timer runs (between its two
  // reprogrammings of the timer) the acknowledgements stay a millisecond apart, the mode sets and
  // the attribute writes included.
  std::vector<pc::Time> timer_set, eoi;
  for (const auto& a : trace.ports) {
    if (a.op == pc::PortOp::out8 && a.port == 0x43) timer_set.push_back(a.t);
    if (a.op == pc::PortOp::out8 && a.port == 0x20 && a.value == 0x20) eoi.push_back(a.t);
  }
  ASSERT_EQ(timer_set.size(), 2u);
  std::erase_if(eoi, [&](pc::Time t) { return t < timer_set[0] || t > timer_set[1]; });
  ASSERT_GT(eoi.size(), 60'000u);
  pc::Time widest = 0;
  for (size_t i = 1; i < eoi.size(); ++i) widest = std::max(widest, eoi[i] - eoi[i - 1]);
  // One timer period (1,193 clocks, about 1 ms) and what a handler may be held up by.
  EXPECT_LT(widest, pc::from_micros(1'050));
}

TEST(Spine, NoCardAtThePortTheRunStillCompletes) {
  pc::MachineConfig config;
  config.card_port = 0x260;  // jumpered elsewhere: every access of the demo goes nowhere
  pc::Machine m(config);
  Recorder trace;
  run_demo(m, trace, {"2"});
  EXPECT_EQ(m.run(demo::demo_main).exit_code, 0);
}

TEST(Spine, CtrlBreakAtThePromptEndsBeforeTheCardIsTouched) {
  pc::Machine m;
  Recorder trace;
  run_demo(m, trace, {"ctrl-break"});
  const pc::RunResult r = m.run(demo::demo_main);
  EXPECT_TRUE(r.ctrl_break);
  for (int base : {0x220, 0x230, 0x240, 0x250}) EXPECT_FALSE(card_touched_at(trace, static_cast<uint16_t>(base)));
  for (const auto& a : trace.ports) EXPECT_NE(a.port, 0x43) << "the timer was reprogrammed";
}

TEST(Spine, APromptThatNoKeyWillAnswerStopsTheRun) {
  pc::Machine m;
  EXPECT_THROW(m.run(demo::demo_main), pc::RunStopped);
}

}  // namespace
