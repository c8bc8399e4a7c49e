// The whole demo, as the golden runs play it, watched by a sink that checks every frame the VGA
// hands on as a repeat against the frame before it. The repeats are what lets the outputs skip the
// work of a frame, so most frames that repeat must be caught as such.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "host/run/run_hash.h"
#include "tests/support/in_child.h"
#include "tests/pc/repeat_checker.h"

namespace {

struct Counts {
  uint64_t frames = 0, repeats = 0, false_repeats = 0, unmarked_repeats = 0;
  uint64_t false_rows_as_before = 0, rows_as_before = 0;
};

// In a process of its own, as the golden runs: the demo starts from a fresh program image.
Counts run_in_child(const std::vector<std::string>& keys) {
  const test_support::ChildResult r = test_support::in_child([&](std::ostream& out) {
    vorn_test::RepeatChecker checker;
    host::fingerprint_run(keys, demo::demo_main, &checker);
    out << checker.frames << ' ' << checker.repeats << ' ' << checker.false_repeats << ' ' << checker.unmarked_repeats
        << ' ' << checker.false_rows_as_before << ' ' << checker.rows_as_before;
    return 0;
  });
  Counts c;
  std::istringstream(r.text) >> c.frames >> c.repeats >> c.false_repeats >> c.unmarked_repeats >>
      c.false_rows_as_before >> c.rows_as_before;
  return c;
}

struct Run {
  const char* name;
  std::vector<std::string> keys;
};

void PrintTo(const Run& r, std::ostream* out) { *out << r.name; }

class RepeatFrames : public ::testing::TestWithParam<Run> {};

TEST_P(RepeatFrames, EveryRepeatIsTheFrameBeforeAndMostRepeatsAreCaught) {
  const Counts c = run_in_child(GetParam().keys);
  ASSERT_GT(c.frames, 1000u) << "the run did not finish";
  EXPECT_EQ(c.false_repeats, 0u);
  EXPECT_EQ(c.false_rows_as_before, 0u);
  // Rows kept from the top of frames that are not repeats: where the hashes need not start again.
  EXPECT_GT(c.rows_as_before, c.frames * 10) << "few rows of the frames that differ were found as before";
  const uint64_t identical = c.repeats + c.unmarked_repeats;
  std::printf("%s: %llu frames, %llu identical to the one before, %llu of them marked as repeats; %llu rows of the "
              "others as before\n",
              GetParam().name, static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(identical),
              static_cast<unsigned long long>(c.repeats), static_cast<unsigned long long>(c.rows_as_before));
  EXPECT_GE(c.repeats * 10, identical * 9) << "fewer than nine in ten repeated frames were caught";
}

INSTANTIATE_TEST_SUITE_P(Golden, RepeatFrames,
                         ::testing::Values(Run{"RunWithMusic", {"2@1"}},
                                           Run{"RunWithEscAndStrayKeys", {"x@0.4", "1@0.6", "4@1", "esc@20.3:0.3"}}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
