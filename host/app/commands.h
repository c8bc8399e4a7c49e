// The other two ways to run: the window with sound, and the module player.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/audio/gain.h"
#include "pc/machine.h"

namespace CLI {
class App;
}

namespace host {

struct WindowOptions {
  std::optional<int> port_digit;   // typed at the prompt, as `vorn render --port`
  bool no_sound = false;
  bool fullscreen = false;
  std::string scale = "fit";       // "fit" or an integer factor
  std::string screenshot_dir = ".";
  std::string record_keys;         // --record-keys: the keys of the run watched, as a key file
  double gain_db = kDefaultGainDb;
  pc::MachineConfig machine;
};

// Opens the window and runs the program paced to real time; returns the process exit code.
int run_window(const WindowOptions& options, void (*program)());

struct ModplayOptions {
  std::string file;                // the first of `files`, once run_modplay has them
  std::vector<std::string> files;  // a playlist, in order (or shuffled)
  bool shuffle = false;
  std::string loop;                // "", "one" (--loop) or "all" (--loop-all)
  int stereo = -1;                 // separation in percent; -1: the card's pans as they are
  bool as_demo = false;            // the demo's own player instead of the tracker player
  std::string wav_path;
  std::string trace_ticks_path;
  double seconds = 0;     // 0: until the song has wrapped once
  unsigned rate = 0;      // 0: the card's own rate
  double gain_db = kDefaultGainDb;
  bool high_pass = true;  // off with --no-highpass
  uint16_t card_port = 0x220;
  bool quiet = false;
};

void add_modplay_options(CLI::App& app, ModplayOptions& options);

// A --card-port value, one of the card's jumper positions 0x210..0x260; throws CLI::ValidationError
// for anything else.
uint16_t parse_card_port(const std::string& text);
// Throws UsageError for outputs that collide, before anything is written.
int run_modplay(const ModplayOptions& options);

}  // namespace host
