// `vorn modplay`: module files through the tracker player (or, with --as-demo, the demo's own) and
// the card model, each on a machine of its own, in turn: to the speakers with a screen and keys, or
// one file into a WAV and a tick trace.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/music/player_state.h"
#include "demo/music/tracker.h"
#include "host/app/commands.h"
#include "host/app/media.h"
#include "host/app/stop_signals.h"
#include "host/app/usage_error.h"
#include "host/audio/card_rate.h"
#include "host/audio/wav_writer.h"
#include "host/files/output_file.h"
#include "host/files/output_paths.h"
#include "host/modplay/module_file.h"
#include "host/modplay/song.h"
#include "pc/gf1.h"

namespace host {

namespace {

constexpr double kLongestSong = 15 * 60;
// The card's own rate: 44,100 Hz at the tracker player's 14 voices, 30,870 at the demo's 20.
uint32_t card_rate(const ModplayOptions& o) {
  return o.as_demo ? kDemoCardRate : static_cast<uint32_t>(pc::Gf1::kVoiceClockHz / demo::TRACKER_VOICES);
}

// The file, or the one line that says why it is none.
bool read_playable(const std::string& file, std::vector<uint8_t>& bytes) {
  try {
    bytes = read_module_file(file);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "vorn: %s\n", e.what());
    return false;
  }
  if (const std::string why = module_refusal(bytes); !why.empty()) {
    std::fprintf(stderr, "vorn: %s: %s\n", file.c_str(), why.c_str());
    return false;
  }
  return true;
}

void write_trace_header(OutputFile& trace, const ModplayOptions& o, const std::vector<uint8_t>& bytes) {
  const std::string title = module_title(bytes);
  trace.print("# vorn modplay tick trace of %s%s%s%s%s\n", o.file.c_str(), title.empty() ? "" : " (\"", title.c_str(),
              title.empty() ? "" : "\")", o.as_demo ? ", the demo's player" : "");
  trace.print("#      TIME POS PAT ROW TICK SPEED RATE | PERIOD FREQ VOL SMP TRG | ... per channel\n");
}

const char* end_words(const SongResult& result) {
  switch (result.end) {
    case SongEnd::wrapped: return " (once through the song)";
    default: return "";
  }
}

// One file into the WAV and the trace.
int play_to_files(const ModplayOptions& o) {
  std::vector<uint8_t> bytes;
  if (!read_playable(o.file, bytes)) return 1;
  const unsigned rate = o.rate == card_rate(o) ? 0 : o.rate;
  std::unique_ptr<WavWriter> wav;
  if (!o.wav_path.empty()) {
    const uint32_t wav_rate = rate ? rate : card_rate(o);
    const double longest = (o.seconds > 0 ? o.seconds : kLongestSong) + 1;
    wav = std::make_unique<WavWriter>(o.wav_path, wav_rate, static_cast<uint64_t>(longest * wav_rate));
  }
  std::unique_ptr<OutputFile> trace;
  if (!o.trace_ticks_path.empty()) {
    trace = std::make_unique<OutputFile>(o.trace_ticks_path);
    write_trace_header(*trace, o, bytes);
  }
  AudioGate gate(wav.get(), wav ? rate : 0, /*threaded=*/true, {o.gain_db, o.high_pass});
  Listener listener;
  SongSetup setup;
  setup.options = &o;
  setup.file = o.file;
  setup.bytes = &bytes;
  setup.gate = &gate;
  setup.trace = trace.get();
  setup.listener = &listener;
  SongResult result;
  {
    // Ctrl-C or SIGTERM ends the song where it is, and the files hold what was played until then.
    const StopSignals signals;
    result = play_song(setup);
  }
  if (trace) {
    const std::string end = result.signal                  ? "interrupted by " + signal_name(result.signal)
                            : result.end == SongEnd::wrapped ? "ended where the song wrapped"
                                                             : "ended at the time asked for";
    trace->print("# %llu ticks, %u channels, %s\n", static_cast<unsigned long long>(result.ticks), result.channels,
                 end.c_str());
    trace->commit();
  }
  if (wav) wav->finish();
  if (const std::string warning = gate.clip_warning(); !warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  if (!o.quiet) {
    const double seconds = double(gate.frames()) / double(gate.rate());
    const std::string written = wav ? ", written to " + o.wav_path : "";
    const std::string how = result.signal ? " (interrupted by " + signal_name(result.signal) + ")" : end_words(result);
    std::fprintf(stderr, "vorn: %s: %u channels, %.2f s played%s%s\n", o.file.c_str(), result.channels, seconds,
                 how.c_str(), written.c_str());
  }
  return result.signal ? exit_code_for_signal(result.signal) : 0;
}

// The playlist to the speakers: in order (or shuffled), each song once or looped, the list once
// or again and again; a file that cannot be played is said and passed over.
int play_to_speakers(const ModplayOptions& o) {
  std::unique_ptr<SpeakerSink> speakers;
  try {
    speakers = media().open_speakers(card_rate(o));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "vorn: %s; --wav FILE writes the song to a file instead\n", e.what());
    return 1;
  }
  std::vector<std::string> files = o.files.empty() ? std::vector<std::string>{o.file} : o.files;
  if (o.shuffle) std::shuffle(files.begin(), files.end(), std::mt19937(std::random_device{}()));
  Listener listener;
  listener.looping = o.loop == "one";
  std::unique_ptr<Terminal> terminal;
  if (Terminal::usable()) terminal = std::make_unique<Terminal>();
  KeyReader keys;
  const StopSignals signals;

  int status = 0;
  bool any_played = false;
  int signal = 0;
  SongEnd last = SongEnd::played;
  std::vector<std::string> summaries;
  for (size_t i = 0; i < files.size();) {
    std::vector<uint8_t> bytes;
    if (!read_playable(files[i], bytes)) {
      status = 1;
      ++i;
      if (i == files.size() && o.loop == "all" && any_played) i = 0;
      continue;
    }
    AudioGate gate(speakers.get(), 0, /*threaded=*/false, {o.gain_db, o.high_pass});
    SongSetup setup;
    setup.options = &o;
    setup.file = files[i];
    setup.bytes = &bytes;
    setup.file_number = static_cast<unsigned>(i + 1);
    setup.file_count = static_cast<unsigned>(files.size());
    setup.gate = &gate;
    setup.speakers = speakers.get();
    setup.terminal = terminal.get();
    setup.keys = &keys;
    setup.listener = &listener;
    const SongResult result = play_song(setup);
    any_played = true;
    last = result.end;
    if (const std::string warning = gate.clip_warning(); !warning.empty()) summaries.push_back(warning);
    if (!o.quiet && !terminal && !isatty(2)) {
      char line[512];
      std::snprintf(line, sizeof line, "vorn: %s: %u channels, %.2f s played%s", files[i].c_str(), result.channels,
                    double(gate.frames()) / double(gate.rate()), end_words(result));
      summaries.push_back(line);
    }
    if (result.end == SongEnd::signal) {
      signal = result.signal;
      break;
    }
    if (result.end == SongEnd::quit) break;
    if (result.end == SongEnd::previous_file) {
      speakers->discard();
      i = i > 0 ? i - 1 : (o.loop == "all" ? files.size() - 1 : 0);
      continue;
    }
    if (result.end == SongEnd::next_file) speakers->discard();
    ++i;
    if (i == files.size() && o.loop == "all") i = 0;
  }
  terminal.reset();
  // Played to its end, the last song is heard to its last frame; stopped, it stops now.
  if (last == SongEnd::quit || last == SongEnd::signal) speakers->discard();
  else speakers->drain();
  for (const std::string& line : summaries) std::fprintf(stderr, "%s\n", line.c_str());
  return signal ? exit_code_for_signal(signal) : status;
}

}  // namespace

int run_modplay(const ModplayOptions& given) {
  ModplayOptions options = given;
  if (options.files.empty() && !options.file.empty()) options.files = {options.file};
  if (!options.files.empty()) options.file = options.files.front();
  check_outputs_apart({{"--wav", options.wav_path}, {"--trace-ticks", options.trace_ticks_path}});
  const bool to_files = !options.wav_path.empty() || !options.trace_ticks_path.empty();
  if (to_files && options.files.size() > 1)
    throw UsageError("--wav and --trace-ticks take one module file, not " + std::to_string(options.files.size()));
  if (to_files)
    check_not_input({{"--wav", options.wav_path}, {"--trace-ticks", options.trace_ticks_path}}, options.file);
  return to_files ? play_to_files(options) : play_to_speakers(options);
}

}  // namespace host
