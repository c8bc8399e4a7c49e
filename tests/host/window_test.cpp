// The window as a user drives it: a real X server (Xvfb, without a window manager), SDL's silent
// audio driver, and keys typed through the X server by xdotool. Every wait is bounded generously and
// ends as soon as what it waits for happens; nothing is timed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/control/demo_main.h"
#include "demo/control/program_image.h"
#include "host/run/keys.h"
#include "host/video/png_writer.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have(const char* program) { return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An X server of its own on a free display, 1280x1024.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30'000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// `vorn` with its window on the display, its stderr kept.
class WindowRun {
 public:
  // `audio`: SDL's audio driver; empty for SDL's own choice.
  WindowRun(const VirtualDisplay& display, const std::string& arguments, const fs::path& dir, const char* audio = "dummy")
      : display_(display.name()), err_(dir / "stderr.txt") {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", display_.c_str(), 1);
      if (*audio) setenv("SDL_AUDIODRIVER", audio, 1);
      else unsetenv("SDL_AUDIODRIVER");
      // In the sanitizer build: the sound and display libraries keep allocations to the end of the
      // process, which LeakSanitizer would report (and turn into the exit code) as ours.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      const std::string command = "exec " + std::string(VORN_BINARY_DIR) + "/vorn " + arguments + " >/dev/null 2>" + err_.string();
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~WindowRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string stderr_text() const { return slurp(err_); }

  // Waits for a line of stderr that holds `text`, after the first `skip` such lines; returns it.
  std::string wait_for(const std::string& text, std::chrono::seconds limit = 60s, int skip = 0) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      std::istringstream lines(stderr_text());
      int seen = 0;
      for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos && seen++ == skip) return line;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return {};
  }

  // The id of this run's window once it is mapped; empty if it never comes. Found by the process
  // that owns it, and only once there is exactly one: a window of an earlier run may still be
  // going away, and under load that takes its time.
  std::string window() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string id = xdotool_output("search --onlyvisible --pid " + std::to_string(pid_) + " --name '^Vorn'");
      if (!id.empty() && id.find('\n') == id.size() - 1) {
        window_ = id.substr(0, id.find('\n'));
        xdotool("windowfocus --sync " + window_);
        return window_;
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  int xdotool(const std::string& arguments) const {
    return std::system(("DISPLAY=" + display_ + " xdotool " + arguments + " >/dev/null 2>&1").c_str());
  }
  std::string xdotool_output(const std::string& arguments) const {
    std::string out;
    if (std::FILE* p = popen(("DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
      pclose(p);
    }
    return out;
  }
  void send(int signal) const { kill(pid_, signal); }
  // Keys typed into the focused window, as a person types them.
  void type_key(const std::string& keys) const { xdotool("key " + keys); }

  // The exit code, or -1 if it has not ended within the limit.
  int exit_code(std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  std::string display_;
  fs::path err_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string window_;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool (build.sh installs them)";
    dir_ = fs::temp_directory_path() / ("vorn_window_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
  }
  void TearDown() override {
    display_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
  std::unique_ptr<VirtualDisplay> display_;
};

double seconds_in(const std::string& line, const std::string& after) {
  const size_t at = line.find(after);
  return at == std::string::npos ? -1 : std::stod(line.substr(at + after.size()));
}

TEST_F(Window, ScreenshotPauseAndQuitKeys) {
  const fs::path shots = dir_ / "shots";
  WindowRun run(*display_, "--port 2 --screenshot-dir " + shots.string(), dir_);
  ASSERT_FALSE(run.window().empty()) << run.stderr_text();

  // Ctrl+F5, once the first frame is up (until then it says there is nothing to save).
  std::string line;
  for (int attempt = 0; attempt < 60 && line.empty(); ++attempt) {
    run.type_key("ctrl+F5");
    line = run.wait_for("vorn: screenshot ", 2s);
  }
  ASSERT_FALSE(line.empty()) << run.stderr_text();
  const std::string first = (shots / "vorn-0001.png").string();
  EXPECT_NE(line.find(first), std::string::npos) << line;
  const std::string png = slurp(first);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  run.type_key("F12");
  EXPECT_NE(run.wait_for("vorn: screenshot ", 30s, 1).find("vorn-0002.png"), std::string::npos) << run.stderr_text();

  // Pause stops the clock for as long as it lasts (here a second of the wall's); Alt+P resumes.
  run.type_key("Pause");
  const std::string paused = run.wait_for("vorn: paused at ");
  ASSERT_FALSE(paused.empty()) << run.stderr_text();
  std::this_thread::sleep_for(1s);
  run.type_key("alt+p");
  const std::string resumed = run.wait_for("vorn: resumed at ");
  ASSERT_FALSE(resumed.empty()) << run.stderr_text();
  const double stopped = seconds_in(paused, "paused at "), restarted = seconds_in(resumed, "resumed at ");
  EXPECT_GE(restarted, stopped);
  EXPECT_LT(restarted - stopped, 0.05) << "the virtual clock ran on while paused";
  // And it runs again.
  std::this_thread::sleep_for(1s);
  run.type_key("Pause");
  const std::string again = run.wait_for("vorn: paused at ", 60s, 1);
  run.type_key("Pause");
  EXPECT_GT(seconds_in(again, "paused at "), restarted) << run.stderr_text();

  run.type_key("ctrl+F9");
  EXPECT_EQ(run.exit_code(), 0) << run.stderr_text();
  EXPECT_EQ(run.stderr_text().find("X Error"), std::string::npos) << run.stderr_text();
}

TEST_F(Window, EveryWayOfClosingItEndsTheRunWithExitZero) {
  const char* ways[] = {"key ctrl+q", "key ctrl+F9", "windowclose"};
  for (const char* way : ways) {
    WindowRun run(*display_, "--port 2", dir_);
    const std::string id = run.window();
    ASSERT_FALSE(id.empty()) << run.stderr_text();
    run.wait_for("nothing", 1s);  // let it draw a little
    if (std::string(way).rfind("key ", 0) == 0) run.type_key(std::string(way).substr(4));
    else run.xdotool(std::string(way) + " " + id);
    EXPECT_EQ(run.exit_code(), 0) << way << ": " << run.stderr_text();
    EXPECT_EQ(run.stderr_text().find("X Error"), std::string::npos) << way << ": " << run.stderr_text();
  }
}

// The window's size as the X server has it: "WIDTHxHEIGHT".
std::string geometry(WindowRun& run, const std::string& id) {
  const std::string out = run.xdotool_output("getwindowgeometry " + id);
  const size_t at = out.find("Geometry: ");
  return at == std::string::npos ? out : out.substr(at + 10, out.find('\n', at) - at - 10);
}

// The size once it has become `want` (a resize is a request the server carries out in its turn),
// or what it is after a generous while.
std::string geometry_once(WindowRun& run, const std::string& id, const std::string& want) {
  std::string size;
  for (int i = 0; i < 200 && (size = geometry(run, id)) != want; ++i) std::this_thread::sleep_for(50ms);
  return size;
}

TEST_F(Window, SizeFollowsTheScreenFullScreenAndScale) {
  {
    // Three times 640x480 is larger than 1280x1024: the largest factor that fits, with a note.
    WindowRun run(*display_, "--port 2 --scale 3", dir_);
    const std::string id = run.window();
    ASSERT_FALSE(id.empty()) << run.stderr_text();
    EXPECT_EQ(geometry_once(run, id, "1280x960"), "1280x960");
    EXPECT_NE(run.stderr_text().find("--scale 3 would not fit the screen (1280x1024); using 2"), std::string::npos)
        << run.stderr_text();
    run.type_key("ctrl+q");
    EXPECT_EQ(run.exit_code(), 0);
  }
  {
    // With no window manager to grant full screen, the window covers the screen itself, and
    // Alt+Enter gives it back its size.
    WindowRun run(*display_, "--port 2 --fullscreen --scale 1", dir_);
    const std::string id = run.window();
    ASSERT_FALSE(id.empty()) << run.stderr_text();
    EXPECT_EQ(geometry_once(run, id, "1280x1024"), "1280x1024");
    run.type_key("alt+Return");
    EXPECT_EQ(geometry_once(run, id, "640x480"), "640x480");
    run.type_key("alt+Return");
    EXPECT_EQ(geometry_once(run, id, "1280x1024"), "1280x1024");
    run.type_key("ctrl+q");
    EXPECT_EQ(run.exit_code(), 0) << run.stderr_text();
  }
}

// A signal ends the window's run as it ends `vorn render`'s: 128 + its number.
TEST_F(Window, ASignalEndsTheRunWithItsExitCode) {
  for (const int signal : {SIGTERM, SIGINT}) {
    WindowRun run(*display_, "--port 2", dir_);
    ASSERT_FALSE(run.window().empty()) << run.stderr_text();
    run.send(signal);
    EXPECT_EQ(run.exit_code(), 128 + signal) << run.stderr_text();
    EXPECT_NE(run.stderr_text().find("vorn: interrupted by SIG"), std::string::npos) << run.stderr_text();
  }
}

// Without a sound device the sound libraries' complaints stay out of sight: one line says so.
// Alt+I: the inspector's view is the picture on show (a screenshot is of it), and Alt+I again hides it.
TEST_F(Window, InspectorKeyShowsTheInspectorsView) {
  const fs::path shots = dir_ / "shots";
  WindowRun run(*display_, "--port 2 --screenshot-dir " + shots.string(), dir_);
  ASSERT_FALSE(run.window().empty()) << run.stderr_text();
  run.type_key("alt+i");
  ASSERT_FALSE(run.wait_for("vorn: inspector on").empty()) << run.stderr_text();
  auto png_width = [](const std::string& png) {
    if (png.size() < 24) return 0;
    const auto b = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(png[i])); };
    return b(16) << 24 | b(17) << 16 | b(18) << 8 | b(19);
  };
  // Screenshots until one is of the view (the first frames may still be the plain picture).
  int width = 0, taken = 0;
  for (int attempt = 0; attempt < 30 && width != 1280; ++attempt) {
    run.type_key("F12");
    const std::string line = run.wait_for("vorn: screenshot ", 5s, taken);
    if (line.empty()) continue;
    ++taken;
    char name[32];
    std::snprintf(name, sizeof name, "vorn-%04d.png", taken);
    width = png_width(slurp((shots / name).string()));
  }
  EXPECT_EQ(width, 1280) << run.stderr_text();
  run.type_key("alt+i");
  EXPECT_FALSE(run.wait_for("vorn: inspector off").empty()) << run.stderr_text();
  run.type_key("ctrl+q");
  EXPECT_EQ(run.exit_code(), 0) << run.stderr_text();
}

TEST_F(Window, NoAudioDeviceIsOneLine) {
  WindowRun run(*display_, "--port 2", dir_, "alsa");
  ASSERT_FALSE(run.window().empty()) << run.stderr_text();
  run.type_key("ctrl+q");
  EXPECT_EQ(run.exit_code(), 0) << run.stderr_text();
  const std::string err = run.stderr_text();
  if (err.find("no sound") == std::string::npos) GTEST_SKIP() << "this machine has a sound device";
  EXPECT_EQ(err.rfind("vorn: no sound (", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The whole run's frame that starts nearest `seconds`, as the window's screenshot writes it.
std::string whole_runs_frame_png(double seconds, const fs::path& path) {
  struct Nearest : pc::FrameSink {
    pc::Time want = 0, best = -1;
    std::vector<uint32_t> rgb;
    int width = 0, height = 0;
    void frame(const pc::Frame& f) override {
      const auto distance = [&](pc::Time t) { return t > want ? t - want : want - t; };
      if (best >= 0 && distance(f.start) >= distance(best)) return;
      best = f.start;
      width = f.width;
      height = f.height;
      rgb.assign(f.rgb.begin(), f.rgb.end());
    }
  } nearest;
  nearest.want = static_cast<pc::Time>(seconds * 1e12);
  demo::load_fresh_program_image();
  pc::Machine m;
  for (const auto& k : host::parse_key_press("2@1")) m.keyboard().schedule(k.at, k.code);
  m.set_frame_sink(&nearest);
  m.set_time_limit(nearest.want + pc::kPicosPerSecond / 10);
  try {
    m.run(demo::demo_main);
  } catch (const pc::RunStopped&) {
  }
  host::write_png_rgb(path.string(), nearest.width, nearest.height, nearest.rgb);
  return slurp(path);
}

// Paused, the next scene is shown at its first frame, bit for bit the whole run's; the picture
// saved from there is that frame. A click on the timeline goes to its place in the run.
TEST_F(Window, SeeksToScenesAndAlongTheTimeline) {
  const fs::path shots = dir_ / "shots";
  WindowRun run(*display_, "--port 2 --screenshot-dir " + shots.string(), dir_);
  ASSERT_FALSE(run.window().empty()) << run.stderr_text();
  run.wait_for("nothing", 2s);
  run.type_key("Pause");
  ASSERT_FALSE(run.wait_for("vorn: paused at ").empty()) << run.stderr_text();
  // The first pass has found the scenes within a fraction of a second; a few tries allow for a slow
  // machine.
  std::string scene;
  for (int attempt = 0; attempt < 20 && scene.empty(); ++attempt) {
    run.type_key("alt+Next");
    scene = run.wait_for("vorn: scene at ", 2s, attempt);
    if (!scene.empty() && seconds_in(scene, "scene at ") < 3) scene.clear();
  }
  ASSERT_FALSE(scene.empty()) << run.stderr_text();
  const double at = seconds_in(scene, "scene at ");
  const std::string want = whole_runs_frame_png(at, dir_ / "want.png");
  // The frame there is shown at the next refresh once the machine has got there: on a slow machine
  // (a sanitizer build under load) that can take more than a second, so a few screenshots a second
  // apart, until the picture is that frame.
  std::string shot;
  for (int taken = 0; taken < 10 && shot != want; ++taken) {
    run.wait_for("nothing", 1s);
    run.type_key("F12");
    const std::string saved = run.wait_for("vorn: screenshot ", 30s, taken);
    ASSERT_FALSE(saved.empty()) << run.stderr_text();
    // "vorn: screenshot PATH (WxH)"
    const size_t from = saved.find("vorn: screenshot ") + std::string("vorn: screenshot ").size();
    shot = slurp(saved.substr(from, saved.rfind(" (") - from));
  }
  EXPECT_EQ(shot, want) << "the frame at " << at << " s";

  // Alt+Left goes back five seconds, from the scene's start.
  run.type_key("alt+Left");
  const std::string back = run.wait_for("vorn: to ");
  EXPECT_NEAR(seconds_in(back, "to "), std::max(0.0, at - 5), 1e-3) << run.stderr_text();

  // The mouse shows the timeline; a click in the middle of its bar goes to about the middle of the
  // run (70.7 s with its tail), the bar's ends being a little inside the picture's.
  const std::string id = run.window();
  run.xdotool("mousemove --window " + id + " 300 300");
  run.xdotool("mousemove --window " + id + " 320 300");
  const std::string geometry_text = geometry(run, id);
  const int height = std::stoi(geometry_text.substr(geometry_text.find('x') + 1));
  const int width = std::stoi(geometry_text);
  run.xdotool("mousemove --window " + id + " " + std::to_string(width / 2) + " " + std::to_string(height - 15 * height / 480));
  run.xdotool("click 1");
  const std::string clicked = run.wait_for("vorn: to ", 30s, 1);
  ASSERT_FALSE(clicked.empty()) << run.stderr_text();
  EXPECT_NEAR(seconds_in(clicked, "to "), 70.7 / 2, 2.0) << run.stderr_text();

  run.type_key("ctrl+q");
  EXPECT_EQ(run.exit_code(), 0) << run.stderr_text();
}

// The keys of the run watched are recorded as a key file when the window closes, the prompt's
// answer among them, and a headless run reads it back.
TEST_F(Window, RecordedKeysAreAKeyFile) {
  const fs::path keys = dir_ / "keys.txt";
  WindowRun run(*display_, "--record-keys " + keys.string(), dir_);
  ASSERT_FALSE(run.window().empty()) << run.stderr_text();
  run.wait_for("nothing", 1s);
  run.type_key("3");
  run.wait_for("nothing", 1s);
  run.type_key("ctrl+q");
  EXPECT_EQ(run.exit_code(), 0) << run.stderr_text();
  EXPECT_NE(run.stderr_text().find("vorn: keys recorded in "), std::string::npos) << run.stderr_text();
  const std::string text = slurp(keys);
  EXPECT_EQ(text.rfind("3@", 0), 0u) << text;
  EXPECT_NE(text.find(":"), std::string::npos) << text;
  const std::string render = std::string(VORN_BINARY_DIR) + "/vorn render -q --to 3 --keys " + keys.string();
  EXPECT_EQ(std::system(render.c_str()), 0) << text;
}

}  // namespace
