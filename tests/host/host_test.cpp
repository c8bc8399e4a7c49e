// The headless host: key scripts, the folded trace, and whole renders that repeat to the byte.
#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "demo/control/demo_main.h"
#include "host/run/keys.h"
#include "host/render/render.h"
#include "host/run/run_hash.h"
#include "host/run/trace.h"

namespace {

namespace fs = std::filesystem;

TEST(KeyScript, NamesBecomeMakeAndBreakCodes) {
  struct Case {
    const char* layout;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {
      {"esc@1", {0x01, 0x81}},
      {"4@0.5", {0x05, 0x85}},
      {"x@2", {0x2D, 0xAD}},
      {"alt-m@1", {0x38, 0x32, 0xB2, 0xB8}},
      {"ctrl-break@1", {0x1D, 0x46, 0xC6, 0x9D}},
      {"up@1", {0xE0, 0x48, 0xE0, 0xC8}},
  };
  for (const Case& c : cases) {
    const auto codes = host::parse_key_press(c.layout);
    std::vector<uint8_t> got;
    for (const auto& k : codes) got.push_back(k.code);
    EXPECT_EQ(got, c.codes) << c.layout;
  }
  const auto esc = host::parse_key_press("esc@2.5:0.3");
  EXPECT_EQ(esc[0].at, pc::from_micros(2'500'000));
  EXPECT_EQ(esc[1].at, pc::from_micros(2'800'000));
}

TEST(KeyScript, BadSpecsAreRefusedWithAReason) {
  for (const char* bad : {"esc", "@1", "esc@", "esc@x", "nokey@1", "esc@-1", "esc@1:0", "esc@1:y"})
    EXPECT_THROW(host::parse_key_press(bad), std::invalid_argument) << bad;
}

TEST(Trace, RepeatedIdenticalReadsFoldIntoOneLine) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  {
    host::TraceWriter trace(f);
    trace.port_access(1000, pc::PortOp::in8, 0x3DA, 0x00);
    trace.port_access(2000, pc::PortOp::in8, 0x3DA, 0x00);
    trace.port_access(3000, pc::PortOp::in8, 0x3DA, 0x00);
    trace.port_access(4000, pc::PortOp::in8, 0x3DA, 0x08);
    trace.port_access(5000, pc::PortOp::out16, 0x3C4, 0x0F02);
    trace.port_access(6000, pc::PortOp::out8, 0x21, 0x7A);
    trace.port_access(7000, pc::PortOp::out8, 0x21, 0x7A);
    trace.service_call(8000, 0x10, hw::Regs{.ax = 0x0013}, "");
  }
  std::fclose(f);
  const std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text,
            "1 in8 0x03DA 0x00 x3\n"
            "4 in8 0x03DA 0x08\n"
            "5 out16 0x03C4 0x0F02\n"
            "6 out8 0x0021 0x7A\n"
            "7 out8 0x0021 0x7A\n"
            "8 int 0x10 ax=0x0013 bx=0x0000 cx=0x0000 dx=0x0000\n");
}

