// Talking to the UltraSound: the GF1's voice and register latches, its data ports and card memory,
// and the reset and set-up that leave 20 silent voices ready to play.
#include "demo/music/player_state.h"

namespace demo {

uint16_t GusBasePort = 0x220;
uint16_t frequency_table[MAX_PERIOD + 1];

namespace {

constexpr uint16_t MIX_CONTROL = 0x000;
constexpr uint16_t IRQ_STATUS = 0x006;
constexpr uint16_t VOICE_SELECT = 0x102;
constexpr uint16_t REGISTER_SELECT = 0x103;
constexpr uint16_t DATA_LOW = 0x104;
constexpr uint16_t DATA_HIGH = 0x105;
constexpr uint16_t DRAM_DATA = 0x107;

uint16_t port(uint16_t offset) { return static_cast<uint16_t>(GusBasePort + offset); }

}  // namespace

void player_set_port(uint16_t gus_base_port) { GusBasePort = gus_base_port; }

void gf1_select_voice(uint8_t voice) { hw::out8(port(VOICE_SELECT), voice); }

void gf1_write8(uint8_t reg, uint8_t value) {
  hw::out8(port(REGISTER_SELECT), reg);
  hw::out8(port(DATA_HIGH), value);
}

void gf1_write16(uint8_t reg, uint16_t value) {
  hw::out8(port(REGISTER_SELECT), reg);
  hw::out16(port(DATA_LOW), value);
}

uint8_t gf1_read8(uint8_t reg) {
  hw::out8(port(REGISTER_SELECT), reg);
  return hw::in8(port(DATA_HIGH));
}

uint16_t gf1_read16(uint8_t reg) {
  hw::out8(port(REGISTER_SELECT), reg);
  return hw::in16(port(DATA_LOW));
}

// The GF1 needs a few microseconds after some writes; six ISA reads are that long on any machine.
void gf1_delay() {
  for (int i = 0; i < 6; ++i) (void)hw::in8(port(MIX_CONTROL));
}

// Card memory has no auto-increment: every byte gets its full address.
void gf1_poke(uint32_t address, uint8_t value) {
  gf1_write16(0x43, static_cast<uint16_t>(address & 0xFFFF));
  gf1_write8(0x44, static_cast<uint8_t>((address >> 16) & 0x0F));
  hw::out8(port(DRAM_DATA), value);
}

void build_frequency_table() {
  for (uint16_t p = 108; p <= MAX_PERIOD; ++p) frequency_table[p] = frequency_for_period(p);
}

void player_init_card() {
  build_frequency_table();

  gf1_write8(0x4C, 0);  // hold the chip in reset
  gf1_delay();
  gf1_write8(0x4C, 1);  // and let it run
  gf1_delay();

  gf1_write8(0x41, 0);  // no DMA
  gf1_write8(0x45, 0);  // no timers
  gf1_write8(0x49, 0);  // no sampling
  gf1_write8(0x0E, static_cast<uint8_t>(0xC0 | (ACTIVE_VOICES - 1)));

  // Clear whatever interrupt the card may have pending before the voices are touched, and again
  // after stopping them, since a voice stopped mid-ramp can raise one.
  (void)hw::in8(port(IRQ_STATUS));
  (void)gf1_read8(0x41);
  (void)gf1_read8(0x49);
  (void)gf1_read8(0x8F);
  for (int voice = 31; voice >= 0; --voice) {
    gf1_select_voice(static_cast<uint8_t>(voice));
    gf1_write8(0x00, 3);  // voice stopped
    gf1_write8(0x0D, 3);  // ramp stopped
  }
  (void)gf1_read8(0x41);
  (void)gf1_read8(0x49);
  (void)gf1_read8(0x8F);

  gf1_write8(0x4C, 7);  // run, output converter and card interrupts on

  for (uint8_t voice = 0; voice < ACTIVE_VOICES; ++voice) {
    gf1_select_voice(voice);
    gf1_write8(0x06, 0x3F);
    gf1_write16(0x09, SILENT_VOLUME);
  }
}

}  // namespace demo
