// Where the outputs go: special files written in place rather than replaced, two outputs on one file
// refused before the run, the frames of an earlier run kept unless replaced on purpose, a full disk
// named at the write that meets it, and WAVs of any length, RF64 past 4 GiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/wav_writer.h"
#include "host/files/output_file.h"
#include "host/files/output_paths.h"
#include "host/video/frame_files.h"
#include "tests/host/child_process.h"
#include "tests/host/wav_check.h"

namespace {

namespace fs = std::filesystem;
using test_support::Finished;
using test_support::read_file;
using test_support::run_vorn;

class Outputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorn_outputs_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string device(const char* name, unsigned major_number, unsigned minor_number) {
    return test_support::own_device(dir_, name, major_number, minor_number);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir_)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }

  fs::path dir_;
};

bool is_character_device(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The frames of a run's summary, or -1 when the text is no summary.
long summary_frames(const std::string& text) {
  try {
    return static_cast<long>(nlohmann::json::parse(text).at("frames").size());
  } catch (const std::exception&) {
    return -1;
  }
}

// Everything a FIFO carries, read while `vorn` writes it; gives up once `writer_done` is set and
// nothing has come for a while (a vorn that never writes the FIFO must not hang the test).
std::string read_fifo(const fs::path& fifo, const std::atomic<bool>& writer_done) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "cannot open the FIFO";
  std::string text;
  bool writer_seen = false;
  int idle_after_done = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 20);
    char block[65536];
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) {
      text.append(block, static_cast<size_t>(n));
      writer_seen = true;
      continue;
    }
    if (n == 0 && writer_seen) break;  // the writer closed its end
    if (writer_done && ++idle_after_done > 50) break;
  }
  ::close(fd);
  return text;
}

TEST_F(Outputs, SpecialFilesAreWrittenInPlace) {
  const std::vector<std::string> run = {"render", "-q", "--port", "2", "--tail", "0"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = run;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  {
    SCOPED_TRACE("a FIFO: its reader gets the whole summary, and it stays a FIFO");
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] { received = read_fifo(fifo, done); });
    const Finished f = run_vorn(with({"--summary", "fifo"}), dir_);
    done = true;
    reader.join();
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_GT(summary_frames(received), 1000);
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
  {
    SCOPED_TRACE("standard output, as - and as /dev/stdout");
    Finished f = run_vorn(with({"--summary", "-"}), dir_);
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_GT(summary_frames(f.out), 1000);
    f = run_vorn(with({"--trace-io", "/dev/stdout"}), dir_);
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_NE(f.out.find(" int 0x21 ax=0x4C00"), std::string::npos) << f.out.substr(0, 200);
  }
  {
    SCOPED_TRACE("a WAV to standard output redirected to a file: its sizes written back at the end");
    const Finished f = run_vorn(with({"--wav", "-"}), dir_);
    EXPECT_EQ(f.exit_code, 0) << f.err;
    std::ofstream(dir_ / "out.wav", std::ios::binary) << f.out;
    const auto w = test_support::check_wav(dir_ / "out.wav");
    EXPECT_EQ(w.problem, "");
    EXPECT_FALSE(w.streamed);
    EXPECT_GT(w.data_bytes, 1'000'000u);
    fs::remove(dir_ / "out.wav");
  }
  {
    SCOPED_TRACE("a character device stays the device");
    const std::string null = device("null", 1, 3);
    const Finished f = run_vorn(with({"--summary", null, "--wav", null, "--trace-io", null}), dir_);
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_TRUE(is_character_device(null));
    if (null != "/dev/null") fs::remove(null);
  }
  {
    SCOPED_TRACE("a symbolic link: the file it points to gets the output, and the link stays");
    fs::create_directories(dir_ / "real");
    fs::create_symlink("real/summary.json", dir_ / "link.json");
    const Finished f = run_vorn(with({"--summary", "link.json"}), dir_);
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
    EXPECT_GT(summary_frames(read_file(dir_ / "real" / "summary.json")), 1000);
  }
  // Nothing half-written left anywhere.
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
}

