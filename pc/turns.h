// A host that shares its thread with the machine (a browser tab has only one) must get control
// back now and then. It takes it where the program calls the machine from the foreground, never
// from inside a chip's work or an interrupt handler: there the stack holds only the program's calls
// and the operation's, so a host that unwinds the whole stack to give the thread away (emscripten's
// Asyncify) has only those to instrument, not the VGA's scan-out or the card's mixing.
#pragma once

namespace pc {

class TurnTaker {
 public:
  virtual ~TurnTaker() = default;
  // The host's turn. It may throw to end the run (a seek starts it again from power-on).
  virtual void take_turn() = 0;
  // Set by the host when it wants its turn (a frame has come in); the machine clears it as it hands
  // the turn over, once the operation that made the frame is done.
  bool wanted = false;
};

}  // namespace pc
