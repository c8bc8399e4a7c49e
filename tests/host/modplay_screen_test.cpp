// What `vorn modplay` draws and which keys it takes, as the pure functions they are: a frame of the
// player and a terminal's size in, lines out. No line may be wider than the terminal (a wrapped
// line would scroll the whole screen), whatever the width, down to 40 columns and below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/modplay/keys.h"
#include "host/modplay/module_file.h"
#include "host/modplay/screen.h"
#include "tests/host/modplay_support.h"

namespace {

using namespace host;

// Reads the whole file through slurp, so a module that can't be opened comes back as an empty
// vector, not as an error.
std::vector<uint8_t> module_bytes(const std::string& name) {
  const std::string text = modplay_test::slurp(modplay_test::kModules + name);
  return {text.begin(), text.end()};
}

// Fills in by hand what the player would report, taking only the title, layout and sample names
// from the module. The result keeps a pointer to `bytes`, so the caller's vector must outlive it:
// pass a named vector, not a temporary.
ScreenInfo playing(const std::vector<uint8_t>& bytes, unsigned row) {
  ScreenInfo s;
  s.file = "tests/data/modules/eight.mod";
  s.file_number = 2;
  s.file_count = 3;
  s.title = module_title(bytes);
  s.layout = module_layout(bytes);
  s.frame.order = 0;
  s.frame.pattern = 0;
  s.frame.row = static_cast<uint16_t>(row);
  s.frame.speed = 6;
  s.frame.tempo = 125;
  s.frame.song_length = 1;
  s.frame.channel_count = static_cast<uint16_t>(s.layout.channels);
  // Only the channels the module has are filled, 8 for eight.mod. The meters rise from 0 to 7 / 8
  // = 0.875, so each channel has a level of its own.
  for (unsigned c = 0; c < s.layout.channels; ++c) {
    s.frame.channels[c].period = 428;
    s.frame.channels[c].sample = 1;
    s.frame.channels[c].volume = 40;
    s.meters[c] = c / 8.0;
  }
  // Seconds: ShowsWhatIsPlaying looks for these as 1:15 / 3:20.
  s.elapsed = 75;
  s.total = 200;
  s.module = &bytes;
  s.sample_names = sample_names(bytes);
  return s;
}

// Ends every line with a newline, which lets a test tie a match to the start of a line, as the
// search for "\n1 [" does.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

struct Size {
  int width, height;
};

class ScreenSize : public ::testing::TestWithParam<Size> {};

// Runs all four combinations of the help and sample views with muting, pause and looping on at
// once, so the lines carry as much as they can at each size.
TEST_P(ScreenSize, FitsTheTerminal) {
  const auto bytes = module_bytes("eight.mod");
  for (bool help : {false, true})
    for (bool samples : {false, true}) {
      ScreenInfo s = playing(bytes, 0);
      s.help = help;
      s.samples = samples;
      // Bit 0 is channel 1, so 0x05 mutes channels 1 and 3.
      s.muted = 0x05;
      s.paused = true;
      s.looping = true;
      const std::vector<std::string> lines = screen_lines(s, GetParam().width, GetParam().height);
      EXPECT_LE(int(lines.size()), GetParam().height);
      for (const std::string& l : lines) {
        // Widths under 20 are held to 20: at Size{10, 5} a line may have 20 characters, at
        // Size{40, 12} no more than 40.
        EXPECT_LE(int(l.size()), std::max(GetParam().width, 20)) << l;
        // Counting bytes as columns holds only for printable ASCII. An escape sequence or a UTF-8
        // character would make size() differ from the width on the terminal, so both are ruled out
        // here.
        for (char c : l) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "only printable ASCII: " << l;
      }
    }
  EXPECT_LE(int(status_line(playing(bytes, 0), GetParam().width).size()), std::max(GetParam().width, 20));
}

// Test names may hold only letters, digits and underscores, hence 80x24 with a plain x.
std::string size_name(const ::testing::TestParamInfo<Size>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ScreenSize,
                         ::testing::Values(Size{80, 24}, Size{40, 24}, Size{40, 12}, Size{132, 50}, Size{20, 8},
                                           Size{10, 5}, Size{200, 4}),
                         size_name);

TEST(Screen, ShowsWhatIsPlaying) {
  const auto bytes = module_bytes("eight.mod");
  // The frame says period 428 on every channel, yet the row below must show C-1 (856): pattern
  // cells come from the module's bytes, not from the frame.
  const std::string screen = joined(screen_lines(playing(bytes, 0), 100, 40));
  for (const char* part : {"vorn eight channels", "8CHN", "8 channels", "Order 0/1", "Row 00", "Speed 6",
                           "Tempo 125", "1:15 / 3:20", "[2/3]", "tracker player"})
    EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
  // Row 0 of the pattern, marked, and its cells: C-1 on channel 1 (period 856), sample 1.
  EXPECT_NE(screen.find(">00|C-1 01 ..."), std::string::npos) << screen;
  // A meter per channel.
  for (int c = 1; c <= 8; ++c) EXPECT_NE(screen.find("\n" + std::to_string(c) + " ["), std::string::npos) << c;
}

TEST(Screen, PatternRowsScrollWithTheSong) {
  const auto bytes = module_bytes("eight.mod");
  // The width matters: the row mark and number take 4 columns and the channels 8 x 11 = 88, 92 in
  // all, so channel 8 and its D00 are within the 100.
  const std::vector<std::string> at4 = screen_lines(playing(bytes, 4), 100, 40);
  const std::string text = joined(at4);
  // Row 4 holds the break D00 on channel 8; at 100 columns, 8 channels of 11 fit.
  EXPECT_NE(text.find(">04|"), std::string::npos) << text;
  EXPECT_NE(text.find("D00"), std::string::npos) << text;
  // The leading space tells a neighbouring row from the current one, which has > in that place.
  EXPECT_NE(text.find(" 03|"), std::string::npos) << text;
  EXPECT_NE(text.find(" 05|"), std::string::npos) << text;
}

// One ScreenInfo serves all three views. Each flag is cleared before the next is set, so that a
// text found belongs to the view being checked.
TEST(Screen, KeysSamplesAndMutedChannelsOnRequest) {
  const auto bytes = module_bytes("eight.mod");
  ScreenInfo s = playing(bytes, 0);
  s.help = true;
  const std::string help = joined(screen_lines(s, 80, 40));
  EXPECT_NE(help.find("pause"), std::string::npos) << help;
  EXPECT_NE(help.find("solo"), std::string::npos) << help;
  s.help = false;
  s.samples = true;
  const std::string samples = joined(screen_lines(s, 80, 40));
  EXPECT_NE(samples.find("01 saw loop"), std::string::npos) << samples;
  EXPECT_NE(samples.find("02 noise hit"), std::string::npos) << samples;
  s.samples = false;
  s.muted = 0x02;
  const std::string muted = joined(screen_lines(s, 80, 40));
  EXPECT_NE(muted.find("2 [muted"), std::string::npos) << muted;
  // With 0x02 only channel 2 is muted; this catches a mask read one bit off.
  EXPECT_EQ(muted.find("1 [muted"), std::string::npos) << muted;
}

// `channel` counts from 0, so key 8 gives 7; keys that concern no channel give 0.
struct KeyCase {
  const char* typed;
  KeyAction action;
  int channel;
};

TEST(Keys, EachKeyItsAction) {
  const KeyCase cases[] = {
      {" ", KeyAction::pause, 0},          {"q", KeyAction::quit, 0},
      {"\033[D", KeyAction::back, 0},      {"\033[C", KeyAction::forward, 0},
      {"\033[A", KeyAction::next_order, 0}, {"\033[B", KeyAction::previous_order, 0},
      {"+", KeyAction::louder, 0},         {"-", KeyAction::quieter, 0},
      {"1", KeyAction::mute, 0},           {"8", KeyAction::mute, 7},
      {"!", KeyAction::solo, 0},           {"*", KeyAction::solo, 7},
      {"0", KeyAction::all_channels, 0},   {"l", KeyAction::loop, 0},
      {"h", KeyAction::help, 0},           {"?", KeyAction::help, 0},
      {"s", KeyAction::samples, 0},        {"n", KeyAction::next_file, 0},
      {"p", KeyAction::previous_file, 0},
  };
  for (const KeyCase& c : cases) {
    // Starts as true so that the check below proves key_for clears it for a complete key.
    bool incomplete = true;
    const auto key = key_for(c.typed, incomplete);
    ASSERT_TRUE(key.has_value()) << c.typed;
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(key->action, c.action) << c.typed;
    EXPECT_EQ(key->channel, c.channel) << c.typed;
  }
  // Starts as false here, since the half-typed arrow must set it. It then stays true going into
  // the call for "x", which must clear it: an unknown key is finished, not waiting for more bytes.
  bool incomplete = false;
  EXPECT_FALSE(key_for("\033[", incomplete).has_value());
  EXPECT_TRUE(incomplete) << "an arrow on its way";
  EXPECT_FALSE(key_for("x", incomplete).has_value());
  EXPECT_FALSE(incomplete);
}

// `at` is the byte offset where the format keeps its signature.
struct RefusalCase {
  const char* what;
  size_t at;
  std::string signature;
  const char* message;
};

TEST(ModuleFile, OtherFormatsAreRefusedByName) {
  const RefusalCase cases[] = {
      {"XM", 0, "Extended Module: ", "an XM module: not supported"},
      {"S3M", 44, "SCRM", "an S3M module: not supported"},
      {"IT", 0, "IMPM", "an IT module: not supported"},
      {"MTM", 0, "MTM", "an MTM module: not supported"},
      {"16-channel MOD", 1080, "16CH", "a 16-channel module (16CH): not supported"},
      {"2-channel MOD", 1080, "2CHN", "a 2-channel module (2CHN): not supported"},
      {"FLT8", 1080, "FLT8", "an 8-channel StarTrekker module (FLT8): not supported"},
  };
  for (const RefusalCase& c : cases) {
    // All zeros but for the signature, so the refusal can rest on nothing else. 4,000 bytes reach
    // well past the furthest signature, which ends at 1,084.
    std::vector<uint8_t> bytes(4000, 0);
    std::copy(c.signature.begin(), c.signature.end(), bytes.begin() + static_cast<long>(c.at));
    // rfind from position 0 gives 0 only when the text begins with the message; the refusal may go
    // on after it.
    EXPECT_EQ(module_refusal(bytes).rfind(c.message, 0), 0u) << c.what << ": " << module_refusal(bytes);
  }
  // An empty string means the module is accepted.
  EXPECT_EQ(module_refusal(module_bytes("effects4.mod")), "");
  EXPECT_EQ(module_refusal(module_bytes("old15.mod")), "");
}

// Halving a period raises the note an octave: 856 is C-1 and 428 C-2. 453 is the semitone under
// C-2, and 113, about a quarter of it, is the same note two octaves up. Period 0 is a cell without
// a note.
TEST(ModuleFile, NotesByName) {
  EXPECT_EQ(note_name(856), "C-1");
  EXPECT_EQ(note_name(428), "C-2");
  EXPECT_EQ(note_name(453), "B-1");
  EXPECT_EQ(note_name(113), "B-3");
  EXPECT_EQ(note_name(0), "---");
}

}  // namespace
