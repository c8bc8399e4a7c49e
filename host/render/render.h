// `vorn render`: the whole run on a headless machine, as fast as the host allows, into files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/gain.h"
#include "host/run/keys.h"
#include "host/run/run_hash.h"
#include "host/app/media.h"
#include "pc/machine.h"

namespace host {

struct RenderOptions {
  std::optional<int> port_digit;       // --port: the digit typed at the prompt
  std::vector<ScanCode> keys;          // --key presses
  std::string frames_dir;              // --frames
  bool overwrite = false;              // --overwrite: the frames of an earlier run in frames_dir go
  bool indexed = false;                // --indexed
  std::string summary_path;            // --summary
  std::string trace_path;              // --trace-io
  std::string wav_path;                // --wav
  uint32_t wav_rate = 0;               // --rate; 0: the card's own rate as the demo runs it
  std::string video_path;              // --video
  std::string hashes_path;             // --hashes: the run's fingerprint, as the golden runs keep it
  VideoSettings video;                 // --video-codec, --video-size
  double gain_db = kDefaultGainDb;     // --gain, for the WAV and the video alike
  bool high_pass = true;               // off with --no-highpass: the card's DC offsets kept
  double max_seconds = kDefaultRunSeconds;  // --max-seconds: virtual-time limit
  double tail_seconds = 0.5;           // --tail: the DOS screen after the program ends
  double from_seconds = 0;             // --from: outputs begin with the frame that starts here, reached silently
  std::optional<double> to_seconds;    // --to: and end before the frame that starts here
  bool progress = true;
  unsigned threads = 0;                // PNG encoders; 0 = what the host has
  pc::MachineConfig machine;
};

// When --port is given, the digit is typed this long after power-on: the prompt is on screen well
// before, so the first frames show it waiting.
constexpr pc::Time kPortKeyTime = pc::from_micros(1'000'000);

// An output that failed during the run: its file is not left behind; the others are kept.
struct FailedOutput {
  std::string option;  // "--wav"
  std::string path;
  std::string error;   // "cannot write a.wav: No space left on device"
};

struct RenderResult {
  pc::RunResult run;
  uint64_t frames = 0;
  int signal = 0;  // SIGINT or SIGTERM stopped the run; its files hold what was rendered until then
  bool started = false;  // false: the signal came while the outputs were being opened; none was made
  std::vector<FailedOutput> failed;
  // What the process exits with, as the summary and the hashes file say: the program's own code,
  // 128 + the signal's number, 130 for Ctrl-Break, 1 for an overrun, a stopped run or a failed output.
  int exit_code = 0;
};

// The line vorn prints when the timer's handlers nest without end (pc::InterruptOverrun).
std::string overrun_message(const pc::InterruptOverrun& overrun);

// Runs the demo. Throws UsageError before anything is written for outputs that would collide, and
// std::runtime_error when an output cannot be opened (nothing is left behind). An output that fails
// during the run is let go and named in the result and the summary; the others go on. Every end
// keeps the files, finished as far as the run went, and writes the summary: a SIGINT or SIGTERM (the
// result says which; also while the outputs are being opened, when no file is made at all),
// pc::InterruptOverrun and pc::RunStopped (the time limit, a key that never comes), both thrown once
// the files are written.
RenderResult render(const RenderOptions& options, void (*program)());

}  // namespace host
