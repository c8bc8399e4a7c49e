// The machine's view: its snapshots against states a bare machine is driven into through its ports (a
// palette entry written, a voice started, a page flipped), the PC's picture inside its view against
// the plain frame, and a whole run with it attached against the golden fingerprint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "host/inspector/collector.h"
#include "host/inspector/inspector_frames.h"
#include "host/inspector/live_inspector.h"
#include "host/inspector/view.h"
#include "host/run/keys.h"
#include "host/run/run_hash.h"
#include "tests/support/in_child.h"
#include "pc/machine.h"
#include "pc/ops.h"
#include "tests/host/child_process.h"

namespace {

using host::inspector::Collector;
using host::inspector::FrameSnapshot;
using host::inspector::InspectorFrames;
using host::inspector::PortWatch;

// Every frame's snapshot, and the frame itself.
struct Kept : pc::FrameSink {
  explicit Kept(Collector& c) : collector(c) {}
  void frame(const pc::Frame& f) override {
    snapshots.push_back(collector.capture(f));
    frames.emplace_back(f.rgb.begin(), f.rgb.end());
  }
  Collector& collector;
  std::vector<FrameSnapshot> snapshots;
  std::vector<std::vector<uint32_t>> frames;
};

class BareMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    m.bind();
    collector.attach(m);
    m.set_frame_sink(&kept);
  }
  void mode(uint8_t number) {
    hw::Regs r{.ax = number};
    hw::bios_video(r);
  }
  void next_retrace() {
    while (hw::in8(0x3DA) & 0x08) {}
    while (!(hw::in8(0x3DA) & 0x08)) {}
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) next_retrace();
  }
  // The card's register writes, as a driver makes them.
  static constexpr uint16_t kCard = 0x220;
  void card8(uint8_t reg, uint8_t v) {
    hw::out8(kCard + 0x103, reg);
    hw::out8(kCard + 0x105, v);
  }
  void card16(uint8_t reg, uint16_t v) {
    hw::out8(kCard + 0x103, reg);
    hw::out16(kCard + 0x104, v);
  }
  void card_address(uint8_t high_reg, uint32_t address) {
    card16(high_reg, static_cast<uint16_t>(address >> 7));
    card16(static_cast<uint8_t>(high_reg + 1), static_cast<uint16_t>((address & 0x7F) << 9));
  }

  pc::Machine m;
  Collector collector{m};
  Kept kept{collector};
};

TEST_F(BareMachine, PaletteEntryWrittenIsMarkedInItsFrameOnly) {
  mode(0x13);
  frames(2);
  const size_t before = kept.snapshots.size();
  hw::out8(0x3C8, 5);
  for (const int v : {10, 20, 30}) hw::out8(0x3C9, static_cast<uint8_t>(v));
  // Two bytes of entry 6: not yet written.
  hw::out8(0x3C9, 1);
  hw::out8(0x3C9, 2);
  frames(2);
  ASSERT_GE(kept.snapshots.size(), before + 2);
  const FrameSnapshot& s = kept.snapshots[before];
  EXPECT_EQ(s.dac.written.count(), 1u);
  EXPECT_TRUE(s.dac.written.test(5));
  EXPECT_EQ(s.dac.entries[15], 10);
  EXPECT_EQ(s.dac.entries[16], 20);
  EXPECT_EQ(s.dac.entries[17], 30);
  EXPECT_EQ(kept.snapshots[before + 1].dac.written.count(), 0u);
  // The VGA traffic of that frame: the index, five data bytes, and the retrace reads.
  EXPECT_EQ(s.machine.traffic[PortWatch::kVga].writes, 6u);
  EXPECT_GT(s.machine.traffic[PortWatch::kVga].reads, 0u);
}

