// The tracker player (`vorn modplay` without --as-demo) on one generated module per effect that it
// plays as ProTracker does (tools/make_test_modules.py, fx_*.mod). What each must give is worked
// out here from the tracker's own rules (ProTracker's sine, its period arithmetic, 2.5 / tempo
// seconds a tick), never from a run of the player; the pitch is measured in the WAV.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/modplay_support.h"

namespace {

using namespace modplay_test;

// ProTracker 2's mt_VibratoTable, the wave of its vibrato and tremolo.
constexpr std::array<int, 32> kSine = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                       224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                       212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// The tracker player's card plays 14 voices, at 44,100 Hz; the demo's 20, at 30,870.
constexpr double kCardRate = 44100;

// A WAV's two channels summed, and its rate.
struct Sound {
  std::vector<int> wave;
  double rate = 0;
};

Sound sound(const std::string& file) { return {wav_mono(file), double(read_wav(file).rate)}; }

double tick_seconds(int tempo) { return 2.5 / tempo; }

// The path of a song as (order, row) at each row's tick.
std::vector<std::pair<unsigned, unsigned>> rows_played(const std::vector<Tick>& ticks) {
  std::vector<std::pair<unsigned, unsigned>> path;
  for (const Tick& t : ticks)
    if (t.tick == 0) path.emplace_back(t.pos, t.row);
  return path;
}

// The pitch of a periodic wave between two times, from its first and last rising zero crossings
// (interpolated between frames).
double pitch_hz(const Sound& s, double from, double to) {
  const std::vector<int>& w = s.wave;
  std::vector<double> crossings;
  for (size_t i = static_cast<size_t>(from * s.rate); i + 1 < static_cast<size_t>(to * s.rate) && i + 1 < w.size(); ++i)
    if (w[i] < 0 && w[i + 1] >= 0) crossings.push_back(double(i) + double(-w[i]) / (w[i + 1] - w[i]));
  if (crossings.size() < 2) return 0;
  return double(crossings.size() - 1) * s.rate / (crossings.back() - crossings.front());
}

double rms(const Sound& s, double from, double to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(from * s.rate); i < static_cast<size_t>(to * s.rate) && i < s.wave.size(); ++i, ++n)
    sum += double(s.wave[i]) * s.wave[i];
  return n ? std::sqrt(sum / double(n)) : 0;
}

// The card's pitch of the one-cycle 64-byte saw of the modules at a period: the player's clock
// (3,579,364 Hz) over the period, over 64 bytes.
double saw_hz(int period) { return 3'579'364.0 / period / 64; }
double cents(double a, double b) { return 1200 * std::log2(a / b); }

struct LengthCase {
  const char* module;
  double seconds;  // from the rows, speeds and tempos the module holds
};

// Speed 6 at tempo 125 unless the module says otherwise: 0.12 s a row.
const LengthCase kLengths[] = {
    {"fx_tremolo.mod", 5 * 0.12},
    {"fx_pattern_loop.mod", (2 + 3 * 4 + 1) * 0.12},  // rows 2..4 four times
    {"fx_pattern_delay.mod", (3 + 3) * 0.12},         // row 1 three rows more
    {"fx_vibrato_reset.mod", 5 * 0.12},
    {"fx_fine_slide.mod", 5 * 0.12},
    {"fx_offset_again.mod", 17 * 0.12},
    {"fx_cut_then_volume.mod", 9 * 0.12},
    {"fx_break_past.mod", 4 * 0.12},
    {"fx_tempo.mod", 6 * tick_seconds(32) + 18 * tick_seconds(127)},
    {"fx_delay_no_note.mod", 4 * 0.12},
};

class TrackerLength : public Modplay, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(TrackerLength, OnceThroughTheSongAsTheRulesGiveIt) {
  const LengthCase& c = GetParam();
  ASSERT_EQ(modplay("-q --wav " + path("once.wav") + " " + kModules + c.module), 0) << error_output();
  const Wav w = read_wav(path("once.wav"));
  // Ticks fall on the card's 1 kHz interrupt nearest their exact time.
  EXPECT_NEAR(double(w.frames) / w.rate, c.seconds, 0.002);
}

