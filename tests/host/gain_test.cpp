// The make-up gain: 0 dB hands the card's output on untouched, the default brings the demo's music to
// a listening level without clipping, and what does clip is counted.
#include "host/audio/gain.h"
#include "host/audio/high_pass.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "demo/control/demo_main.h"
#include "host/run/keys.h"
#include "host/audio/wav_writer.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;

struct Collect : pc::AudioSink {
  std::vector<int16_t> samples;
  std::vector<const int16_t*> blocks;
  void audio(std::span<const int16_t> stereo, uint32_t) override {
    blocks.push_back(stereo.data());
    samples.insert(samples.end(), stereo.begin(), stereo.end());
  }
};

TEST(Gain, ScalesRoundsAndSaturates) {
  struct Case {
    double db;
    std::vector<int16_t> in, out;
    uint64_t clipped;
  };
  const Case cases[] = {
      {0.0, {0, 1, -1, 32767, -32768, 12345}, {0, 1, -1, 32767, -32768, 12345}, 0},
      // 20*log10(2): twice the amplitude; the ends saturate and are counted.
      {20 * std::log10(2.0), {0, 1, -1, 16383, -16384, 16384, -16385}, {0, 2, -2, 32766, -32768, 32767, -32768}, 2},
      // Half: a half rounds away from zero, the same on both sides of the wave.
      {-20 * std::log10(2.0), {0, 1, -1, 3, -3, 32767, -32768}, {0, 1, -1, 2, -2, 16384, -16384}, 0},
      {18.0, {3482, -3482, 4200}, {27659, -27659, 32767}, 1},
  };
  for (const Case& c : cases) {
    Collect sink;
    host::GainSink gain(&sink, {c.db, /*high_pass=*/false});
    gain.audio(c.in, 30870);
    EXPECT_EQ(sink.samples, c.out) << c.db << " dB";
    EXPECT_EQ(gain.clipped(), c.clipped) << c.db << " dB";
    EXPECT_EQ(gain.clip_warning().empty(), c.clipped == 0) << c.db << " dB";
  }
}

// A gain that is no number, or so large that a sample times it could overflow, never gets as far as
// a factor (NaN became INT64_MIN, whose negation is undefined).
TEST(Gain, OnlyGainsInItsRangeMakeAFactor) {
  for (const double db : {std::nan(""), HUGE_VAL, -HUGE_VAL, 40.001, -60.001, 1e300})
    EXPECT_THROW(host::Gain{db}, std::invalid_argument) << db;
  for (const double db : {-60.0, 0.0, 40.0}) EXPECT_NO_THROW(host::Gain{db}) << db;
  // The loudest gain on the widest sample the high-pass can give saturates, without overflow.
  const host::Gain loudest(host::kHighestGainDb);
  const std::vector<int32_t> wide = {131071, -131072, 1, -1};
  std::vector<int16_t> out(wide.size());
  EXPECT_EQ(loudest.apply(wide, out), 2u);
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 100, -100}));
}

// The coupling: a step becomes a pulse that decays to nothing, a tone passes as it was, and the same
// samples give the same bits however the blocks are cut.
TEST(HighPass, TakesOutWhatLastsAndKeepsWhatMoves) {
  constexpr uint32_t kRate = 30870;
  std::vector<int32_t> step(2 * kRate, 10000);  // one second of a held offset, both channels
  host::HighPass coupling;
  coupling.apply(step, kRate);
  EXPECT_EQ(step[0], 10000);                              // the step itself passes
  EXPECT_NEAR(step[2 * (kRate / 32)], 10000 * 0.37, 400);  // one time constant, 1 / (2 pi 5 Hz), on
  EXPECT_LE(std::abs(step[2 * kRate - 2]), 1);            // and after a second, nothing

  std::vector<int32_t> tone(2 * kRate);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int32_t>(std::lround(20000 * std::sin(2 * M_PI * 440 * double(i / 2) / kRate)));
  std::vector<int32_t> passed = tone;
  host::HighPass another;
  another.apply(passed, kRate);
  int32_t largest_change = 0;
  for (size_t i = kRate; i < tone.size(); ++i) largest_change = std::max(largest_change, std::abs(passed[i] - tone[i]));
  EXPECT_LT(largest_change, 250);  // 440 Hz passes within 1.3 % (a phase lead of 0.65 degrees)

  std::vector<int32_t> in_pieces = tone;
  host::HighPass pieces;
  for (size_t at = 0; at < in_pieces.size(); at += 2 * 97) {
    const size_t n = std::min<size_t>(2 * 97, in_pieces.size() - at);
    pieces.apply(std::span<int32_t>(in_pieces.data() + at, n), kRate);
  }
  EXPECT_EQ(in_pieces, passed);
}

