/*
 * Turns the arguments of vorn and its commands into filled option structs, or refuses them with a
 * CLI11 exception. make_command_line builds the parser, and the caller then runs parse on it. Each
 * option is first held to its own check, the value is then written straight into the caller's
 * CommandLine, and last a command's callback tests the options against one another and records
 * which command was chosen. The parser keeps references into that CommandLine, which must
 * therefore outlive it and hold its defaults before the parser is built. Apart from reading a key
 * file, nothing is opened or run here.
 */
#include "host/app/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "host/app/media.h"
#include "host/audio/card_rate.h"
#include "host/audio/gain.h"
#include "host/run/keys.h"
#include "host/video/video_container.h"

namespace host {

namespace {

// Help text of modplay's --trace-ticks. Its last sentence is the case in which modplay's callback
// refuses --gain and --no-highpass, so the two must change together.
const char kTraceHelp[] =
    "Write one line per module tick to FILE. After '#' comment lines, each line is\n"
    "  TIME POS PAT ROW TICK SPEED RATE | PERIOD FREQ VOL SMP TRG | ...  (one group per channel)\n"
    "TIME: virtual seconds since the player started; POS: order position; PAT: pattern;\n"
    "ROW: 0..63; TICK: 0 on the row tick; SPEED: ticks per row; RATE: ticks per second;\n"
    "PERIOD: the channel's period; FREQ: the card's frequency control in hex (it carries\n"
    "arpeggio and vibrato pitches, which leave PERIOD alone); VOL: 0..63; SMP: sample 0..31;\n"
    "TRG: '-' none, 's' sample taken, 'n' note started on this tick.\n"
    "Without --wav nothing is played: the song is only traced, as fast as possible.";

// Numbers on the command line are plain decimal: digits, at most one point, a sign only where the
// value may be negative. CLI11 (like strtod) also takes hexadecimal ("0x10"), "nan", "inf" and
// exponents that underflow to 0 ("1e-400"), none of which anyone means as seconds or decibels.
bool is_decimal(std::string_view text, bool fraction, bool sign) {
  // At most one sign goes, and only where the caller allows it: with sign false, "+5" is refused
  // as well as "-5", because the loop below meets a character that is neither digit nor point.
  if (sign && !text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  bool digit = false, point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.' && fraction && !point) point = true;
    else return false;
  }
  // At least one digit must have been seen, which refuses "", "-" and ".", while "1." and ".5"
  // pass where a fraction is allowed.
  return digit;
}

// A bound as it may be typed: 1000000, not 1e+06.
template <typename T>
std::string plain(T value) {
  if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    // The bounds in use reach 1000000, so the 64 bytes leave ample room. Six decimals also set the
    // limit of what can be shown: a bound smaller than 0.000001 would print as 0.
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string out = text;
    // The text has a point at this stage, so the trimming stops there at the latest and cannot eat
    // the zeros of the whole part: 1000000.000000 becomes "1000000." and then "1000000", and
    // 0.001000 becomes "0.001".
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
    return out;
  }
}

// A decimal number in [lo, hi]; `what` names it in the refusal ("a number of seconds").
template <typename T>
CLI::Validator decimal_in(T lo, T hi, const std::string& what) {
  // The type of the bounds decides what may be typed: int bounds refuse "1.5", double bounds take
  // it. Both bounds must have the same type, or T cannot be deduced.
  constexpr bool fraction = std::is_floating_point_v<T>;
  // A sign is accepted only when the range reaches below zero, so for 0 to 9 even "+3" is refused.
  const bool sign = lo < 0;
  const std::string range = plain(lo) + " to " + plain(hi);
  // The lambda copies what and range, since the validator lives on in the option long after this
  // function has returned.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        T v{};
        // The order matters: is_decimal first shuts out the spellings lexical_cast would take,
        // then the conversion fails on a number too large for T, and only then is v compared. The
        // text is left as typed, and CLI11 converts it again for the option's own variable.
        if (!is_decimal(text, fraction, sign) || !CLI::detail::lexical_cast(text, v) || !(v >= lo && v <= hi))
          return "'" + text + "' is not " + what + " from " + range + " (in decimal)";
        return {};
      },
      what + " in [" + range + "]");
}

CLI::Validator seconds_in(double lo, double hi) { return decimal_in(lo, hi, std::string("a number of seconds")); }

