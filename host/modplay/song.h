// One song on a machine of its own: the program that sets the player up for the file and lets
// virtual time pass while the timer interrupt plays it, the watch on every tick (the tick trace, the
// "song has wrapped" check, the listener's muted channels), and the loop that plays it to the
// speakers with the screen and the keys, or into the files as fast as the machine goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/app/commands.h"
#include "host/app/media.h"
#include "host/files/output_file.h"
#include "host/modplay/audio_gate.h"
#include "host/modplay/keys.h"
#include "host/modplay/terminal.h"

namespace host {

// What the listener set, kept from one song to the next.
struct Listener {
  bool looping = false;  // this song again and again
  int volume_percent = 100;
  bool help = false, samples = false;
};

struct SongSetup {
  const ModplayOptions* options = nullptr;
  std::string file;
  const std::vector<uint8_t>* bytes = nullptr;
  unsigned file_number = 1, file_count = 1;
  AudioGate* gate = nullptr;
  OutputFile* trace = nullptr;
  // To the speakers only.
  SpeakerSink* speakers = nullptr;
  Terminal* terminal = nullptr;  // or the status line on stderr, when that is a terminal
  KeyReader* keys = nullptr;
  Listener* listener = nullptr;
};

enum class SongEnd { played, asked_time, wrapped, quit, next_file, previous_file, signal };

struct SongResult {
  SongEnd end = SongEnd::played;
  uint64_t ticks = 0;
  unsigned channels = 0;
  int signal = 0;
};

// Plays the song; the gate is finished when this returns.
SongResult play_song(const SongSetup& setup);

}  // namespace host
