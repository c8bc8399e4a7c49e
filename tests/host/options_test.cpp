// The command line as vorn reads it: values that only look like numbers, times in any form but
// decimal seconds, card ports off the card's jumpers and thread counts no host can start are usage
// errors, reported in one line with exit code 2 like every other.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "host/app/command_line.h"
#include "host/video/video_container.h"
#include "tests/host/child_process.h"

namespace {

// Parses as vorn does; the CLI's message when the command line is refused, or "".
std::string refusal(const std::vector<std::string>& arguments, host::CommandLine* parsed = nullptr) {
  // The parser fills this local object, and it reaches the caller only after a parse that
  // succeeded. A refused line therefore leaves *parsed as it was, and each call starts from the
  // defaults.
  host::CommandLine command;
  const auto app = host::make_command_line(command);
  // CLI11 takes argv[0] as the program's name, so the arguments start at index 1. The pointers
  // borrow the strings of `arguments`, which outlive the parse.
  std::vector<const char*> argv{"vorn"};
  for (const auto& a : arguments) argv.push_back(a.c_str());
  try {
    app->parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // An empty result means accepted, so an exception without text still has to return something.
    return std::string(e.what()).empty() ? "refused" : e.what();
  }
  if (parsed) *parsed = command;
  return "";
}

// The refused rows mix values that are not finite, numbers outside the option's range and a number
// with a letter after it. The lines that follow must pass: 256 threads, a tail of 0 and a long but
// finite limit.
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
  // --frames is there for the sake of --threads, which is refused without it.
  EXPECT_EQ(refusal({"render", "--max-seconds", "90000", "--tail", "0", "--frames", "f", "--threads", "256"}, &c), "");
  EXPECT_EQ(c.command, host::CommandLine::Command::render);
  EXPECT_EQ(c.render.max_seconds, 90000);
  EXPECT_EQ(c.render.threads, 256u);
  // A successful parse replaces c whole, so from here on it holds this second line only. The scale
  // is kept as text and compared as such.
  EXPECT_EQ(refusal({"--scale", "3"}, &c), "");
  EXPECT_EQ(c.window.scale, "3");
}

TEST(Options, KeyTimesAreDecimalSecondsOnly) {
  // A blank before or after the time, a sign, an exponent, a second point or a point alone is
  // enough to refuse the press, and the part after the colon is held to the same form. 1000000.5
  // is well formed but past the limit; 1000000 itself is accepted below.
  for (const char* bad : {"esc@0x10", "2@ 1", "2@1 ", "esc@1e3", "esc@nan", "esc@inf", "esc@+1", "esc@1.2.3",
                          "esc@.", "esc@1:0x1", "esc@1: 0.2", "esc@1:nan", "esc@1000000.5"})
    EXPECT_NE(refusal({"render", "--key", bad}), "") << bad;

  struct Case {
    const char* press;
    // Microseconds at which the key goes down and comes up. With no colon in the press, the key
    // comes up 100,000 later: esc@1 gives 1,000,000 and 1,100,000.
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
    // One --key becomes two entries, the make first and then the break. The size is asserted
    // because the next lines index both.
    ASSERT_EQ(c.render.keys.size(), 2u) << a.press;
    EXPECT_EQ(c.render.keys[0].at, pc::from_micros(a.make_us)) << a.press;
    EXPECT_EQ(c.render.keys[1].at, pc::from_micros(a.break_us)) << a.press;
  }
}

TEST(Options, TheCardSitsOnlyWhereItsJumpersCanPutIt) {
  // 0x200 and 0x270 lie one step outside the accepted range, and 0x215 lies inside it but between
  // two steps. 544 would be 0x220 in decimal, so 544x fails for its last letter alone. The empty
  // text and a bare 0x have no digits.
  for (const char* bad : {"0x1A", "0x20", "0x200", "0x215", "0x270", "0xFFF0", "544x", "", "0x"}) {
    EXPECT_NE(refusal({"render", "--card-port", bad}), "") << bad;
    EXPECT_NE(refusal({"modplay", "--card-port", bad, "x.mod"}), "") << bad;
    EXPECT_NE(refusal({"--card-port", bad}), "") << bad;
  }
  // Six ports, 0x210 to 0x260 in steps of 0x10, both ends included. The longest text is five
  // characters, which fits the buffer with its terminator.
  for (unsigned port = 0x210; port <= 0x260; port += 0x10) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", port);
    host::CommandLine c;
    ASSERT_EQ(refusal({"render", "--card-port", text}, &c), "") << text;
    EXPECT_EQ(c.render.machine.card_port, port);
  }
}