// A name to write to: an empty one would be no output at all, silently.
const CLI::Validator kFileName(
    [](std::string& text) -> std::string { return text.empty() ? "an empty name: give a file name" : ""; }, "FILE");

// Refuses an option that was given but cannot take effect without another, saying what it needs.
void needs(const CLI::App& app, const char* option, const std::string& what, bool present) {
  // count is the number of times the option was typed, so a default never triggers the refusal.
  // This has to run from a command's callback, after all the options are read; then "--rate 48000
  // --wav a.wav" and the reverse order are judged alike.
  if (app.count(option) > 0 && !present) throw CLI::ValidationError(option, "takes effect only with " + what);
}

// --gain and --no-highpass, the same on every command that has them.
void add_level_options(CLI::App& app, double& gain_db, bool* high_pass) {
  // The default shown in the help is read from gain_db at this moment, so the caller's struct must
  // already hold it.
  app.add_option("--gain", gain_db,
                 "Make-up gain in dB on the card's output (the default brings the demo's loudest moment to about "
                 "-1.5 dBFS)")
      ->capture_default_str()
      ->check(decimal_in(kLowestGainDb, kHighestGainDb, std::string("a gain in dB")));
  // A null high_pass means the command does not offer --no-highpass, as for the window. The flag
  // can only clear the field; without it the field keeps the value it came with.
  if (high_pass)
    app.add_flag_callback(
        "--no-highpass", [high_pass] { *high_pass = false; },
        "Keep the DC offsets the card leaves where a voice stops mid-wave (its line output's coupling, a "
        "5 Hz high-pass, is modelled by default); with --gain 0, the card's own output bit for bit");
}

// The card's rate or one the resampler makes.
CLI::Validator wav_rates() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // v keeps its 0 when the text is no plain decimal, but the tests are joined by &&, so the
        // rates are compared only after a good conversion. "48000.0" is refused because no
        // fraction is allowed.
        unsigned v = 0;
        if (is_decimal(text, false, false) && CLI::detail::lexical_cast(text, v) &&
            (v == 44100 || v == 48000 || v == kDemoCardRate))
          return {};
        return "'" + text + "' is not 44100, 48000 or " + std::to_string(kDemoCardRate) + " (the card's own)";
      },
      "44100|48000|" + std::to_string(kDemoCardRate));
}

// Adds the two timing options. They are typed in nanoseconds but stored as pc::Time, so each goes
// through a function instead of being bound to its field.
void add_profile_options(CLI::App& app, pc::MachineProfile& profile) {
  // The inner lambda refers to the profile's own field, not to a copy, so the profile must live as
  // long as the app. The default strings below are only shown in the help; without the option the
  // field is not written.
  auto nanos = [](pc::Time& field) { return [&field](int64_t ns) { field = pc::from_nanos(ns); }; };
  app.add_option_function<int64_t>("--io-ns", nanos(profile.port_access), "Cost of one port access in nanoseconds")
      ->default_str(std::to_string(pc::to_nanos(profile.port_access)))
      ->check(decimal_in(int64_t{1}, int64_t{1'000'000}, std::string("a number of nanoseconds")));
  app.add_option_function<int64_t>("--vram-ns", nanos(profile.vram_cycle),
                                   "Cost of one 8/16-bit display-memory bus cycle in nanoseconds")
      ->default_str(std::to_string(pc::to_nanos(profile.vram_cycle)))
      ->check(decimal_in(int64_t{1}, int64_t{1'000'000}, std::string("a number of nanoseconds")));
}

// The range check sits in parse_card_port, which runs when the option is applied and throws on a
// bad port. The default string is for the help alone: card_port keeps its earlier value if the
// option is absent.
void add_card_port_option(CLI::App& app, uint16_t& card_port) {
  app.add_option_function<std::string>(
         "--card-port", [&card_port](const std::string& text) { card_port = parse_card_port(text); },
         "Where the UltraSound's jumpers put it: 0x210 to 0x260 in steps of 0x10")
      ->default_str("0x220");
}

}  // namespace

