// The command line as vorn reads it: values that only look like numbers, times in any form but
// decimal seconds, card ports off the card's jumpers and thread counts no host can start are usage
// errors, reported in one line with exit code 2 like every other.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "host/app/command_line.h"
#include "tests/host/child_process.h"

namespace {

// Parses as vorn does; the CLI's message when the command line is refused, or "".
std::string refusal(const std::vector<std::string>& arguments, host::CommandLine* parsed = nullptr) {
  host::CommandLine command;
  const auto app = host::make_command_line(command);
  std::vector<const char*> argv{"vorn"};
  for (const auto& a : arguments) argv.push_back(a.c_str());
  try {
    app->parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return std::string(e.what()).empty() ? "refused" : e.what();
  }
  if (parsed) *parsed = command;
  return "";
}

TEST(Options, NumbersThatAreNoNumbersAreRefused) {
  const std::vector<std::vector<std::string>> refused = {
      {"render", "--max-seconds", "nan"}, {"render", "--max-seconds", "inf"}, {"render", "--tail", "nan"},
      {"render", "--tail", "-inf"},       {"modplay", "--seconds", "nan", "x.mod"},
      {"modplay", "--seconds", "inf", "x.mod"},
      {"render", "--threads", "100000"},  {"render", "--threads", "0"},
      {"--scale", "0"},                   {"--scale", "17"},
      {"--scale", "2x"},
  };
  for (const auto& a : refused) EXPECT_NE(refusal(a), "") << a[0] << " " << a[1] << " " << a[2];

  host::CommandLine c;
  EXPECT_EQ(refusal({"render", "--max-seconds", "90000", "--tail", "0", "--frames", "f", "--threads", "256"}, &c), "");
  EXPECT_EQ(c.command, host::CommandLine::Command::render);
  EXPECT_EQ(c.render.max_seconds, 90000);
  EXPECT_EQ(c.render.threads, 256u);
  EXPECT_EQ(refusal({"--scale", "3"}, &c), "");
  EXPECT_EQ(c.window.scale, "3");
}

TEST(Options, KeyTimesAreDecimalSecondsOnly) {
  for (const char* bad : {"esc@0x10", "2@ 1", "2@1 ", "esc@1e3", "esc@nan", "esc@inf", "esc@+1", "esc@1.2.3",
                          "esc@.", "esc@1:0x1", "esc@1: 0.2", "esc@1:nan", "esc@1000000.5"})
    EXPECT_NE(refusal({"render", "--key", bad}), "") << bad;

  struct Case {
    const char* press;
    int64_t make_us, break_us;
  };
  const Case accepted[] = {
      {"esc@1", 1'000'000, 1'100'000},
      {"esc@.5", 500'000, 600'000},
      {"esc@2.", 2'000'000, 2'100'000},
      {"esc@0.0000005", 1, 100'001},  // rounded to the nearest microsecond
      {"esc@0.0000004:0.25", 0, 250'000},
      {"esc@1000000", 1'000'000'000'000, 1'000'000'100'000},
  };
  for (const Case& a : accepted) {
    host::CommandLine c;
    ASSERT_EQ(refusal({"render", "--key", a.press}, &c), "") << a.press;
    ASSERT_EQ(c.render.keys.size(), 2u) << a.press;
    EXPECT_EQ(c.render.keys[0].at, pc::from_micros(a.make_us)) << a.press;
    EXPECT_EQ(c.render.keys[1].at, pc::from_micros(a.break_us)) << a.press;
  }
}

TEST(Options, TheCardSitsOnlyWhereItsJumpersCanPutIt) {
  for (const char* bad : {"0x1A", "0x20", "0x200", "0x215", "0x270", "0xFFF0", "544x", "", "0x"}) {
    EXPECT_NE(refusal({"render", "--card-port", bad}), "") << bad;
    EXPECT_NE(refusal({"modplay", "--card-port", bad, "x.mod"}), "") << bad;
    EXPECT_NE(refusal({"--card-port", bad}), "") << bad;
  }
  for (unsigned port = 0x210; port <= 0x260; port += 0x10) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", port);
    host::CommandLine c;
    ASSERT_EQ(refusal({"render", "--card-port", text}, &c), "") << text;
    EXPECT_EQ(c.render.machine.card_port, port);
  }
}

// Whatever the check that refuses it, a command line that cannot be run exits 2.
TEST(Options, EveryUsageErrorExitsTwo) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_options_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::vector<std::string>> usage_errors = {
      {"--scale", "0"},
      {"render", "--key", "nokey@1"},
      {"render", "--key", "esc@0x10"},
      {"render", "--card-port", "0x1A"},
      {"render", "--threads", "100000"},
      {"render", "--tail", "nan"},
      {"modplay", "--seconds", "nan", "x.mod"},
      {"render", "--wav", "x", "--summary", "x"},
  };
  for (const auto& a : usage_errors) {
    const test_support::Finished f = test_support::run_vorn(a, dir);
    EXPECT_EQ(f.exit_code, 2) << a[0] << " " << a[1] << ": " << f.err;
    EXPECT_LE(std::count(f.err.begin(), f.err.end(), '\n'), 2) << f.err;  // the reason, and where to look
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