// Runs of reads from a polling loop fold with each other and with single reads alike, so a trace
// reads the same however the machine told it.
TEST(Trace, RunsOfReadsFoldLikeSingleReads) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  {
    host::TraceWriter trace(f);
    trace.port_access(1000, pc::PortOp::in8, 0x3DA, 0x00);
    trace.port_reads(2000, pc::PortOp::in8, 0x3DA, 0x00, 4, 1000);
    trace.port_reads(6000, pc::PortOp::in8, 0x3DA, 0x00, 2, 1000);
    trace.port_reads(8000, pc::PortOp::in8, 0x3DA, 0x01, 3, 1000);
    trace.port_access(11000, pc::PortOp::out8, 0x20, 0x20);
    trace.port_reads(12000, pc::PortOp::in8, 0x3DA, 0x01, 1, 1000);
    trace.port_reads(13000, pc::PortOp::in8, 0x3DA, 0x01, 0, 1000);
    trace.port_access(13000, pc::PortOp::in8, 0x3DA, 0x01);
    trace.port_reads(14000, pc::PortOp::in8, 0x3DA, 0x09, 5, 1000);
  }
  std::fclose(f);
  const std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text,
            "1 in8 0x03DA 0x00 x7\n"
            "8 in8 0x03DA 0x01 x3\n"
            "11 out8 0x0020 0x20\n"
            "12 in8 0x03DA 0x01 x2\n"
            "14 in8 0x03DA 0x09 x5\n");
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each run is a process of its own, as each start of the demo from DOS loads a fresh program.
int vorn(const std::string& arguments) {
  const std::string command = std::string(VORN_BINARY_DIR) + "/vorn " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Render, SameOptionsGiveTheSameFiles) {
  const fs::path dir = fs::temp_directory_path() / ("vorn_render_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> outputs[2];
  for (int run = 0; run < 2; ++run) {
    const std::string base = (dir / std::to_string(run)).string();
    // Two videos, one of each container, small: the file's bytes are the point, not the picture.
    // (The Matroska one in FFV1, whose slices come out the same whichever threads code them.)
    ASSERT_EQ(vorn("render -q --port 4 --summary " + base + ".json --trace-io " + base + ".trace --wav " + base +
                   ".wav --hashes " + base + ".hashes --video " + base + ".mkv --video-codec ffv1 --video-size 120"),
              0);
    ASSERT_EQ(vorn("render -q --port 4 --video " + base + ".mp4 --video-size 120"), 0);
    for (const char* ext : {".json", ".trace", ".wav", ".hashes", ".mkv", ".mp4"}) outputs[run].push_back(slurp(base + ext));
  }
  for (size_t i = 0; i < outputs[0].size(); ++i) {
    EXPECT_GT(outputs[0][i].size(), 1000u) << "output " << i;
    EXPECT_TRUE(outputs[0][i] == outputs[1][i]) << "output " << i << " differs between two runs";
  }
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".part") << e.path();

  const auto summary = nlohmann::json::parse(outputs[0][0]);
  EXPECT_EQ(summary["exit_code"], 0);
  // The summary's end is the fingerprint's: where the program ended; the tail's half second follows.
  const std::string& hashes = outputs[0][3];
  EXPECT_EQ(hashes.rfind("exit 0 end_ns " + std::to_string(summary["end_ns"].get<int64_t>()) + "\n", 0), 0u)
      << hashes.substr(0, 40);
  EXPECT_NEAR(summary["tail_end_ns"].get<double>() - summary["end_ns"].get<double>(), 0.5e9, 1e6);
  const auto& frames = summary["frames"];
  ASSERT_GT(frames.size(), 100u);
  // Text frames with the prompt first, 320x200 for the parts, the cleared text screen last.
  EXPECT_EQ(frames.front()["width"], 720);
  EXPECT_NEAR(frames.front()["refresh_hz"].get<double>(), 70.087, 0.001);
  EXPECT_EQ(frames.back()["width"], 720);
  bool chunky = false;
  for (const auto& f : frames)
    if (f["width"] == 320 && f["height"] == 200) {
      chunky = true;
      EXPECT_NEAR(f["refresh_hz"].get<double>(), 70.086, 0.001);
    }
  EXPECT_TRUE(chunky);
  fs::remove_all(dir);
}

// What the golden runs check, from the command line: other hosts (the web page) are compared with it.
TEST(Render, HashesAreTheGoldenRunsFingerprint) {
  const fs::path file = fs::temp_directory_path() / ("vorn_render_hashes_" + std::to_string(getpid()) + ".txt");
  ASSERT_EQ(vorn("render -q --port 2 --hashes " + file.string()), 0);
  const std::string golden = slurp(std::string(VORN_SOURCE_DIR) + "/tests/golden/port2.txt");
  EXPECT_TRUE(slurp(file.string()) == golden) << "vorn render --port 2 --hashes differs from tests/golden/port2.txt";
  fs::remove(file);
}

// The fingerprint run (the web page's fast run too) has the native run's time limit: a key script
// that leaves the prompt waiting stops there, in a moment, rather than for hours.
TEST(Render, TheFingerprintRunHasTheTimeLimitOfRender) {
  try {
    host::fingerprint_run({"2@999999"}, demo::demo_main);
    ADD_FAILURE() << "no time limit";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "the key 2@999999 comes after the run's time limit of 600 s");
  }
}

// A long run's frame records wait in a temporary file; read back, they give what the records kept in
// memory give, across the blocks they are read back in, and a second report gives the same again.
TEST(Render, SpooledFrameHashesReportWhatMemoryReports) {
  host::RunHashes memory, spooled(true);
  std::vector<uint32_t> rgb(64 * 48);
  for (int i = 0; i < 2500; ++i) {
    rgb[static_cast<size_t>(i) % rgb.size()] = static_cast<uint32_t>(i * 2654435761u);
    pc::Frame f;
    f.start = pc::from_micros(14'268) * i;
    f.width = i % 3 == 0 ? 64 : 32;
    f.height = i % 3 == 0 ? 48 : 96;
    f.rgb = rgb;
    memory.frame(f);
    spooled.frame(f);
  }
  const int16_t sound[] = {1, -2, 300, -400};
  memory.audio(sound, 30870);
  spooled.audio(sound, 30870);
  const pc::RunResult result{.exit_code = 0, .end = pc::from_micros(35'670'000)};
  const std::string want = memory.report(result);
  EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 2502);
  EXPECT_TRUE(spooled.report(result) == want);
  EXPECT_TRUE(spooled.report(result) == want);
}

