// The timer interrupt that plays the music: about 1,000 interrupts a second, turned into module ticks
// by a 32-bit phase accumulator. A tick only computes; the card hears its results four and five
// interrupts later, so that no single interrupt does both the row work and the slow port I/O.
#include "demo/music/player_state.h"

namespace demo {

PlayerClock player_clock;

namespace {

constexpr uint16_t PIT_CONTROL = 0x43;
constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint8_t END_OF_INTERRUPT = 0x20;

void set_timer_divisor(uint16_t divisor) {
  hw::out8(PIT_CONTROL, TIMER_MODE);
  hw::out8(PIT_CHANNEL0, static_cast<uint8_t>(divisor & 0xFF));
  hw::out8(PIT_CHANNEL0, static_cast<uint8_t>(divisor >> 8));
}

void set_mix_control(uint8_t value) { hw::out8(GusBasePort, value); }

}  // namespace

void set_tick_rate(uint16_t rate) { player_clock.tick_increment = tick_increment_for(rate); }

void player_set_defaults() {
  song_position.row = 64;  // the first tick starts a pattern
  song_position.order_position = 0;
  player_clock.speed = 6;
  player_clock.tick_countdown = 1;
}

void player_start() {
  hw::disable_interrupts();
  player_clock.chain_countdown = BIOS_CHAIN_INTERVAL;
  for (uint16_t c = 0; c < active_channel_count(); ++c) {
    channel_states[c].frequency_control = 0;
    channel_states[c].volume = 0;
  }
  player_clock.saved_timer_vector = hw::get_vector(TIMER_VECTOR);
  hw::set_vector(TIMER_VECTOR, hw::code_address(player_timer_tick));
  set_timer_divisor(TIMER_DIVISOR);
  set_tick_rate(DEFAULT_TICK_RATE);
  player_clock.tick_phase = 0;
  // 20 interrupts to the first tick: no card phase can come before it.
  player_clock.subtick = 20;
  set_mix_control(1);  // output on, line input off
  hw::enable_interrupts();
}

void player_timer_tick() {
  PlayerClock& clock = player_clock;
  hw::out8(PIC_COMMAND, END_OF_INTERRUPT);
  hw::enable_interrupts();

  ++clock.subtick;
  const uint32_t before = clock.tick_phase;
  clock.tick_phase += clock.tick_increment;
  if (clock.tick_phase < before) {  // carried out of bit 31: a tick
    clock.subtick = 0;
    if (--clock.tick_countdown == 0) {
      clock.tick_countdown = clock.speed;
      process_row();
    } else {
      process_effect_tick();
    }
  } else if (clock.subtick == 4) {
    ramp_down_retriggered_voices();
  } else if (clock.subtick == 5) {
    // update_voices doubles this once per channel, to 16, 64 or 256: out of reach of 4 and 5
    // until the next tick sets it to 0.
    clock.subtick = 1;
    update_voices();
  }

  if (--clock.chain_countdown == 0) {
    clock.chain_countdown = BIOS_CHAIN_INTERVAL;
    // The BIOS handler keeps the system clock and finishes this interrupt itself.
    hw::chain_interrupt(clock.saved_timer_vector);
  }
}

void player_stop() {
  hw::disable_interrupts();
  set_mix_control(3);     // output and line input off
  set_timer_divisor(0);   // 65,536: the standard 18.2 Hz
  hw::set_vector(TIMER_VECTOR, player_clock.saved_timer_vector);
  hw::enable_interrupts();
  for (int voice = ACTIVE_VOICES - 1; voice >= 0; --voice) {
    gf1_select_voice(static_cast<uint8_t>(voice));
    gf1_write8(0x00, 3);
    gf1_write8(0x0D, 3);
  }
}

void player_reset_records() {
  song_info = SongInfo{};
  for (SampleInfo& s : sample_table) s = SampleInfo{};
  upload_cursor = 0;
  player_clock = PlayerClock{};
  for (ChannelState& c : channel_states) c = ChannelState{};
  song_position = SongPosition{};
  module_image = ModuleImage{};
}

}  // namespace demo