// Numbers are plain decimal and finite, on every command: hexadecimal, NaN, infinities and exponents
// that underflow to nothing are refused, each by the option's name.
TEST(Options, NumbersAreDecimalAndFinite) {
  struct Case {
    std::vector<std::string> arguments;
    const char* option;
  };
  // The rows for --rate, --video-size and --threads also give the output each option needs;
  // otherwise the refusal could be for the missing output and say nothing about the number. The
  // gain of 41 is a plain decimal refused for its size, and 1e-400 is too small for a double to
  // hold.
  const Case refused[] = {
      {{"render", "--gain", "nan"}, "--gain"},           {{"modplay", "--gain", "nan", "x.mod"}, "--gain"},
      {{"--gain", "nan"}, "--gain"},                     {{"render", "--gain", "0x10"}, "--gain"},
      {{"render", "--gain", "1e-400"}, "--gain"},        {{"render", "--gain", "-inf"}, "--gain"},
      {{"render", "--gain", "41"}, "--gain"},            {{"render", "--max-seconds", "1e-400"}, "--max-seconds"},
      {{"render", "--max-seconds", "0x10"}, "--max-seconds"}, {{"render", "--tail", "1e1"}, "--tail"},
      {{"render", "--port", "0x2"}, "--port"},           {{"--port", "nan"}, "--port"},
      {{"render", "--io-ns", "0x10"}, "--io-ns"},        {{"render", "--vram-ns", "1e3"}, "--vram-ns"},
      {{"render", "--rate", "0xAC44", "--wav", "a.wav"}, "--rate"},
      {{"render", "--video-size", "0x100", "--video", "v.mp4"}, "--video-size"},
      {{"render", "--threads", "0x10", "--frames", "f"}, "--threads"},
      {{"modplay", "--seconds", "1e-400", "x.mod"}, "--seconds"}, {{"--scale", "0x3"}, "--scale"},
  };
  for (const Case& c : refused) {
    const std::string why = refusal(c.arguments);
    // rfind with position 0 finds the text only at the very start. An accepted line gives an empty
    // message, which fails here too.
    EXPECT_EQ(why.rfind(c.option, 0), 0u) << c.arguments[1] << " " << c.arguments[2] << ": " << why;
  }
  host::CommandLine c;
  // A leading minus or plus is part of a plain decimal. -6.5 has an exact binary form, so
  // comparing for equality is sound.
  ASSERT_EQ(refusal({"render", "--gain", "-6.5", "--wav", "a.wav"}, &c), "");
  EXPECT_EQ(c.render.gain_db, -6.5);
  ASSERT_EQ(refusal({"render", "--gain", "+3", "--video", "v.mp4", "--video-size", "240"}, &c), "");
  EXPECT_EQ(c.render.gain_db, 3.0);
  EXPECT_EQ(c.render.video.height, 240);
  ASSERT_EQ(refusal({"modplay", "--gain", "0", "--no-highpass", "--wav", "a.wav", "x.mod"}, &c), "");
  EXPECT_EQ(c.modplay.gain_db, 0.0);
  EXPECT_FALSE(c.modplay.high_pass);
}

