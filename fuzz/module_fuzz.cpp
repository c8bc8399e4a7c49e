// Any bytes as a module: the check a host makes, the loader, and two seconds of playing on a fresh
// machine, timer interrupt, card phases and all. Nothing may read or write outside its arrays.
#include <cstddef>
#include <cstdint>

#include "demo/music/player_state.h"
#include "pc/machine.h"

namespace {

// Sample lengths come from the header, not from the file's size: a few bytes can ask for 31 samples
// of 64 KB each, and every byte of an upload is five port accesses. Such inputs teach the fuzzer
// nothing new after the first, so they are tried with an upload of at most this much.
constexpr uint32_t MAX_UPLOAD = 256 * 1024;

uint32_t upload_size(const uint8_t* data, size_t size) {
  auto byte = [&](size_t at) -> uint32_t { return at < size ? data[at] : 0u; };
  uint32_t total = 0;
  for (size_t i = 0; i < 31; ++i) {
    const size_t h = 20 + 30 * i + 22;
    const uint32_t words = byte(h) << 8 | byte(h + 1);
    if (words >= 3) total += 2 * words + 1;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const demo::ModuleCheck check = demo::check_module(data, size);
  (void)demo::module_check_message(check);
  if (upload_size(data, size) > MAX_UPLOAD) return 0;

  pc::Machine machine;
  machine.bind();
  demo::player_reset_records();
  demo::player_set_port(0x220);
  demo::player_use_module(data, size);
  demo::player_set_defaults();
  demo::player_init_card();
  demo::player_load_module();
  demo::player_start();
  machine.idle_for(pc::from_micros(2'000'000));
  demo::player_stop();
  demo::player_reset_records();
  return 0;
}