std::string length_name(const ::testing::TestParamInfo<LengthCase>& info) {
  std::string name = info.param.module;
  name = name.substr(3, name.size() - 7);  // fx_NAME.mod
  name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
  return name;
}

INSTANTIATE_TEST_SUITE_P(EffectModules, TrackerLength, ::testing::ValuesIn(kLengths), length_name);

class Tracker : public Modplay {};

TEST_F(Tracker, TremoloSwingsTheVolumeByProTrackersSine) {
  const std::vector<Tick> ticks = trace("fx_tremolo.mod");
  // 7 48 around 32: speed 4 (the wave moves 16 a tick), depth 8 (the sine x 8 / 64).
  int position = 0;
  for (unsigned row = 0; row < 4; ++row) {
    const std::vector<Tick> r = row_ticks(ticks, 0, row);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].channels[0].volume, 32u) << "row " << row << ": the swing ends with the row";
    for (unsigned t = 1; t < 6; ++t) {
      const int a = kSine[(position >> 2) & 31] * 8 / 64;
      const int heard = std::clamp((position & 0xFF) < 128 ? 32 + a : 32 - a, 0, 63);
      EXPECT_EQ(r[t].channels[0].volume, unsigned(heard)) << "row " << row << " tick " << t;
      position = (position + 16) & 0xFF;
    }
  }
  EXPECT_EQ(row_ticks(ticks, 0, 4).at(3).channels[0].volume, 32u) << "no tremolo on row 4";

  // Heard: over 20 dB between the loudest and the quietest tick (the references give 21-22).
  ASSERT_EQ(modplay("-q --gain 0 --no-highpass --wav " + path("t.wav") + " " + kModules + "fx_tremolo.mod"), 0);
  const Sound wave = sound(path("t.wav"));
  double loudest = 0, quietest = 1e9;
  for (double t = 0.02; t + 0.02 < 0.48; t += 0.02) {
    loudest = std::max(loudest, rms(wave, t, t + 0.02));
    quietest = std::min(quietest, rms(wave, t, t + 0.02));
  }
  EXPECT_GT(20 * std::log10(loudest / quietest), 20.0);
}

TEST_F(Tracker, PatternLoopPlaysItsRowsAgain) {
  const auto path_played = rows_played(trace("fx_pattern_loop.mod"));
  std::vector<std::pair<unsigned, unsigned>> expected = {{0, 0}, {0, 1}};
  for (int i = 0; i < 4; ++i)
    for (unsigned row = 2; row <= 4; ++row) expected.emplace_back(0, row);
  expected.emplace_back(0, 5);
  EXPECT_EQ(path_played, expected);
}

TEST_F(Tracker, PatternDelayHoldsTheRowAndItsEffectsGoOn) {
  const std::vector<Tick> ticks = trace("fx_pattern_delay.mod");
  const std::vector<Tick> row1 = row_ticks(ticks, 0, 1);
  ASSERT_EQ(row1.size(), 24u);  // 6 ticks, and 3 x 6 more
  for (unsigned t = 0; t < 24; ++t) EXPECT_EQ(row1[t].tick, t);
  // A01 on the other channel: one down on each tick but the row's first, from 48.
  EXPECT_EQ(row1.back().channels[1].volume, 48u - 23u);
  EXPECT_EQ(row1[0].channels[0].trigger, '-') << "no note again";
}

