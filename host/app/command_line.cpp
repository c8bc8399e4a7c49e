#include "host/app/command_line.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

#include "host/audio/gain.h"
#include "host/run/keys.h"
#include "host/app/media.h"

namespace host {

namespace {

const char kTraceHelp[] =
    "Write one line per module tick to FILE. After '#' comment lines, each line is\n"
    "  TIME POS PAT ROW TICK SPEED RATE | PERIOD FREQ VOL SMP TRG | ...  (one group per channel)\n"
    "TIME: virtual seconds since the player started; POS: order position; PAT: pattern;\n"
    "ROW: 0..63; TICK: 0 on the row tick; SPEED: ticks per row; RATE: ticks per second;\n"
    "PERIOD: the channel's period; FREQ: the card's frequency control in hex (it carries\n"
    "arpeggio and vibrato pitches, which leave PERIOD alone); VOL: 0..63; SMP: sample 0..31;\n"
    "TRG: '-' none, 's' sample taken, 'n' note started on this tick.\n"
    "Without --wav nothing is played: the song is only traced, as fast as possible.";

// A number of seconds in [lo, hi]. CLI::Range lets NaN through (every comparison with it is false),
// and infinity has no place in a length either.
CLI::Validator seconds_in(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        double v = 0;
        if (!CLI::detail::lexical_cast(text, v) || !std::isfinite(v) || v < lo || v > hi)
          return "'" + text + "' is not a number of seconds from " + CLI::detail::to_string(lo) + " to " +
                 CLI::detail::to_string(hi);
        return {};
      },
      "SECONDS in [" + CLI::detail::to_string(lo) + " - " + CLI::detail::to_string(hi) + "]");
}

void add_profile_options(CLI::App& app, pc::MachineProfile& profile) {
  auto nanos = [](pc::Time& field) { return [&field](int64_t ns) { field = pc::from_nanos(ns); }; };
  app.add_option_function<int64_t>("--io-ns", nanos(profile.port_access), "Cost of one port access in nanoseconds")
      ->default_str(std::to_string(pc::to_nanos(profile.port_access)))
      ->check(CLI::Range(int64_t{1}, int64_t{1'000'000}));
  app.add_option_function<int64_t>("--vram-ns", nanos(profile.vram_cycle),
                                   "Cost of one 8/16-bit display-memory bus cycle in nanoseconds")
      ->default_str(std::to_string(pc::to_nanos(profile.vram_cycle)))
      ->check(CLI::Range(int64_t{1}, int64_t{1'000'000}));
}

void add_card_port_option(CLI::App& app, uint16_t& card_port) {
  app.add_option_function<std::string>(
         "--card-port", [&card_port](const std::string& text) { card_port = parse_card_port(text); },
         "Where the UltraSound's jumpers put it: 0x210 to 0x260 in steps of 0x10")
      ->default_str("0x220");
}

}  // namespace

uint16_t parse_card_port(const std::string& text) {
  size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  // The card's jumpers offer these and no others; anything else could put it over another chip.
  if (used != text.size() || v < 0x210 || v > 0x260 || v % 0x10 != 0)
    throw CLI::ValidationError("--card-port", "'" + text +
                                                  "' is not one of the card's jumper positions, 0x210 to 0x260 in "
                                                  "steps of 0x10");
  return static_cast<uint16_t>(v);
}