// A frame the VGA left uncoloured: its colours from each row's table (a black row among them), and
// its hash in one pass the same as the hash of those colours, for odd widths too, where a word of
// the hash spans two rows, and whatever the last pixel leaves over.
TEST(Render, UncolouredFramesColourAndHashAsTheirColoursDo) {
  std::array<std::array<uint32_t, 256>, 2> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    tables[0][i] = i * 0x010203u;
    tables[1][i] = 0xFFFFFFu - i;
  }
  for (const int width : {1, 2, 3, 5, 8}) {
    const int height = 3;
    std::vector<uint8_t> index(static_cast<size_t>(width * height));
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<uint8_t>(i * 37 + 1);
    const std::vector<uint16_t> rows = {1, pc::Frame::kBlackRow, 0};
    pc::Frame f;
    f.width = width;
    f.height = height;
    f.index = index;
    f.row_colours = rows;
    f.colour_tables = tables;
    std::vector<uint32_t> want;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t i = index[static_cast<size_t>(y * width + x)];
        want.push_back(y == 0 ? tables[1][i] : y == 1 ? 0u : tables[0][i]);
      }
    std::vector<uint32_t> made;
    const std::span<const uint32_t> colours = host::frame_colours(f, made);
    EXPECT_TRUE(std::equal(colours.begin(), colours.end(), want.begin(), want.end())) << "width " << width;
    EXPECT_EQ(host::frame_hash(f), host::fnv1a(want.data(), want.size() * 4)) << "width " << width;
  }
}