TEST_F(Tracker, VibratoByProTrackersSineDownFirst) {
  const std::vector<Tick> ticks = trace("fx_vibrato_reset.mod");
  // 4 88 on 428, then 400: speed 8 (the wave moves 32 a tick), depth 8 (the sine x 8 / 128), read
  // before it moves, the period up (the pitch down) in the first half.
  int position = 0;
  for (unsigned row = 0; row < 2; ++row) {
    const std::vector<Tick> r = row_ticks(ticks, 0, row);
    ASSERT_EQ(r.size(), 6u);
    for (unsigned t = 1; t < 6; ++t) {
      const int a = kSine[(position >> 2) & 31] * 8 / 128;
      const int period = position < 128 ? 428 + a : 428 - a;
      // The card's frequency for that period, as the tracker player tunes it (tracker.h).
      const unsigned expected = static_cast<unsigned>(((3'579'364ull * 512 + period * 22050ull) / (period * 44100ull)) << 1);
      EXPECT_EQ(r[t].channels[0].freq, expected) << "row " << row << " tick " << t << " period " << period;
      position = (position + 32) & 0xFF;
    }
  }
}

TEST_F(Tracker, VibratoEndsWhenTheCellIsEmpty) {
  const std::vector<Tick> ticks = trace("fx_vibrato_reset.mod");
  const unsigned note = row_ticks(ticks, 0, 0).at(0).channels[0].freq;
  bool moved = false;
  for (const Tick& t : row_ticks(ticks, 0, 1)) moved |= t.channels[0].freq != note;
  EXPECT_TRUE(moved) << "the vibrato plays on row 1";
  for (unsigned row : {2u, 3u})
    for (const Tick& t : row_ticks(ticks, 0, row)) EXPECT_EQ(t.channels[0].freq, note) << "row " << row;
}

TEST_F(Tracker, FineSlidesMoveThePitchHeld) {
  const std::vector<Tick> ticks = trace("fx_fine_slide.mod");
  // E14, E1F, E26 on 428: once each, on the row's tick.
  const int periods[] = {428, 424, 409, 415};
  for (unsigned row = 0; row < 4; ++row)
    for (const Tick& t : row_ticks(ticks, 0, row)) EXPECT_EQ(t.channels[0].period, unsigned(periods[row])) << "row " << row;

  ASSERT_EQ(modplay("-q --gain 0 --no-highpass --wav " + path("f.wav") + " " + kModules + "fx_fine_slide.mod"), 0);
  const Sound wave = sound(path("f.wav"));
  for (unsigned row = 0; row < 4; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const double heard = pitch_hz(wave, row * 0.12 + 0.01, row * 0.12 + 0.115);
    // The card steps through a sample in 1/512ths at 44,100 Hz: within half a step of the pitch,
    // and a cent for the measure.
    const double steps = saw_hz(periods[row]) * 64 / kCardRate * 512;
    EXPECT_NEAR(cents(heard, saw_hz(periods[row])), 0.0, cents(steps + 0.5, steps) + 1) << heard << " Hz";
  }
  // E1F on 424 is 62 cents up, as the references hear it.
  EXPECT_NEAR(cents(saw_hz(409), saw_hz(424)), 62.4, 0.1);
}

TEST_F(Tracker, OffsetZeroTakesTheLastOffsetAgain) {
  // The sample is silent for its first 4,096 bytes: from offset 0x10 a note is loud at once.
  for (const char* player : {"", "--as-demo"}) {
    SCOPED_TRACE(*player ? player : "tracker");
    ASSERT_EQ(modplay(std::string("-q --gain 0 --no-highpass ") + player + " --wav " + path("o.wav") + " " + kModules +
                      "fx_offset_again.mod"),
              0);
    const Sound wave = sound(path("o.wav"));
    const double row8 = 8 * 0.12 + (*player ? 0.02 : 0.0);  // the demo's player starts 20 ms later
    EXPECT_GT(rms(wave, 0.03, 0.1), 500.0) << "9 10 on row 0";
    if (*player) EXPECT_LT(rms(wave, row8 + 0.03, row8 + 0.1), 50.0) << "the demo's 900 starts at the top";
    else EXPECT_GT(rms(wave, row8 + 0.03, row8 + 0.1), 500.0) << "900 on row 8";
  }
}