std::unique_ptr<CLI::App> make_command_line(CommandLine& into, const std::string& version) {
  auto app = std::make_unique<CLI::App>(
      "Vorn: a 1990s VGA demo with UltraSound music, on a software PC of its day.\n"
      "Without a command it opens a window with sound.");
  app->footer(
      "The window's keys, which the PC never sees: Ctrl+F9 or Ctrl+Q quit, Pause or Alt+P pause, Alt+Enter\n"
      "full screen, F12 or Ctrl+F5 screenshot; the timeline: Alt+Left and Alt+Right five seconds back and\n"
      "on, Alt+PageUp and Alt+PageDown the previous and next scene, Alt+Home the start, Alt+Comma and\n"
      "Alt+Period a frame back and on (paused), Alt+T shows it. The mouse shows the timeline over the\n"
      "picture; a click on it goes there. Ctrl+Pause is the PC's Break.");
  app->require_subcommand(0, 1);
  app->set_version_flag("--version", version, "Print the version and exit");

  // --- window -----------------------------------------------------------------------------------
  WindowOptions& window = into.window;
  app->add_option("--port", window.port_digit, "Answer the setup prompt with this digit (2..5 pick 0x220..0x250)")
      ->check(CLI::Range(0, 9));
  app->add_flag("--nosound", window.no_sound, "Run without opening an audio device");
  app->add_flag("--fullscreen", window.fullscreen, "Start in full screen (Alt+Enter toggles)");
  app->add_option("--scale", window.scale, "Window scale: 'fit' or a whole number from 1 to 16")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            int factor = 0;
            if (text == "fit" || (CLI::detail::lexical_cast(text, factor) && factor >= 1 && factor <= 16)) return {};
            return "'" + text + "' is neither 'fit' nor a whole number from 1 to 16";
          },
          "fit|1..16"));
  app->add_option("--screenshot-dir", window.screenshot_dir, "Where F12 saves screenshots")->capture_default_str();
  app->add_option("--record-keys", window.record_keys,
                  "When the window closes, write the keys the PC got as KEY@SECONDS[:HOLD] lines, which "
                  "`vorn render --keys FILE` plays back");
  add_card_port_option(*app, window.machine.card_port);
  add_gain_option(*app, window.gain_db);
  add_profile_options(*app, window.machine.profile);

  // --- render -------------------------------------------------------------------------------------
  CLI::App* render = app->add_subcommand("render", "Run the whole demo headless and write video, audio, frames, trace");
  RenderOptions& options = into.render;
  render->add_option("--port", options.port_digit, "Type this digit at the setup prompt (2..5 pick 0x220..0x250)")
      ->check(CLI::Range(0, 9));
  render->add_option_function<std::vector<std::string>>(
      "--key",
      [&options](const std::vector<std::string>& presses) {
        for (const std::string& press : presses) {
          std::vector<ScanCode> codes;
          try {
            codes = parse_key_press(press);
          } catch (const std::invalid_argument& e) {
            throw CLI::ValidationError("--key", e.what());
          }
          options.keys.insert(options.keys.end(), codes.begin(), codes.end());
        }
      },
      "Press a key at a virtual time: KEY@SECONDS[:HOLD] in decimal seconds, e.g. esc@31.5 or alt-m@0.8:0.2 "
      "(any key of the PC/AT keyboard: esc, f1..f12, a..z, 0..9, pageup, kp7, lshift ...; an unknown name "
      "lists them all; shift-/ctrl-/alt- prefixes; ctrl-break)");
  render->add_option_function<std::string>(
      "--keys",
      [&options](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CLI::ValidationError("--keys", "cannot read " + path);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<ScanCode> codes;
        try {
          codes = parse_key_file(text.str());
        } catch (const std::invalid_argument& e) {
          throw CLI::ValidationError("--keys", path + ": " + e.what());
        }
        options.keys.insert(options.keys.end(), codes.begin(), codes.end());
      },
      "Press the keys of a key file: KEY@SECONDS[:HOLD] lines, as the window's --record-keys writes them");
  render->add_option("--from", options.from_seconds,
                     "Outputs begin with the frame that starts at these virtual seconds, reached silently; frames "
                     "and their times are the whole run's")
      ->check(seconds_in(0.0, 1e6));
  render->add_option("--to", options.to_seconds, "Outputs end before the frame that starts at these virtual seconds")
      ->check(seconds_in(0.0, 1e6));
  render->add_option("--frames", options.frames_dir, "Write every displayed frame as DIR/NNNNNN.png");
  render->add_flag("--overwrite", options.overwrite,
                   "With --frames: remove the frames an earlier run left in DIR first (otherwise refused)");
  render->add_flag("--indexed", options.indexed, "With --frames: 8-bit PNGs of DAC indexes, the DAC as palette");
  render->add_option("--summary", options.summary_path,
                     "Write a JSON run summary (exit code, timing, frames); '-' for standard output");
  render->add_option("--trace-io", options.trace_path, "Write every port access and service call; '-' for standard output");
  render->add_option("--wav", options.wav_path,
                     "Write the card's output as a 16-bit stereo WAV (RF64 past 4 GiB); '-' for standard output");
  render->add_option("--rate", options.wav_rate, "WAV rate: 44100 or 48000 resample; default the card's own (30870)")
      ->check(CLI::IsMember({44100u, 48000u, 30870u}));
  render->add_option("--video", options.video_path,
                     "Write a video of the run: MP4 (H.264 + AAC), or Matroska if FILE ends in .mkv");
  render->add_option("--video-codec", options.video.codec,
                     "h264 (x264 at crf 18), x264-lossless (x264 at qp 0 on the RGB picture) or ffv1 (lossless, .mkv only)")
      ->capture_default_str()
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kVideoCodecs), std::end(kVideoCodecs))));
  render->add_option("--video-size", options.video.height, "The video's height in lines; the width is 4:3 of it")
      ->capture_default_str()
      ->check(CLI::Range(120, 2160));
  render->add_option("--hashes", options.hashes_path,
                     "Write the hash of every frame and of the audio, in the golden runs' format; '-' for standard output");
  render->add_option("--max-seconds", options.max_seconds, "Stop with an error after this much virtual time")
      ->capture_default_str()
      ->check(seconds_in(0.001, 1e6));
  render->add_option("--tail", options.tail_seconds, "Seconds of the DOS screen kept after the demo exits")
      ->capture_default_str()
      ->check(seconds_in(0.0, 60.0));
  render->add_option("--threads", options.threads, "PNG encoder threads, 1 to 256 (default: all but one core)")
      ->check(CLI::Range(1u, 256u));
  add_card_port_option(*render, options.machine.card_port);
  render->add_flag_callback("-q,--quiet", [&options] { options.progress = false; }, "No progress line");
  add_gain_option(*render, options.gain_db);
  add_profile_options(*render, options.machine.profile);
  render->callback([&into] { into.command = CommandLine::Command::render; });

  // --- modplay ------------------------------------------------------------------------------------
  CLI::App* modplay = app->add_subcommand("modplay", "Play a tracker module through the demo's player and card model");
  add_modplay_options(*modplay, into.modplay);
  modplay->callback([&into] { into.command = CommandLine::Command::modplay; });

  CLI::App* version_command = app->add_subcommand("version", "Print the version and exit");
  version_command->callback([&into] { into.command = CommandLine::Command::version; });
  for (CLI::App* sub : {render, modplay, version_command}) sub->set_version_flag("--version", version, "Print the version and exit");
  return app;
}

