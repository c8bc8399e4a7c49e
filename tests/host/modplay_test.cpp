// `vorn modplay` from the outside: the built program on the generated modules of tests/data/modules
// (tools/make_test_modules.py), its tick trace read back and held against what each effect of the
// player has to do on those rows, its WAVs measured, and its refusals of files that are no module.
// Each run is a process of its own: the player keeps its records in globals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "demo/music/player_state.h"
#include "tests/host/modplay_support.h"

namespace {

using namespace modplay_test;

unsigned freq(uint16_t period) { return demo::frequency_for_period(period); }

enum class Field { period, freq, volume, trigger };

struct RowCase {
  const char* what;
  unsigned row, channel;
  Field field;
  std::vector<unsigned> values;  // ticks 0..5; triggers as the letters' codes
};

// Rows of effects4.mod, all at position 0, speed 6, as the demo's player plays them.
const RowCase kEffectRows[] = {
    {"arpeggio 0x35 on 428", 0, 0, Field::freq, {freq(428), freq(360), freq(320), freq(428), freq(360), freq(320)}},
    {"arpeggio leaves the period", 0, 0, Field::period, {428, 428, 428, 428, 428, 428}},
    {"vibrato 0xA2", 0, 1, Field::freq, {freq(428), freq(425), freq(425), freq(428), freq(430), freq(431)}},
    {"vibrato 0x40 keeps depth 2, from position 200", 1, 1, Field::freq,
     {freq(431), freq(431), freq(430), freq(428), freq(428), freq(426)}},
    {"volume slide 0x52 from 48", 0, 2, Field::volume, {48, 53, 58, 63, 63, 63}},
    {"portamento up 0x10", 0, 3, Field::period, {428, 412, 396, 380, 364, 348}},
    {"portamento down 0x08", 1, 3, Field::period, {348, 356, 364, 372, 380, 388}},
    {"tone portamento 428 to 360, speed 0x20", 1, 0, Field::period, {428, 396, 364, 360, 360, 360}},
    {"note cut 0xC2", 1, 2, Field::period, {428, 428, 0, 0, 0, 0}},
    {"note cut keeps the volume", 1, 2, Field::volume, {48, 48, 48, 48, 48, 48}},
    {"note cut silences the pitch", 1, 2, Field::freq, {freq(428), freq(428), 0, 0, 0, 0}},
    {"note delay 0xD3", 2, 0, Field::trigger, {'-', '-', '-', 'n', '-', '-'}},
    {"note delay starts its note on tick 3", 2, 0, Field::period, {360, 360, 360, 320, 320, 320}},
    {"retrigger 0x92", 2, 1, Field::trigger, {'n', '-', 'n', '-', 'n', '-'}},
    {"sample offset starts the note", 2, 2, Field::trigger, {'n', '-', '-', '-', '-', '-'}},
    {"set volume 0x40 gives 63", 2, 3, Field::volume, {63, 63, 63, 63, 63, 63}},
};

unsigned field_of(const Channel& c, Field f) {
  switch (f) {
    case Field::period: return c.period;
    case Field::freq: return c.freq;
    case Field::volume: return c.volume;
    case Field::trigger: return static_cast<unsigned>(c.trigger);
  }
  return 0;
}

TEST_F(Modplay, DemoPlayerEffectsTickByTick) {
  const std::vector<Tick> ticks = trace("effects4.mod", "--as-demo");
  ASSERT_FALSE(ticks.empty());
  for (const RowCase& c : kEffectRows) {
    SCOPED_TRACE(c.what);
    const std::vector<Tick> row = row_ticks(ticks, 0, c.row);
    ASSERT_EQ(row.size(), 6u);
    for (unsigned t = 0; t < 6; ++t) {
      EXPECT_EQ(row[t].tick, t);
      EXPECT_EQ(row[t].speed, 6u);
      ASSERT_EQ(row[t].channels.size(), 4u);
      EXPECT_EQ(field_of(row[t].channels[c.channel], c.field), c.values[t]) << "tick " << t;
    }
  }
}

TEST_F(Modplay, DemoPlayerSpeedTempoBreakAndJump) {
  const std::vector<Tick> ticks = trace("effects4.mod", "--as-demo");
  // Speed 3 on row 3; 60 ticks a second from row 4; speed 6 at 50 again from row 5.
  const auto r3 = row_ticks(ticks, 0, 3), r4 = row_ticks(ticks, 0, 4), r5 = row_ticks(ticks, 0, 5);
  ASSERT_EQ(r3.size(), 3u);
  ASSERT_EQ(r4.size(), 3u);
  ASSERT_EQ(r5.size(), 6u);
  EXPECT_EQ(r3[0].rate, 50u);
  EXPECT_EQ(r4[0].rate, 60u);
  EXPECT_EQ(r5[0].rate, 50u);
  EXPECT_EQ(r5[0].speed, 6u);
  // Ticks follow the 1 kHz interrupt: 16 or 17 ms apart at 60 a second, 20 at 50.
  const double at60 = r4[1].time - r4[0].time;
  EXPECT_GT(at60, 0.0159);
  EXPECT_LT(at60, 0.0171);
  EXPECT_NEAR(r3[1].time - r3[0].time, 0.02, 0.0001);

  // The song's path: position 0 rows 0..6, the break to row 16 of position 1, the jump from its
  // row 17 over position 2 to position 3, and back to position 0 from its row 1, where it ends.
  std::vector<std::pair<unsigned, unsigned>> path;
  for (const Tick& t : ticks)
    if (t.tick == 0) path.emplace_back(t.pos, t.row);
  const std::vector<std::pair<unsigned, unsigned>> expected = {
      {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 16}, {1, 17}, {3, 0}, {3, 1}};
  EXPECT_EQ(path, expected);
  EXPECT_EQ(row_ticks(ticks, 1, 16).at(0).pattern, 1u);
  EXPECT_EQ(row_ticks(ticks, 3, 0).at(0).pattern, 3u);
  EXPECT_EQ(ticks.back().pos, 3u);
  EXPECT_EQ(ticks.back().row, 1u);
  EXPECT_EQ(ticks.back().tick, 5u);
}

struct LayoutCase {
  const char* module;
  unsigned pos, row;
  std::vector<unsigned> periods, samples;
  std::string triggers;
};

const LayoutCase kLayouts[] = {
    {"six.mod", 0, 0, {856, 678, 570, 428, 339, 285}, {1, 1, 1, 1, 1, 1}, "nnnnnn"},
    // The break 0x16 starts position 1 at row 16, 16 rows of 24 bytes into the pattern.
    {"six.mod", 1, 16, {808, 640, 538, 404, 320, 269}, {1, 1, 1, 1, 1, 1}, "nnnnnn"},
    {"eight.mod", 0, 0, {856, 762, 678, 604, 538, 480, 428, 381}, {1, 2, 1, 2, 1, 2, 1, 2}, "nnnnnnnn"},
    {"old15.mod", 0, 0, {428, 0, 320, 0}, {1, 0, 1, 0}, "n-n-"},
    {"old15.mod", 0, 1, {428, 285, 320, 0}, {1, 1, 1, 0}, "-n--"},
};

TEST_F(Modplay, EveryLayoutPlaysItsNotes) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(std::string(c.module) + " row " + std::to_string(c.row));
    const auto row = row_ticks(trace(c.module), c.pos, c.row);
    ASSERT_FALSE(row.empty());
    ASSERT_EQ(row[0].tick, 0u);
    ASSERT_EQ(row[0].channels.size(), c.periods.size());
    for (size_t ch = 0; ch < c.periods.size(); ++ch) {
      EXPECT_EQ(row[0].channels[ch].period, c.periods[ch]) << "channel " << ch;
      EXPECT_EQ(row[0].channels[ch].sample, c.samples[ch]) << "channel " << ch;
      EXPECT_EQ(row[0].channels[ch].trigger, c.triggers[ch]) << "channel " << ch;
    }
  }
}