TEST_F(BareMachine, VoiceStartedShowsItsNoteVolumePanAndPlace) {
  card8(0x4C, 0x03);  // running, converter on
  hw::out8(kCard, 0x01);  // output on
  hw::out8(kCard + 0x102, 3);
  card16(0x01, 194);  // (194 >> 1) / 512 x 44,100 Hz: 8,355 Hz, two cents below C-2
  card_address(0x0A, 0x1000);
  card_address(0x02, 0x1000);
  card_address(0x04, 0x2000);
  card16(0x09, 0xD000);  // 256 x 2^13 / 2^24: -18.06 dB
  card8(0x0C, 3);
  card8(0x00, 0x08);  // looping, playing
  frames(3);
  ASSERT_FALSE(kept.snapshots.empty());
  const auto& card = kept.snapshots.back().card;
  EXPECT_EQ(card.active_voices, 14);
  EXPECT_EQ(card.output_rate, 44100u);
  EXPECT_TRUE(card.output_on);
  ASSERT_GT(card.voices.size(), 3u);
  const auto& v = card.voices[3];
  EXPECT_TRUE(v.playing);
  EXPECT_EQ(host::inspector::note_name(v.note), "C-2");
  EXPECT_EQ(v.cents, -2);
  EXPECT_NEAR(v.volume_db, -18.06, 0.01);
  EXPECT_EQ(v.pan, 3);
  EXPECT_TRUE(v.looping);
  EXPECT_EQ(v.start, 0x1000u);
  EXPECT_EQ(v.loop_start, 0x1000u);
  EXPECT_EQ(v.loop_end, 0x2000u);
  EXPECT_GE(v.position, 0x1000u);
  EXPECT_LT(v.position, 0x2000u);
  EXPECT_FALSE(card.voices[2].playing);
  EXPECT_GT(kept.snapshots.front().machine.traffic[PortWatch::kCard].writes, 0u);
}

TEST_F(BareMachine, PageFlippedShowsTheShownAndTheDrawnPage) {
  mode(0x13);
  hw::out16(0x3C4, 0x0604);  // chain-4 off
  hw::out16(0x3D4, 0x0014);  // byte addressing
  hw::out16(0x3D4, 0xE317);
  hw::out16(0x3C4, 0x0F02);  // all planes
  frames(2);
  // Into the next frame, so that what is written now belongs to it: its display memory is taken as
  // the program finds its retrace begun.
  const size_t before = kept.snapshots.size() + 1;
  while (kept.snapshots.size() < before) hw::in8(0x3DA);
  // Page 1 shown from the next retrace on; page 2 drawn meanwhile.
  hw::out16(0x3D4, 0x3E0C);
  hw::out16(0x3D4, 0x800D);
  for (uint16_t o = 32000; o < 32100; ++o) hw::vram_write8(o, 7);
  frames(3);
  ASSERT_GE(kept.snapshots.size(), before + 2);
  const auto& drawn = kept.snapshots[before].mode;
  EXPECT_FALSE(drawn.chained);
  EXPECT_TRUE(drawn.colours_256);
  EXPECT_EQ(drawn.row_bytes, 80u);
  EXPECT_EQ(drawn.page_bytes, 16000u);
  EXPECT_EQ(drawn.pages, 4);
  EXPECT_EQ(drawn.shown_page, 0);  // the frame being drawn was latched before the flip
  EXPECT_EQ(drawn.drawn_page, 2);
  EXPECT_EQ(kept.snapshots[before].memory.changed_bytes, 100u);
  EXPECT_TRUE(kept.snapshots[before].memory.at_retrace);
  const auto& after = kept.snapshots.back().mode;
  EXPECT_EQ(after.start_address, 0x3E80);
  EXPECT_EQ(after.shown_page, 1);
  EXPECT_EQ(after.scroll_bytes, 0u);
  EXPECT_EQ(after.drawn_page, -1);
}

