// Frames handed on as repeats: every output that reuses what it made of the frame before writes the
// same bytes as when each frame comes whole. The repeats' spans hold another picture here, so an
// output that read them again instead of reusing would show it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/video/frame_files.h"
#include "host/video/video_encoder.h"
#include "pc/sinks.h"

namespace {

namespace fs = std::filesystem;

struct Shape {
  int width, height;
};

// What changes from frame to frame: the picture's seed (the same seed, the same picture) and size.
// A repeat never follows a change of size, nor the first frame.
struct Step {
  int seed;
  Shape shape;
};
const std::vector<Step> kRun = {{1, {320, 200}}, {2, {320, 200}}, {2, {320, 200}}, {2, {320, 200}},
                                {3, {320, 200}}, {3, {320, 200}}, {3, {640, 480}}, {3, {640, 480}},
                                {4, {640, 480}}, {5, {320, 200}}, {5, {320, 200}}, {6, {320, 200}}};

bool repeats(size_t n) {
  return n > 0 && kRun[n].seed == kRun[n - 1].seed && kRun[n].shape.width == kRun[n - 1].shape.width;
}

// One pc::Frame's worth of storage: an index picture and a DAC that both depend on the seed.
struct Picture {
  std::vector<uint32_t> rgb;
  std::vector<uint8_t> index, palette;
  Picture(int seed, Shape s) : rgb(static_cast<size_t>(s.width) * s.height), index(rgb.size()), palette(768) {
    for (int i = 0; i < 768; ++i) palette[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 7 + seed * 13) & 63);
    auto scale = [](uint8_t v) { return static_cast<uint32_t>(v * 255 / 63); };
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const size_t i = static_cast<size_t>(y) * s.width + x;
        index[i] = static_cast<uint8_t>((x / 8 + y / 5) * seed);
        const uint8_t* c = &palette[index[i] * 3u];
        rgb[i] = scale(c[0]) << 16 | scale(c[1]) << 8 | scale(c[2]);
      }
  }
};

// Feeds the run; with `mark`, the repeats are marked so and carry a picture unlike their own.
void play(pc::FrameSink& sink, bool mark) {
  constexpr pc::Time kPeriod = pc::kPicosPerSecond / 70;
  for (size_t n = 0; n < kRun.size(); ++n) {
    const bool repeat = mark && repeats(n);
    const Picture p(repeat ? 99 : kRun[n].seed, kRun[n].shape);
    pc::Frame f;
    f.start = static_cast<pc::Time>(n) * kPeriod;
    f.duration = kPeriod;
    f.width = kRun[n].shape.width;
    f.height = kRun[n].shape.height;
    f.scan_lines = f.height;
    f.refresh_num = 70;
    f.rgb = p.rgb;
    f.index = p.index;
    f.palette = p.palette;
    f.repeat = repeat;
    sink.frame(f);
  }
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file under `where` (or `where` itself), by name.
std::map<std::string, std::string> files_of(const fs::path& where) {
  std::map<std::string, std::string> files;
  if (fs::is_directory(where))
    for (const auto& e : fs::directory_iterator(where)) files[e.path().filename().string()] = bytes_of(e.path());
  else
    files[where.filename().string()] = bytes_of(where);
  return files;
}

struct Output {
  const char* name;
  // Writes the run to `path` (a directory or a file).
  void (*write)(const fs::path& path, bool mark);
  const char* extension;
};

void write_frames(const fs::path& dir, bool mark, bool indexed) {
  host::FrameFiles files(dir.string(), indexed, 3);
  play(files, mark);
  files.finish();
}

void write_video(const fs::path& file, bool mark, const char* codec) {
  host::VideoSettings settings;
  settings.codec = codec;
  settings.height = 240;
  host::VideoEncoder video(file.string(), host::video_options(settings));
  play(video, mark);
  video.finish();
}

void PrintTo(const Output& o, std::ostream* os) { *os << o.name; }

class RepeatOutputs : public testing::TestWithParam<Output> {};

TEST_P(RepeatOutputs, AreTheBytesOfTheRunWithoutRepeats) {
  const fs::path base = fs::temp_directory_path() / ("vorn_repeat_" + std::to_string(::getpid()) + "_" + GetParam().name);
  const fs::path whole = base.string() + "_whole" + GetParam().extension;
  const fs::path marked = base.string() + "_marked" + GetParam().extension;
  GetParam().write(whole, false);
  GetParam().write(marked, true);
  const auto want = files_of(whole), got = files_of(marked);
  fs::remove_all(whole);
  fs::remove_all(marked);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [name, bytes] : want) {
    const std::string other = name == whole.filename().string() ? marked.filename().string() : name;
    ASSERT_TRUE(got.count(other)) << other;
    EXPECT_GT(bytes.size(), 0u) << name;
    EXPECT_TRUE(got.at(other) == bytes) << name << " differs";
  }
}

const Output kOutputs[] = {
    {"FramesRgb", [](const fs::path& p, bool mark) { write_frames(p, mark, false); }, ""},
    {"FramesIndexed", [](const fs::path& p, bool mark) { write_frames(p, mark, true); }, ""},
    {"VideoH264", [](const fs::path& p, bool mark) { write_video(p, mark, "h264"); }, ".mp4"},
    {"VideoX264Lossless", [](const fs::path& p, bool mark) { write_video(p, mark, "x264-lossless"); }, ".mp4"},
    {"VideoFfv1", [](const fs::path& p, bool mark) { write_video(p, mark, "ffv1"); }, ".mkv"},
};

INSTANTIATE_TEST_SUITE_P(Each, RepeatOutputs, testing::ValuesIn(kOutputs),
                         [](const testing::TestParamInfo<Output>& i) { return std::string(i.param.name); });

}  // namespace

// The same run and the same check against a build that ignored the flag: it must see the repeats'
// own (unlike) pictures, or the check above would prove nothing.
TEST(RepeatOutputs, TheMarkedRunCarriesOtherPicturesInItsRepeats) {
  struct Collect : pc::FrameSink {
    std::vector<std::vector<uint32_t>> rgb;
    void frame(const pc::Frame& f) override { rgb.emplace_back(f.rgb.begin(), f.rgb.end()); }
  } whole, marked;
  play(whole, false);
  play(marked, true);
  ASSERT_EQ(whole.rgb.size(), marked.rgb.size());
  for (size_t n = 0; n < kRun.size(); ++n) EXPECT_EQ(whole.rgb[n] == marked.rgb[n], !repeats(n)) << "frame " << n;
}
