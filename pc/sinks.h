// Where the machine's picture and sound go. The host supplies these; the machine only calls them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/time.h"

namespace pc {

struct Frame {
  Time start = 0;             // virtual time at which the first visible line began
  Time duration = 0;          // one refresh period
  int width = 0, height = 0;  // visible pixels; one entry per pixel below
  int scan_lines = 0;         // lines the CRT displays: twice the height for a double-scanned mode
  int64_t refresh_num = 0;    // refresh rate = refresh_num / refresh_den Hz, exactly
  int64_t refresh_den = 1;
  std::span<const uint32_t> rgb;      // 0x00RRGGBB, as each line was shown (palette of its time);
                                      // empty where no sink wants colours (below)
  std::span<const uint8_t> index;     // DAC index of each pixel
  std::span<const uint8_t> palette;   // 768 bytes: the DAC (6-bit values) when the frame began
  // Each row's colours: rgb = colour_tables[row_colours[y]][index], or black for kBlackRow (a row
  // not shown). The DAC may change between rows, so a frame may have several tables.
  static constexpr uint16_t kBlackRow = 0xFFFF;
  std::span<const uint16_t> row_colours;
  std::span<const std::array<uint32_t, 256>> colour_tables;
  // The same size, pixels and palette as the frame handed on just before (the spans show them
  // still): nothing the picture depends on changed. A consumer may reuse what it made of that one.
  bool repeat = false;
  // Rows from the top that show the colours the frame handed on before showed there (all of them in
  // a repeat): a consumer that keeps what it made of that frame row by row may start below them.
  int rows_as_before = 0;
  double refresh_hz() const { return static_cast<double>(refresh_num) / static_cast<double>(refresh_den); }
  // Row y's colour table: 256 colours, all black for a row not shown.
  const uint32_t* row_table(int y) const {
    static constexpr std::array<uint32_t, 256> kBlack{};
    const uint16_t t = row_colours[static_cast<size_t>(y)];
    return t == kBlackRow ? kBlack.data() : colour_tables[t].data();
  }
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // A sink that only counts frames says so, and the VGA skips drawing their pixels.
  virtual bool wants_pixels() const { return true; }
  // A sink that wants pixels but colours them itself from the indexes and the rows' colour tables
  // says so, and the VGA leaves Frame::rgb empty. Asked only of a sink that wants pixels.
  virtual bool wants_colours() const { return true; }
  virtual void frame(const Frame& frame) = 0;
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Interleaved 16-bit stereo (left, right) at the card's own rate, in order, without gaps.
  virtual void audio(std::span<const int16_t> stereo, uint32_t rate) = 0;
};

}  // namespace pc