TEST_F(Outputs, TwoOutputsOnOneFileAreRefusedBeforeTheRun) {
  fs::create_directories(dir_ / "sub");
  fs::create_directories(dir_ / "frames");
  std::ofstream(dir_ / "existing") << "x";
  fs::create_hard_link(dir_ / "existing", dir_ / "hard");
  fs::create_symlink("existing", dir_ / "soft");
  const std::vector<std::string> before = names();
  // The run would stop at once at its time limit, with exit code 1, if the check let it start.
  const std::vector<std::string> render = {"render", "-q", "--port", "2", "--max-seconds", "0.01"};
  const std::vector<std::vector<std::string>> cases = {
      {"--wav", "x", "--summary", "x"},
      {"--wav", "x", "--trace-io", "x"},
      {"--wav", "x", "--trace-io", "./x"},
      {"--wav", "x.mkv", "--video", "sub/../x.mkv"},
      {"--summary", "-", "--trace-io", "/dev/stdout"},
      {"--wav", "existing", "--summary", "hard"},
      {"--wav", "existing", "--trace-io", "soft"},
      {"--frames", "frames", "--summary", "frames"},
      {"--frames", "frames", "--wav", "frames/000003.png"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = render;
    arguments.insert(arguments.end(), c.begin(), c.end());
    SCOPED_TRACE(c[0] + " " + c[1] + " " + c[2] + " " + c[3]);
    const Finished f = run_vorn(arguments, dir_);
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_NE(f.err.find("would both write"), std::string::npos) << f.err;
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
    EXPECT_EQ(names(), before);
  }
  const std::string module = std::string(VORN_SOURCE_DIR) + "/tests/data/modules/effects4.mod";
  const Finished f = run_vorn({"modplay", "-q", "--wav", "x", "--trace-ticks", "x", module}, dir_);
  EXPECT_EQ(f.exit_code, 2) << f.err;
  EXPECT_EQ(names(), before);

  // Any number of outputs may go to a device that swallows them.
  const std::string null = device("null", 1, 3);
  const Finished to_null = run_vorn({"render", "-q", "--port", "2", "--summary", null, "--wav", null}, dir_);
  EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
}

TEST_F(Outputs, FramesOfAnEarlierRunAreReplacedOnlyWhenAsked) {
  const fs::path frames = dir_ / "frames";
  fs::create_directories(frames);
  for (const char* old : {"000000.png", "000007.png", "999999.png", "notes.txt"}) std::ofstream(frames / old) << "old";
  // Ctrl-Break at the prompt ends the run early, its frames complete: a short run, fewer frames
  // than the earlier one left.
  const std::vector<std::string> run = {"render", "-q", "--key", "ctrl-break@0.2", "--frames", "frames"};

  Finished f = run_vorn(run, dir_);
  EXPECT_EQ(f.exit_code, 2);
  EXPECT_NE(f.err.find("--overwrite"), std::string::npos) << f.err;
  EXPECT_EQ(read_file(frames / "000000.png"), "old");
  EXPECT_EQ(read_file(frames / "999999.png"), "old");

  std::vector<std::string> replacing = run;
  replacing.push_back("--overwrite");
  f = run_vorn(replacing, dir_);
  EXPECT_EQ(f.exit_code, 130) << f.err;
  EXPECT_EQ(read_file(frames / "notes.txt"), "old");  // not a frame: left alone
  EXPECT_FALSE(fs::exists(frames / "999999.png"));
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(frames))
    if (e.path().extension() == ".png") ++count;
  ASSERT_GT(count, 10u);
  char last[16];
  std::snprintf(last, sizeof last, "%06zu.png", count - 1);
  EXPECT_TRUE(fs::exists(frames / last)) << "the frames are not 000000.png to " << last;
  EXPECT_EQ(read_file(frames / "000000.png").substr(0, 4), "\x89PNG");
}

TEST_F(Outputs, AFullDiskIsNamedAtTheWriteThatMeetsIt) {
  const std::string full = device("full", 1, 7);
  {
    host::OutputFile out(full);
    const std::vector<char> block(64 * 1024, 'x');
    std::string error;
    int writes = 0;
    try {
      for (; writes < 1024; ++writes) out.write(block.data(), block.size());
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "cannot write " + full + ": No space left on device");
    EXPECT_LT(writes, 64) << "not noticed within the first 4 MB";
  }
  // A day of music into it: the run ends at the first block that does not fit, with the reason.
  const std::string module = std::string(VORN_SOURCE_DIR) + "/tests/data/modules/effects4.mod";
  Finished f = run_vorn({"modplay", "-q", "--seconds", "86400", "--rate", "44100", "--wav", full, module}, dir_);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err, "vorn: cannot write " + full + ": No space left on device\n");
  f = run_vorn({"render", "-q", "--port", "2", "--trace-io", full}, dir_);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err, "vorn: --trace-io failed: cannot write " + full + ": No space left on device\n");
  EXPECT_TRUE(is_character_device(full));
  if (full != "/dev/full") fs::remove(full);
}

