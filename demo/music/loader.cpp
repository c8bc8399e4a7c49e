// Reading the module: its layout variant, song, sample headers, and the samples themselves, which go
// into card memory byte by byte.
#include <algorithm>

#include "demo/music/player_state.h"

namespace demo {

SongInfo song_info;
SampleInfo sample_table[31];
uint32_t upload_cursor = 0;

namespace {

constexpr uint32_t SIGNATURE_OFFSET = 1080;
constexpr uint32_t SAMPLE_HEADERS = 20;
constexpr uint32_t SAMPLE_HEADER_SIZE = 30;
// The longest sample the 16-bit lengths hold, kept even like every sample length.
constexpr uint32_t LONGEST_SAMPLE = 65534;

bool signature_is(const ModuleSignature& s) {
  for (uint32_t i = 0; i < 4; ++i)
    if (image_byte(SIGNATURE_OFFSET + i) != static_cast<uint8_t>(s.text[i])) return false;
  return true;
}

}  // namespace

void player_load_module() {
  if (module_image.data == nullptr) module_image = embedded_module();
  SongInfo& song = song_info;

  song.volume_scale = 64;
  song.channel_count = 4;
  song.has_31_samples = 0;
  uint32_t order_offset = 472;
  song.pattern_base = 600;
  for (const ModuleSignature& s : MODULE_SIGNATURES) {
    if (signature_is(s)) {
      song.has_31_samples = 1;
      song.channel_count = s.channel_count;
      song.volume_scale = s.volume_scale;
      order_offset = 952;
      song.pattern_base = 1084;
      break;
    }
  }

  song.song_length = image_byte(order_offset - 2);
  song.restart_byte = image_byte(order_offset - 1);
  uint8_t highest = 0;
  for (uint32_t i = 0; i < 128; ++i) {
    song.order_list[i] = image_byte(order_offset + i);
    highest = std::max(highest, song.order_list[i]);
  }
  song.pattern_count = static_cast<uint16_t>(highest + 1);
  song.sample_data_base =
      song.pattern_base + uint32_t{song.pattern_count} * song.channel_count * 256;

  uint32_t read_position = song.sample_data_base;
  upload_cursor = 0;
  const uint32_t sample_count = song.has_31_samples ? 31 : 15;
  for (uint32_t i = 0; i < sample_count; ++i) {
    const uint32_t header = SAMPLE_HEADERS + i * SAMPLE_HEADER_SIZE;
    SampleInfo& sample = sample_table[i];

    const uint32_t words = image_word_be(header + 22);
    sample.length = 0;
    if (words >= 3) {
      // A sample longer than the 16-bit length can say (a module file's, never the built-in one's)
      // is uploaded up to that length; the image is still read past all of it.
      const uint32_t length = std::min(2 * words, LONGEST_SAMPLE);
      sample.length = static_cast<uint16_t>(length);
      sample.card_address = upload_cursor;
      for (uint32_t b = 0; b < length; ++b)
        gf1_poke((upload_cursor + b) & CARD_ADDRESS_MASK, image_byte(read_position + b));
      // The card interpolates towards the byte after the end: let that be the last byte again.
      gf1_poke((upload_cursor + length) & CARD_ADDRESS_MASK, image_byte(read_position + length - 1));
      // Card addresses are 20 bits: a module with more samples than the card holds wraps around
      // and overwrites its first ones, as it would on the card itself.
      upload_cursor = (upload_cursor + length + 1) & CARD_ADDRESS_MASK;
    }
    read_position += 2 * words;

    sample.finetune = image_byte(header + 24);
    sample.volume = image_byte(header + 25);

    uint32_t loop_start = image_word_be(header + 26);
    uint32_t loop_length = image_word_be(header + 28);
    if (song.has_31_samples) {
      loop_start *= 2;
      loop_length *= 2;
    }
    // A loop that starts at or beyond the end of the sample is no loop: it starts at the end and
    // has no length (which also keeps the 16-bit subtraction below from wrapping).
    if (loop_start > sample.length) loop_start = sample.length;
    if (loop_start + loop_length > sample.length) loop_length = sample.length - loop_start;
    sample.loop_length = static_cast<uint16_t>(loop_length);
    sample.loop_start = static_cast<uint16_t>(loop_start);
  }

  for (uint16_t voice = 0; voice < active_channel_count(); ++voice) {
    gf1_select_voice(static_cast<uint8_t>(voice));
    gf1_write8(0x0C, PAN_TABLE[song.channel_count][voice]);
  }
}

}  // namespace demo
