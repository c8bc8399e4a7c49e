// What the inspector knows of one frame: plain values copied out of the machine and the player as
// the frame is handed on, so that drawing them needs neither and can never change what they do.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/time.h"

namespace host::inspector {

// The picture's geometry and the CRTC's view of display memory, for the frame shown.
struct ModeView {
  int width = 0, height = 0;  // visible pixels
  int scan_lines = 0;
  int64_t refresh_num = 0, refresh_den = 1;
  bool graphics = false;
  bool colours_256 = false;  // else 16 colours (planar graphics or text)
  bool chained = false;      // chain-4: the CPU sees the planes as one linear 64 KB
  uint16_t start_address = 0;  // as the CRTC latched it for this frame
  uint8_t pel_panning = 0;     // attribute 0x13 as taken at the frame's start
  int line_compare = 0;        // 10 bits; at or past the scan lines there is no split
  int address_shift = 0;       // CRTC addressing: 0 bytes, 1 words, 2 double words
  uint32_t row_bytes = 0;      // offset in each plane from one displayed row to the next
  int rows = 0;                // displayed rows of memory: pixel rows, or text rows
  uint32_t page_bytes = 0;     // bytes of each plane one screenful spans
  int pages = 1;               // whole pages a plane's 64 KB holds
  int shown_page = 0;          // the page the start address lies in
  uint32_t scroll_bytes = 0;   // how far into that page the start address lies
  int drawn_page = -1;         // the page most changed during the frame; -1 when none changed
  std::array<uint8_t, 16> attribute_colours{};  // the DAC entry each 4-bit value shows as
  double refresh_hz() const { return refresh_den ? double(refresh_num) / double(refresh_den) : 0.0; }
  bool split() const { return line_compare < scan_lines; }
};

struct DacView {
  std::array<uint8_t, 768> entries{};  // 6-bit values, as the frame ended
  std::bitset<256> written;            // entries the program wrote during the frame
};

struct MemoryView {
  static constexpr uint32_t kPlaneBytes = 65536;
  using Planes = std::array<std::array<uint8_t, kPlaneBytes>, 4>;
  // As the program found the retrace begun (before it draws what comes next), or, in a frame in
  // which it never looked, as the frame ended.
  Planes planes{};
  bool at_retrace = false;
  std::bitset<kPlaneBytes> changed;  // offsets where any plane differs from the frame before's planes
  uint32_t changed_bytes = 0;
};

struct VoiceView {
  int number = 0;
  bool playing = false;
  uint16_t frequency_control = 0;
  double hz = 0;         // samples a second the voice steps through, at the card's output rate
  int note = -1;         // semitones above C-1 (the tracker's lowest C, 4,181.5 Hz); -1 when silent
  int cents = 0;         // how far the pitch lies from that note
  uint16_t volume = 0;   // 12-bit current volume
  double volume_db = -120;
  uint8_t pan = 7;       // 0 left .. 15 right
  bool looping = false;
  uint32_t start = 0;    // card addresses: where the program last put the position, the loop, and now
  uint32_t loop_start = 0, loop_end = 0, position = 0;
};

struct CardView {
  int active_voices = 0;
  uint32_t output_rate = 0;
  bool output_on = false;  // reset register's converter bit and mix control agree to play
  std::vector<VoiceView> voices;  // the playing ones, and those silenced this frame
  int peak_left = 0, peak_right = 0;  // largest output sample during the frame, 0..32768
};

// One cell of the pattern as the module stores it.
struct CellView {
  int note = -1;  // 0..35 = C-1..B-3; -1 no note
  uint8_t sample = 0;
  uint8_t command = 0, param = 0;
};

struct ChannelView {
  int note = -1;      // the note the channel plays (from its period)
  uint8_t sample = 0;
  uint8_t volume = 0;  // 0..64
  uint8_t command = 0, param = 0;
};

struct MusicView {
  bool playing = false;
  int order = 0, song_length = 0, pattern = 0, row = 0;
  int speed = 0;         // ticks per row
  int tick_rate_hz = 0;  // ticks per second
  int tempo_bpm = 0;
  int channel_count = 0;
  std::vector<ChannelView> channels;
  static constexpr int kRowsAround = 4;  // rows shown before and after the current one
  // Rows row - kRowsAround .. row + kRowsAround of the current pattern; empty outside it.
  std::vector<std::vector<CellView>> rows;
  std::vector<bool> row_in_pattern;
};

struct DeviceTraffic {
  const char* name = "";
  std::string ports;
  uint64_t reads = 0, writes = 0;
};

struct MachineView {
  pc::Time time = 0;          // virtual time at the frame's start
  uint64_t frame_number = 0;  // frames handed on so far, this one counted from 0
  std::array<DeviceTraffic, 6> traffic{};  // VGA, card, PIC, PIT, keyboard, other
  double timer_hz = 0;        // interrupt rate the PIT's divisor sets
  uint64_t timer_per_second = 0;  // timer interrupts in the virtual second before this frame
  int scene = -1;             // index of the scene the frame belongs to; -1 when none is known
  std::string scene_name;
};

struct FrameSnapshot {
  ModeView mode;
  DacView dac;
  MemoryView memory;
  CardView card;
  MusicView music;
  MachineView machine;
};

}  // namespace host::inspector
