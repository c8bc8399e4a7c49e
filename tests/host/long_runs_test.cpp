// Runs that end before their time keep what they made: a Ctrl-C or SIGTERM, or a machine too slow
// for its own timer interrupt. And runs of a day stay in the memory of a minute.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/files/output_file.h"
#include "tests/host/child_process.h"
#include "tests/host/wav_check.h"

namespace {

namespace fs = std::filesystem;
using test_support::Finished;
using test_support::read_file;
using test_support::run_vorn;

class LongRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorn_long_runs_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs vorn and sends it `signal` once the temporary file of `file` has grown past `bytes`, so
  // that the run is well under way and far from its end.
  Finished interrupted(const std::vector<std::string>& arguments, const std::string& file, uintmax_t bytes,
                       int signal) {
    bool sent = false;
    const Finished f = run_vorn(arguments, dir_, [&](pid_t pid) {
      sent = test_support::wait_for(pid, [&] {
        std::error_code e;
        for (const auto& entry : fs::directory_iterator(dir_, e)) {
          const std::string name = entry.path().filename().string();
          if (host::is_temporary_name_of(name, file) && fs::file_size(entry.path(), e) > bytes && !e) return true;
        }
        return false;
      });
      if (sent) ::kill(pid, signal);
    });
    EXPECT_TRUE(sent) << "the run ended before " << file << " reached " << bytes << " bytes: " << f.err;
    return f;
  }

  void expect_no_part_files() {
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".part") << e.path();
  }

  fs::path dir_;
};

// What a player finds in an MP4: its streams, its length and its video frames.
struct Movie {
  std::string problem;
  int streams = 0;
  double seconds = 0;
  int video_packets = 0;
};

Movie open_movie(const fs::path& path) {
  Movie m;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return m.problem = "cannot open", m;
  if (avformat_find_stream_info(format, nullptr) < 0) m.problem = "no stream information";
  m.streams = static_cast<int>(format->nb_streams);
  m.seconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    if (format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++m.video_packets;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return m;
}

TEST_F(LongRuns, ASignalLeavesEveryOutputFinished) {
  {
    SCOPED_TRACE("vorn render, Ctrl-C");
    const Finished f = interrupted({"render", "-q", "--port", "2", "--video", "x.mp4", "--wav", "x.wav", "--summary",
                                    "x.json", "--trace-io", "x.trace", "--hashes", "x.hashes"},
                                   "x.wav", 1u << 20, SIGINT);
    EXPECT_EQ(f.exit_code, 130) << f.err;
    EXPECT_NE(f.err.find("interrupted by SIGINT"), std::string::npos) << f.err;
    const auto wav = test_support::check_wav(dir_ / "x.wav");
    EXPECT_EQ(wav.problem, "");
    EXPECT_GT(wav.data_bytes, 1u << 20);
    const Movie movie = open_movie(dir_ / "x.mp4");
    EXPECT_EQ(movie.problem, "");
    EXPECT_EQ(movie.streams, 2);
    EXPECT_GT(movie.video_packets, 100);
    // The picture and the sound end together, where the run was stopped.
    const double wav_seconds = double(wav.data_bytes) / 4 / wav.rate;
    EXPECT_NEAR(movie.seconds, wav_seconds, 0.1);
    const auto summary = nlohmann::json::parse(read_file(dir_ / "x.json"));
    EXPECT_EQ(summary["interrupted"], true);
    EXPECT_EQ(summary["exit_code"], 130);
    EXPECT_EQ(summary["stopped"], "interrupted by SIGINT");
    EXPECT_EQ(summary["frames"].size(), static_cast<size_t>(movie.video_packets));
    const std::string trace = read_file(dir_ / "x.trace");
    EXPECT_EQ(trace.back(), '\n');
    // The fingerprint says what the process and the summary say, and ends where the summary does.
    const std::string hashes = read_file(dir_ / "x.hashes");
    EXPECT_EQ(hashes.rfind("exit 130 end_ns " + std::to_string(summary["end_ns"].get<int64_t>()) + "\n", 0), 0u)
        << hashes.substr(0, 40);
    expect_no_part_files();
  }
  {
    SCOPED_TRACE("vorn modplay, SIGTERM");
    const std::string module = std::string(VORN_SOURCE_DIR) + "/tests/data/modules/eight.mod";
    const Finished f = interrupted(
        {"modplay", "--seconds", "86400", "--rate", "44100", "--wav", "m.wav", "--trace-ticks", "m.txt", module},
        "m.wav", 4u << 20, SIGTERM);
    EXPECT_EQ(f.exit_code, 143) << f.err;
    const auto wav = test_support::check_wav(dir_ / "m.wav");
    EXPECT_EQ(wav.problem, "");
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_GT(wav.data_bytes, 4u << 20);
    const std::string trace = read_file(dir_ / "m.txt");
    EXPECT_NE(trace.find("interrupted by SIGTERM\n"), std::string::npos) << trace.substr(trace.size() - 200);
    expect_no_part_files();
  }
}

// The player's handler takes interrupts again before its work; with port accesses 200 times slower
// than the default that work outlasts the timer's period, and every interrupt starts another handler
// inside the last one.
TEST_F(LongRuns, AMachineTooSlowForTheMusicStopsWithOneLineAndItsFiles) {
  const Finished f = run_vorn({"render", "-q", "--port", "2", "--io-ns", "200000", "--summary", "s.json", "--wav",
                               "s.wav", "--trace-io", "s.trace", "--hashes", "s.hashes"},
                              dir_);
  EXPECT_EQ(f.signal, 0);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err, "vorn: interrupt handlers nested 64 deep: the machine is too slow for the music\n");
  const auto wav = test_support::check_wav(dir_ / "s.wav");
  EXPECT_EQ(wav.problem, "");
  EXPECT_GT(wav.data_bytes, 0u);
  const auto summary = nlohmann::json::parse(read_file(dir_ / "s.json"));
  EXPECT_EQ(summary["exit_code"], 1);
  EXPECT_EQ(summary["stopped"], "interrupt handlers nested 64 deep: the machine is too slow for the music");
  EXPECT_GT(summary["frames"].size(), 10u);
  EXPECT_GT(fs::file_size(dir_ / "s.trace"), 0u);
  EXPECT_EQ(read_file(dir_ / "s.hashes").rfind("exit 1 end_ns " + std::to_string(summary["end_ns"].get<int64_t>()), 0), 0u);
  expect_no_part_files();
}

// An hour of virtual time, where the queues and logs that grow with the run would show. Measured as
// the process's peak resident set.
TEST_F(LongRuns, MemoryStaysFlatOverAnHour) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's own bookkeeping is most of the figure";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizer's own bookkeeping is most of the figure";
#endif
#endif
  const std::string module = std::string(VORN_SOURCE_DIR) + "/demo/assets/vorn.mod";
  const std::string null = test_support::own_device(dir_, "null", 1, 3);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"an hour of modplay at 44.1 kHz", {"modplay", "-q", "--seconds", "3600", "--rate", "44100", "--wav", null, module}},
      {"an hour at the prompt, then the demo, with a summary",
       {"render", "-q", "--key", "2@3600", "--max-seconds", "3700", "--summary", null, "--wav", null}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished f = run_vorn(c.arguments, dir_);
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_LT(f.peak_rss_kb, 50 * 1024);
  }
}

}  // namespace
