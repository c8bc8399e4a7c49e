// A fingerprint run with a watcher (the web page's fast mode) gives the golden report, whether the
// watcher wants the VGA to colour the frames or colours the few it shows itself; the VGA colours
// them only for a watcher that wants it to.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "demo/control/demo_main.h"
#include "host/run/run_hash.h"
#include "tests/support/in_child.h"

namespace {

class Watcher : public pc::FrameSink {
 public:
  explicit Watcher(bool wants_colours) : wants_colours_(wants_colours) {}
  bool wants_colours() const override { return wants_colours_; }
  void frame(const pc::Frame& f) override {
    const size_t pixels = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    ++frames;
    if (f.rgb.size() == pixels) ++coloured;
    if (f.index.size() == pixels && f.row_colours.size() == static_cast<size_t>(f.height)) ++indexed;
  }
  long frames = 0, coloured = 0, indexed = 0;

 private:
  bool wants_colours_;
};

struct Seen {
  std::string report;
  long frames = 0, coloured = 0, indexed = 0;
};

// In a process of its own, as the golden runs: the demo starts from a fresh program image.
Seen run_in_child(bool wants_colours) {
  const test_support::ChildResult r = test_support::in_child([&](std::ostream& out) {
    Watcher watcher(wants_colours);
    const std::string report = host::fingerprint_run({"2@1"}, demo::demo_main, &watcher);
    out << watcher.frames << ' ' << watcher.coloured << ' ' << watcher.indexed << '\n' << report;
    return 0;
  });
  Seen seen;
  std::istringstream in(r.text);
  in >> seen.frames >> seen.coloured >> seen.indexed;
  in.ignore(1);
  std::stringstream rest;
  rest << in.rdbuf();
  seen.report = rest.str();
  return seen;
}

class FingerprintWatcher : public ::testing::TestWithParam<bool> {};

TEST_P(FingerprintWatcher, GetsTheFramesAsItAsksAndTheReportIsTheGoldenOne) {
  const bool wants_colours = GetParam();
  const Seen seen = run_in_child(wants_colours);
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/tests/golden/port2.txt");
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_TRUE(seen.report == golden.str()) << "the report differs from tests/golden/port2.txt";
  ASSERT_GT(seen.frames, 1000) << "the run did not finish";
  EXPECT_EQ(seen.indexed, seen.frames);
  EXPECT_EQ(seen.coloured, wants_colours ? seen.frames : 0);
}

INSTANTIATE_TEST_SUITE_P(Golden, FingerprintWatcher, ::testing::Bool(), [](const auto& p) {
  return std::string(p.param ? "WantsTheVgasColours" : "ColoursItsOwn");
});

}  // namespace