TEST_F(Tracker, CutSilencesAndAVolumeBringsTheNoteBack) {
  const std::vector<Tick> ticks = trace("fx_cut_then_volume.mod");
  const std::vector<Tick> row0 = row_ticks(ticks, 0, 0);
  EXPECT_EQ(row0.at(1).channels[0].volume, 63u);
  for (unsigned t = 2; t < 6; ++t) EXPECT_EQ(row0.at(t).channels[0].volume, 0u) << "EC2 from tick 2";
  EXPECT_EQ(row_ticks(ticks, 0, 4).at(0).channels[0].volume, 48u) << "C30";
  EXPECT_EQ(row_ticks(ticks, 0, 4).at(0).channels[0].period, 428u) << "the same note, still playing";

  ASSERT_EQ(modplay("-q --gain 0 --no-highpass --wav " + path("c.wav") + " " + kModules + "fx_cut_then_volume.mod"), 0);
  const Sound wave = sound(path("c.wav"));
  // Rows 1..3: silence, not a level the voice stopped on.
  double mean = 0;
  int peak = 0;
  const size_t from = size_t(0.13 * wave.rate), to = size_t(0.47 * wave.rate);
  for (size_t i = from; i < to; ++i) {
    mean += wave.wave[i];
    peak = std::max(peak, std::abs(wave.wave[i]));
  }
  mean /= double(to - from);
  EXPECT_LT(peak, 16);
  EXPECT_LT(std::abs(mean), 4.0);
  EXPECT_GT(rms(wave, 0.5, 0.6), 500.0) << "row 4: heard again";
}

TEST_F(Tracker, BreakPastTheLastRowStartsTheNextPatternAtItsTop) {
  const std::vector<std::pair<unsigned, unsigned>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  EXPECT_EQ(rows_played(trace("fx_break_past.mod")), expected);
}

TEST_F(Tracker, TempoAtItsExactRate) {
  const std::vector<Tick> ticks = trace("fx_tempo.mod");
  struct Row {
    unsigned row;
    int tempo;
  };
  for (const Row& r : {Row{0, 32}, Row{1, 127}, Row{2, 127}}) {
    SCOPED_TRACE("row " + std::to_string(r.row));
    const std::vector<Tick> t = row_ticks(ticks, 0, r.row);
    ASSERT_EQ(t.size(), 6u);
    // Five tick spans, each end on the 1 ms interrupt nearest it (and the first after a change of
    // tempo up to one more off): within half a millisecond a tick. Whole ticks a second would be
    // 5.5 ms off at 32 and 0.3 ms at 127.
    EXPECT_NEAR((t[5].time - t[0].time) / 5, tick_seconds(r.tempo), 0.0005);
  }
}

TEST_F(Tracker, NoteDelayWithoutANoteStartsNothing) {
  for (const char* player : {"", "--as-demo"}) {
    SCOPED_TRACE(*player ? player : "tracker");
    const std::vector<Tick> ticks = trace("fx_delay_no_note.mod", player);
    std::string row1, row2;
    for (const Tick& t : row_ticks(ticks, 0, 1)) row1 += t.channels[0].trigger;
    for (const Tick& t : row_ticks(ticks, 0, 2)) row2 += t.channels[0].trigger;
    EXPECT_EQ(row1, *player ? "---n--" : "------") << "the demo's player starts its last note again";
    EXPECT_EQ(row2, "---n--") << "ED3 with a note";
  }
}

TEST_F(Tracker, EveryLayoutStillPlays) {
  for (const char* module : {"six.mod", "eight.mod", "old15.mod"}) {
    SCOPED_TRACE(module);
    const std::vector<Tick> ticks = trace(module);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().channels.size(), std::string(module) == "six.mod" ? 6u : std::string(module) == "eight.mod" ? 8u : 4u);
  }
}

}  // namespace
