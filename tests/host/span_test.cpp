// `vorn render --from T --to T2`: the span reached silently, its frames and their times the whole
// run's; `--keys FILE` plays a key file back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "host/app/usage_error.h"
#include "host/render/render.h"
#include "host/run/keys.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The frame lines ("START_NS WxH HASH") of a hashes file whose start is in [from, to) seconds.
std::vector<std::string> frames_between(const std::vector<std::string>& lines, double from, double to) {
  std::vector<std::string> out;
  for (size_t i = 2; i < lines.size(); ++i) {
    const double t = std::stod(lines[i]) / 1e9;
    if (t >= from && t < to) out.push_back(lines[i]);
  }
  return out;
}

class Span : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorn_span_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> hashes(host::RenderOptions o, const std::string& name) {
    o.progress = false;
    o.hashes_path = (dir_ / name).string();
    host::render(o, demo::demo_main);
    return lines_of(o.hashes_path);
  }
  fs::path dir_;
};

TEST_F(Span, FromToGivesTheWholeRunsFramesOfTheSpan) {
  host::RenderOptions base;
  base.port_digit = 2;
  const auto whole = hashes(base, "whole.txt");
  ASSERT_GT(whole.size(), 4000u);
  struct Case {
    double from;
    std::optional<double> to;
  };
  for (const Case& c : {Case{20, 25}, Case{0, 1.5}, Case{47.25, std::nullopt}, Case{11.7, 11.8}}) {
    SCOPED_TRACE(std::to_string(c.from));
    host::RenderOptions o = base;
    o.from_seconds = c.from;
    o.to_seconds = c.to;
    const auto span = hashes(o, "span.txt");
    ASSERT_GE(span.size(), 2u);
    const std::vector<std::string> got(span.begin() + 2, span.end());
    const auto want = frames_between(whole, c.from, c.to.value_or(1e9));
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
  }
  host::RenderOptions backwards = base;
  backwards.from_seconds = 5;
  backwards.to_seconds = 4;
  EXPECT_THROW(host::render(backwards, demo::demo_main), host::UsageError);
}

TEST_F(Span, AKeyFileIsTheKeysItNames) {
  host::RenderOptions by_keys;
  by_keys.keys = host::parse_key_file("# as recorded\n3@1.2:0.08\nesc@9.5\n");
  host::RenderOptions by_presses;
  for (const char* k : {"3@1.2:0.08", "esc@9.5"})
    for (const auto& c : host::parse_key_press(k)) by_presses.keys.push_back(c);
  EXPECT_EQ(hashes(by_keys, "a.txt"), hashes(by_presses, "b.txt"));
}

}  // namespace
