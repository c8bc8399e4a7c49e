// The VGA's ports: index/data pairs for the register groups, the attribute controller's flip-flop,
// the DAC, and input status 1.
#include "pc/vga.h"

namespace pc {

uint8_t Vga::in8(uint16_t port) {
  switch (port) {
    case 0x3DA: return read_input_status();
    case 0x3C0: return attr_.index;
    case 0x3C1: return attr_.reg[attr_.selected()];
    case 0x3C2: return 0x10;  // input status 0: switch sense
    case 0x3C4: return seq_.index;
    case 0x3C5: return seq_.reg[seq_.index & 7];
    case 0x3C6: return dac_.pel_mask();
    case 0x3C7: return dac_.state();
    case 0x3C8: return dac_.write_index();
    case 0x3C9: return dac_.read_data();
    case 0x3CA: return ext_.feature;
    case 0x3CC: return ext_.misc;
    case 0x3CE: return gc_.index;
    case 0x3CF: return gc_.reg[gc_.index & 15];
    case 0x3D4: return crtc_.index;
    case 0x3D5: return crtc_.reg[crtc_.index & 31];
    default: return 0xFF;
  }
}

bool Vga::affects_undrawn_lines(uint16_t port) const {
  // The timing, the sequencer's reset, the start address a line latches.
  switch (port) {
    case 0x3C0: return attr_.flip_data && attr_.selected() == 0x10;
    case 0x3C2: return true;
    case 0x3C5: return (seq_.index & 7) <= 1;
    case 0x3D5:
      switch (crtc_.index & 31) {
        case 0x00: case 0x01: case 0x06: case 0x07: case 0x09: case 0x0C: case 0x0D: case 0x10: case 0x11:
        case 0x12:
          return true;
        default: return false;
      }
    default: return false;
  }
}

void Vga::out8(uint16_t port, uint8_t value) {
  // The DAC and the plane registers change neither the timing nor the status bits.
  if (port != 0x3C6 && port != 0x3C7 && port != 0x3C8 && port != 0x3C9 && port != 0x3CE && port != 0x3CF) {
    status_until_ = 0;
    timing_dirty_ = true;
    shown_known_ = false;
  }
  // Lines not yet begun are begun first when the register is one they depend on; while a frame is
  // drawn, they depend on every register the scan-out reads and on the DAC.
  const bool timing = affects_undrawn_lines(port);
  if (timing || drawing_) catch_up();
  out8_register(port, value);
  if (timing) scan_state_changed();
}

void Vga::out8_register(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C0: return write_attribute(value);
    case 0x3C2:
      if (ext_.misc != value) picture_changed();
      ext_.misc = value;
      timing_changed();
      return;
    case 0x3C4: seq_.index = value; return;
    case 0x3C5: return write_sequencer(value);
    case 0x3C6:
      if (dac_.pel_mask() != value) picture_changed();
      dac_.set_pel_mask(value);
      return;
    case 0x3C7: dac_.start_read(value); return;
    case 0x3C8: dac_.start_write(value); return;
    case 0x3C9:
      if (dac_.write_data(value)) picture_changed();
      return;
    case 0x3CA: ext_.feature = value; return;
    case 0x3CE: gc_.index = value; return;
    case 0x3CF:
      gc_.reg[gc_.index & 15] = value;
      recompute_write_path();
      return;
    case 0x3D4: crtc_.index = value; return;
    case 0x3D5: return write_crtc(value);
    default: return;
  }
}

void Vga::write_attribute(uint8_t value) {
  // One port for index and data, told apart by a flip-flop that a read of input status 1 resets.
  if (!attr_.flip_data) {
    if ((attr_.index ^ value) & 0x20) picture_changed();  // the screen blanked or shown
    attr_.index = value & 0x3F;
  } else if (attr_.selected() <= vga::AttributeController::kLast) {
    // While the display owns the palette (index bit 5 set) the palette registers ignore the CPU;
    // the other attribute registers take writes either way.
    const bool palette_register = attr_.selected() < 0x10;
    uint8_t& reg = attr_.reg[attr_.selected()];
    if (!(palette_register && attr_.display_enabled()) && reg != value) {
      reg = value;
      picture_changed();
    }
  }
  attr_.flip_data = !attr_.flip_data;
}

void Vga::write_sequencer(uint8_t value) {
  const int i = seq_.index & 7;
  const uint8_t old = seq_.reg[i];
  seq_.reg[i] = value;
  if (i <= 1 && old != value) picture_changed();  // reset, character width, dot clock
  if (i == 0 && !vga::Sequencer::running(old) && vga::Sequencer::running(value)) restart_frame();
  if (i == 1) timing_changed();
  recompute_write_path();
}

void Vga::write_crtc(uint8_t value) {
  const int i = crtc_.index & 31;
  if (i > vga::Crtc::kLast) return;
  if (crtc_.protected_0_to_7() && i <= 7) {
    // Only the line-compare bit of the overflow gets through.
    if (i != 7) return;
    value = static_cast<uint8_t>((crtc_.reg[7] & ~0x10) | (value & 0x10));
  }
  if (crtc_.reg[i] != value) picture_changed();
  crtc_.reg[i] = value;
  if (i == 0) timing_changed();
}

}  // namespace pc