// Reads a port as C writes numbers and throws CLI::ValidationError unless it is one of the six
// from 0x210 to 0x260. "0x220" and "544" are the same port, but "220" is decimal, which is 0xDC,
// and is refused as too low.
uint16_t parse_card_port(const std::string& text) {
  size_t used = 0;
  unsigned long v = 0;
  try {
    // Base 0 lets the prefix choose between hexadecimal, octal and decimal. used receives how many
    // characters were read, so trailing text shows up below: "0x220h" gives 5 of 6.
    v = std::stoul(text, &used, 0);
  } catch (const std::exception&) {
    // v is still 0 after a failed conversion, so even an empty text, where used equals the size,
    // is refused by the lower bound.
    used = 0;
  }
  // The card's jumpers offer these and no others; anything else could put it over another chip.
  if (used != text.size() || v < 0x210 || v > 0x260 || v % 0x10 != 0)
    throw CLI::ValidationError("--card-port", "'" + text +
                                                  "' is not one of the card's jumper positions, 0x210 to 0x260 in "
                                                  "steps of 0x10");
  // Nothing is lost in the cast, as v is at most 0x260 here.
  return static_cast<uint16_t>(v);
}

// Builds the whole parser without parsing anything. The window's options belong to the app itself
// and the others to subcommands, each writing its own struct, so "vorn --card-port 0x240 render"
// sets the window's port and leaves the render's alone.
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
  // One command at most. With none, no callback below runs and into.command keeps the value it
  // came with.
  app->require_subcommand(0, 1);
  app->set_version_flag("--version", version, "Print the version and exit");

  // --- window -----------------------------------------------------------------------------------
  WindowOptions& window = into.window;
  app->add_option("--port", window.port_digit,
                  "Type this digit at the setup prompt: 2..5 pick 0x220..0x250, any other the prompt ignores")
      ->check(decimal_in(0, 9, std::string("a digit")));
  app->add_flag("--nosound", window.no_sound, "Run without opening an audio device");
  app->add_flag("--fullscreen", window.fullscreen, "Start in full screen (Alt+Enter toggles)");
  app->add_option("--scale", window.scale, "Window scale: 'fit' or a whole number from 1 to 16")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // factor serves the check alone; window.scale keeps the text. "16" passes, while "0",
            // "17" and "1.5" do not.
            int factor = 0;
            if (text == "fit" || (is_decimal(text, false, false) && CLI::detail::lexical_cast(text, factor) &&
                                  factor >= 1 && factor <= 16))
              return {};
            return "'" + text + "' is neither 'fit' nor a whole number from 1 to 16";
          },
          "fit|1..16"));
  app->add_option("--screenshot-dir", window.screenshot_dir, "Where F12 saves screenshots")
      ->capture_default_str()
      ->check(kFileName);
  app->add_option("--record-keys", window.record_keys,
                  "When the window closes, write the keys the PC got as KEY@SECONDS[:HOLD] lines, which "
                  "`vorn render --keys FILE` plays back")
      ->check(kFileName);
  add_card_port_option(*app, window.machine.card_port);
  add_level_options(*app, window.gain_db, nullptr);
  add_profile_options(*app, window.machine.profile);

  // --- render -------------------------------------------------------------------------------------
  CLI::App* render = app->add_subcommand("render", "Run the whole demo headless and write video, audio, frames, trace");
  RenderOptions& options = into.render;
  render->add_option("--port", options.port_digit,
                     "Type this digit at the setup prompt: 2..5 pick 0x220..0x250, any other the prompt ignores")
      ->check(decimal_in(0, 9, std::string("a digit")));
  render->add_option_function<std::vector<std::string>>(
      "--key",
      [&options](const std::vector<std::string>& presses) {
        for (const std::string& press : presses) {
          std::vector<ScanCode> codes;
          try {
            codes = parse_key_press(press);
          } catch (const std::invalid_argument& e) {
            // The parser's exception becomes a CLI::ValidationError, so that a caller who catches
            // CLI::ParseError around parse sees a bad key like any other bad option.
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
        // An empty file inserts nothing and sets text's fail bit, but str() still returns an empty
        // string, which is what parse_key_file then gets.
        text << in.rdbuf();
        std::vector<ScanCode> codes;
        try {
          codes = parse_key_file(text.str());
        } catch (const std::invalid_argument& e) {
          throw CLI::ValidationError("--keys", path + ": " + e.what());
        }
        // Added to the same list as the presses of --key, so the two options can be used together.
        options.keys.insert(options.keys.end(), codes.begin(), codes.end());
      },
      "Press the keys of a key file: KEY@SECONDS[:HOLD] lines, as the window's --record-keys writes them");
  render->add_option("--from", options.from_seconds,
                     "Outputs begin with the frame that starts at these virtual seconds, reached silently; frames "
                     "and their times are the whole run's")
      ->check(seconds_in(0.0, 1e6));
  render->add_option("--to", options.to_seconds, "Outputs end before the frame that starts at these virtual seconds")
      ->check(seconds_in(0.0, 1e6));
  render->add_option("--frames", options.frames_dir, "Write every displayed frame as DIR/NNNNNN.png")->check(kFileName);
  render->add_flag("--overwrite", options.overwrite,
                   "With --frames: remove the frames an earlier run left in DIR first (otherwise refused)");
  render->add_flag("--indexed", options.indexed, "With --frames: 8-bit PNGs of DAC indexes, the DAC as palette");
  // A "-" passes kFileName as any non-empty name does, and the path is only stored here.
  render->add_option("--summary", options.summary_path,
                     "Write a JSON run summary (exit code, timing, frames); '-' for standard output")
      ->check(kFileName);
  render->add_option("--trace-io", options.trace_path, "Write every port access and service call; '-' for standard output")
      ->check(kFileName);
  render->add_option("--wav", options.wav_path,
                     "Write the card's output as a 16-bit stereo WAV (RF64 past 4 GiB); '-' for standard output")
      ->check(kFileName);
  render->add_option("--rate", options.wav_rate,
                     "With --wav: 44100 or 48000 resample; default the card's own (" + std::to_string(kDemoCardRate) + ")")
      ->check(wav_rates());
  render->add_option("--video", options.video_path,
                     "Write a video of the run: FILE.mp4 (H.264 + AAC) or FILE.mkv (Matroska, FLAC sound)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return video_container(text) ? "" : "'" + text + "' does not end in .mp4 or .mkv, the containers vorn writes";
          },
          "FILE.mp4|FILE.mkv"));
  // The accepted names come from kVideoCodecs, but the help text spells them out, so a new codec
  // has to be added in both places.
  render->add_option("--video-codec", options.video.codec,
                     "With --video: h264 (x264 at crf 18), x264-lossless (x264 at qp 0 on the RGB picture) or ffv1 "
                     "(lossless, .mkv only)")
      ->capture_default_str()
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kVideoCodecs), std::end(kVideoCodecs))));
  render->add_option("--video-size", options.video.height, "With --video: its height in lines; the width is 4:3 of it")
      ->capture_default_str()
      ->check(decimal_in(120, 2160, std::string("a number of lines")));
  render->add_option("--hashes", options.hashes_path,
                     "Write the hash of every frame and of the audio, in the golden runs' format; '-' for standard output")
      ->check(kFileName);
  // The lower bound keeps the limit above zero, unlike --tail, where 0 is allowed and keeps no DOS
  // screen after the exit.
  render->add_option("--max-seconds", options.max_seconds, "Stop with an error after this much virtual time")
      ->capture_default_str()
      ->check(seconds_in(0.001, 1e6));
  render->add_option("--tail", options.tail_seconds, "Seconds of the DOS screen kept after the demo exits")
      ->capture_default_str()
      ->check(seconds_in(0.0, 60.0));
  render->add_option("--threads", options.threads, "With --frames: PNG encoder threads, 1 to 256 (default: all but one core)")
      ->check(decimal_in(1u, 256u, std::string("a number of threads")));
  add_card_port_option(*render, options.machine.card_port);
  render->add_flag_callback("-q,--quiet", [&options] { options.progress = false; }, "No progress line");
  add_level_options(*render, options.gain_db, &options.high_pass);
  add_profile_options(*render, options.machine.profile);
  // Rules that involve two options belong here, where every value has been read. kFileName refuses
  // an empty name, so a path that was typed is never empty and empty() can stand for an output not
  // asked for.
  render->callback([&into, render] {
    const RenderOptions& o = into.render;
    for (const char* option : {"--overwrite", "--indexed", "--threads"}) needs(*render, option, "--frames", !o.frames_dir.empty());
    needs(*render, "--rate", "--wav", !o.wav_path.empty());
    for (const char* option : {"--video-codec", "--video-size"}) needs(*render, option, "--video", !o.video_path.empty());
    // Either output makes the level options useful. With --hashes alone they are refused, since
    // the hashes are taken from the card's own output and would not change.
    for (const char* option : {"--gain", "--no-highpass"})
      needs(*render, option, "--wav or --video (the fingerprint takes the card's own output)",
            !o.wav_path.empty() || !o.video_path.empty());
    // The codec and the container each pass their own check, so only here can the pair be refused:
    // ffv1 with out.mp4 fails, with out.mkv it passes.
    if (o.video.codec == "ffv1" && !o.video_path.empty() && video_container(o.video_path) != VideoContainer::matroska)
      throw CLI::ValidationError("--video-codec", "ffv1 goes in a Matroska file: name the --video FILE.mkv");
    // Set last, so that a command line refused by one of the checks above does not change
    // into.command.
    into.command = CommandLine::Command::render;
  });

  // --- modplay ------------------------------------------------------------------------------------
  CLI::App* modplay = app->add_subcommand("modplay", "Play tracker modules through the card model");
  add_modplay_options(*modplay, into.modplay);
  // Holds the rules between modplay's options; add_modplay_options only defines them and sets no
  // callback.
  modplay->callback([&into, modplay] {
    const ModplayOptions& o = into.modplay;
    needs(*modplay, "--rate", "--wav", !o.wav_path.empty());
    // With --trace-ticks alone the song is only traced: nothing is heard.
    for (const char* option : {"--gain", "--no-highpass"})
      needs(*modplay, option, "--wav or the speakers (with --trace-ticks alone nothing is played)",
            !o.wav_path.empty() || o.trace_ticks_path.empty());
    into.command = CommandLine::Command::modplay;
  });

  CLI::App* version_command = app->add_subcommand("version", "Print the version and exit");
  version_command->callback([&into] { into.command = CommandLine::Command::version; });
  // The flag is set on each command too, so that it also works after the command's name. It ends
  // the parse with an exception, whereas the version command lets parse return and only sets
  // into.command.
  for (CLI::App* sub : {render, modplay, version_command}) sub->set_version_flag("--version", version, "Print the version and exit");
  return app;
}

