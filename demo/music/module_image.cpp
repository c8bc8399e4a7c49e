/*
 * Holds the one image the loader reads and answers byte and big-endian word reads from it. It also
 * judges a candidate image before a host hands it over: check_module repeats the loader's layout
 * decisions through its own Reader, so module_image is neither read nor changed. Both share
 * MODULE_SIGNATURES, but the offsets are written out in each, so a layout change must be made in
 * both.
 */
#include "demo/music/module_image.h"

#include <algorithm>

#include "assets/music.h"
#include "demo/music/player_state.h"

namespace demo {

ModuleImage module_image;

ModuleImage embedded_module() { return {assets::MODULE_IMAGE, assets::MODULE_IMAGE_size}; }

void player_use_module(const uint8_t* data, size_t size) { module_image = {data, size}; }

uint8_t image_byte(uint32_t offset) {
  return offset < module_image.size ? module_image.data[offset] : 0;
}

uint16_t image_word_be(uint32_t offset) {
  return static_cast<uint16_t>((image_byte(offset) << 8) | image_byte(offset + 1));
}

namespace {

// The layout questions the loader answers, asked of an image that is not (yet) the player's.
struct Reader {
  const uint8_t* data;
  size_t size;
  uint8_t byte(size_t offset) const { return offset < size ? data[offset] : 0; }
  uint32_t word(size_t offset) const { return uint32_t{byte(offset)} << 8 | byte(offset + 1); }
};

}  // namespace

ModuleCheck check_module(const uint8_t* data, size_t size) {
  // A null pointer counts as an empty image, which the header size test below turns into
  // too_short.
  if (data == nullptr) size = 0;
  Reader r{data, size};
  uint32_t channel_count = 4;
  bool has_31 = false;
  for (const ModuleSignature& s : MODULE_SIGNATURES) {
    if (r.byte(1080) == s.text[0] && r.byte(1081) == s.text[1] && r.byte(1082) == s.text[2] &&
        r.byte(1083) == s.text[3]) {
      channel_count = s.channel_count;
      has_31 = true;
      break;
    }
  }
  const size_t order_list = has_31 ? 952 : 472;
  const size_t pattern_base = has_31 ? 1084 : 600;
  if (size < pattern_base) return ModuleCheck::too_short;

  // All 128 order entries count, even those past the song length, as in the loader. With 31
  // samples, 4 channels and a highest entry of 2, the file needs 1084 + 3 * 1024 = 4156 bytes.
  uint32_t highest = 0;
  for (size_t i = 0; i < 128; ++i) highest = std::max<uint32_t>(highest, r.byte(order_list + i));
  if (size < pattern_base + (highest + 1) * channel_count * 256)
    return ModuleCheck::patterns_truncated;

  // Missing sample bytes are tolerated (they upload as silence); what cannot be played is a sample
  // the 16-bit lengths cannot hold, or more samples than the card holds.
  uint32_t card_bytes = 0;
  const int samples = has_31 ? 31 : 15;
  for (int i = 0; i < samples; ++i) {
    uint32_t words = r.word(20 + 30 * static_cast<size_t>(i) + 22);
    // The loader uploads nothing for samples this short, so they take no card memory.
    if (words < 3) continue;
    if (words * 2 > 65534) return ModuleCheck::sample_too_long;
    // The extra byte is the repeated last byte the loader writes after each sample: 100 words take
    // 201 bytes.
    card_bytes += words * 2 + 1;
  }
  if (card_bytes > CARD_MEMORY_SIZE) return ModuleCheck::exceeds_card_memory;
  return ModuleCheck::ok;
}

const char* module_check_message(ModuleCheck check) {
  switch (check) {
    case ModuleCheck::ok:
      return "ok";
    case ModuleCheck::too_short:
      return "too short to be a module: the file ends inside its header";
    case ModuleCheck::patterns_truncated:
      return "truncated module: the file ends inside its pattern data";
    case ModuleCheck::sample_too_long:
      return "unsupported module: a sample is longer than 65,534 bytes";
    case ModuleCheck::exceeds_card_memory:
      return "unsupported module: its samples need more than the card's 1 MB of memory";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown module check";
}

}  // namespace demo
