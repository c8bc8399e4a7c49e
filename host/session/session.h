// The live session: the machine and the demo watched as they happen, shared by the window and the
// web page, which are shells around it (events in, pictures and sound out).
//
// It owns the machine, the viewer's keys as a time-stamped log of key codes, the pacing against the
// sound being heard (or the wall clock without sound), the hand-over of frames, the tail after the
// program ends and the make-up gain. And a timeline: the machine is deterministic and runs the whole
// show silent in a small fraction of a second, so any moment is reached by running again from
// power-on, without pixels or sound, with the keys logged before that moment; what is shown there is
// the frame the whole run shows at that virtual time, bit for bit. Keys logged after it are dropped,
// as when a recording is rewound and played on.
//
// Two sides. The machine's: run(), which returns when the show has ended or the session is closed;
// in the window it has a thread of its own, in the page it is the call that Asyncify suspends. The
// viewer's: everything else, from the window's or the page's own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/audio/gain.h"
#include "host/run/keys.h"
#include "host/session/present_clock.h"
#include "host/session/timeline.h"
#include "pc/machine.h"

namespace host {

struct Picture {
  pc::Time start = 0, duration = 0;
  int width = 0, height = 0;
  // 0x00RRGGBB; frames that repeat the one before share its pixels, so a shell that sees the same
  // pointer again has nothing new to upload.
  std::shared_ptr<const std::vector<uint32_t>> rgb;
};

struct SessionConfig {
  pc::MachineConfig machine;
  void (*program)() = nullptr;
  std::vector<ScanCode> script;                // keys given before the run (--port)
  double gain_db = kDefaultGainDb;
  bool high_pass = true;                       // the card's line output, as every native output has it
  bool sound = true;                           // whether the shell plays sound at all
  pc::Time tail = pc::kPicosPerSecond;         // the DOS prompt after the program, as render
  pc::Time lead = pc::from_micros(100'000);    // how far the machine may run ahead of what is seen
};

// What the session asks of its shell. The sound calls and wait() come from the machine's side.
class SessionOutput {
 public:
  virtual ~SessionOutput() = default;
  // Interleaved 16-bit stereo after the gain, at `rate`, whose first frame falls at `start`.
  virtual void sound(std::span<const int16_t> stereo, uint32_t rate, pc::Time start) = 0;
  // A seek: what was queued is no longer wanted (faded out, not cut), and sound resumes at `at`.
  virtual void sound_cut(pc::Time at) = 0;
  // The virtual time the device plays now; nothing without sound.
  virtual std::optional<pc::Time> heard() = 0;
  // Every sample handed over has been played.
  virtual bool drained() = 0;
  // Pausing fades the sound out and stops the device's clock; resuming fades it back in.
  virtual void sound_paused(bool paused) = 0;
  // The machine is ahead (or paused): let a few milliseconds pass.
  virtual void wait() = 0;
  // After every frame: a shell that must give control back now and then does so here.
  virtual void breathe() {}
  // The wall's time; tests drive their own.
  virtual WallTime wall() { return wall_now(); }
  // Whether heard() is already the time to show (a shell that locks it to its display itself), to
  // be taken as it is rather than smoothed.
  virtual bool heard_is_shown_time() const { return false; }
};

class Session {
 public:
  Session(SessionConfig config, SessionOutput& output);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- the machine's side ---------------------------------------------------------------------
  // Runs the show, again from power-on at every seek, until it has ended (with its tail) and the
  // shell has shown and played it all, or until close(). Throws what the machine throws.
  pc::RunResult run();

  // --- the viewer's side ------------------------------------------------------------------------
  // A key of the PC's keyboard pressed or released; its codes reach the machine at the next frame.
  void key(const PcKey& key, bool down);
  // Raw set-1 codes (a make, a break or a prefix), as the page sends them.
  void codes(std::span<const uint8_t> codes);

  // Returns the moment it goes to: the target, within the run.
  pc::Time seek(pc::Time target);
  pc::Time seek_by(pc::Time delta) { return seek(now() + delta); }
  pc::Time restart() { return seek(0); }
  // The next scene (+1) or the previous one (-1): from within a scene's first second, the one
  // before it.
  void scene(int direction);
  // One frame forwards (+1) or backwards (-1); pauses first.
  void step(int direction);
  pc::Time set_paused(bool paused);
  bool paused();

  // The virtual time being seen now.
  pc::Time now();
  // The newest frame whose time has come, when it is another than the last one given.
  std::optional<Picture> present();
  // The picture on show (empty before the first).
  Picture current();
  // The show has ended, and everything of it has been shown and heard.
  bool finished();
  // Ends run() at the next frame.
  void close();
  bool closing();

  // The run's length and scenes; complete once the first silent pass has been through it with the
  // keys given so far.
  Timeline timeline();
  // The script's keys and the viewer's, as the machine got them, in time order.
  std::vector<ScanCode> key_log();
  // The same as a key file (KEY@SECONDS[:HOLD] lines) that `vorn render --keys` plays back.
  std::string key_file();

 private:
  class Frames;
  class Audio;
  friend class Frames;
  friend class Audio;
  struct Run;

  pc::Time now_locked();
  std::vector<ScanCode> keys_before_locked(pc::Time t) const;
  void push_locked(Picture p);
  void rescan_locked(pc::Machine* watched);

  SessionConfig config_;
  SessionOutput& output_;

  std::mutex mutex_;
  PresentClock clock_;
  uint64_t generation_ = 0;         // counts seeks: frames and sound of an older run are dropped
  pc::Time target_ = 0;             // where the current run goes live
  std::deque<Picture> frames_;      // made, not yet shown; in time order
  Picture current_;
  std::deque<uint8_t> pending_;     // codes from the viewer, not yet given to the machine
  std::vector<ScanCode> log_;       // codes given to the machine, in time order
  bool ended_ = false;              // the run reached its end and no seek came since
  bool closing_ = false;
  pc::Time end_ = 0;                // the end of the run, once reached

  Timeline timeline_;
  bool scan_wanted_ = true;         // the keys changed what the scan saw
  pc::Time scan_after_ = 0;         // machine time: not before the keys have settled
};

}  // namespace host