// --- temporary names, failed outputs, the input ------------------------------------------------

// Each output has a temporary file of its own, whatever its name's length, and of two writers of one
// name the last to finish wins whole.
TEST_F(Outputs, EachWriterHasATemporaryFileOfItsOwn) {
  for (const size_t length : {1u, 200u, 243u, 244u, 251u, 252u, 253u, 254u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    {
      host::OutputFile out((dir_ / name).string());
      out.print("%zu", length);
      out.commit();
    }
    EXPECT_EQ(read_file(dir_ / name), std::to_string(length));
    const std::string temporary = host::temporary_name_for((dir_ / name).string());
    EXPECT_LE(fs::path(temporary).filename().string().size(), 255u);
    EXPECT_TRUE(host::is_temporary_name_of(fs::path(temporary).filename().string(), name));
    fs::remove(dir_ / name);
  }
  const std::string shared = (dir_ / "shared.wav").string();
  {
    host::OutputFile first(shared), second(shared);
    first.print("first, and longer");
    second.print("second");
    const std::vector<std::string> temporaries = names();
    EXPECT_EQ(temporaries.size(), 2u);  // two files, neither named shared.wav yet
    for (const auto& t : temporaries) EXPECT_TRUE(host::is_temporary_name_of(t, "shared.wav")) << t;
    first.commit();
    EXPECT_EQ(read_file(shared), "first, and longer");
    second.commit();
  }
  EXPECT_EQ(read_file(shared), "second");
  EXPECT_EQ(names(), std::vector<std::string>{"shared.wav"});
  struct NameCase {
    const char* name;
    const char* base;
    bool temporary;
  };
  const NameCase cases[] = {
      {"a.wav.x1y2z3.part", "a.wav", true}, {"a.wav.part", "a.wav", false},     {"a.wav.x1y2z.part", "a.wav", false},
      {"b.wav.x1y2z3.part", "a.wav", false}, {"a.wav.x1y2z3.tmp", "a.wav", false}, {"a.wav.x1-2z3.part", "a.wav", false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(host::is_temporary_name_of(c.name, c.base), c.temporary) << c.name;
}

// A signal while an output waits for its FIFO's reader ends the run before it starts, and takes the
// outputs opened before it with it: nothing is left behind.
TEST_F(Outputs, ASignalWhileAFifoWaitsLeavesNothing) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const Finished f = run_vorn({"render", "-q", "--port", "2", "--summary", "s.json", "--wav", "a.wav", "--trace-io", "fifo"},
                              dir_, [&](pid_t pid) {
                                // The trace is opened last: once the WAV's temporary file is there, it waits.
                                test_support::wait_for(pid, [&] {
                                  for (const auto& n : names())
                                    if (host::is_temporary_name_of(n, "a.wav")) return true;
                                  return false;
                                });
                                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                ::kill(pid, SIGINT);
                              });
  EXPECT_EQ(f.exit_code, 130) << f.err;
  EXPECT_EQ(f.err, "vorn: interrupted by SIGINT before the run began; no file was written\n");
  EXPECT_EQ(names(), std::vector<std::string>{"fifo"});
}

// With the WAV on a full disk, the summary, the fingerprint and the video are finished all the same;
// the summary and the exit code say what failed and why.
TEST_F(Outputs, AFailedOutputLeavesTheOthersWhole) {
  const std::string full = device("full", 1, 7);
  const Finished f = run_vorn({"render", "-q", "--port", "2", "--wav", full, "--summary", "s.json", "--hashes",
                               "h.txt", "--video", "v.mkv", "--video-size", "120"},
                              dir_);
  EXPECT_EQ(f.exit_code, 1) << f.err;
  EXPECT_EQ(f.err, "vorn: --wav failed: cannot write " + full + ": No space left on device\n");
  const auto summary = nlohmann::json::parse(read_file(dir_ / "s.json"));
  EXPECT_EQ(summary["exit_code"], 1);
  ASSERT_EQ(summary["failed_outputs"].size(), 1u);
  EXPECT_EQ(summary["failed_outputs"][0]["option"], "--wav");
  EXPECT_EQ(summary["failed_outputs"][0]["path"], full);
  EXPECT_EQ(summary["failed_outputs"][0]["error"], "cannot write " + full + ": No space left on device");
  // The fingerprint is the golden run's, but for the exit code the process gave.
  const std::string hashes = read_file(dir_ / "h.txt");
  const std::string golden = read_file(std::string(VORN_SOURCE_DIR) + "/tests/golden/port2.txt");
  ASSERT_FALSE(hashes.empty());
  EXPECT_EQ(hashes.substr(0, 7), "exit 1 ");
  EXPECT_TRUE(hashes.substr(hashes.find('\n')) == golden.substr(golden.find('\n')));
  EXPECT_GT(fs::file_size(dir_ / "v.mkv"), 10'000u);
  for (const auto& n : names()) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
  if (full != "/dev/full") fs::remove(full);
}

// A disk that fills while frames are written: the frames up to the one that failed stay, none after
// it (though other threads had them ready), and the run ends there, every output having failed.
// RLIMIT_FSIZE stands in for the full disk: a frame larger than it fails as the disk would.
TEST_F(Outputs, NoFrameIsWrittenAfterTheFirstThatFailed) {
  constexpr rlim_t kLargest = 20'000;  // the title screen's frames are 2 to 9 kB, the pictures' 27 kB
  struct rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  struct rlimit limited = before;
  limited.rlim_cur = kLargest;
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Finished f = run_vorn({"render", "-q", "--port", "2", "--frames", "frames", "--threads", "8"}, dir_);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(f.exit_code, 1) << f.err;
  EXPECT_NE(f.err.find("vorn: --frames failed: cannot write frames/"), std::string::npos) << f.err;
  EXPECT_NE(f.err.find(": File too large"), std::string::npos) << f.err;
  std::vector<std::string> frames;
  for (const auto& e : fs::directory_iterator(dir_ / "frames")) frames.push_back(e.path().filename().string());
  std::sort(frames.begin(), frames.end());
  ASSERT_GT(frames.size(), 10u);
  ASSERT_LT(frames.size(), 2000u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], host::FrameFiles::file_name(i));
    EXPECT_LT(fs::file_size(dir_ / "frames" / frames[i]), kLargest);
  }
  // The frame that failed is named, and it is the one after the last kept.
  EXPECT_NE(f.err.find(host::FrameFiles::file_name(frames.size())), std::string::npos) << f.err;
}

TEST_F(Outputs, NoOutputMayBeTheInput) {
  const std::string module = std::string(VORN_SOURCE_DIR) + "/tests/data/modules/effects4.mod";
  fs::copy_file(module, dir_ / "in.mod");
  fs::create_hard_link(dir_ / "in.mod", dir_ / "linked.mod");
  fs::create_symlink("in.mod", dir_ / "soft.mod");
  const std::string original = read_file(dir_ / "in.mod");
  const std::vector<std::vector<std::string>> cases = {
      {"--wav", "in.mod"}, {"--trace-ticks", "in.mod"}, {"--wav", "./in.mod"},
      {"--wav", "linked.mod"}, {"--wav", "soft.mod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    const Finished f = run_vorn({"modplay", "-q", c[0], c[1], "in.mod"}, dir_);
    EXPECT_EQ(f.exit_code, 2);
    EXPECT_NE(f.err.find("is the input"), std::string::npos) << f.err;
    EXPECT_EQ(read_file(dir_ / "in.mod"), original);
  }
  EXPECT_NO_THROW(host::check_not_input({{"--wav", (dir_ / "other.wav").string()}}, (dir_ / "in.mod").string()));
}

// A name that cannot be resolved is refused with its reason, not taken for another output's.
TEST_F(Outputs, ANameThatCannotBeResolvedSaysWhy) {
  const std::string too_long = (dir_ / std::string(5000, 'x')).string();
  try {
    host::check_outputs_apart({{"--wav", too_long}, {"--summary", (dir_ / "s.json").string()}});
    ADD_FAILURE() << "a path of 5,000 characters passed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("File name too long"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("would both write"), std::string::npos) << e.what();
  }
  const Finished f = run_vorn({"render", "-q", "--port", "2", "--wav", too_long, "--summary", "s.json"}, dir_);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_NE(f.err.find("File name too long"), std::string::npos) << f.err;
}

// --- WAV and RF64 -------------------------------------------------------------------------------

struct HeaderCase {
  const char* what;
  host::WavLayout layout;
  uint64_t data_bytes;
  size_t size;
  const char* riff, *second_chunk;
  uint32_t riff_size, data_size;  // as the 32-bit fields say
};

TEST(WavFile, HeaderSaysWhatFollows) {
  constexpr uint64_t kFiveGiB = uint64_t{5} << 30;
  const HeaderCase cases[] = {
      {"a plain WAV", host::WavLayout::plain, 4000, 44, "RIFF", "fmt ", 36 + 4000, 4000},
      {"room kept, still a WAV", host::WavLayout::room_for_rf64, 4000, 80, "RIFF", "JUNK", 72 + 4000, 4000},
      {"room kept, just under 4 GiB", host::WavLayout::room_for_rf64, 0xFFFFFFFFu - 72, 80, "RIFF", "JUNK",
       0xFFFFFFFFu, 0xFFFFFFFFu - 72},
      {"room kept, past 4 GiB", host::WavLayout::room_for_rf64, kFiveGiB, 80, "RF64", "ds64", 0xFFFFFFFFu,
       0xFFFFFFFFu},
      {"a stream", host::WavLayout::stream, 0, 44, "RIFF", "fmt ", 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto h = host::wav_header(c.layout, 44100, c.data_bytes);
    ASSERT_EQ(h.size(), c.size);
    auto u32 = [&](size_t at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24; };
    auto u64 = [&](size_t at) { return uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32; };
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), c.riff);
    EXPECT_EQ(u32(4), c.riff_size);
    EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 12), "WAVE");
    EXPECT_EQ(std::string(h.begin() + 12, h.begin() + 16), c.second_chunk);
    const size_t fmt = c.size == 80 ? 48 : 12;
    EXPECT_EQ(std::string(h.begin() + static_cast<long>(fmt), h.begin() + static_cast<long>(fmt) + 4), "fmt ");
    EXPECT_EQ(u32(fmt + 12), 44100u);  // rate
    EXPECT_EQ(u32(fmt + 16), 44100u * 4);  // bytes a second
    EXPECT_EQ(std::string(h.end() - 8, h.end() - 4), "data");
    EXPECT_EQ(u32(h.size() - 4), c.data_size);
    if (std::string(c.riff) == "RF64") {
      EXPECT_EQ(u32(16), 28u);
      EXPECT_EQ(u64(20), 72 + c.data_bytes);  // the RIFF size
      EXPECT_EQ(u64(28), c.data_bytes);
      EXPECT_EQ(u64(36), c.data_bytes / 4);   // sample frames
    }
  }
}

// A WAV's sizes are 32-bit: past 4 GiB of audio (6 h 45 min at 44.1 kHz) the file must be RF64 or
// players take it for a fraction of what it is. This writes the real thing, some 4.3 GB.
TEST_F(Outputs, AWavPastFourGibibytesBecomesRf64) {
  const fs::path path = dir_ / "long.wav";
  constexpr uint32_t kRate = 48000;
  constexpr uint64_t kFrames = (uint64_t{1} << 30) + kRate;  // 4 GiB of data and one second more
  {
    host::WavWriter wav(path.string(), kRate, kFrames);
    std::vector<int16_t> block(2 * 65536);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i * 7);
    for (uint64_t done = 0; done < kFrames;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(65536, kFrames - done));
      wav.audio(std::span<const int16_t>(block.data(), 2 * n), kRate);
      done += n;
    }
    wav.finish();
  }
  const auto w = test_support::check_wav(path);
  EXPECT_EQ(w.problem, "");
  EXPECT_EQ(w.kind, "RF64");
  EXPECT_EQ(w.rate, kRate);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.data_bytes, kFrames * 4);
  fs::remove(path);
}

}  // namespace
