// Fills a FrameSnapshot at every frame, from what the machine offers to anyone: the VGA's and the
// card's const accessors, the port traffic (as the machine's I/O observer), the card's output (as an
// audio sink) and the player's records. Nothing here writes to the machine or the player; a run with
// a collector attached gives the same frames and sound as one without.
#pragma once

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/inspector/port_watch.h"
#include "host/inspector/snapshot.h"
#include "pc/machine.h"

namespace host::inspector {

struct SceneMark {
  pc::Time start = 0;
  std::string name;
};

class Collector : public pc::AudioSink {
 public:
  // The machine hands out its chips only as non-const references; the collector uses their const
  // accessors alone.
  explicit Collector(pc::Machine& machine);

  // Becomes the machine's I/O observer; `next` (a trace, say) still sees every access.
  void attach(pc::Machine& machine, pc::IoObserver* next = nullptr);
  PortWatch& ports() { return watch_; }

  // A tap on the card's own output: it takes the peaks and hands nothing on.
  void audio(std::span<const int16_t> stereo, uint32_t rate) override;

  // Where the scenes begin, if a timeline knows them.
  void set_scenes(std::vector<SceneMark> scenes) { scenes_ = std::move(scenes); }

  // The state as this frame is handed on. Call once per frame, from the frame sink, in order.
  const FrameSnapshot& capture(const pc::Frame& frame);
  const FrameSnapshot& last() const { return snapshot_; }

 private:
  void capture_mode(const pc::Frame& frame);
  void capture_memory();
  void copy_planes();
  void capture_machine(const pc::Frame& frame);

  pc::Machine& machine_;
  PortWatch watch_;
  FrameSnapshot snapshot_;
  // What the CRTC latched for the frame after the one being handed on: at a frame's hand-over the
  // next one has already begun.
  bool have_latched_ = false;
  uint16_t next_start_ = 0;
  uint8_t next_panning_ = 0;
  std::unique_ptr<MemoryView::Planes> staged_ = std::make_unique<MemoryView::Planes>();
  bool staged_at_retrace_ = false;
  int peak_left_ = 0, peak_right_ = 0;
  uint64_t frames_ = 0;
  std::deque<std::pair<pc::Time, uint64_t>> timer_history_;  // (frame start, PIT interrupts then)
  std::vector<SceneMark> scenes_;
};

// The parts read from one chip at a time, for the collector and for tests.
ModeView read_mode(const pc::Vga& vga, const pc::Frame& frame, uint16_t start_address, uint8_t panning);
CardView read_card(const pc::Gf1& card, const PortWatch& watch);
// The player's frame, and the pattern's rows around the one playing (read, never written).
MusicView read_music();

// 12 x log2(hz / 4181.5): semitones above the tracker's C-1, rounded, and the cents left over.
void note_of(double hz, int* note, int* cents);
// "C-1" .. "B-3" for 0..35; higher octaves go on counting. "---" for -1.
std::string note_name(int note);

}  // namespace host::inspector