TEST(PortWatch, CountsEachDevicesPortsAndFollowsTheDacIndex) {
  PortWatch watch(0x240);
  const struct {
    uint16_t port;
    PortWatch::Device device;
  } ports[] = {{0x3C8, PortWatch::kVga},  {0x3DA, PortWatch::kVga},      {0x3B4, PortWatch::kVga},
               {0x240, PortWatch::kCard}, {0x346, PortWatch::kCard},     {0x220, PortWatch::kOther},
               {0x20, PortWatch::kPic},   {0xA1, PortWatch::kPic},       {0x43, PortWatch::kPit},
               {0x60, PortWatch::kKeyboard}, {0x64, PortWatch::kKeyboard}, {0x61, PortWatch::kOther}};
  for (const auto& p : ports) EXPECT_EQ(watch.device_of(p.port), p.device) << std::hex << p.port;

  // A word write to the index port sets the index and gives the first byte; the index wraps.
  watch.port_access(0, pc::PortOp::out16, 0x3C8, 0x01FF);
  watch.port_access(0, pc::PortOp::out8, 0x3C9, 2);
  watch.port_access(0, pc::PortOp::out8, 0x3C9, 3);
  for (int i = 0; i < 3; ++i) watch.port_access(0, pc::PortOp::out8, 0x3C9, 4);
  watch.port_reads(0, pc::PortOp::in8, 0x3DA, 0, 1000, 1);
  const auto written = watch.take_dac_written();
  EXPECT_EQ(written.count(), 2u);
  EXPECT_TRUE(written.test(255));
  EXPECT_TRUE(written.test(0));
  const auto traffic = watch.take_traffic();
  EXPECT_EQ(traffic[PortWatch::kVga].reads, 1000u);
  EXPECT_EQ(traffic[PortWatch::kVga].writes, 6u);
  EXPECT_EQ(watch.take_traffic()[PortWatch::kVga].reads, 0u);
}

TEST(Notes, FromFrequencyToTrackerNames) {
  const struct {
    double hz;
    const char* name;
    int cents;
  } cases[] = {{4181.5, "C-1", 0}, {8363.0, "C-2", 0}, {7893.9, "B-1", 0}, {16726.0, "C-3", 0},
               {8600.0, "C-2", 48}, {8700.0, "C#2", -32}, {0, "---", 0}};
  for (const auto& c : cases) {
    int note = 0, cents = 0;
    host::inspector::note_of(c.hz, &note, &cents);
    EXPECT_EQ(host::inspector::note_name(note), c.name) << c.hz;
    EXPECT_EQ(cents, c.cents) << c.hz;
  }
}

// The picture area shows the frame's own pixels, each at least once, and nothing else.
int picture_differences(const pc::Frame& plain, const pc::Frame& view) {
  using host::inspector::kPictureArea;
  using host::inspector::picture_source;
  int wrong = 0;
  for (int dy = 0; dy < kPictureArea.h; ++dy) {
    const uint32_t* in = plain.rgb.data() + static_cast<size_t>(picture_source(dy, kPictureArea.h, plain.height)) * plain.width;
    const uint32_t* out = view.rgb.data() + static_cast<size_t>(kPictureArea.y + dy) * view.width + kPictureArea.x;
    for (int dx = 0; dx < kPictureArea.w; ++dx) wrong += out[dx] != in[picture_source(dx, kPictureArea.w, plain.width)];
  }
  return wrong;
}

TEST(PictureArea, ShowsEveryPixelOfEveryFrameSize) {
  using host::inspector::kPictureArea;
  using host::inspector::picture_source;
  for (const int size : {200, 240, 320, 350, 360, 400, 480, 540, 640, 720}) {
    for (const int area : {kPictureArea.w, kPictureArea.h}) {
      if (size > area) continue;
      std::vector<bool> seen(static_cast<size_t>(size), false);
      for (int d = 0; d < area; ++d) seen[static_cast<size_t>(picture_source(d, area, size))] = true;
      EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << size << " in " << area;
    }
  }
}

// The plain frame and the machine's view of it, compared while both are at hand.
struct PictureCheck : pc::FrameSink {
  explicit PictureCheck(Collector& c) : collector(c), inspector(c) { inspector.forward.push_back(&views); }
  struct Views : pc::FrameSink {
    void frame(const pc::Frame& view) override {
      EXPECT_EQ(view.width, host::inspector::kViewWidth);
      EXPECT_EQ(view.height, host::inspector::kViewHeight);
      EXPECT_EQ(view.start, plain->start);
      EXPECT_EQ(view.duration, plain->duration);
      if (plain->rgb.empty()) return;
      const int wrong = picture_differences(*plain, view);
      EXPECT_EQ(wrong, 0) << plain->width << "x" << plain->height << " at " << plain->start;
      differing += wrong != 0;
      ++checked;
    }
    const pc::Frame* plain = nullptr;
    int checked = 0, differing = 0;
  } views;
  void frame(const pc::Frame& f) override {
    views.plain = &f;
    inspector.frame(f);
    const auto& music = collector.last().music;
    if (music.playing && music.channel_count == 4 && music.rows.size() == 9) {
      ++music_frames;
      rows_seen.insert(music.order * 64 + music.row);
    }
  }
  Collector& collector;
  InspectorFrames inspector;
  int music_frames = 0;
  std::set<int> rows_seen;
};

