// Where the player's module comes from: the one built into the program, or any module file that a
// host hands over (vorn modplay). A handed-over file is outside data, so every read of the image goes
// through image_byte, which answers 0 for any offset past the end: a truncated file plays its missing
// patterns as empty rows and its missing sample bytes as silence.
#pragma once

#include <cstddef>
#include <cstdint>

namespace demo {

struct ModuleImage {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The image the loader and the row processing read. Empty until player_use_module or the first
// player_load_module, which falls back to the embedded module.
extern ModuleImage module_image;

// The embedded module.
ModuleImage embedded_module();

// Plays this image instead of the embedded one. The bytes must stay in place until player_stop.
void player_use_module(const uint8_t* data, size_t size);

// Reads of the current image; past its end they give 0.
uint8_t image_byte(uint32_t offset);
uint16_t image_word_be(uint32_t offset);

// What a host checks before it plays a module file. The player itself never refuses an image; this
// says whether playing it would make sense and, if not, why, in one line.
enum class ModuleCheck {
  ok,
  too_short,            // shorter than its header
  patterns_truncated,   // the file ends inside the pattern data
  sample_too_long,      // a sample longer than 65,534 bytes (the player's lengths are 16-bit)
  exceeds_card_memory,  // the samples need more than the card's 1 MB
};
ModuleCheck check_module(const uint8_t* data, size_t size);
const char* module_check_message(ModuleCheck check);

}  // namespace demo