// Fills the given app with modplay's options, bound to options by reference, so options must
// outlive the app.
void add_modplay_options(CLI::App& app, ModplayOptions& options) {
  app.description(
      "Play tracker modules (M.K., FLT4, 6CHN, 8CHN, OCTA or the 15-sample layout) through the card model:\n"
      "to the speakers, or with --wav to a file as fast as possible. The tracker player plays them as\n"
      "ProTracker does; --as-demo plays through the demo's own player. By default a song plays until it\n"
      "comes back to a row it has already played (at most 15 minutes).");
  app.add_option("files", options.files, "The module files, played in turn")->required()->check(kFileName);
  app.add_flag("--shuffle", options.shuffle, "Play the files in a random order");
  // --loop and --loop-all write the same field, so they do not add up: when both are given, the
  // callback that runs later decides.
  app.add_flag_callback("--loop", [&options] { options.loop = "one"; }, "Play each song again and again (l toggles it)");
  app.add_flag_callback("--loop-all", [&options] { options.loop = "all"; }, "Play the list of files again and again");
  app.add_option("--stereo", options.stereo, "Stereo separation in percent (100: hard left and right); default the card's own pans")
      ->check(CLI::Range(0, 100));
  app.add_flag("--as-demo", options.as_demo,
               "Play through the demo's own player (only the effects the demo's music needs) instead of the tracker player");
  app.add_option("--wav", options.wav_path,
                 "Write a 16-bit stereo WAV (RF64 past 4 GiB) instead of playing to the speakers; '-' for standard output")
      ->check(kFileName);
  // Zero cannot be typed, as the least is a millisecond; the most is a day.
  app.add_option("--seconds", options.seconds, "Play this long instead of once through the song")
      ->check(seconds_in(0.001, 86400.0));
  app.add_option("--rate", options.rate,
                 "With --wav: 44100, 48000 or " + std::to_string(kDemoCardRate) +
                     "; default the card's own (44100 at the tracker player's 14 voices, " +
                     std::to_string(kDemoCardRate) + " at the demo's 20), any other resampled")
      ->check(wav_rates());
  app.add_option("--trace-ticks", options.trace_ticks_path, kTraceHelp)->check(kFileName);
  add_card_port_option(app, options.card_port);
  app.add_flag("-q,--quiet", options.quiet, "No summary line");
  add_level_options(app, options.gain_db, &options.high_pass);
  app.footer(
      "To a terminal: a screen with the position, a meter per channel and the pattern's rows (one status\n"
      "line on stderr otherwise), and keys: space pause, q quit, left/right 10 s back/on, up/down next/\n"
      "previous order, +/- volume, 1..8 mute, shift 1..8 solo, 0 all channels, l loop, s samples, n/p\n"
      "next/previous file, h help. --wav and --trace-ticks take one file.");
}

}  // namespace host