struct PictureCase {
  const char* name;
  uint8_t mode;
  int width, height;
};

class PictureInsideTheView : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureInsideTheView, EqualsThePlainFrame) {
  pc::Machine m;
  m.bind();
  Collector collector(m);
  collector.attach(m);
  PictureCheck check(collector);
  m.set_frame_sink(&check);
  hw::Regs r{.ax = GetParam().mode};
  hw::bios_video(r);
  // Something in every plane and every colour: a ramp of bytes, and text in text mode.
  hw::out16(0x3C4, 0x0F02);
  for (uint32_t o = 0; o < 0x10000; o += 1) hw::vram_write8(static_cast<uint16_t>(o), static_cast<uint8_t>(o * 7 + o / 320));
  for (const char ch : std::string("the inspector")) {
    hw::Regs t{.ax = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(ch))};
    hw::bios_video(t);
  }
  for (int i = 0; i < 3; ++i) {
    while (hw::in8(0x3DA) & 0x08) {}
    while (!(hw::in8(0x3DA) & 0x08)) {}
  }
  EXPECT_GE(check.views.checked, 2);
  EXPECT_EQ(collector.last().mode.width, GetParam().width);
  EXPECT_EQ(collector.last().mode.height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Modes, PictureInsideTheView,
                         ::testing::Values(PictureCase{"Text720x400", 0x03, 720, 400},
                                           PictureCase{"Planar640x480", 0x12, 640, 480},
                                           PictureCase{"Chunky320x200", 0x13, 320, 200}),
                         [](const auto& test) { return std::string(test.param.name); });

// The whole run with the machine's view attached and drawing every frame gives the golden fingerprint:
// it reads and changes nothing. In a process of its own, as every start of the demo is.
TEST(InspectorRun, LeavesTheGoldenRunAsItIs) {
  const test_support::ChildResult r = test_support::in_child([](std::ostream& out) {
    pc::Machine m;
    Collector collector(m);
    collector.attach(m);
    host::RunHashes hashes;
    struct Both : pc::FrameSink {
      Both(pc::FrameSink& a, pc::FrameSink& b) : a_(a), b_(b) {}
      void frame(const pc::Frame& f) override {
        a_.frame(f);
        b_.frame(f);
      }
      pc::FrameSink &a_, &b_;
    };
    struct Audio : pc::AudioSink {
      Audio(pc::AudioSink& a, pc::AudioSink& b) : a_(a), b_(b) {}
      void audio(std::span<const int16_t> s, uint32_t rate) override {
        a_.audio(s, rate);
        b_.audio(s, rate);
      }
      pc::AudioSink &a_, &b_;
    };
    PictureCheck check(collector);
    Both both(hashes, check);
    Audio audio(hashes, collector);
    m.set_frame_sink(&both);
    m.set_audio_sink(&audio);
    for (const auto& code : host::parse_key_press("2@1")) m.keyboard().schedule(code.at, code.code);
    const pc::RunResult result = m.run(demo::demo_main);
    m.idle_for(pc::kPicosPerSecond / 2);
    m.gf1().flush();
    out << hashes.report(result);
    // The music, as the player reports it, plays through most of the run and moves on row by row.
    const bool music = check.music_frames > 3000 && check.rows_seen.size() > 300;
    return check.views.differing || check.views.checked < 4000 ? 3 : !music ? 4 : 0;
  });
  std::stringstream expected;
  expected << std::ifstream(std::string(VORN_SOURCE_DIR) + "/tests/golden/port2.txt").rdbuf();
  ASSERT_GE(r.exit_code, 0) << "the run crashed";
  EXPECT_NE(r.exit_code, 3) << "a picture inside the view differed from its frame";
  EXPECT_NE(r.exit_code, 4) << "the music was not seen playing";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.text == expected.str()) << "the run with the inspector differs from the golden run";
}

