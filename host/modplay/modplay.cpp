// `vorn modplay`: a module file through the demo's own player and card model, on a machine of its
// own. The program it runs does for the file what demo control does for the built-in music, then
// lets virtual time pass while the timer interrupt plays the song. Every timer interrupt goes
// through a small wrapper first, which watches for ticks: that is where the tick trace and the
// "song has wrapped" check come from, without the player knowing.
//
// To the speakers it is a player as one expects: a status line, and keys (space pauses, q quits,
// left and right jump 10 s). The player cannot seek, but it is deterministic and fast: a jump starts
// the song again from the top and plays it in silence up to the new place.
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/music/player.h"
#include "demo/music/player_state.h"
#include "host/app/commands.h"
#include "host/audio/gain.h"
#include "host/app/media.h"
#include "host/files/output_file.h"
#include "host/files/output_paths.h"
#include "host/app/stop_signals.h"
#include "host/audio/wav_writer.h"
#include "host/files/work_queue.h"
#include "pc/machine.h"

namespace host {

namespace {

// Far more than any module the loader can place in the card's 1 MB needs (patterns included); a
// larger file is refused before it is read.
constexpr size_t kLargestFile = size_t{16} << 20;
// A song that never comes back to a row it has played (or keeps jumping around) still ends.
constexpr double kLongestSong = 15 * 60;
// How much virtual time passes between looks at the stop conditions.
constexpr pc::Time kStep = pc::from_micros(10'000);
// The run goes a little past its end, so that the card has rendered every frame kept (and the
// resampler has its filter's worth beyond it).
constexpr pc::Time kMargin = pc::from_micros(2'000);

constexpr uint16_t kRowsPerPattern = 64;
constexpr uint16_t kPositions = 128;

// Keeps the card's output from the moment the player starts (the loading before is silence), turns
// it to the rate asked for, and ends it at exactly as many frames as the song's length gives at that
// rate: the run itself goes a little past the end, so that every frame kept has been rendered.
//
// Into a file, the work is a pipeline of three threads: the machine's, the resampler's and the
// writer's (resampling costs about as much as running the machine, writing half as much). The
// card's 10 ms blocks are gathered into batches of about a second first: handed over one by one,
// each would wake the next thread for a few microseconds of work, and they would run in lock step.
// The batches pass in the order the card made them, and the resampler itself is single-threaded:
// the output is the same bits as without the threads. To the speakers (whose queue paces the
// machine) the sound goes straight on from the machine's thread.
// Each queue holds at most 64 batches: a resampler or a writer slower than the machine holds it
// back rather than letting the sound pile up for as long as the song lasts; a failed write stops
// the machine at its next block, not at the end.
class AudioGate : public pc::AudioSink {
 public:
  AudioGate(pc::AudioSink* forward, uint32_t rate, bool threaded) : forward_(forward), rate_(rate), threaded_(threaded) {}
  ~AudioGate() override { stop_workers(); }
  AudioGate(const AudioGate&) = delete;
  AudioGate& operator=(const AudioGate&) = delete;

  void open(uint32_t card_rate) {
    open_ = true;
    if (rate_ == 0) rate_ = card_rate;
    if (rate_ != card_rate) resampler_ = std::make_unique<Resampler>(card_rate, rate_);
    if (!threaded_) return;
    writer_ = std::thread([this] { write_batches(); });
    if (resampler_) resampler_thread_ = std::thread([this] { resample_batches(); });
  }
  // The length in seconds from the moment of open(); set before the card renders audio past it.
  void set_length(double seconds) { limit_.store(static_cast<uint64_t>(std::llround(seconds * rate_))); }
  // After finish().
  uint64_t frames() const { return frames_; }
  uint32_t rate() const { return rate_; }
  // While muted (the song played in silence up to a jump's place) the card's sound goes nowhere.
  void set_muted(bool muted) { muted_ = muted; }

  void audio(std::span<const int16_t> stereo, uint32_t rate) override {
    if (!open_ || muted_) return;
    // The sink failed (a full disk, say): the run stops here rather than at the end.
    if (failed_.load()) rethrow_failure();
    if (!threaded_) {
      if (resampler_) return keep(resampler_->process(stereo));
      return keep(stereo);
    }
    batch_.insert(batch_.end(), stereo.begin(), stereo.end());
    if (batch_.size() >= 2 * kBatchFrames) hand_over();
    (void)rate;
  }

  // Everything handed over has reached the sink when this returns; rethrows what the sink threw.
  void finish() {
    if (threaded_) {
      hand_over();
      stop_workers();
    } else if (resampler_) {
      keep(resampler_->process({}, true));
    }
    const std::lock_guard lock(failure_mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr size_t kBatchFrames = 32768;

  void hand_over() {
    if (batch_.empty()) return;
    auto& next = resampler_ ? to_resample_ : to_write_;
    next.push(std::move(batch_));  // refused only after a failure, which finish() reports
    batch_ = {};
    batch_.reserve(2 * kBatchFrames + 4096);
  }

  // The frames up to the length, on to the sink (or its thread).
  void keep(std::span<const int16_t> stereo) {
    const uint64_t limit = limit_.load();
    const uint64_t room = limit > frames_ ? limit - frames_ : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(stereo.size() / 2, room));
    if (n == 0) return;
    frames_ += n;
    if (!forward_) return;
    if (threaded_) to_write_.push(std::vector<int16_t>(stereo.begin(), stereo.begin() + static_cast<long>(2 * n)));
    else forward_->audio(stereo.first(2 * n), rate_);
  }

  void resample_batches() {
    try {
      while (auto batch = to_resample_.pop()) keep(resampler_->process(*batch));
      keep(resampler_->process({}, true));
    } catch (...) {
      failed();
    }
    to_write_.close();
  }

  void write_batches() {
    try {
      while (auto batch = to_write_.pop()) {
        // Without a resampler the batches come straight from the machine, not yet cut to length.
        if (!resampler_) {
          keep_unthreaded(*batch);
          continue;
        }
        if (forward_) forward_->audio(*batch, rate_);
      }
    } catch (...) {
      failed();
    }
  }

  void keep_unthreaded(std::span<const int16_t> stereo) {
    const uint64_t limit = limit_.load();
    const uint64_t room = limit > frames_ ? limit - frames_ : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(stereo.size() / 2, room));
    if (n == 0) return;
    frames_ += n;
    if (forward_) forward_->audio(stereo.first(2 * n), rate_);
  }

  void failed() {
    {
      const std::lock_guard lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    failed_ = true;
    to_resample_.close();
    to_write_.close();
  }

  [[noreturn]] void rethrow_failure() {
    stop_workers();
    const std::lock_guard lock(failure_mutex_);
    std::rethrow_exception(failure_);
  }

  void stop_workers() {
    to_resample_.close();
    if (resampler_thread_.joinable()) resampler_thread_.join();
    to_write_.close();
    if (writer_.joinable()) writer_.join();
  }

  pc::AudioSink* forward_;
  uint32_t rate_;
  bool threaded_;
  bool open_ = false;
  bool muted_ = false;
  std::unique_ptr<Resampler> resampler_;
  std::atomic<uint64_t> limit_{UINT64_MAX};
  uint64_t frames_ = 0;  // the thread's that cuts to length
  std::vector<int16_t> batch_;

  // A minute of sound may wait at each step, so that neither thread ever holds the machine back.
  WorkQueue<std::vector<int16_t>> to_resample_{64}, to_write_{64};
  std::thread resampler_thread_, writer_;
  std::mutex failure_mutex_;
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
};

// Everything the program and the interrupt wrapper share: a program is a plain function, so this
// lives in one place for the one run a process makes.
struct Run {
  const ModplayOptions* options = nullptr;
  std::vector<uint8_t> bytes;
  AudioGate* gate = nullptr;
  OutputFile* trace = nullptr;

  pc::Time start = 0;        // when the player started
  pc::Time trace_until = 0;  // ticks from here on are past the end and not traced
  bool wrapped = false;      // default length: a row tick came back to a row already played
  pc::Time wrapped_at = 0;
  uint16_t order = 0;        // the order position whose pattern is playing
  std::bitset<kPositions * kRowsPerPattern> played;
  uint64_t ticks = 0;
  int signal = 0;            // SIGINT or SIGTERM ended the song early

  // To the speakers.
  SpeakerSink* speakers = nullptr;
  double total = 0;          // the song's length in seconds, as a silent first pass found it
  std::string title;
};

// What the listener asked for, from the key thread to the machine's.
struct Control {
  std::atomic<bool> pause_toggled{false};
  std::atomic<bool> quit{false};
  std::atomic<int> jump{0};  // seconds, forward or back, not yet done
};
Control g_control;

Run* g_run = nullptr;

// The position a pattern start plays, by the rule the row processing follows at the end of the
// order list (a restart byte from 120 up means position 0).
uint16_t position_started(const demo::SongPosition& before) {
  const demo::SongInfo& song = demo::song_info;
  const uint16_t length = std::min<uint16_t>(song.song_length, kPositions);
  if (before.order_position < length) return before.order_position;
  return song.restart_byte <= 119 ? song.restart_byte : 0;
}

// The nominal rate the tempo command set (tick_increment is that rate times 2^32 / 1000, rounded
// down), so 50 and not 50.0076.
unsigned nominal_tick_rate(uint32_t increment) {
  return static_cast<unsigned>((uint64_t{increment} * 1000 + (uint64_t{1} << 31)) >> 32);
}

char trigger_letter(uint16_t trigger) {
  switch (trigger) {
    case demo::TRIGGER_NONE: return '-';
    case demo::TRIGGER_SAMPLE: return 's';
    case demo::TRIGGER_NOTE: return 'n';
    default: return '?';
  }
}

void write_trace_line(Run& r, pc::Time at, uint16_t pattern, uint16_t row) {
  const demo::PlayerClock& clock = demo::player_clock;
  const double t = double(at - r.start) / double(pc::kPicosPerSecond);
  char line[512];
  size_t n = static_cast<size_t>(std::snprintf(line, sizeof line, "%11.6f %3u %3u %3u %4u %5u %4u", t, r.order, pattern,
                                               row, static_cast<unsigned>(clock.speed - clock.tick_countdown),
                                               clock.speed, nominal_tick_rate(clock.tick_increment)));
  for (uint16_t c = 0; c < demo::active_channel_count() && n < sizeof line; ++c) {
    const demo::ChannelState& ch = demo::channel_states[c];
    n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, " | %6u %04x %3u %3u %3c", ch.period,
                                           ch.frequency_control, ch.volume, ch.sample_number,
                                           trigger_letter(ch.trigger)));
  }
  n = std::min(n, sizeof line - 1);
  line[n++] = '\n';
  r.trace->write(line, n);
}

// What the interrupt that was just a tick did to the song.
void after_tick(Run& r, const demo::SongPosition& before, bool row_tick, pc::Time at) {
  if (r.wrapped || at >= r.trace_until) return;
  if (row_tick && before.row >= kRowsPerPattern) r.order = position_started(before);

  // The row just read is the one before the cursor (a break or jump moves only the row number).
  const uint32_t row_bytes = uint32_t{demo::song_info.channel_count} * 4;
  const demo::SongPosition& pos = demo::song_position;
  const uint32_t rows = row_bytes && pos.pattern_cursor > demo::song_info.pattern_base
                            ? (pos.pattern_cursor - demo::song_info.pattern_base) / row_bytes - 1
                            : 0;
  const auto row = static_cast<uint16_t>(rows % kRowsPerPattern);
  const auto pattern = static_cast<uint16_t>(rows / kRowsPerPattern);

  if (row_tick) {
    const size_t key = size_t{static_cast<uint16_t>(r.order % kPositions)} * kRowsPerPattern + row;
    if (r.played.test(key) && r.options->seconds == 0) {
      r.wrapped = true;
      r.wrapped_at = at;
      // To the speakers the song ends where it wraps; the sound already played may be more than
      // its length, after jumps back.
      if (!r.speakers) r.gate->set_length(double(at - r.start) / double(pc::kPicosPerSecond));
      return;
    }
    r.played.set(key);
  }
  ++r.ticks;
  if (r.trace) write_trace_line(r, at, pattern, row);
}

// Vector 8 while the song plays: the player's handler, and a look at what it did.
void watched_timer_tick() {
  Run& r = *g_run;
  const pc::Time at = pc::Machine::current().now();
  const demo::SongPosition before = demo::song_position;
  const bool row_tick = demo::player_clock.tick_countdown == 1;
  demo::player_timer_tick();
  // A tick sets subtick to 0; every other interrupt leaves it at 1 or more.
  if (demo::player_clock.subtick == 0) after_tick(r, before, row_tick, at);
}

// Nobody looks at this machine's screen, but its CRT controller still scans it out, a line at a
// time, and every line is an event the host has to handle: about 31,500 a second of music in the
// text mode the machine starts in. Here the scan runs as slowly as the registers allow, the 25 MHz
// clock halved and the longest line there is: some 5,400 lines a second, and the same music.
void slow_down_the_screen() {
  constexpr uint16_t MISC_WRITE = 0x3C2, SEQ_INDEX = 0x3C4, SEQ_DATA = 0x3C5;
  constexpr uint16_t CRTC_INDEX = 0x3D4, CRTC_DATA = 0x3D5;
  hw::out8(MISC_WRITE, 0x63);  // 25 MHz dot clock, colour addresses, display memory on
  hw::out8(SEQ_INDEX, 0x01);
  hw::out8(SEQ_DATA, 0x08);    // 9-dot characters, dot clock divided by 2
  hw::out8(CRTC_INDEX, 0x11);
  const uint8_t retrace_end = hw::in8(CRTC_DATA);
  hw::out8(CRTC_DATA, static_cast<uint8_t>(retrace_end & 0x7F));  // registers 0..7 writable
  hw::out8(CRTC_INDEX, 0x00);
  hw::out8(CRTC_DATA, 0xFF);   // horizontal total: 260 characters a line
}

// Sets the player up for the file and starts the song from the top.
void start_song(Run& r, bool again) {
  const ModplayOptions& o = *r.options;
  pc::Machine& m = pc::Machine::current();
  if (again) {
    demo::player_stop();
    demo::player_reset_records();
  }
  demo::player_set_port(o.card_port);
  demo::player_use_module(r.bytes.data(), r.bytes.size());
  demo::player_set_defaults();
  demo::player_init_card();
  demo::player_load_module();

  // What the card made while the samples went in is silence, and not part of the song.
  m.gf1().flush();
  if (!again) r.gate->open(m.gf1().output_rate());
  r.start = m.now();
  r.wrapped = false;
  r.order = 0;
  r.played.reset();
  r.ticks = 0;
  demo::player_start();
  // The first tick is 21 interrupts away: no tick can slip past the wrapper.
  hw::disable_interrupts();
  hw::set_vector(demo::TIMER_VECTOR, hw::code_address(watched_timer_tick));
  hw::enable_interrupts();
}

double song_seconds(const Run& r) { return double(pc::Machine::current().now() - r.start) / double(pc::kPicosPerSecond); }

// Plays in silence, as fast as the machine goes, until `seconds` into the song or its end.
void skip_to(Run& r, double seconds) {
  pc::Machine& m = pc::Machine::current();
  r.gate->set_muted(true);
  const pc::Time target = r.start + static_cast<pc::Time>(seconds * double(pc::kPicosPerSecond));
  while (m.now() < target && !r.wrapped) m.idle_for(std::min(kStep, target - m.now()));
  m.gf1().flush();
  r.gate->set_muted(false);
}

std::string clock_text(double seconds) {
  const auto s = static_cast<long>(std::max(0.0, seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

void show_status(const Run& r, bool paused) {
  const demo::SongPosition& pos = demo::song_position;
  const uint16_t length = std::min<uint16_t>(demo::song_info.song_length, kPositions);
  const unsigned row = pos.row >= kRowsPerPattern ? 0u : pos.row;
  std::fprintf(stderr, "\r\033[K%s | %u ch | order %u/%u row %2u | %s / %s%s", r.title.empty() ? "(untitled)" : r.title.c_str(),
               demo::song_info.channel_count, r.order, length, row, clock_text(song_seconds(r)).c_str(),
               clock_text(r.total).c_str(), paused ? " | paused (space)" : "");
  std::fflush(stderr);
}

// The song to the speakers, at the pace they play it, with the listener's keys.
void play_interactive(Run& r, pc::Time end) {
  pc::Machine& m = pc::Machine::current();
  const bool status = isatty(2);
  // The total first: the song once through in silence (or the length asked for).
  if (r.options->seconds > 0) {
    r.total = r.options->seconds;
  } else {
    skip_to(r, kLongestSong);
    r.total = r.wrapped ? double(r.wrapped_at - r.start) / double(pc::kPicosPerSecond) : kLongestSong;
    start_song(r, true);
  }
  end = r.start + static_cast<pc::Time>(r.total * double(pc::kPicosPerSecond));
  bool paused = false;
  auto last_status = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  while (m.now() < end && !r.wrapped && !StopSignals::received() && !g_control.quit) {
    if (g_control.pause_toggled.exchange(false)) {
      paused = !paused;
      r.speakers->set_paused(paused);
      if (status) show_status(r, paused);
    }
    if (const int jump = g_control.jump.exchange(0); jump != 0 && !paused) {
      const double to = std::clamp(song_seconds(r) + jump, 0.0, std::max(0.0, r.total - 0.5));
      r.speakers->discard();
      if (to < song_seconds(r)) start_song(r, true);
      skip_to(r, to);
      end = r.start + static_cast<pc::Time>(r.total * double(pc::kPicosPerSecond));
    }
    if (paused) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    m.idle_for(std::min(kStep, end - m.now()));
    if (status && std::chrono::steady_clock::now() - last_status > std::chrono::milliseconds(100)) {
      last_status = std::chrono::steady_clock::now();
      show_status(r, false);
    }
  }
  if (status) {
    show_status(r, false);
    std::fputc('\n', stderr);
  }
}

void modplay_program() {
  Run& r = *g_run;
  const ModplayOptions& o = *r.options;
  pc::Machine& m = pc::Machine::current();
  slow_down_the_screen();

  start_song(r, false);
  const double seconds = o.seconds > 0 ? o.seconds : kLongestSong;
  const pc::Time end = r.start + static_cast<pc::Time>(seconds * double(pc::kPicosPerSecond));
  if (r.speakers) {
    r.trace_until = pc::kNever;  // where the wrapper watches for the song's end
    play_interactive(r, end);
  } else {
    r.gate->set_length(seconds);
    r.trace_until = end;
    while (m.now() < end && !r.wrapped && !StopSignals::received()) m.idle_for(std::min(kStep, end - m.now()));
    if (StopSignals::received()) {
      r.trace_until = m.now();
      r.gate->set_length(double(m.now() - r.start) / double(pc::kPicosPerSecond));
    }
  }
  r.signal = StopSignals::received();
  // Past the end, for the resampler's filter and the frame that straddles it.
  m.idle_for(kMargin);
  m.gf1().flush();
  r.gate->finish();
  demo::player_stop();
  hw::dos_terminate(0);
}

// The keys, read from the terminal a key at a time (no Enter needed, nothing echoed) while the song
// plays; the terminal is put back as it was.
class KeyReader {
 public:
  KeyReader() {
    if (!isatty(0) || tcgetattr(0, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) != 0) return;
    active_ = true;
    thread_ = std::thread([this] { read_keys(); });
  }
  ~KeyReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (active_) tcsetattr(0, TCSANOW, &saved_);
  }
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

 private:
  void read_keys() {
    std::string pending;
    while (!stop_) {
      pollfd p{0, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c = 0;
      if (read(0, &c, 1) != 1) break;
      pending += c;
      // The arrow keys come as ESC [ C and ESC [ D.
      if (pending == "\033" || pending == "\033[") continue;
      if (pending == " ") g_control.pause_toggled = true;
      else if (pending == "q" || pending == "Q") g_control.quit = true;
      else if (pending == "\033[C") g_control.jump += 10;
      else if (pending == "\033[D") g_control.jump -= 10;
      pending.clear();
    }
  }
  termios saved_{};
  bool active_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The whole file, or an error line's reason.
std::vector<uint8_t> read_module_file(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw std::runtime_error(path + ": cannot read: a directory, not a module file");
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode))
    throw std::runtime_error(path + ": cannot read: a device, not a module file");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t block[1 << 16];
  for (;;) {
    const size_t n = std::fread(block, 1, sizeof block, f);
    bytes.insert(bytes.end(), block, block + n);
    if (bytes.size() > kLargestFile) {
      std::fclose(f);
      throw std::runtime_error(path + ": too large to be a module (over 16 MB)");
    }
    if (n < sizeof block) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) throw std::runtime_error(path + ": cannot read: " + std::strerror(error));
  return bytes;
}

std::string module_title(const std::vector<uint8_t>& bytes) {
  std::string title;
  for (size_t i = 0; i < 20 && i < bytes.size() && bytes[i]; ++i)
    title += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

// Whether the file carries one of the 31-sample layouts' signatures at offset 1080.
bool has_signature(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 1084) return false;
  for (const demo::ModuleSignature& sig : demo::MODULE_SIGNATURES)
    if (std::equal(sig.text, sig.text + 4, bytes.begin() + 1080)) return true;
  return false;
}

}  // namespace

int run_modplay(const ModplayOptions& options) {
  check_outputs_apart({{"--wav", options.wav_path}, {"--trace-ticks", options.trace_ticks_path}});
  check_not_input({{"--wav", options.wav_path}, {"--trace-ticks", options.trace_ticks_path}}, options.file);
  Run run;
  run.options = &options;
  try {
    run.bytes = read_module_file(options.file);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "vorn: %s\n", e.what());
    return 1;
  }
  const demo::ModuleCheck check = demo::check_module(run.bytes.data(), run.bytes.size());
  if (check != demo::ModuleCheck::ok) {
    // Without a signature the file is taken for the 15-sample layout, which anything long enough
    // passes for: one too short for even that is no module, not a truncated one.
    const bool none = check == demo::ModuleCheck::patterns_truncated && !has_signature(run.bytes);
    std::fprintf(stderr, "vorn: %s: %s\n", options.file.c_str(),
                 none ? "not a module: no known signature, and too short for the 15-sample layout"
                      : demo::module_check_message(check));
    return 1;
  }

  const bool to_speakers = options.wav_path.empty() && options.trace_ticks_path.empty();
  const auto card_rate = static_cast<uint32_t>(pc::Gf1::kVoiceClockHz / demo::ACTIVE_VOICES);
  std::unique_ptr<SpeakerSink> speakers;
  if (to_speakers) {
    try {
      speakers = media().open_speakers(card_rate);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "vorn: %s; --wav FILE writes the song to a file instead\n", e.what());
      return 1;
    }
  }
  const unsigned rate = options.rate == card_rate ? 0 : options.rate;

  pc::MachineConfig config;
  config.card_port = options.card_port;
  pc::Machine machine(config);

  std::unique_ptr<WavWriter> wav;
  if (!options.wav_path.empty()) {
    const uint32_t wav_rate = rate ? rate : card_rate;
    const double longest = (options.seconds > 0 ? options.seconds : kLongestSong) + 1;
    wav = std::make_unique<WavWriter>(options.wav_path, wav_rate, static_cast<uint64_t>(longest * wav_rate));
  }
  // The speakers take the card's rate and convert it themselves to whatever the device wants.
  std::unique_ptr<OutputFile> trace;
  if (!options.trace_ticks_path.empty()) {
    trace = std::make_unique<OutputFile>(options.trace_ticks_path);
    run.trace = trace.get();
  }
  pc::AudioSink* sink = wav ? static_cast<pc::AudioSink*>(wav.get()) : speakers.get();
  AudioGate gate(sink, wav ? rate : 0, /*threaded=*/!speakers);
  run.gate = &gate;
  // The gain comes first, at the card's rate, as it does for `vorn render`.
  GainSink gain(&gate, {options.gain_db, options.high_pass});
  machine.set_audio_sink(&gain);
  run.speakers = speakers.get();
  run.title = module_title(run.bytes);

  if (run.trace) {
    const std::string title = module_title(run.bytes);
    run.trace->print("# vorn modplay tick trace of %s%s%s%s\n", options.file.c_str(), title.empty() ? "" : " (\"",
                     title.c_str(), title.empty() ? "" : "\")");
    run.trace->print("#      TIME POS PAT ROW TICK SPEED RATE | PERIOD FREQ VOL SMP TRG | ... per channel\n");
  }

  g_run = &run;
  {
    std::unique_ptr<KeyReader> keys;
    if (speakers) keys = std::make_unique<KeyReader>();
    // Ctrl-C or SIGTERM ends the song where it is, and the files hold what was played until then.
    const StopSignals signals;
    machine.run(modplay_program);
  }
  g_run = nullptr;
  if (speakers) {
    if (run.signal || g_control.quit) speakers->discard();
    else speakers->drain();
  }

  const demo::SongInfo& song = demo::song_info;
  if (run.trace) {
    const std::string end = run.signal       ? "interrupted by " + signal_name(run.signal)
                            : run.wrapped    ? "ended where the song wrapped"
                                             : "ended at the time asked for";
    run.trace->print("# %llu ticks, %u channels, %s\n", static_cast<unsigned long long>(run.ticks), song.channel_count,
                     end.c_str());
    trace->commit();
  }
  if (wav) wav->finish();
  if (const std::string warning = gain.clip_warning(); !warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  if (!options.quiet && (!speakers || !isatty(2))) {
    const double seconds = double(gate.frames()) / double(gate.rate());
    const std::string written = wav ? ", written to " + options.wav_path : "";
    const std::string how = run.signal    ? " (interrupted by " + signal_name(run.signal) + ")"
                            : run.wrapped ? " (once through the song)"
                                          : "";
    std::fprintf(stderr, "vorn: %s: %u channels, %.2f s played%s%s\n", options.file.c_str(), song.channel_count,
                 seconds, how.c_str(), written.c_str());
  }
  return run.signal ? exit_code_for_signal(run.signal) : 0;
}

}  // namespace host
