// What the tests of `vorn modplay` share: the built program run on the generated modules of
// tests/data/modules (tools/make_test_modules.py), its tick trace and WAVs read back.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace modplay_test {

namespace fs = std::filesystem;

// Ends in a slash, so a module's name is appended as it is.
inline const std::string kModules = std::string(VORN_SOURCE_DIR) + "/tests/data/modules/";

// `trigger` is '-' on a tick that starts no note and 'n' on one that does; '?' remains if none was
// read.
struct Channel {
  unsigned period = 0, freq = 0, volume = 0, sample = 0;
  char trigger = '?';
};

// One line of the trace. `time` is in seconds, `pos` is the place in the song's order, and `tick`
// counts on through a pattern delay instead of starting again at 0.
struct Tick {
  double time = 0;
  unsigned pos = 0, pattern = 0, row = 0, tick = 0, speed = 0, rate = 0;
  std::vector<Channel> channels;
};

// A file that can't be opened gives an empty string.
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<Tick> parse_trace(const std::string& text) {
  std::vector<Tick> ticks;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    Tick t;
    f >> t.time >> t.pos >> t.pattern >> t.row >> t.tick >> t.speed >> t.rate;
    std::string bar;
    // Each channel's group opens with a bar, so the channel count comes from the line itself and
    // the same parser reads 4, 6 and 8 channels.
    while (f >> bar) {
      EXPECT_EQ(bar, "|") << line;
      Channel c;
      // Only the frequency is in hexadecimal. Without the return to std::dec a volume of 48 would
      // be read as 72.
      f >> c.period >> std::hex >> c.freq >> std::dec >> c.volume >> c.sample >> c.trigger;
      t.channels.push_back(c);
    }
    EXPECT_FALSE(f.bad()) << line;
    ticks.push_back(t);
  }
  return ticks;
}

class Modplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running side by side apart. A parameterized test's
    // name has a slash in it, so this can be a nested path, which create_directories makes whole.
    dir_ = fs::temp_directory_path() / ("vorn_modplay_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs `vorn modplay ARGS`; stderr goes to a file of the test's own.
  int modplay(const std::string& arguments, const std::string& environment = "") {
    // `environment` goes ahead of the program as NAME=value pairs, and the shell splits
    // `arguments` into words.
    const std::string command = environment + " " + std::string(VORN_BINARY_DIR) + "/vorn modplay " + arguments +
                                " >/dev/null 2>" + path("stderr.txt");
    const int status = std::system(command.c_str());
    // A run ended by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Holds the latest run only, as each run overwrites the file.
  std::string error_output() const { return slurp(dir_ / "stderr.txt"); }

  // The tracker player's trace, or with "--as-demo" the demo's player's.
  std::vector<Tick> trace(const std::string& module, const std::string& player = "") {
    // EXPECT, because gtest's ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(modplay("-q " + player + " --trace-ticks " + path("trace.txt") + " " + kModules + module), 0)
        << error_output();
    return parse_trace(slurp(dir_ / "trace.txt"));
  }

  fs::path dir_;
};

struct Wav {
  uint32_t rate = 0;
  uint64_t frames = 0;
  int peak = 0;
};

inline Wav read_wav(const fs::path& p) {
  const std::string b = slurp(p);
  Wav w;
  // A short or foreign file gives rate 0 and no frames, so check the rate before dividing by it.
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0) return w;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  w.rate = u32(24);
  // A frame is two 16-bit samples, 4 bytes; the data size stands at byte 40 of the 44-byte header.
  w.frames = u32(40) / 4;
  EXPECT_EQ(b.size(), 44 + w.frames * 4);
  for (size_t i = 44; i + 1 < b.size(); i += 2)
    w.peak = std::max(w.peak, std::abs(int(int16_t(uint16_t(uint8_t(b[i])) | uint16_t(uint8_t(b[i + 1])) << 8))));
  return w;
}


// The ticks of one row, in order.
inline std::vector<Tick> row_ticks(const std::vector<Tick>& ticks, unsigned pos, unsigned row) {
  // A row played several times, as in a pattern loop, gives the ticks of all its passes one after
  // another.
  std::vector<Tick> out;
  for (const Tick& t : ticks)
    if (t.pos == pos && t.row == row) out.push_back(t);
  return out;
}

// The left and right channels summed, frame by frame.
inline std::vector<int> wav_mono(const fs::path& p) {
  const std::string b = slurp(p);
  std::vector<int> out;
  for (size_t i = 44; i + 3 < b.size(); i += 4) {
    // The sum is an int, since two 16-bit samples can reach -65,536.
    auto at = [&](size_t k) { return int(int16_t(uint16_t(uint8_t(b[k])) | uint16_t(uint8_t(b[k + 1])) << 8)); };
    out.push_back(at(i) + at(i + 2));
  }
  return out;
}

}  // namespace modplay_test
