// To the speakers the player cannot seek, but it is deterministic and fast: a seek back starts the
// song again from the top and plays it in silence up to the new place, a seek on plays on in
// silence. The same goes for the order keys.
#include "host/modplay/song.h"

#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "demo/music/player.h"
#include "demo/music/player_frame.h"
#include "demo/music/tracker.h"
#include "host/app/stop_signals.h"
#include "host/modplay/screen.h"
#include "pc/machine.h"

namespace host {

namespace {

// A song that never comes back to a row it has played (or keeps jumping around) still ends.
constexpr double kLongestSong = 15 * 60;
// How much virtual time passes between looks at the stop conditions.
constexpr pc::Time kStep = pc::from_micros(10'000);
// The run goes a little past its end, so that the card has rendered every frame kept (and the
// resampler has its filter's worth beyond it).
constexpr pc::Time kMargin = pc::from_micros(2'000);

constexpr uint16_t kRowsPerPattern = 64;
constexpr uint16_t kPositions = 128;

// Everything the program and the interrupt wrapper share: a program is a plain function, so this
// lives in one place for the one song a machine plays.
struct Run {
  const SongSetup* setup = nullptr;
  const ModplayOptions* options = nullptr;

  pc::Time start = 0;        // when the player started
  pc::Time trace_until = 0;  // ticks from here on are past the end and not traced
  bool wrapped = false;      // a row tick came back to a row already played
  pc::Time wrapped_at = 0;
  std::bitset<kPositions * kRowsPerPattern> played;
  uint64_t ticks = 0;
  int depth = 0;             // interrupts inside interrupts
  uint8_t muted = 0;         // a bit per channel, silenced after every interrupt
  SongResult result;

  // To the speakers.
  double total = 0;          // the song's length in seconds, as a silent first pass found it
  bool paused = false;
  std::array<double, 8> meters{};
};

Run* g_run = nullptr;

demo::PlayerFrame frame(const Run& r) { return r.options->as_demo ? demo::player_frame() : demo::tracker_frame(); }

double seconds_since(const Run& r, pc::Time at) { return double(at - r.start) / double(pc::kPicosPerSecond); }
double song_seconds(const Run& r) { return seconds_since(r, pc::Machine::current().now()); }
pc::Time at_seconds(const Run& r, double s) { return r.start + static_cast<pc::Time>(s * double(pc::kPicosPerSecond)); }

char trigger_letter(uint16_t trigger) {
  switch (trigger) {
    case demo::TRIGGER_NONE: return '-';
    case demo::TRIGGER_SAMPLE: return 's';
    case demo::TRIGGER_NOTE: return 'n';
    default: return '?';
  }
}

void write_trace_line(Run& r, const demo::PlayerFrame& f, pc::Time at) {
  char line[512];
  size_t n = static_cast<size_t>(std::snprintf(line, sizeof line, "%11.6f %3u %3u %3u %4u %5u %4ld", seconds_since(r, at),
                                               f.order, f.pattern, f.row, f.tick, f.speed, std::lround(f.tick_rate)));
  for (uint16_t c = 0; c < f.channel_count && n < sizeof line; ++c) {
    const demo::ChannelFrame& ch = f.channels[c];
    n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, " | %6u %04x %3u %3u %3c", ch.period,
                                           ch.frequency_control, ch.volume, ch.sample, trigger_letter(ch.trigger)));
  }
  n = std::min(n, sizeof line - 1);
  line[n++] = '\n';
  r.setup->trace->write(line, n);
}

// What the interrupt that was just a tick did to the song.
void after_tick(Run& r, bool row_tick, pc::Time at) {
  if (r.wrapped || at >= r.trace_until) return;
  const demo::PlayerFrame f = frame(r);
  if (row_tick) {
    const size_t order = f.order % kPositions;
    const size_t key = order * kRowsPerPattern + f.row;
    if (r.played.test(key) && r.options->seconds == 0) {
      r.wrapped = true;
      r.wrapped_at = at;
      // Into a file the song ends where it wraps; to the speakers the sound already played may be
      // more than its length, after seeks back.
      if (!r.setup->speakers) r.setup->gate->set_length(seconds_since(r, at));
      return;
    }
    r.played.set(key);
    // A pattern loop plays its rows again on purpose: they count as new until it is done.
    if (f.looped)
      for (size_t row = f.loop_row; row <= f.row; ++row) r.played.reset(order * kRowsPerPattern + row);
  }
  ++r.ticks;
  if (r.setup->trace) write_trace_line(r, f, at);
}

// The listener's muted channels: their voices silenced after whatever the player wrote. Only at
// the outermost interrupt, where no handler is between a voice select and its register write.
void silence_muted(const Run& r) {
  if (r.muted == 0 || r.depth != 1) return;
  hw::disable_interrupts();
  for (uint8_t c = 0; c < demo::active_channel_count(); ++c) {
    if (!(r.muted & (1u << c))) continue;
    demo::gf1_select_voice(c);
    demo::gf1_write8(0x0D, 3);
    demo::gf1_write16(0x09, 0);
  }
  hw::enable_interrupts();
}

// Vector 8 while the song plays: the player's handler, and a look at what it did.
void watched_timer_tick() {
  Run& r = *g_run;
  ++r.depth;
  const pc::Time at = pc::Machine::current().now();
  const bool row_tick = demo::player_clock.tick_countdown == 1;
  if (r.options->as_demo) demo::player_timer_tick();
  else demo::tracker_timer_tick();
  // A tick sets subtick to 0; every other interrupt leaves it at 1 or more.
  if (demo::player_clock.subtick == 0) after_tick(r, row_tick, at);
  silence_muted(r);
  --r.depth;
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

// --stereo: each voice as far to its side as the separation says (the card's own pans put the
// channels just left and right of the middle, 6 and 9 of 0..15).
void set_separation(int percent) {
  const uint16_t count = demo::active_channel_count();
  const auto left = static_cast<uint8_t>(std::floor(7.5 - 7.5 * percent / 100.0));
  for (uint16_t voice = 0; voice < count; ++voice) {
    const bool on_the_left = demo::PAN_TABLE[demo::song_info.channel_count][voice] < 8;
    demo::gf1_select_voice(static_cast<uint8_t>(voice));
    demo::gf1_write8(0x0C, on_the_left ? left : static_cast<uint8_t>(15 - left));
  }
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
  demo::player_use_module(r.setup->bytes->data(), r.setup->bytes->size());
  demo::player_set_defaults();
  demo::player_init_card();
  if (!o.as_demo) demo::tracker_init_card();
  demo::player_load_module();
  if (o.stereo >= 0) set_separation(o.stereo);

  // What the card made while the samples went in is silence, and not part of the song.
  m.gf1().flush();
  if (!again) r.setup->gate->open(m.gf1().output_rate());
  r.start = m.now();
  r.wrapped = false;
  r.played.reset();
  r.ticks = 0;
  demo::player_start();
  // The demo's first tick is 21 interrupts away, the tracker's at the next one: none can slip past
  // the wrapper.
  hw::disable_interrupts();
  if (!o.as_demo) demo::tracker_start();
  hw::set_vector(demo::TIMER_VECTOR, hw::code_address(watched_timer_tick));
  hw::enable_interrupts();
}

// Plays in silence, as fast as the machine goes, until `done` says so, `seconds` into the song or
// its end.
template <typename Done>
void skip(Run& r, double seconds, Done done, pc::Time step = pc::from_micros(1'000)) {
  pc::Machine& m = pc::Machine::current();
  r.setup->gate->set_muted(true);
  const pc::Time target = at_seconds(r, seconds);
  while (m.now() < target && !r.wrapped && !done()) m.idle_for(std::min(step, target - m.now()));
  m.gf1().flush();
  r.setup->gate->set_muted(false);
}

void skip_to(Run& r, double seconds) {
  skip(r, seconds, [] { return false; }, kStep);
}

// The meters: each voice's volume as the card has it now, in dB below the player's loudest, over
// 36 dB; a stopped voice shows nothing. They fall back slowly, as a meter's needle does.
void update_meters(Run& r) {
  const pc::Gf1& card = pc::Machine::current().gf1();
  const double loudest = pc::Gf1::volume_gain(demo::VOLUME_TABLE[63]);
  for (uint16_t c = 0; c < demo::active_channel_count() && c < 8; ++c) {
    const pc::Gf1::Voice& v = card.voice(c);
    double level = 0;
    if (!(v.control & 0x01)) {
      const double db = 20 * std::log10(std::max(1.0, double(pc::Gf1::volume_gain(uint16_t(v.volume << 4)))) / loudest);
      level = std::clamp((db + 36) / 36, 0.0, 1.0);
    }
    r.meters[c] = std::max(level, r.meters[c] * 0.8);
  }
}

ScreenInfo screen_info(const Run& r, const ModuleLayout& layout, const std::vector<std::string>& names) {
  const SongSetup& s = *r.setup;
  ScreenInfo info;
  info.file = s.file;
  info.file_number = s.file_number;
  info.file_count = s.file_count;
  info.title = module_title(*s.bytes);
  info.layout = layout;
  info.demo_player = r.options->as_demo;
  info.frame = frame(r);
  info.elapsed = song_seconds(r);
  info.total = r.total;
  info.paused = r.paused;
  info.looping = s.listener->looping;
  info.volume_percent = s.listener->volume_percent;
  info.muted = r.muted;
  info.meters = r.meters;
  info.help = s.listener->help;
  info.samples = s.listener->samples;
  info.module = s.bytes;
  info.sample_names = names;
  return info;
}

void show(const Run& r, const ScreenInfo& info) {
  if (r.setup->terminal) {
    Terminal& t = *r.setup->terminal;
    const int width = t.width();
    t.draw(screen_lines(info, width, t.height()));
  } else {
    std::fprintf(stderr, "\r\033[K%s", status_line(info, 1000).c_str());
    std::fflush(stderr);
  }
}

// One key's work; false when the song is to end.
bool handle_key(Run& r, const Key& key) {
  Listener& l = *r.setup->listener;
  const uint16_t channels = demo::active_channel_count();
  const double longest = l.looping ? kLongestSong : std::max(0.0, r.total - 0.5);
  switch (key.action) {
    case KeyAction::pause:
      r.paused = !r.paused;
      r.setup->speakers->set_paused(r.paused);
      return true;
    case KeyAction::quit: r.result.end = SongEnd::quit; return false;
    case KeyAction::next_file: r.result.end = SongEnd::next_file; return false;
    case KeyAction::previous_file: r.result.end = SongEnd::previous_file; return false;
    case KeyAction::back:
    case KeyAction::forward: {
      const double to = std::clamp(song_seconds(r) + (key.action == KeyAction::back ? -10 : 10), 0.0, longest);
      r.setup->speakers->discard();
      if (to < song_seconds(r)) start_song(r, true);
      skip_to(r, to);
      return true;
    }
    case KeyAction::next_order: {
      const uint16_t from = frame(r).order;
      r.setup->speakers->discard();
      skip(r, longest, [&r, from] { return frame(r).order != from; });
      return true;
    }
    case KeyAction::previous_order: {
      const demo::PlayerFrame now = frame(r);
      const double was = song_seconds(r);
      const uint16_t target = now.order > 0 ? static_cast<uint16_t>(now.order - 1) : 0;
      r.setup->speakers->discard();
      start_song(r, true);
      // The last time the song reaches the order before, short of where it was.
      skip(r, was, [&r, target] { return frame(r).order == target; });
      return true;
    }
    case KeyAction::louder: l.volume_percent = std::min(200, l.volume_percent + 10); break;
    case KeyAction::quieter: l.volume_percent = std::max(0, l.volume_percent - 10); break;
    case KeyAction::mute: if (key.channel < channels) r.muted ^= static_cast<uint8_t>(1u << key.channel); return true;
    case KeyAction::solo:
      if (key.channel < channels) r.muted = static_cast<uint8_t>(((1u << channels) - 1) & ~(1u << key.channel));
      return true;
    case KeyAction::all_channels: r.muted = 0; return true;
    case KeyAction::loop: l.looping = !l.looping; return true;
    case KeyAction::help: l.help = !l.help; l.samples = false; return true;
    case KeyAction::samples: l.samples = !l.samples; l.help = false; return true;
  }
  r.setup->gate->set_volume_percent(l.volume_percent);
  return true;
}

// The song to the speakers, at the pace they play it, with the listener's keys.
void play_interactive(Run& r) {
  pc::Machine& m = pc::Machine::current();
  const SongSetup& s = *r.setup;
  const bool status = s.terminal || isatty(2);
  const ModuleLayout layout = module_layout(*s.bytes);
  const std::vector<std::string> names = sample_names(*s.bytes);
  s.gate->set_volume_percent(s.listener->volume_percent);
  // The total first: the song once through in silence (or the length asked for).
  if (r.options->seconds > 0) {
    r.total = r.options->seconds;
  } else {
    skip_to(r, kLongestSong);
    r.total = r.wrapped ? seconds_since(r, r.wrapped_at) : kLongestSong;
    start_song(r, true);
  }
  r.result.end = SongEnd::played;
  auto last_draw = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto draw_every = std::chrono::milliseconds(s.terminal ? 50 : 100);
  for (;;) {
    if (StopSignals::received()) {
      r.result.end = SongEnd::signal;
      break;
    }
    bool go_on = true;
    while (auto key = s.keys ? s.keys->next() : std::nullopt) {
      go_on = handle_key(r, *key);
      last_draw -= std::chrono::seconds(1);
      if (!go_on) break;
    }
    if (!go_on) break;
    if (r.wrapped) {
      if (!s.listener->looping) {
        r.result.end = SongEnd::wrapped;
        break;
      }
      // Once more: the player is already on its way back to the restart position.
      r.wrapped = false;
      r.played.reset();
      r.start = m.now();
    }
    if (r.options->seconds > 0 && song_seconds(r) >= r.options->seconds && !s.listener->looping) {
      r.result.end = SongEnd::asked_time;
      break;
    }
    if (r.paused) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      m.idle_for(kStep);
      update_meters(r);
    }
    if (status && std::chrono::steady_clock::now() - last_draw > draw_every) {
      last_draw = std::chrono::steady_clock::now();
      show(r, screen_info(r, layout, names));
    }
  }
  if (status) {
    show(r, screen_info(r, layout, names));
    if (!s.terminal) std::fputc('\n', stderr);
  }
}

// The song into the files, as fast as the machine goes.
void play_into_files(Run& r) {
  pc::Machine& m = pc::Machine::current();
  const double seconds = r.options->seconds > 0 ? r.options->seconds : kLongestSong;
  const pc::Time end = at_seconds(r, seconds);
  r.setup->gate->set_length(seconds);
  r.trace_until = end;
  while (m.now() < end && !r.wrapped && !StopSignals::received()) m.idle_for(std::min(kStep, end - m.now()));
  if (StopSignals::received()) {
    r.trace_until = m.now();
    r.setup->gate->set_length(song_seconds(r));
    r.result.end = SongEnd::signal;
  } else {
    r.result.end = r.wrapped ? SongEnd::wrapped : SongEnd::asked_time;
  }
}

void song_program() {
  Run& r = *g_run;
  pc::Machine& m = pc::Machine::current();
  slow_down_the_screen();
  start_song(r, false);
  if (r.setup->speakers) {
    r.trace_until = pc::kNever;  // where the wrapper watches for the song's end
    play_interactive(r);
  } else {
    play_into_files(r);
  }
  r.result.signal = StopSignals::received();
  r.result.ticks = r.ticks;
  r.result.channels = demo::song_info.channel_count;
  // Past the end, for the resampler's filter and the frame that straddles it.
  m.idle_for(kMargin);
  m.gf1().flush();
  r.setup->gate->finish();
  demo::player_stop();
  hw::dos_terminate(0);
}

}  // namespace

SongResult play_song(const SongSetup& setup) {
  Run run;
  run.setup = &setup;
  run.options = setup.options;
  pc::MachineConfig config;
  config.card_port = setup.options->card_port;
  pc::Machine machine(config);
  // The gain and the cut to length are the gate's, at the card's rate, as `vorn render` does.
  machine.set_audio_sink(setup.gate);
  g_run = &run;
  machine.run(song_program);
  g_run = nullptr;
  demo::player_reset_records();
  return run.result;
}

}  // namespace host
