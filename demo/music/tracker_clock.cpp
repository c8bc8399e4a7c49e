// The tracker player on the timer interrupt: the demo's schedule (a tick from the phase accumulator,
// the card written at the fourth and fifth interrupts after it, the BIOS clock every 55th), with the
// tracker's rows and effect ticks.
#include "demo/music/tracker.h"

namespace demo {

namespace {

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint8_t END_OF_INTERRUPT = 0x20;

}  // namespace

void tracker_timer_tick() {
  PlayerClock& clock = player_clock;
  hw::out8(PIC_COMMAND, END_OF_INTERRUPT);
  hw::enable_interrupts();

  ++clock.subtick;
  const uint32_t before = clock.tick_phase;
  clock.tick_phase += clock.tick_increment;
  if (clock.tick_phase < before) {
    clock.subtick = 0;
    if (--clock.tick_countdown == 0) {
      clock.tick_countdown = clock.speed;
      tracker_process_row();
    } else {
      tracker_process_effect_tick();
    }
  } else if (clock.subtick == 4) {
    ramp_down_retriggered_voices();
  } else if (clock.subtick == 5) {
    clock.subtick = 1;
    update_voices();
  }

  if (--clock.chain_countdown == 0) {
    clock.chain_countdown = BIOS_CHAIN_INTERVAL;
    hw::chain_interrupt(clock.saved_timer_vector);
  }
}

}  // namespace demo