TEST_F(Modplay, FifteenSampleVolumes) {
  const auto ticks = trace("old15.mod");
  // Sample 1 at its header volume 60; command C20 sets 32; the song is three rows long.
  EXPECT_EQ(row_ticks(ticks, 0, 0).at(0).channels[0].volume, 60u);
  EXPECT_EQ(row_ticks(ticks, 0, 1).at(0).channels[1].volume, 32u);
  EXPECT_EQ(ticks.size(), 18u);
}

// --- WAV output ------------------------------------------------------------------------------------

struct LengthCase {
  const char* rate_option;
  double seconds;
  uint32_t rate;
  uint64_t frames;
};

const LengthCase kLengths[] = {
    {"", 1.5, 44100, 66150},  // the tracker player's card at 14 voices
    {"--as-demo", 1.5, 30870, 46305},  // the demo's at 20
    {"--rate 44100", 1.5, 44100, 66150},
    {"--rate 48000", 1.5, 48000, 72000},
    {"--rate 44100", 0.25, 44100, 11025},
    {"--rate 30870", 1.5, 30870, 46305},  // the demo's card's rate, named as `vorn render` names it
    {"--as-demo --rate 30870", 1.5, 30870, 46305},
};

TEST_F(Modplay, WavLengthFollowsSeconds) {
  for (const LengthCase& c : kLengths) {
    SCOPED_TRACE(std::string(c.rate_option) + " " + std::to_string(c.seconds));
    const std::string out = path("out.wav");
    ASSERT_EQ(modplay("-q --wav " + out + " " + c.rate_option + " --seconds " + std::to_string(c.seconds) + " " +
                      kModules + "effects4.mod"),
              0)
        << error_output();
    const Wav w = read_wav(out);
    EXPECT_EQ(w.rate, c.rate);
    EXPECT_EQ(w.frames, c.frames);
    EXPECT_GT(w.peak, 1000);
    EXPECT_FALSE(fs::exists(out + ".part"));
  }
}

