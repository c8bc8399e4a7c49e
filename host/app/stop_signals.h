// Ctrl-C and SIGTERM while a headless run is on: the run stops where it is and its files are
// finished as they stand, rather than lost. A second signal of the same kind ends the process the
// usual way, for when finishing takes too long for whoever sent it.
#pragma once

#include <string>

namespace host {

class StopSignals {
 public:
  // Catches SIGINT and SIGTERM until destroyed. With interrupt_waits, a system call that waits (a
  // FIFO's open, for a reader) gives up with EINTR when one comes, rather than waiting on.
  explicit StopSignals(bool interrupt_waits = false);
  ~StopSignals();  // puts back the handlers there were
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // The signal that asked the run to stop, or 0.
  static int received();
};

// "SIGINT", "SIGTERM", ...
std::string signal_name(int signal);
// What the process exits with after that signal: 128 + its number, as a shell reports it.
inline int exit_code_for_signal(int signal) { return 128 + signal; }

}  // namespace host
