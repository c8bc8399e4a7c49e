// The listener's keys, read from the terminal a key at a time (no Enter, no echo) on a thread of
// their own, and handed to the player's loop as actions.
#pragma once

#include <termios.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace host {

enum class KeyAction {
  pause, quit, back, forward, previous_order, next_order, louder, quieter, mute, solo, all_channels, loop, help,
  samples, previous_file, next_file,
};

struct Key {
  KeyAction action;
  int channel = 0;  // mute and solo: 0..7
};

// What the bytes typed so far mean: an action, or nothing (with `incomplete` set while they may
// still become one, as ESC [ becomes an arrow).
std::optional<Key> key_for(const std::string& typed, bool& incomplete);

// The keys as the help screen lists them, one per line.
const char* const* key_help();

class KeyReader {
 public:
  // Reads standard input when it is a terminal; otherwise there are simply no keys.
  KeyReader();
  ~KeyReader();  // the terminal back as it was
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  std::optional<Key> next();

 private:
  void read_keys();
  termios saved_{};
  bool active_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<Key> keys_;
  std::thread thread_;
};

}  // namespace host