TEST_F(Modplay, DefaultLengthIsOnceThroughTheSong) {
  const auto ticks = trace("effects4.mod");
  ASSERT_EQ(modplay("-q --wav " + path("once.wav") + " " + kModules + "effects4.mod"), 0) << error_output();
  const Wav w = read_wav(path("once.wav"));
  // The song ends where the tick after its last one would start the first row again.
  const double end = ticks.back().time + 0.02;
  EXPECT_NEAR(double(w.frames) / w.rate, end, 0.001);
}

TEST_F(Modplay, SameModuleGivesTheSameBytes) {
  std::string wav[2], text[2];
  for (int run = 0; run < 2; ++run) {
    const std::string base = path(std::to_string(run));
    ASSERT_EQ(modplay("-q --rate 44100 --wav " + base + ".wav --trace-ticks " + base + ".txt " + kModules + "eight.mod"),
              0)
        << error_output();
    wav[run] = slurp(base + ".wav");
    text[run] = slurp(base + ".txt");
  }
  EXPECT_GT(wav[0].size(), 44u);
  EXPECT_EQ(wav[0], wav[1]);
  EXPECT_FALSE(text[0].empty());
  EXPECT_EQ(text[0], text[1]);
}

// --- files that are no module ----------------------------------------------------------------------

