// The tracker player's song lengths against two independent players, openmpt123 (its first
// subsong's duration) and xmp (the length of its render), where both are installed (Debian:
// apt-get install xmp openmpt123; neither is needed to build or test, and without them this test
// is skipped). Where the two agree within 0.05 s, the tracker player must too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/host/modplay_support.h"

namespace {

using namespace modplay_test;

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// What a shell command prints.
std::string output_of(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

class References : public Modplay, public ::testing::WithParamInterface<const char*> {};

TEST_P(References, SongLengthWhereBothAgree) {
  if (!installed("openmpt123") || !installed("xmp")) GTEST_SKIP() << "openmpt123 and xmp are not both installed";
  const std::string module = std::string(GetParam()).find('/') == std::string::npos
                                 ? kModules + GetParam()
                                 : std::string(VORN_SOURCE_DIR) + "/" + GetParam();
  // openmpt123 writes next to its input and reads the file's own name: a copy of its own.
  const std::string copy = path("song.mod");
  fs::copy_file(module, copy);
  const std::string duration =
      output_of("openmpt123 --info --subsong 0 '" + copy + "' 2>/dev/null | sed -n 's/^Duration[.]*: *//p'");
  int minutes = 0;
  double seconds = 0;
  ASSERT_EQ(std::sscanf(duration.c_str(), "%d:%lf", &minutes, &seconds), 2) << duration;
  const double openmpt = minutes * 60 + seconds;
  ASSERT_EQ(std::system(("xmp -q -f 44100 -o '" + path("xmp.wav") + "' '" + copy + "' >/dev/null 2>&1").c_str()), 0);
  const Wav x = read_wav(path("xmp.wav"));
  ASSERT_GT(x.rate, 0u);
  const double xmp = double(x.frames) / x.rate;
  if (std::abs(openmpt - xmp) > 0.05) GTEST_SKIP() << "the references differ: " << openmpt << " and " << xmp;

  ASSERT_EQ(modplay("-q --wav " + path("vorn.wav") + " " + module), 0) << error_output();
  const Wav v = read_wav(path("vorn.wav"));
  const double vorn = double(v.frames) / v.rate;
  EXPECT_NEAR(vorn, openmpt, 0.05);
  EXPECT_NEAR(vorn, xmp, 0.05);
}

std::string module_name(const ::testing::TestParamInfo<const char*>& param) {
  std::string name = fs::path(param.param).stem().string();
  name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
  return name;
}

INSTANTIATE_TEST_SUITE_P(Modules, References,
                         ::testing::Values("demo/assets/vorn.mod", "effects4.mod", "six.mod", "eight.mod",
                                           "fx_tremolo.mod", "fx_pattern_loop.mod", "fx_pattern_delay.mod",
                                           "fx_vibrato_reset.mod", "fx_fine_slide.mod", "fx_offset_again.mod",
                                           "fx_cut_then_volume.mod", "fx_break_past.mod", "fx_tempo.mod",
                                           "fx_delay_no_note.mod"),
                         module_name);

}  // namespace