// The card's 16-bit samples take a faster way through the high-pass (both channels stepped at once,
// and the gain in the same pass): the same bits as the in-place rule then the gain, on signals at
// the ends of the range that push its state furthest, whatever the blocks (odd lengths, single
// frames) and in place or not.
TEST(HighPass, TheCardsSamplesTakeTheRulesBitsByEveryWay) {
  struct Signal {
    const char* name;
    int16_t (*at)(size_t sample);
  };
  const Signal signals[] = {
      {"full-scale square", [](size_t i) { return static_cast<int16_t>((i / 2 / 37) % 2 ? INT16_MIN : INT16_MAX); }},
      {"alternating ends", [](size_t i) { return static_cast<int16_t>((i / 2) % 2 ? INT16_MIN : INT16_MAX); }},
      {"held low, then a jump", [](size_t i) { return static_cast<int16_t>(i < 40000 ? INT16_MIN : INT16_MAX); }},
      {"noise", [](size_t i) { return static_cast<int16_t>((i * 2654435761u) >> 16); }},
  };
  const size_t cuts[] = {1, 2, 3, 7, 8, 9, 882, 4096};
  for (const uint32_t rate : {44100u, 30870u}) {
    for (const Signal& signal : signals) {
      SCOPED_TRACE(std::string(signal.name) + " at " + std::to_string(rate));
      std::vector<int16_t> in(2 * 30000 + 2);
      for (size_t i = 0; i < in.size(); ++i) in[i] = signal.at(i);
      std::vector<int32_t> rule(in.begin(), in.end());
      host::HighPass reference;
      reference.apply(rule, rate);
      const host::Gain gain(18.0);
      std::vector<int16_t> gained(rule.size());
      const uint64_t clipped = gain.apply(rule, gained);

      host::HighPass wide_way, gained_way, in_place_way;
      std::vector<int32_t> wide(in.size());
      std::vector<int16_t> out(in.size()), in_place = in;
      uint64_t out_clipped = 0, in_place_clipped = 0;
      size_t at = 0;
      for (size_t piece = 0; at < in.size(); ++piece) {
        const size_t n = std::min(2 * cuts[piece % std::size(cuts)], in.size() - at);
        const std::span<const int16_t> block(in.data() + at, n);
        wide_way.apply(block, std::span<int32_t>(wide.data() + at, n), rate);
        out_clipped += gain.apply(gained_way, block, std::span<int16_t>(out.data() + at, n), rate);
        const std::span<int16_t> here(in_place.data() + at, n);
        in_place_clipped += gain.apply(in_place_way, here, here, rate);
        at += n;
      }
      EXPECT_EQ(wide, rule);
      EXPECT_EQ(out, gained);
      EXPECT_EQ(in_place, gained);
      EXPECT_EQ(out_clipped, clipped);
      EXPECT_EQ(in_place_clipped, clipped);
    }
  }
}