// An option that cannot take effect without another is refused, saying which it needs.
TEST(Options, WhatCannotTakeEffectIsRefusedWithWhatItNeeds) {
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  };
  // First come the output options given an empty name, then options whose companion is absent.
  // --gain and --no-highpass change only sound, so a run that writes just hashes or a summary
  // gives them nothing to act on, and neither does a modplay run that writes only its trace.
  const Case refused[] = {
      {{"render", "--wav", ""}, "--wav: an empty name"},
      {{"render", "--summary", ""}, "--summary: an empty name"},
      {{"modplay", "--wav", "", "x.mod"}, "--wav: an empty name"},
      {{"render", "--rate", "44100"}, "--rate: takes effect only with --wav"},
      {{"modplay", "--rate", "44100", "x.mod"}, "--rate: takes effect only with --wav"},
      {{"render", "--video-size", "240"}, "--video-size: takes effect only with --video"},
      {{"render", "--video-codec", "ffv1"}, "--video-codec: takes effect only with --video"},
      {{"render", "--indexed"}, "--indexed: takes effect only with --frames"},
      {{"render", "--overwrite"}, "--overwrite: takes effect only with --frames"},
      {{"render", "--threads", "4"}, "--threads: takes effect only with --frames"},
      {{"render", "--gain", "6", "--hashes", "h.txt"}, "--gain: takes effect only with --wav or --video"},
      {{"render", "--no-highpass", "--summary", "s.json"}, "--no-highpass: takes effect only with --wav or --video"},
      {{"modplay", "--gain", "6", "--trace-ticks", "t.txt", "x.mod"}, "--gain: takes effect only with --wav or the speakers"},
  };
  for (const Case& c : refused) {
    const std::string why = refusal(c.arguments);
    EXPECT_EQ(why.rfind(c.says, 0), 0u) << why;
  }
  host::CommandLine c;
  // The same options pass once the output they act on is named.
  EXPECT_EQ(refusal({"render", "--frames", "f", "--indexed", "--overwrite", "--threads", "4"}, &c), "");
  EXPECT_EQ(refusal({"render", "--wav", "a.wav", "--rate", "48000", "--gain", "6"}, &c), "");
  EXPECT_EQ(refusal({"modplay", "--gain", "6", "x.mod"}, &c), "");  // to the speakers
}

// The container follows the extension, in any case; one vorn cannot write is refused.
TEST(Options, TheVideoContainerIsTheExtensions) {
  // Only the last extension of the file's own name counts: v.mp4.txt ends in .txt, and the dot in
  // dir.mkv/v belongs to the folder.
  for (const char* name : {"v.avi", "v", "v.mp4.txt", "dir.mkv/v", "-"})
    EXPECT_EQ(refusal({"render", "--video", name}).rfind("--video: ", 0), 0u) << name;
  struct Case {
    const char* name;
    host::VideoContainer container;
  };
  const Case accepted[] = {{"v.mp4", host::VideoContainer::mp4}, {"V.MP4", host::VideoContainer::mp4},
                           {"v.mkv", host::VideoContainer::matroska}, {"V.MKV", host::VideoContainer::matroska},
                           {"a.b.Mkv", host::VideoContainer::matroska}};
  // Each name is tried twice, on the function that picks the container and through the whole
  // command line, so the two cannot drift apart.
  for (const Case& a : accepted) {
    EXPECT_EQ(host::video_container(a.name), a.container) << a.name;
    EXPECT_EQ(refusal({"render", "--video", a.name}), "") << a.name;
  }
  // The codec is checked against the container: ffv1 passes with Matroska and is refused with MP4.
  EXPECT_EQ(refusal({"render", "--video", "V.MKV", "--video-codec", "ffv1"}), "");
  EXPECT_EQ(refusal({"render", "--video", "v.mp4", "--video-codec", "ffv1"}).rfind("--video-codec: ffv1 goes in", 0), 0u);
}

// A digit the prompt ignores is typed as asked, and said at once to leave the run waiting.
TEST(Options, ADigitThePromptIgnoresIsSaidAtOnce) {
  // The process id keeps test processes running at the same time out of each other's folders.
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_options_digit_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // 2 is the control: the prompt takes it, so its run must not open with the warning.
  for (const char* digit : {"0", "1", "6", "9", "2"}) {
    const test_support::Finished f = test_support::run_vorn({"render", "-q", "--port", digit, "--max-seconds", "3"}, dir);
    const bool ignored = std::string(digit) != "2";
    // Both sides are truth values, so one check demands the warning for 0, 1, 6 and 9 and its
    // absence for 2.
    EXPECT_EQ(f.err.rfind("vorn: warning: --port " + std::string(digit) + " is typed, but the setup prompt takes only 2 to 5", 0) == 0,
              ignored)
        << f.err;
    EXPECT_EQ(f.exit_code, 1) << f.err;  // stopped at the time limit either way
  }
  std::filesystem::remove_all(dir);
}

// Whatever the check that refuses it, a command line that cannot be run exits 2.
TEST(Options, EveryUsageErrorExitsTwo) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorn_options_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // These go through the built program, because refusal() sees the parser's message but not the
  // exit code. In the last row each option is valid alone; it is refused because two outputs name
  // one file.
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
