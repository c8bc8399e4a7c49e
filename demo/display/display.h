// The handful of VGA and keyboard operations every part shares.
#pragma once

#include <cstdint>

namespace demo {

// 256 DAC entries of red, green, blue, 0..63 each.
struct DacPalette {
  uint8_t rgb[768];
};

inline constexpr uint16_t INPUT_STATUS_1 = 0x3DA;
inline constexpr uint8_t ESC_SCAN_CODE = 1;

// BIOS video service 00h: every register of the mode, its default palettes, display memory cleared.
void set_video_mode(uint8_t mode);
// Returns at the beginning of the next vertical retrace, never twice within one retrace.
void wait_vertical_retrace();
// Writes entries 0..count-1 to the DAC, starting at index 0. Does not wait for the retrace.
void load_dac_palette(const uint8_t* palette, int count = 256);
inline void load_dac_palette(const DacPalette& palette, int count = 256) { load_dac_palette(palette.rgb, count); }
// wait_vertical_retrace, then all 256 entries.
void load_dac_palette_synced(const uint8_t* palette);
// Steps every component down by `step` (to 0 when below it), one synchronised upload per pass,
// until a pass finds every byte below the step. The palette ends all zeros.
void fade_palette_out(uint8_t* palette, uint8_t step);
inline void fade_palette_out(DacPalette& palette, uint8_t step) { fade_palette_out(palette.rgb, step); }
// Sequencer map mask: bit k lets writes reach plane k.
void set_map_mask(uint8_t mask);
// Graphics controller read map: the plane reads come from.
void set_read_map(uint8_t plane);
// One read of the keyboard controller's data port: is the latest scan code Esc's make code?
bool esc_held();

}  // namespace demo