TEST(Gain, ZeroDecibelsWithoutTheHighPassForwardsTheCardsOwnBlocks) {
  Collect sink;
  host::GainSink gain(&sink, {0.0, /*high_pass=*/false});
  const std::vector<int16_t> block = {5, -7, 32767, -32768};
  gain.audio(block, 30870);
  ASSERT_EQ(sink.blocks.size(), 1u);
  EXPECT_EQ(sink.blocks[0], block.data());  // not even copied
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<int16_t> wav_samples(const std::string& bytes) {
  std::vector<int16_t> s((bytes.size() - 44) / 2);
  std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
  return s;
}

int peak(const std::vector<int16_t>& s) {
  int p = 0;
  for (int16_t v : s) p = std::max(p, std::abs(int{v}));
  return p;
}

// The largest average over any `seconds` of one channel, as a fraction of full scale: the DC offset a
// listener hears as a thump when it comes and goes.
double largest_offset(const std::vector<int16_t>& stereo, uint32_t rate, double seconds) {
  const auto window = static_cast<size_t>(rate * seconds);
  double largest = 0;
  for (size_t channel = 0; channel < 2; ++channel) {
    const size_t frames = stereo.size() / 2;
    for (size_t start = 0; start + window <= frames; start += window / 2) {
      double sum = 0;
      for (size_t i = start; i < start + window; ++i) sum += stereo[2 * i + channel];
      largest = std::max(largest, std::abs(sum / double(window)) / 32768.0);
    }
  }
  return largest;
}

// The whole demo three ways, each in a process of its own: straight from the card into a WAV as it
// was written before there was an output stage, through `vorn render --gain 0 --no-highpass`, and at
// the default gain with the coupling's high-pass.
TEST(Gain, TheDemoRawIsTheCardAndAtTheDefaultPeaksBelowMinusOneDbfsWithoutDc) {
  const fs::path dir = fs::temp_directory_path() / ("vorn_gain_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string card = (dir / "card.wav").string(), zero = (dir / "zero.wav").string(),
                    standard = (dir / "default.wav").string();
  const pid_t child = fork();
  if (child == 0) {
    pc::Machine m;
    host::WavWriter wav(card, 30870, uint64_t{30870} * 600);  // far below 4 GiB: a plain WAV header, as render writes
    m.set_audio_sink(&wav);
    for (const auto& k : host::parse_key_press("2@1")) m.keyboard().schedule(k.at, k.code);
    m.run(demo::demo_main);
    m.idle_for(pc::kPicosPerSecond / 2);  // render's --tail
    m.gf1().flush();
    wav.finish();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string vorn = std::string(VORN_BINARY_DIR) + "/vorn render -q --port 2 ";
  ASSERT_EQ(std::system((vorn + "--gain 0 --no-highpass --wav " + zero + " 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((vorn + "--wav " + standard + " 2>" + (dir / "err.txt").string()).c_str()), 0);

  const std::string card_bytes = slurp(card), zero_bytes = slurp(zero);
  ASSERT_GT(card_bytes.size(), 44u + 4 * 30870 * 60);
  EXPECT_TRUE(card_bytes == zero_bytes) << "--gain 0 --no-highpass is not the card's own output";

  const std::vector<int16_t> raw = wav_samples(zero_bytes), louder = wav_samples(slurp(standard));
  ASSERT_EQ(raw.size(), louder.size());
  Collect expected;
  host::GainSink stage(&expected, host::OutputLevel{});
  stage.audio(raw, 30870);
  size_t differ = 0;
  for (size_t i = 0; i < raw.size(); ++i) differ += expected.samples[i] != louder[i];
  EXPECT_EQ(differ, 0u);
  const double peak_dbfs = 20 * std::log10(peak(louder) / 32768.0);
  EXPECT_LE(peak_dbfs, -1.0);
  EXPECT_GE(peak_dbfs, -3.0);  // and a listening level, not the card's -19.5
  EXPECT_EQ(slurp(dir / "err.txt").find("clipped"), std::string::npos);

  // The card's stopped voices leave offsets of a fifth of full scale over 100 ms at this gain (measured:
  // 0.22), held for seconds; the coupling lets through a third of such a step, decaying within a few
  // tens of milliseconds (0.07), and nothing that lasts (over 1 s: 0.077 before, 0.0075 after).
  std::vector<int16_t> raw_louder = raw;
  host::Gain(host::kDefaultGainDb).apply(raw_louder);
  EXPECT_GT(largest_offset(raw_louder, 30870, 0.1), 0.15);
  EXPECT_LT(largest_offset(louder, 30870, 0.1), largest_offset(raw_louder, 30870, 0.1) / 2.5);
  EXPECT_GT(largest_offset(raw_louder, 30870, 1.0), 0.05);
  EXPECT_LT(largest_offset(louder, 30870, 1.0), 0.01);

  // Too much gain says how much it clipped.
  ASSERT_EQ(std::system((vorn + "--gain 30 --wav " + zero + " 2>" + (dir / "err.txt").string()).c_str()), 0);
  EXPECT_NE(slurp(dir / "err.txt").find("samples clipped at a gain of +30.0 dB"), std::string::npos) << slurp(dir / "err.txt");
  fs::remove_all(dir);
}

}  // namespace
