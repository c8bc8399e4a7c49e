/*
 * The constructor clears one process-wide flag and installs a handler that stores the signal's
 * number there, for received() to read at any time; the destructor puts the saved actions back.
 * Flag and saved actions are shared globals, so only one StopSignals may be alive at a time.
 */
#include "host/app/stop_signals.h"

#include <signal.h>

#include <csignal>
#include <cstring>

namespace host {

namespace {

volatile std::sig_atomic_t g_received = 0;
struct sigaction g_previous_int {}, g_previous_term {};

void on_signal(int number) {
  // The first signal wins: SIGTERM after SIGINT leaves SIGINT's number.
  if (g_received == 0) g_received = number;
}

}  // namespace

StopSignals::StopSignals(bool interrupt_waits) {
  // Cleared before the handlers go in, so a signal arriving straight after is kept.
  g_received = 0;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the handler goes after one signal, so the next one acts as if none were set.
  action.sa_flags = (interrupt_waits ? 0 : SA_RESTART) | SA_RESETHAND;
  sigaction(SIGINT, &action, &g_previous_int);
  sigaction(SIGTERM, &action, &g_previous_term);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &g_previous_int, nullptr);
  sigaction(SIGTERM, &g_previous_term, nullptr);
}

int StopSignals::received() { return g_received; }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace host