// A run's frames, each with the rows from the top that it shares with the frame before said so: one
// pixel changes a frame at a row of its own, the colours a table of their own now and then, and the
// size changes (to an odd width and back). Uncoloured or coloured.
struct ChangingFrames {
  explicit ChangingFrames(bool with_colours) : coloured(with_colours) {
    for (uint32_t i = 0; i < 256; ++i) tables[0][i] = i * 0x010203u, tables[1][i] = 0xFFFFFFu - i;
  }
  // Frame i; its spans last until the next call.
  pc::Frame next(int i) {
    const int width = i / 40 % 2 == 1 ? 63 : 64, height = 48;
    pc::Frame f;
    f.start = pc::from_micros(14'268) * i;
    f.width = width;
    f.height = height;
    const size_t pixels = static_cast<size_t>(width * height);
    const bool same_size = index.size() == pixels;
    if (!same_size) index.assign(pixels, 0), rows.assign(static_cast<size_t>(height), 0);
    const int row = static_cast<int>((static_cast<unsigned>(i) * 2654435761u >> 7) % static_cast<unsigned>(height));
    int as_before = same_size ? row : 0;
    index[static_cast<size_t>(row * width + i % width)] = static_cast<uint8_t>(i * 7 + 1);
    if (i % 9 == 0) {  // the rows below a changed colour table differ
      const int from = i % height;
      for (int y = from; y < height; ++y) rows[static_cast<size_t>(y)] ^= 1;
      as_before = std::min(as_before, from);
    }
    f.rows_as_before = as_before;
    f.index = index;
    f.row_colours = rows;
    f.colour_tables = tables;
    if (coloured) {
      rgb.clear();
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rgb.push_back(f.row_table(y)[index[static_cast<size_t>(y * width + x)]]);
      f.rgb = rgb;
    }
    return f;
  }
  bool coloured;
  std::array<std::array<uint32_t, 256>, 2> tables{};
  std::vector<uint8_t> index;
  std::vector<uint16_t> rows;
  std::vector<uint32_t> rgb;
};

// A frame kept whole, to be hashed beside the next.
struct KeptFrame {
  explicit KeptFrame(const pc::Frame& f)
      : frame(f), index(f.index.begin(), f.index.end()), rows(f.row_colours.begin(), f.row_colours.end()),
        rgb(f.rgb.begin(), f.rgb.end()), want(host::frame_hash(f)) {
    frame.index = index;
    frame.row_colours = rows;
    frame.rgb = rgb;
  }
  pc::Frame frame;
  std::vector<uint8_t> index;
  std::vector<uint16_t> rows;
  std::vector<uint32_t> rgb;
  uint64_t want;
};

// One frame at a time, two side by side, on a thread of its own, and held for the next with the
// repeats between: each gives every frame's hash as a whole frame has it.
TEST(Render, FramesHashedBelowTheRowsTheyShareHashAsWholeFrames) {
  for (const bool coloured : {false, true}) {
    const char* what = coloured ? " coloured" : " uncoloured";
    ChangingFrames frames(coloured);
    host::ResumedFrameHash resumed, paired;
    std::optional<KeptFrame> held;
    host::RunHashes each, threaded(false, true), here;
    for (int i = 0; i < 200; ++i) {
      const pc::Frame f = frames.next(i);
      ASSERT_EQ(resumed.hash(f, f.rows_as_before), host::frame_hash(f)) << "frame " << i << what;
      if (!held) {
        held.emplace(f);
      } else {
        const auto [first, second] = paired.hash_two(held->frame, held->frame.rows_as_before, f, f.rows_as_before);
        ASSERT_EQ(first, held->want) << "frame " << i - 1 << what;
        ASSERT_EQ(second, host::frame_hash(f)) << "frame " << i << what;
        held.reset();
      }
      pc::Frame whole = f;
      whole.rows_as_before = 0;
      each.frame(whole);
      threaded.frame(f);
      here.frame(f);
      if (i % 5 == 0) {  // and a repeat of it
        pc::Frame again = f;
        again.start += pc::from_micros(7'000);
        again.repeat = true;
        whole = again;
        whole.repeat = false;
        whole.rows_as_before = 0;
        each.frame(whole);
        threaded.frame(again);
        here.frame(again);
      }
    }
    const pc::RunResult result{.exit_code = 0, .end = pc::from_micros(3'000'000)};
    const std::string want = each.report(result);
    EXPECT_TRUE(threaded.report(result) == want) << what;
    EXPECT_TRUE(here.report(result) == want) << what;
    // Frames after a report: the thread is done, and the run's thread hashes them, still in order.
    for (int i = 200; i < 230; ++i) {
      const pc::Frame f = frames.next(i);
      pc::Frame whole = f;
      whole.rows_as_before = 0;
      each.frame(whole);
      threaded.frame(f);
    }
    EXPECT_TRUE(threaded.report(result) == each.report(result)) << what;
  }
}

// Frames hashed on a thread of their own, and repeats that take the frame before's hash without
// hashing, report what hashing every frame on the run's thread reports.
TEST(Render, ThreadedAndRepeatedFrameHashesReportWhatHashingEachReports) {
  host::RunHashes each, threaded(false, true), threaded_spooled(true, true);
  std::vector<uint32_t> rgb(64 * 48);
  for (int i = 0; i < 600; ++i) {
    pc::Frame f;
    f.start = pc::from_micros(14'268) * i;
    f.width = 64;
    f.height = 48;
    f.repeat = i % 4 != 0;  // three of every four repeat the one before
    if (!f.repeat) rgb[static_cast<size_t>(i) % rgb.size()] = static_cast<uint32_t>(i * 2654435761u);
    f.rgb = rgb;
    pc::Frame whole = f;
    whole.repeat = false;
    each.frame(whole);
    threaded.frame(f);
    threaded_spooled.frame(f);
  }
  const pc::RunResult result{.exit_code = 0, .end = pc::from_micros(9'000'000)};
  const std::string want = each.report(result);
  EXPECT_TRUE(threaded.report(result) == want);
  EXPECT_TRUE(threaded_spooled.report(result) == want);
  // Frames after a report are hashed on the run's thread, still in order.
  pc::Frame last;
  last.start = pc::from_micros(9'000'000);
  last.width = 64;
  last.height = 48;
  last.rgb = rgb;
  each.frame(last);
  last.repeat = true;
  threaded.frame(last);
  EXPECT_TRUE(threaded.report(result) == each.report(result));
}

TEST(Render, CommandLineErrorsAreOneLineAndNonZero) {
  EXPECT_EQ(vorn("render --key nokey@1"), 2);  // a usage error, like any other
  EXPECT_EQ(vorn("render --port 4 --rate 12345"), 2);
  EXPECT_EQ(vorn("render --frobnicate"), 2);
  EXPECT_EQ(vorn("render --help"), 0);
  EXPECT_EQ(vorn("render -q --max-seconds 1"), 1);        // the prompt never answered
  EXPECT_EQ(vorn("render -q --port 4 --wav /nonexistent/dir/a.wav"), 1);
  EXPECT_EQ(vorn("render -q --key ctrl-break@0.5"), 130);
}

// A run that stops early still ends its files properly: the summary says why and how far it got,
// and the sound and the frames up to there are complete files.
TEST(Render, AStoppedRunWritesItsSummaryAndWhatItHad) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    double max_seconds;
    const char* error;  // a part of the summary's error
    double least_seconds;
    size_t least_frames;
  };
  const Case cases[] = {
      {"unanswered", {}, 600, "--port 2..5", 0.001, 0},  // the prompt comes at once
      {"time_limit", {"4@1"}, 3.0, "time limit", 2.9, 100},
  };
  for (const Case& c : cases) {
    const fs::path dir = fs::temp_directory_path() / ("vorn_render_stopped_" + std::to_string(getpid()) + c.name);
    fs::create_directories(dir / "frames");
    const pid_t child = fork();
    if (child == 0) {
      host::RenderOptions o;
      o.progress = false;
      o.max_seconds = c.max_seconds;
      for (const auto& k : c.keys) {
        const auto codes = host::parse_key_press(k);
        o.keys.insert(o.keys.end(), codes.begin(), codes.end());
      }
      o.summary_path = (dir / "s.json").string();
      o.wav_path = (dir / "a.wav").string();
      o.frames_dir = (dir / "frames").string();
      o.indexed = true;
      try {
        host::render(o, demo::demo_main);
      } catch (const pc::RunStopped& e) {
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 3) << c.name;
    ASSERT_TRUE(fs::exists(dir / "s.json")) << c.name;
    const auto summary = nlohmann::json::parse(slurp(dir / "s.json"));
    EXPECT_EQ(summary["exit_code"], 1) << c.name;
    EXPECT_NE(summary["error"].get<std::string>().find(c.error), std::string::npos) << summary["error"];
    const double seconds = summary["virtual_seconds"].get<double>();
    EXPECT_GE(seconds, c.least_seconds) << c.name;
    EXPECT_LE(seconds, c.max_seconds + 0.1) << c.name;

    // The WAV's header counts exactly the sound it holds, which lasts as long as the run did.
    const std::string wav = slurp(dir / "a.wav");
    ASSERT_GE(wav.size(), 44u) << c.name;
    uint32_t data = 0;
    std::memcpy(&data, wav.data() + 40, 4);
    EXPECT_EQ(data, wav.size() - 44) << c.name;
    EXPECT_EQ(summary["audio"]["frames"].get<uint64_t>(), data / 4) << c.name;
    EXPECT_NEAR(double(data / 4) / 30870.0, seconds, 0.02) << c.name;
    // One PNG per frame in the summary, none left half written.
    size_t pngs = 0;
    for (const auto& e : fs::directory_iterator(dir / "frames")) {
      EXPECT_EQ(e.path().extension(), ".png") << e.path();
      ++pngs;
    }
    EXPECT_EQ(pngs, summary["frames"].size()) << c.name;
    EXPECT_GE(pngs, c.least_frames) << c.name;
    EXPECT_FALSE(fs::exists(dir / "a.wav.part")) << c.name;
    fs::remove_all(dir);
  }
}

TEST(Render, TheLastLineSaysHowFarItGotAndWhatItWrote) {
  const fs::path dir = fs::temp_directory_path() / ("vorn_render_last_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string wav = (dir / "a.wav").string(), err = (dir / "err.txt").string();
  const std::string base = std::string(VORN_BINARY_DIR) + "/vorn render ";
  EXPECT_EQ(std::system((base + "--port 4 --wav " + wav + " 2>" + err).c_str()), 0);
  std::string text = slurp(err);
  std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_EQ(last.rfind("render: done, ", 0), 0u) << text;
  EXPECT_NE(last.find(" frames, "), std::string::npos) << last;
  EXPECT_NE(last.find("x real time; wrote " + wav), std::string::npos) << last;

  // No key at all: the last line says where it stopped, and the error how to answer the prompt.
  EXPECT_NE(std::system((base + "--wav " + wav + " 2>" + err).c_str()), 0);
  text = slurp(err);
  EXPECT_NE(text.find("render: stopped at "), std::string::npos) << text;
  EXPECT_NE(text.find("--port 2..5"), std::string::npos) << text;
  EXPECT_NE(text.find("--key"), std::string::npos) << text;
  fs::remove_all(dir);
}

}  // namespace
