// The player's records, tables and inner routines, shared by its own files (and by its tests). All
// state is in fixed global records; nothing is allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "demo/music/module_image.h"
#include "demo/music/player.h"
#include "pc/ops.h"

namespace demo {

// ===== The module: what the loader keeps of it ====================================================

struct SongInfo {
  uint16_t channel_count = 0;  // 4, 6 or 8; channel c plays on card voice c
  uint16_t volume_scale = 0;   // 64, 48 or 32
  uint8_t has_31_samples = 0;
  uint8_t song_length = 0;  // as stored; the row processing never plays beyond 128 positions
  uint8_t restart_byte = 0;
  std::array<uint8_t, 128> order_list{};
  uint16_t pattern_count = 0;
  // Offsets into the image. Wider than the 16 bits a built-in module needs, so that a module file
  // of any size plays from the right place.
  uint32_t pattern_base = 0;
  uint32_t sample_data_base = 0;
};

struct SampleInfo {
  uint32_t card_address = 0;  // 20 bits
  uint16_t length = 0;        // bytes uploaded; 0 for a sample that was not
  uint16_t volume = 0;        // header byte as stored
  uint16_t finetune = 0;      // header byte as stored
  uint16_t loop_start = 0;    // bytes from the first byte
  uint16_t loop_length = 0;   // bytes; never reaches past length
};

struct ModuleSignature {
  char text[4];
  uint16_t channel_count;
  uint16_t volume_scale;
};

inline constexpr std::array<ModuleSignature, 5> MODULE_SIGNATURES = {{
    {{'M', '.', 'K', '.'}, 4, 64},
    {{'F', 'L', 'T', '4'}, 4, 64},
    {{'6', 'C', 'H', 'N'}, 6, 48},
    {{'8', 'C', 'H', 'N'}, 8, 32},
    {{'O', 'C', 'T', 'A'}, 8, 32},
}};

// Row = channel count; only rows 4, 6 and 8 are ever used.
inline constexpr uint8_t PAN_TABLE[9][8] = {
    {}, {}, {}, {},
    {6, 9, 9, 6},
    {},
    {6, 6, 9, 9, 9, 6},
    {},
    {6, 6, 9, 9, 9, 9, 6, 6},
};

inline constexpr uint32_t CARD_MEMORY_SIZE = 0x100000;  // addresses are 20 bits
inline constexpr uint32_t CARD_ADDRESS_MASK = CARD_MEMORY_SIZE - 1;

extern SongInfo song_info;
extern SampleInfo sample_table[31];
extern uint32_t upload_cursor;

// ===== The card ===================================================================================

extern uint16_t GusBasePort;

inline constexpr uint16_t ACTIVE_VOICES = 20;

void gf1_select_voice(uint8_t voice);
void gf1_write8(uint8_t reg, uint8_t value);
void gf1_write16(uint8_t reg, uint16_t value);
uint8_t gf1_read8(uint8_t reg);
uint16_t gf1_read16(uint8_t reg);
void gf1_delay();
void gf1_poke(uint32_t address, uint8_t value);
// Addresses are taken to 20 bits first, as the card itself does.
constexpr uint16_t gf1_position_high(uint32_t address) {
  return static_cast<uint16_t>((address & CARD_ADDRESS_MASK) >> 7);
}
constexpr uint16_t gf1_position_low(uint32_t address) {
  return static_cast<uint16_t>((address & 0x7F) << 9);
}

inline constexpr uint16_t MAX_PERIOD = 908;
// Frequency control for a period, by the rule player_init_card fills frequency_table with.
constexpr uint16_t frequency_for_period(uint16_t period) {
  if (period < 108 || period > MAX_PERIOD) return 0;
  uint32_t q = 3'579'364u / period;
  uint32_t a = q * 100 / 3030;
  uint32_t r = q * 100 % 3030;
  return static_cast<uint16_t>(r >= 1515 ? a + 1 : a);
}
extern uint16_t frequency_table[MAX_PERIOD + 1];
// The first step of player_init_card.
void build_frequency_table();
// The table entry for a period. Periods never leave 0..908 (every pitch change is held to its
// fine-tune row, and a note cut gives 0); should one ever be larger, it plays like 908.
inline uint16_t frequency_of(uint16_t period) {
  return frequency_table[period <= MAX_PERIOD ? period : MAX_PERIOD];
}

inline constexpr std::array<uint16_t, 64> VOLUME_TABLE = {
    0x4E20, 0x98D0, 0xA1A0, 0xA6A0, 0xABA0, 0xB010, 0xB280, 0xB4A0,  //
    0xB700, 0xB930, 0xBB50, 0xBD90, 0xBFB0, 0xC0D0, 0xC1E0, 0xC300,  //
    0xC3F0, 0xC500, 0xC610, 0xC6F0, 0xC7E0, 0xC8E0, 0xC9E0, 0xCAF0,  //
    0xCBC0, 0xCCE0, 0xCDC0, 0xCEB0, 0xCFA0, 0xD040, 0xD0C0, 0xD150,  //
    0xD1A0, 0xD230, 0xD2C0, 0xD320, 0xD380, 0xD410, 0xD480, 0xD4E0,  //
    0xD550, 0xD5C0, 0xD630, 0xD6A0, 0xD720, 0xD790, 0xD810, 0xD890,  //
    0xD900, 0xD990, 0xD9D0, 0xDA50, 0xDAD0, 0xDB20, 0xDBB0, 0xDBF0,  //
    0xDC80, 0xDCD0, 0xDD60, 0xDDB0, 0xDE40, 0xDE90, 0xDF30, 0xDF80,
};
inline constexpr uint16_t SILENT_VOLUME = VOLUME_TABLE[0];

// ===== The clock ==================================================================================

struct PlayerClock {
  uint32_t tick_increment = 0;
  uint32_t tick_phase = 0;
  uint16_t subtick = 0;
  uint16_t speed = 0;
  uint16_t tick_countdown = 0;
  uint16_t chain_countdown = 0;
  hw::FarPtr saved_timer_vector;
};

inline constexpr uint16_t TIMER_DIVISOR = 1193;
inline constexpr uint8_t TIMER_MODE = 0x36;
inline constexpr uint16_t DEFAULT_TICK_RATE = 50;
inline constexpr uint16_t BIOS_CHAIN_INTERVAL = 55;
inline constexpr uint8_t TIMER_VECTOR = 8;

extern PlayerClock player_clock;

constexpr uint32_t tick_increment_for(uint16_t rate) {
  uint32_t high = uint32_t{rate} * 65536u / 1000u;
  uint32_t low = (uint32_t{rate} * 65536u % 1000u) * 65536u / 1000u;
  return (high << 16) + low;
}
void set_tick_rate(uint16_t rate);
void player_timer_tick();

// ===== Channels and song position =================================================================

inline constexpr uint16_t TRIGGER_NONE = 0;
inline constexpr uint16_t TRIGGER_SAMPLE = 1;
inline constexpr uint16_t TRIGGER_NOTE = 2;

struct ChannelState {
  uint32_t card_start = 0;
  uint16_t frequency_control = 0;
  uint16_t volume = 0;
  uint16_t previous_volume = 0;
  uint16_t finetune_row = 0;  // always 0..15
  uint16_t loop_start = 0;
  uint16_t loop_length = 0;
  uint16_t sample_end = 0;
  uint16_t period = 0;
  uint8_t effect = 0;  // with effect_param, one word: command in the low byte
  uint8_t effect_param = 0;
  uint8_t vibrato_position = 0;
  uint8_t vibrato_depth = 0;
  uint8_t vibrato_speed = 0;  // times 16
  uint16_t target_period = 0;
  uint16_t porta_speed = 0;
  uint16_t row_tick = 0;
  uint16_t sample_number = 0;
  uint16_t previous_sample_number = 0;
  uint16_t arpeggio_periods[3] = {};
  uint16_t arpeggio_step = 0;
  uint16_t trigger = TRIGGER_NONE;
  uint16_t voice_mode = 0;
  uint16_t sample_offset = 0;
};

inline constexpr size_t MAX_CHANNELS = 8;
extern ChannelState channel_states[MAX_CHANNELS];

struct SongPosition {
  uint16_t row = 0;
  uint16_t order_position = 0;
  uint16_t break_row = 0;
  uint32_t pattern_cursor = 0;
  uint16_t playing_order = 0;  // the position whose pattern is playing; for those who watch
};
extern SongPosition song_position;

// The channels the module uses, never more than there are records.
inline uint16_t active_channel_count() {
  return song_info.channel_count <= MAX_CHANNELS ? song_info.channel_count : MAX_CHANNELS;
}

inline constexpr uint16_t PERIOD_TABLE[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};
inline constexpr uint16_t HIGHEST_NOTE = 35;

// For each period 0..856, the largest note index whose row-0 period is at least that period.
inline constexpr std::array<uint8_t, 857> NOTE_INDEX_TABLE = [] {
  std::array<uint8_t, 857> table{};
  for (size_t p = 0; p < table.size(); ++p) {
    uint8_t n = 0;
    for (uint8_t i = 0; i <= HIGHEST_NOTE; ++i)
      if (PERIOD_TABLE[0][i] >= p) n = i;
    table[p] = n;
  }
  return table;
}();

// The note a period stands for. A period above 856 (a cell's own period, or one of the lowest notes
// of the negative fine-tune rows) is lower than every note of row 0 and counts as the lowest note.
inline uint16_t note_index(uint16_t period) {
  return period < NOTE_INDEX_TABLE.size() ? NOTE_INDEX_TABLE[period] : 0;
}

// Moves to the pattern at order_position (or the restart position past the end), at break_row.
void start_pattern(SongPosition& pos);
void process_row();

// ===== Effects ====================================================================================

inline constexpr std::array<uint8_t, 32> VIBRATO_SINE = {
    0,   25,  50,  74,  98,  120, 142, 162, 180, 197, 212, 225, 236, 244, 250, 254,
    255, 254, 250, 244, 236, 225, 212, 197, 180, 162, 142, 120, 98,  74,  50,  25,
};

// The row tick gets the cell's parameter (or, for command 14, the low nibble); the effect ticks
// read the channel's remembered parameter (or, for command 14, get the low nibble).
using RowTickAction = void (*)(ChannelState& channel, uint8_t param);
using EffectTickAction = void (*)(ChannelState& channel);
using ExtendedAction = void (*)(ChannelState& channel, uint8_t argument);

extern const std::array<RowTickAction, 16> ROW_TICK_ACTIONS;
extern const std::array<EffectTickAction, 16> EFFECT_TICK_ACTIONS;
extern const std::array<ExtendedAction, 16> EXTENDED_ROW_TICK_ACTIONS;
extern const std::array<ExtendedAction, 16> EXTENDED_EFFECT_TICK_ACTIONS;

void run_row_tick_action(ChannelState& channel, uint8_t command, uint8_t param);
void process_effect_tick();

// ===== Voices =====================================================================================

uint16_t card_volume(uint16_t channel_volume);
void ramp_down_retriggered_voices();
void update_voices();

// ===== For tests, fuzzing and hosts that play more than one module in a process ===================

// Puts every record back to its value at program start (frequency_table is left as built).
void player_reset_records();

}  // namespace demo
