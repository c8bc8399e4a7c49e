/*
 * Puts the terminal into key-at-a-time mode and turns the bytes it sends into actions. A thread
 * collects bytes until key_for() finds a key in them or rules one out, and queues the result;
 * next() takes keys from that queue under the same mutex.
 */
#include "host/modplay/keys.h"

#include <poll.h>
#include <unistd.h>

namespace host {

namespace {

// Shift and the digit keys of a US keyboard: solo.
constexpr char kShiftedDigits[] = "!@#$%^&*";

// Ends in nullptr, since key_help() hands out no count.
const char* const kHelp[] = {
    "space    pause / play",
    "q        quit",
    "<- ->    10 s back / on",
    "up down  next / previous order",
    "+ -      louder / quieter",
    "1..8     mute / unmute a channel",
    "!..*     solo a channel (shift 1..8)",
    "0        every channel on",
    "l        loop this song on / off",
    "s        sample names on / off",
    "n p      next / previous file",
    "h ?      this help on / off",
    nullptr,
};

}  // namespace

// Keeps no state: the caller passes all the bytes since the last key. ESC, then ESC [, are
// incomplete; ESC [ C is forward. Terminals send arrows with [ or O, depending on their mode.
std::optional<Key> key_for(const std::string& typed, bool& incomplete) {
  incomplete = typed == "\033" || typed == "\033[" || typed == "\033O";
  if (incomplete || typed.empty()) return std::nullopt;
  if (typed == "\033[C" || typed == "\033OC") return Key{KeyAction::forward};
  if (typed == "\033[D" || typed == "\033OD") return Key{KeyAction::back};
  if (typed == "\033[A" || typed == "\033OA") return Key{KeyAction::next_order};
  if (typed == "\033[B" || typed == "\033OB") return Key{KeyAction::previous_order};
  if (typed.size() != 1) return std::nullopt;
  const char c = typed[0];
  if (c >= '1' && c <= '8') return Key{KeyAction::mute, c - '1'};
  // '#' is at index 2, so it solos the third channel.
  for (int i = 0; i < 8; ++i)
    if (c == kShiftedDigits[i]) return Key{KeyAction::solo, i};
  switch (c) {
    case ' ': return Key{KeyAction::pause};
    case 'q': case 'Q': return Key{KeyAction::quit};
    case '+': case '=': return Key{KeyAction::louder};
    case '-': case '_': return Key{KeyAction::quieter};
    case '0': return Key{KeyAction::all_channels};
    case 'l': case 'L': return Key{KeyAction::loop};
    case 's': case 'S': return Key{KeyAction::samples};
    case 'n': case 'N': case '>': return Key{KeyAction::next_file};
    case 'p': case 'P': case '<': return Key{KeyAction::previous_file};
    case 'h': case 'H': case '?': return Key{KeyAction::help};
    default: return std::nullopt;
  }
}

const char* const* key_help() { return kHelp; }

KeyReader::KeyReader() {
  // Without a terminal no thread starts, and next() finds the queue empty.
  if (!isatty(0) || tcgetattr(0, &saved_) != 0) return;
  termios raw = saved_;
  // ISIG stays as it was, so Ctrl-C can still raise its signal.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // read() returns at once; the waiting is left to poll().
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSANOW, &raw) != 0) return;
  active_ = true;
  thread_ = std::thread([this] { read_keys(); });
}

KeyReader::~KeyReader() {
  // The thread sees stop_ within one 50 ms poll, and is joined before the terminal changes back.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (active_) tcsetattr(0, TCSANOW, &saved_);
}

std::optional<Key> KeyReader::next() {
  const std::lock_guard lock(mutex_);
  if (keys_.empty()) return std::nullopt;
  const Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyReader::read_keys() {
  std::string typed;
  while (!stop_) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) {
      typed.clear();  // a lone ESC, not followed by the rest of an arrow
      continue;
    }
    char c = 0;
    // End of input or an error ends the thread; keys already queued can still be taken.
    if (read(0, &c, 1) != 1) break;
    typed += c;
    bool incomplete = false;
    const std::optional<Key> key = key_for(typed, incomplete);
    if (incomplete) continue;
    if (key) {
      const std::lock_guard lock(mutex_);
      keys_.push_back(*key);
    }
    // Unknown bytes are dropped here too, so that the next key starts afresh.
    typed.clear();
  }
}

}  // namespace host