void write_file(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

void put_word(std::string& b, size_t at, uint16_t v) {
  b[at] = char(v >> 8);
  b[at + 1] = char(v);
}

TEST_F(Modplay, RefusesWhatIsNoModuleWithOneLine) {
  const std::string good = slurp(kModules + "effects4.mod");
  std::string long_sample = good;
  put_word(long_sample, 20 + 22, 0xFFFF);
  std::string too_many = good;
  for (size_t s = 0; s < 31; ++s) put_word(too_many, 20 + 30 * s + 22, 32767);

  struct Case {
    const char* name;
    std::string path;
    const char* message;
  };
  write_file(path("empty.mod"), "");
  write_file(path("text.mod"), "This is a text file, not a tracker module.\n");
  // Long enough for the 15-sample header, and its "order list" names patterns far past its end.
  std::string prose;
  while (prose.size() < 2000) prose += "A longer text, still no module: long enough to pass for a header. ";
  write_file(path("prose.mod"), prose);
  write_file(path("long_sample.mod"), long_sample);
  write_file(path("too_many.mod"), too_many);
  fs::create_directories(path("folder.mod"));
  {
    std::ofstream huge(path("huge.mod"), std::ios::binary);
    huge.seekp((17 << 20) - 1);
    huge.put('\0');
  }
  const Case cases[] = {
      {"missing", path("no_such.mod"), "cannot read"},
      {"directory", path("folder.mod"), "cannot read"},
      {"empty", path("empty.mod"), "too short"},
      {"text", path("text.mod"), "too short"},
      {"truncated", kModules + "truncated.mod", "truncated"},
      {"no signature, too short for 15 samples", path("prose.mod"), "not a module"},
      {"a device", "/dev/zero", "cannot read: a device"},
      {"long sample", path("long_sample.mod"), "longer than 65,534"},
      {"more than the card holds", path("too_many.mod"), "1 MB"},
      {"over 16 MB", path("huge.mod"), "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path("out.wav");
    EXPECT_EQ(modplay("--wav " + out + " " + c.path), 1);
    const std::string err = error_output();
    EXPECT_EQ(err.rfind("vorn: " + c.path + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".part"));
  }
}

TEST_F(Modplay, SpeakersWithoutADeviceIsOneLineError) {
  EXPECT_EQ(modplay(kModules + "six.mod", "SDL_AUDIODRIVER=no_such_driver"), 1);
  const std::string err = error_output();
  EXPECT_EQ(err.rfind("vorn: no audio output", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(Modplay, SpeakersPlayThroughSdl) {
  // SDL's silent driver still takes the sound at the pace a device would.
  EXPECT_EQ(modplay("-q --seconds 0.2 " + kModules + "six.mod", "SDL_AUDIODRIVER=dummy"), 0) << error_output();
}

}  // namespace

namespace {

using namespace modplay_test;

TEST_F(Modplay, OtherFormatsAreRefusedByNameInOneLine) {
  std::string xm = "Extended Module: vorn test";
  xm.resize(4000, '\0');
  std::ofstream(path("song.xm"), std::ios::binary) << xm;
  EXPECT_EQ(modplay("--wav " + path("out.wav") + " " + path("song.xm")), 1);
  const std::string err = error_output();
  EXPECT_EQ(err.rfind("vorn: " + path("song.xm") + ": an XM module: not supported", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(fs::exists(path("out.wav")));
}

// Only what is played is counted: a run that writes only the trace plays nothing.
TEST_F(Modplay, ClipWarningCountsOnlyTheSamplesPlayed) {
  // effects4.mod clips at the default gain when it is played, and a trace of it plays nothing.
  ASSERT_EQ(modplay("-q --wav " + path("e.wav") + " " + kModules + "effects4.mod"), 0);
  EXPECT_NE(error_output().find("samples clipped"), std::string::npos) << error_output();
  ASSERT_EQ(modplay("-q --trace-ticks " + path("t.txt") + " " + kModules + "effects4.mod"), 0);
  EXPECT_EQ(error_output(), "");
  ASSERT_EQ(modplay("-q --gain 40 --seconds 1 --wav " + path("o.wav") + " " + kModules + "eight.mod"), 0);
  const std::string err = error_output();
  // One second at the card's rate (44,100 Hz at 14 voices), two channels: 88,200 samples, no more
  // (not the run's margin).
  EXPECT_NE(err.find(" of 88200 samples clipped at a gain of +40.0 dB"), std::string::npos) << err;
}

TEST_F(Modplay, FilesOutTakeOneModule) {
  EXPECT_EQ(modplay("--wav " + path("o.wav") + " " + kModules + "six.mod " + kModules + "eight.mod"), 2);
  EXPECT_NE(error_output().find("take one module file"), std::string::npos) << error_output();
  EXPECT_FALSE(fs::exists(path("o.wav")));
}

TEST_F(Modplay, OptionsOfThePlaylistAreChecked) {
  const std::string m = kModules + "six.mod";
  EXPECT_EQ(modplay("--stereo 101 " + m), 2);
  EXPECT_EQ(modplay("--stereo -1 " + m), 2);
  EXPECT_EQ(modplay("--loop=sometimes " + m), 2);
  // Several files to the speakers (SDL's silent driver), each for the time asked, shuffled or not.
  EXPECT_EQ(modplay("-q --seconds 0.1 " + m + " " + kModules + "eight.mod", "SDL_AUDIODRIVER=dummy"), 0)
      << error_output();
  EXPECT_EQ(modplay("-q --shuffle --loop-all --seconds 0.1 --stereo 50 " + m, "SDL_AUDIODRIVER=dummy timeout 1"), 124)
      << "--loop-all plays the list again and again: " << error_output();
  EXPECT_EQ(modplay("-q --loop " + m, "SDL_AUDIODRIVER=dummy timeout 1"), 124)
      << "--loop plays the song again and again: " << error_output();
}

// The left and right channels' correlation over a WAV.
double correlation(const std::string& file) {
  const std::string b = slurp(file);
  double sl = 0, sr = 0, sll = 0, srr = 0, slr = 0, n = 0;
  for (size_t i = 44; i + 3 < b.size(); i += 4, ++n) {
    auto at = [&](size_t k) { return double(int16_t(uint16_t(uint8_t(b[k])) | uint16_t(uint8_t(b[k + 1])) << 8)); };
    const double l = at(i), r = at(i + 2);
    sl += l, sr += r, sll += l * l, srr += r * r, slr += l * r;
  }
  const double cov = slr / n - sl / n * sr / n;
  return cov / std::sqrt((sll / n - sl / n * sl / n) * (srr / n - sr / n * sr / n));
}

TEST_F(Modplay, StereoSeparation) {
  struct Case {
    const char* option;
    double low, high;
  };
  // six.mod: three channels to each side, each its own note.
  for (const Case& c : {Case{"", 0.9, 1.0}, Case{"--stereo 0", 0.99, 1.0}, Case{"--stereo 100", -1.0, 0.5}}) {
    SCOPED_TRACE(*c.option ? c.option : "the card's own pans");
    ASSERT_EQ(modplay(std::string("-q --seconds 1 ") + c.option + " --wav " + path("s.wav") + " " + kModules + "six.mod"),
              0)
        << error_output();
    const double r = correlation(path("s.wav"));
    EXPECT_GE(r, c.low);
    EXPECT_LE(r, c.high);
  }
}

}  // namespace
