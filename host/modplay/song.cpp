#include "host/modplay/song.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "demo/music/player.h"
#include "host/app/stop_signals.h"
#include "host/modplay/song_run.h"

namespace host {

namespace {

// The run goes a little past its end, so that the card has rendered every frame kept (and the
// resampler has its filter's worth beyond it).
constexpr pc::Time kMargin = pc::from_micros(2'000);

Run* g_run = nullptr;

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

// Nobody looks at this machine's screen, but its CRT controller still scans it out, and every
// frame's start is an event the host has to handle (its lines are counted when someone asks): 70 a
// second of music in the text mode the machine starts in. Here the scan runs as slowly as the
// registers allow, the 25 MHz clock halved and the longest line there is, and the same music.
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

}  // namespace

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

namespace {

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
