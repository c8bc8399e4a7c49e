// The song to the speakers: the loop that lets the machine play at the pace the speakers take the
// sound, draws the screen (or the status line) and does what the listener's keys ask. The player
// cannot seek, but it is deterministic and fast: a seek back starts the song again from the top and
// plays it in silence up to the new place, a seek on plays on in silence; the same goes for the
// order keys.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/app/stop_signals.h"
#include "host/modplay/screen.h"
#include "host/modplay/song_run.h"

namespace host {

namespace {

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
      // The first time the song reaches the order before, short of where it was.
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

}  // namespace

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
      r.start = r.wrapped_at;
    }
    // The time asked for, or the longest a song plays when it never comes back to a row.
    if (song_seconds(r) >= r.total && !s.listener->looping) {
      r.result.end = r.options->seconds > 0 ? SongEnd::asked_time : SongEnd::played;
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

}  // namespace host