void add_modplay_options(CLI::App& app, ModplayOptions& options) {
  app.description(
      "Play a tracker module (M.K., FLT4, 6CHN, 8CHN, OCTA or the 15-sample layout) through the demo's\n"
      "player and card model: to the speakers, or with --wav to a file as fast as possible. By default\n"
      "the song plays until it comes back to a row it has already played (at most 15 minutes).");
  app.add_option("file", options.file, "The module file")->required();
  app.add_option("--wav", options.wav_path,
                 "Write a 16-bit stereo WAV (RF64 past 4 GiB) instead of playing to the speakers; '-' for standard output");
  app.add_option("--seconds", options.seconds, "Play this long instead of once through the song")
      ->check(seconds_in(0.001, 86400.0));
  app.add_option("--rate", options.rate, "WAV rate: 44100 or 48000 resample; default the card's own (30870)")
      ->check(CLI::IsMember({44100u, 48000u, 30870u}));
  app.add_option("--trace-ticks", options.trace_ticks_path, kTraceHelp);
  add_card_port_option(app, options.card_port);
  app.add_flag("-q,--quiet", options.quiet, "No summary line");
  add_gain_option(app, options.gain_db);
  app.footer(
      "To the speakers: a status line, and the keys space (pause), q (quit), left and right (10 s back\n"
      "and on).");
}

}  // namespace host