// Switched on and off during a run: on, its views show the frames; off, it no longer sees the bus.
TEST(LiveInspector, AttachesAndLetsGo) {
  pc::Machine m;
  m.bind();
  host::inspector::LiveInspector live;
  struct Views : pc::FrameSink {
    host::inspector::LiveInspector& live;
    explicit Views(host::inspector::LiveInspector& l) : live(l) {}
    int shown = 0, differing = 0;
    void frame(const pc::Frame& f) override {
      if (!live.attached() || f.rgb.empty()) return;
      const auto& view = live.view(f);
      pc::Frame v;
      v.width = view.width();
      v.height = view.height();
      v.rgb = view.rgb();
      differing += picture_differences(f, v) != 0;
      ++shown;
    }
  } views(live);
  m.set_frame_sink(&views);
  hw::Regs r{.ax = 0x13};
  hw::bios_video(r);
  auto retraces = [](int n) {
    for (int i = 0; i < n; ++i) {
      while (hw::in8(0x3DA) & 0x08) {}
      while (!(hw::in8(0x3DA) & 0x08)) {}
    }
  };
  retraces(2);
  live.attach(m);
  retraces(3);
  EXPECT_GE(views.shown, 2);
  live.detach(m);
  const int shown = views.shown;
  retraces(3);
  EXPECT_EQ(views.shown, shown);
  EXPECT_FALSE(live.attached());
  EXPECT_EQ(views.differing, 0);
}

// Whatever a program does to the CRTC, the view draws within its picture: memory laid out at the
// narrowest and widest rows, the fewest and most lines, with a frame to match.
TEST(View, DrawsAnyLayoutWithinItsPicture) {
  const struct {
    uint32_t row_bytes;
    int rows, shift;
    bool colours_256;
  } layouts[] = {{2, 1, 0, true}, {2, 2048, 0, false}, {1020, 1, 2, true}, {1020, 2048, 1, false}, {80, 200, 0, true}};
  std::vector<uint32_t> pixels(static_cast<size_t>(4096) * 64, 0x123456);
  for (const auto& l : layouts) {
    FrameSnapshot s;
    s.mode.graphics = true;
    s.mode.colours_256 = l.colours_256;
    s.mode.row_bytes = l.row_bytes;
    s.mode.rows = l.rows;
    s.mode.address_shift = l.shift;
    s.mode.page_bytes = l.row_bytes * static_cast<uint32_t>(l.rows);
    s.mode.pages = std::max<int>(1, static_cast<int>(65536 / std::max<uint32_t>(1, s.mode.page_bytes)));
    s.mode.start_address = 0xFFFF;
    s.music.playing = true;
    s.music.channel_count = 8;
    s.music.channels.resize(8);
    pc::Frame f;
    f.width = 4096;
    f.height = 64;
    f.rgb = pixels;
    const auto view = host::inspector::render_view(f, s);
    EXPECT_EQ(view.rgb().size(), static_cast<size_t>(host::inspector::kViewWidth) * host::inspector::kViewHeight);
  }
}

// The command line: the view needs an output that takes pictures, and pictures with colours.
TEST(InspectorCommandLine, RefusesWhatItCannotRecord) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_inspector_cli_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"render", "--port", "2", "--inspector", "--wav", "a.wav"}, "--inspector: takes effect only with --frames or --video"},
      {{"render", "--port", "2", "--inspector", "--frames", "f", "--indexed"}, "no DAC indexes of its own"},
  };
  for (const auto& c : cases) {
    const auto run = test_support::run_vorn(c.arguments, dir);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "f"));
  std::filesystem::remove_all(dir);
}

// A short run recorded through the inspector: every PNG is the view's size.
TEST(InspectorCommandLine, FramesAreTheView) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_inspector_frames_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto run = test_support::run_vorn({"render", "-q", "--port", "2", "--inspector", "--frames", "f", "--max-seconds", "0.2",
                             "--tail", "0"},
                            dir);
  EXPECT_EQ(run.exit_code, 1) << run.err;  // the time limit
  int pngs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "f")) {
    std::ifstream png(entry.path(), std::ios::binary);
    unsigned char header[24] = {};
    png.read(reinterpret_cast<char*>(header), sizeof header);
    const auto be32 = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    EXPECT_EQ(be32(16), host::inspector::kViewWidth) << entry.path();
    EXPECT_EQ(be32(20), host::inspector::kViewHeight) << entry.path();
    ++pngs;
  }
  EXPECT_GE(pngs, 10);
  std::filesystem::remove_all(dir);
}

}  // namespace
